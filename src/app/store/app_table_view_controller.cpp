// Owner: main.
#include "app/store/app_table_view_controller.h"

#include "app/kit/hint_view.h"
#include "app/kit/idiom.h"
#include "app/shell/hook_log.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

namespace orv::app {

namespace {

constexpr double kHintSeconds = 2;

}  // namespace

AppTableViewController::AppTableViewController() = default;
AppTableViewController::~AppTableViewController() = default;

void AppTableViewController::setTypePath(const platform::Value& typePath) {
  if (typePath.isSameObject(typePath_)) return;
  typePath_ = typePath;
  updateDataForType();
}

// The null test protects host-fed tables: the catalogue notification reaches them too, and without
// it their rows would be replaced by a category lookup.
void AppTableViewController::updateDataForType() {
  if (typePath_.isNull()) return;
  const AppList list = AppStoreManager::sharedManager().getCurAppList(typePath_);
  updateListWithDatas(&list);
}

void AppTableViewController::updateListWithDatas(const AppList* list) {
  // False means the same fingerprint is already shown, so neither the reload nor the counter runs.
  // The model has to change first, because the reload asks it for the row count and the records.
  if (!model_.updateListWithDatas(list)) return;
  ++listReloads_;
  tableView()->reloadData();
  followRowCount();
}

// A list can be handed in before UIInit has built the picture, hence the null test; UIInit calls
// this again once the picture exists.
void AppTableViewController::followRowCount() {
  if (nodataImageView_) nodataImageView_->setHidden(!model_.showsEmptyPicture());
}

void AppTableViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  // The registration is a member of this controller, so a strong capture would form a cycle and
  // keep the screen alive for good.
  std::weak_ptr<AppTableViewController> weak = std::static_pointer_cast<AppTableViewController>(selfVc());
  listObserver_ = platform::NotificationCenter::defaultCenter().addObserver(kAppStoreUpdateAppListNotification, nullptr,
                                                                            [weak](const platform::Notification&) {
                                                                              if (auto self = weak.lock())
                                                                                self->updateDataForType();
                                                                            });
  UIInit();
}

// Runs once from viewDidLoad. With refreshEnable off, refreshView_ stays null for the life of the
// screen, which is why the scroll and refresh handlers test it before use.
void AppTableViewController::UIInit() {
  auto table = tableView();
  table->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  auto footer = ui::make<ui::View>();
  footer->setBackgroundColor(ui::Color::clear());
  table->setTableFooterView(footer);

  if (refreshEnable) {
    refreshView_ =
        ui::make<PullToRefreshView>(std::dynamic_pointer_cast<PullToRefreshViewDelegate>(selfVc()), table, 0);
    refreshView_->bodyColor = ui::Color::lightGray();
    refreshView_->skinColor = ui::Color::white(0.5);
    refreshView_->outlineWidth = 1;
    refreshView_->shadowBlur = 2;
    refreshView_->shadowColor = ui::Color::lightGray();
    refreshView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
    table->addSubview(refreshView_);
  }

  const bool pad = isPad();
  const double side = pad ? 200 : 150;
  const double top = pad ? 80 : 50;
  // Centred horizontally: on a phone view 375 wide, x is (375 - 150) / 2 = 112.5. The flexible
  // left and right margins keep it centred when the width changes.
  nodataImageView_ = ui::make<ui::ImageView>(ui::Rect{(view()->bounds().width() - side) / 2, top, side, side});
  nodataImageView_->setBackgroundColor(ui::Color::white());
  nodataImageView_->setImage(ui::Image::named(platform::Bundle::main().localizedString("APPSTORE_NO_APPLIST_FOUND")));
  nodataImageView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin | ui::kFlexibleBottomMargin);
  // Set before the picture is added, so a table that already has rows does not start with it
  // visible.
  followRowCount();
  view()->addSubview(nodataImageView_);
}

// Querying the count also refreshes the picture, so the two agree even when the table reloads
// without going through updateListWithDatas.
long AppTableViewController::numberOfRowsInSection(ui::TableView&, long) {
  followRowCount();
  return static_cast<long>(model_.rowCount());
}

