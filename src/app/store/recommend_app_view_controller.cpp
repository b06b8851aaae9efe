// Owner: main.
#include "app/store/recommend_app_view_controller.h"

#include <algorithm>
#include <string>

#include "app/kit/hint_view.h"
#include "app/shell/hook_log.h"
#include "app/store/app_store_commentary_view_controller.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_values.h"
#include "platform/ui/window.h"

namespace orv::app {

using platform::Value;

namespace recommend {

// Ranks follow the array order: "update" 1, "installing" 2, "caninstall" 3, "installed" 4. Other
// values, null included, have no rank. The loop bound has to match the array's length.
std::optional<int> stateRank(const Value& state) {
  static const char* const kRanked[] = {"update", "installing", "caninstall", "installed"};
  for (int i = 0; i < 4; ++i) {
    if (state == Value(kRanked[i])) return i + 1;
  }
  return std::nullopt;
}

// Removes installed records first, then sorts by rank. Installed, caninstall, a null record and
// update become update, caninstall, null: keys 1, 3 and 5. Null records are kept, so code that
// reads the list has to expect them.
void sortForShowing(std::vector<AppListModelPtr>& records) {
  std::erase_if(records, [](const AppListModelPtr& m) { return m && m->state() == Value("installed"); });
  // Unranked states (and missing records) after every ranked one.
  const auto key = [](const AppListModelPtr& m) {
    const std::optional<int> rank = m ? stateRank(m->state()) : std::nullopt;
    return rank.value_or(5);
  };
  // Stable, so records of equal rank keep their incoming order.
  std::stable_sort(records.begin(), records.end(),
                   [&](const AppListModelPtr& a, const AppListModelPtr& b) { return key(a) < key(b); });
}

}  // namespace recommend

std::shared_ptr<RecommendAppViewController> RecommendAppViewController::init() {
  return std::make_shared<RecommendAppViewController>();
}

RecommendAppViewController::~RecommendAppViewController() = default;

void RecommendAppViewController::viewDidLoad() {
  // The base makes the back button ("back_off" / "back_on", 24 × 24, clear)
  // the left item of a pushed screen, popping it on touch-up.
  BaseViewController::viewDidLoad();
  const auto root = view();
  const ui::Rect whole{0, 0, root->bounds().width(), root->bounds().height()};

  // Made before the table because reload() checks only the table and then uses this view.
  emptyAlertView_ = EmptyAlertView::initWithFrame(whole, kEmptyViewType);
  emptyAlertView_->setIdentifier("RecommendAppViewController.emptyAlertView");
  emptyAlertView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->addSubview(emptyAlertView_);

  showTableView_ = ui::make<ui::TableView>(whole, ui::TableViewStyle::kPlain);
  showTableView_->setIdentifier("RecommendAppViewController.showTableView");
  showTableView_->setBackgroundColor(ui::Color::clear());
  showTableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  showTableView_->separatorStyle = ui::TableViewCellSeparatorStyle::kNone;
  auto footer = ui::make<ui::View>();
  footer->setBackgroundColor(ui::Color::clear());
  showTableView_->setTableFooterView(footer);
  auto self = std::static_pointer_cast<RecommendAppViewController>(selfVc());
  showTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  showTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  root->addSubview(showTableView_);
  // The notice was added first and would lie under the table. In front, its hidden flag alone
  // decides whether it shows.
  root->bringSubviewToFront(emptyAlertView_);

  // The local keeps the list alive while updateDatas() copies from the raw pointer.
  const auto buffer = AppStoreManager::sharedManager().recommendBuffer();
  updateDatas(buffer.get());
  ORV_NATIVE_LOG(4, "RecommendAppViewController viewDidLoad show %zu recommended apps", appsData_.size());

  navigationItem().setTitle(storeText("APPSTORE_RECOMMENDTITLE"));
}

void RecommendAppViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // Captured weakly, because the controller owns the registration and a strong capture would form
  // a cycle.
  std::weak_ptr<RecommendAppViewController> weak = std::static_pointer_cast<RecommendAppViewController>(selfVc());
  recommendObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kAppStoreManageUpdateRecommendApp, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->appStoreManageUpdateRecommendApp();
      });
  // Only a hint for the user: the screen stays open with the records it already has.
  if (!AppStoreManager::sharedManager().canEnterAppstore()) {
    HintView::showUnLockViewWithTitle(
        storeText("APPSTORE_FAIL_GET_APP") + storeText("APPSTORE_NETWORK_EXCEPTION"), kHintSeconds);
  }
}

void RecommendAppViewController::viewWillDisappear(bool animated) {
  BaseViewController::viewWillDisappear(animated);
  // Assigning an empty registration ends the observation, so updates arrive only between appearing
  // and disappearing.
  recommendObserver_ = {};
}

// Copies the list, so sorting and dropping installed records leave the manager's order alone. The
// records are shared pointers, so a state change on one is seen by the manager too. Null empties
// the screen.
void RecommendAppViewController::updateDatas(const AppList* list) {
  appsData_ = list ? *list : AppList{};
  reSortData();
  reload();
}

void RecommendAppViewController::reSortData() { recommend::sortForShowing(appsData_); }

void RecommendAppViewController::appStoreManageUpdateRecommendApp() {
  const auto buffer = AppStoreManager::sharedManager().recommendBuffer();
  updateDatas(buffer.get());
}

void RecommendAppViewController::reload() {
  // Before viewDidLoad() has made the table, only the data changes.
  if (!showTableView_) return;
  showTableView_->reloadData();
  emptyAlertView_->setHidden(!appsData_.empty());
}

long RecommendAppViewController::numberOfRowsInSection(ui::TableView&, long) {
  if (emptyAlertView_) emptyAlertView_->setHidden(!appsData_.empty());
  return static_cast<long>(appsData_.size());
}

// The look is set once, when a cell is made. The delegate and the record are set on each call,
// because a reused cell still carries those of its last row.
std::shared_ptr<ui::TableViewCell> RecommendAppViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                     ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<AppListCell>(table.dequeueReusableCellWithIdentifier(kCellIdentifier));
  if (!cell) {
    cell = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, kCellIdentifier);
    cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
    cell->setBackgroundColor(ui::Color::clear());
    cell->contentView()->setBackgroundColor(ui::Color::clear());
    // The icon and name the gateway's workspace item gives the app.
    cell->showUpdateTag = true;
    cell->showGateWayIcon = true;
    cell->showGateName = true;
  }
  cell->delegate = std::dynamic_pointer_cast<AppListCellDelegate>(selfVc());
  const auto row = static_cast<size_t>(ip.row);
  // A row past the end, or one holding a null record, clears the cell through a null model.
  cell->updateWithModel(row < appsData_.size() ? appsData_[row] : nullptr);
  return cell;
}

double RecommendAppViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  // Decided by the screen's height, not the table's: 667 gives 82, 736 gives 105.
  return ui::Screen::main().bounds().height() <= 667 ? 82 : 105;
}

void RecommendAppViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  table.deselectRowAtIndexPath(ip, true);
  const auto row = static_cast<size_t>(ip.row);
  // The row is checked again because the data may have shrunk since the table last loaded.
  if (row >= appsData_.size()) return;
  pushAppDetail(*this, appsData_[row]);
}

bool RecommendAppViewController::answersOperation(AppCellOperation op) const {
  return op == AppCellOperation::kInstallWithResult;
}

// Finds the record through the cell's current row, which matches appsData_ because changes to the
// list end in reload(). A cell without a row leaves record null; the list is still sorted and
// reloaded.
void RecommendAppViewController::appCellInstallWithResult(AppListCell& cell, bool result) {
  AppListModelPtr record;
  if (showTableView_) {
    if (const auto ip = showTableView_->indexPathForCell(&cell);
        ip && static_cast<size_t>(ip->row) < appsData_.size()) {
      record = appsData_[static_cast<size_t>(ip->row)];
    }
  }
  ORV_NATIVE_LOG(4, "appCellInstallWithResult:%d app:%s state:%s", result ? 1 : 0,
                 record ? appFieldText(record->identifier()).c_str() : "",
                 record ? appFieldText(record->state()).c_str() : "");
  // Only "caninstall" moves to "installed"; a record in state "update" keeps its state and its
  // place at the top.
  if (result && record && record->state() == Value("caninstall")) {
    record->setState(Value("installed"));
    ORV_NATIVE_LOG(4, "appCellInstallWithResult set app:%s state:%s", appFieldText(record->identifier()).c_str(),
                   appFieldText(record->state()).c_str());
  }
  // Sorting drops a record that has just become installed, so its row disappears with the reload.
  // The notice appears if it was the last one.
  reSortData();
  reload();
}

}  // namespace orv::app