std::shared_ptr<ui::TableViewCell> AppTableViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                 ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<AppListCell>(table.dequeueReusableCellWithIdentifier(kCellIdentifier));
  if (!cell) cell = AppListCell::initWithStyle(ui::TableViewCellStyle::kDefault, kCellIdentifier);
  // The record may be null when the row is past the end, so isManager is read only behind a test.
  // The delegate and both flags are set on every pass because a reused cell still carries those of
  // its previous row.
  const AppListModelPtr record = model_.recordAt(static_cast<size_t>(ip.row));
  cell->delegate = std::dynamic_pointer_cast<AppListCellDelegate>(selfVc());
  cell->canUnInstall = canUnInstall;
  cell->isManager = record && record->isManager();
  cell->updateWithModel(record);
  return cell;
}

double AppTableViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  // The height depends on the screen alone, not on the row: screens 568 or 667 high get 82, one
  // 736 high gets 105.
  return ui::Screen::main().bounds().height() <= 667 ? 82 : 105;
}

void AppTableViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  if (didWhenCellClicked) {
    // The host's callback may change the list: it gets its own copy.
    const auto clicked = didWhenCellClicked;
    clicked(model_.recordAt(static_cast<size_t>(ip.row)));
  }
  // On a tablet the selection marks the app shown in the pane beside.
  if (!isPad()) table.deselectRowAtIndexPath(ip, true);
}

void AppTableViewController::scrollViewWillBeginDragging(ui::ScrollView&) {
  if (didWhenTableViewScrolled) {
    // Running a copy lets the callback replace or clear didWhenTableViewScrolled without
    // destroying the function that is still executing.
    const auto scrolled = didWhenTableViewScrolled;
    scrolled();
  }
}

void AppTableViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
  if (refreshView_) refreshView_->scrollViewDidScroll(scrollView);
}

void AppTableViewController::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool) {
  if (refreshView_) refreshView_->scrollViewDidEndDragging(scrollView);
}

// Two fetches start, but only the reply to the app list ends the spinner; the category fetch gets
// no callback. The weak capture lets the screen go away while the reply is outstanding.
void AppTableViewController::pullToRefreshViewDidStartRefreshing(PullToRefreshView&) {
  std::weak_ptr<AppTableViewController> weak = std::static_pointer_cast<AppTableViewController>(selfVc());
  auto& manager = AppStoreManager::sharedManager();
  manager.getAppListAndCallBack([weak](const platform::Value& reply) {
    if (auto self = weak.lock()) self->refreshAnswered(reply);
  });
  manager.getAppTypeListAndCallBack(nullptr);
}

void AppTableViewController::refreshAnswered(const platform::Value& reply) {
  // Ends the spinner before looking at the result, so it stops on failure as well. A successful
  // reply changes no rows here: a category table re-reads them through listObserver_, a host-fed
  // one waits for its host.
  if (refreshView_) refreshView_->endRefreshing();
  if (storeReadsTrue(reply["ret"])) return;
  const AppTableModel::RefreshHint hint = AppTableModel::refreshFailureHint(reply);
  HintView::showUnLockViewWithTitle(hint.text(), kHintSeconds);
  ORV_NATIVE_LOG(1, "getAppListAndCallBack Failed to get applist: %s%s", hint.title.c_str(), hint.detail.c_str());
}

// Has to name the same operations as the two result overrides below; a further override needs its
// operation added here.
bool AppTableViewController::answersOperation(AppCellOperation op) const {
  return op == AppCellOperation::kInstallWithResult || op == AppCellOperation::kUnInstallWithResult;
}

void AppTableViewController::appCellInstallWithResult(AppListCell& cell, bool result) { finished(cell, result); }

void AppTableViewController::appCellUnInstallWithResult(AppListCell& cell, bool result) { finished(cell, result); }

// The row goes only if the operation succeeded, the host asked for removal and the list still
// holds that record. When the list was replaced meanwhile, removeRecord returns false and no
// reload happens. The badge recount stands outside that test, so a failed operation triggers it
// too. Removals do not raise listReloads_.
void AppTableViewController::finished(AppListCell& cell, bool result) {
  if (result && removeCellWhenInstallOrUnInstallFinished && model_.removeRecord(cell.model())) {
    tableView()->reloadData();
    followRowCount();
  }
  if (tagName == kUpdateTag) AppStoreManager::sharedManager().checkUpdateAppNum();
}

}  // namespace orv::app
