#include "app/logintime/setting_list_view_controller.h"

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/idiom.h"
#include "app/login/login_priv.h"
#include "app/logintime/diagnose_view_controller.h"
#include "app/shell/config.h"
#include "platform/bundle.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"

namespace orv::app {
namespace {

constexpr const char* kSettingListId = "SettingListViewController.";
constexpr const char* kSettingRowId = "cell";

struct Row {
  const char* label;
  const char* placeholder;  // null: none
  long style;               // -1: not set (a group title)
};
const Row kRows[SettingListModel::kRowCount] = {
    {"SETTING_ADDR", nullptr, -1},
    {"SETTING_INTERNETADDR", "SETTING_INTERNETADDR_HOLDER", 0},
    {"SETTING_INTRANETADDR", "SETTING_INTRANETADDR_HOLDER", 0},
    {"LOGIN_EMAIL_DIAGNOSE", nullptr, -1},
    {"LOGIN_EMAIL_DIAGNOSE", nullptr, 1},
};

bool IsGroupTitle(long row) { return row == 0 || row == 3; }

void ShowHint(const std::string& key) {
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L(key), L("COMMON_CONFIRM"));
  alert->didWhenSelectButtonClicked([](long) {});
  alert->show();
}

}  // namespace

SettingListViewController::SettingListViewController() : model_(LoginSetting::shareManage()) {}

std::shared_ptr<SettingListViewController> SettingListViewController::selfScreen() {
  return std::static_pointer_cast<SettingListViewController>(selfVc());
}

void SettingListViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  const auto background = shell::Config::getColorByKey("settingTableViewBackground");
  view()->setBackgroundColor(background);
  if (auto* nav = navigationController()) nav->view()->setBackgroundColor(background);
  UIInit();
}

void SettingListViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  auto* nav = navigationController();
  if (nav) nav->setNavigationBarHidden(false, false);
  setTitle(L("COMMON_SETTING"));
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 40, 25});
  button->setIdentifier(std::string(kSettingListId) + "saveButton");
  button->setBackgroundColor(ui::Color::clear());
  button->setTitle(L("COMMON_SAVE"), ui::kStateNormal);
  button->titleLabel()->setFont(ui::Font::systemFont(16));
  const auto normal = shell::Config::getColorByKey("theTextColorOfClickCell");
  auto highlighted = shell::Config::getColorByKey("theTextColorOfClickCellHighlighted");
  button->setTitleColor(normal, ui::kStateNormal);
  button->setTitleColor(highlighted ? highlighted : normal, ui::kStateHighlighted);
  std::weak_ptr<SettingListViewController> weak = selfScreen();
  button->addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto screen = weak.lock()) screen->saveTheSettings(nullptr);
      },
      ui::kTouchUpInside);
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(button));
}

void SettingListViewController::UIInit() {
  auto root = view();
  myTableView_ = makeSettingTable(root->bounds());
  myTableView_->setIdentifier(std::string(kSettingListId) + "myTableView");
  myTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(selfScreen()));
  myTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(selfScreen()));
  root->addSubview(myTableView_);

  tap_ = std::make_shared<ui::TapGestureRecognizer>();
  std::weak_ptr<SettingListViewController> weak = selfScreen();
  tap_->addTarget(weak, [weak](ui::GestureRecognizer&) {
    if (auto screen = weak.lock()) screen->resignAllFirstResponder();
  });
  tap_->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(selfScreen()));
  myTableView_->addGestureRecognizer(tap_);

  const ui::Rect b = root->bounds();
  localVersionLab_ = ui::make<ui::Label>(ui::Rect{0, b.height() - 50, b.width(), 25});
  localVersionLab_->setIdentifier(std::string(kSettingListId) + "localVersionLab");
  localVersionLab_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  localVersionLab_->setBackgroundColor(ui::Color::clear());
  localVersionLab_->setFont(ui::Font::systemFont(16));
  localVersionLab_->setTextColor(ui::Color::white(0.5));
  localVersionLab_->setTextAlignment(ui::TextAlignment::kCenter);
  const platform::Value version = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
  localVersionLab_->setText(version.type() == platform::Value::Type::kString ? version.asString()
                                                                            : (version.isNull() ? "" : version.description()));
  root->addSubview(localVersionLab_);
}

std::optional<std::string> SettingListViewController::getSettingValueforIndex(long row) const {
  if (myTableView_) {
    for (const auto& cell : myTableView_->visibleCells()) {
      const auto ip = myTableView_->indexPathForCell(cell.get());
      auto setting = std::dynamic_pointer_cast<SettingCell>(cell);
      if (ip && ip->row == row && setting) return setting->textValue();
    }
  }
  // A row out of sight keeps its text in the model.
  if (row == SettingListModel::kInternetRow || row == SettingListModel::kIntranetRow) return model_.rowText(row);
  return std::nullopt;
}

void SettingListViewController::readVisibleRows() {
  for (long row : {SettingListModel::kInternetRow, SettingListModel::kIntranetRow}) {
    if (auto text = getSettingValueforIndex(row)) model_.setRowText(row, *text);
  }
}

void SettingListViewController::clearSettinValue() {
  if (myTableView_) {
    for (const auto& cell : myTableView_->visibleCells()) {
      if (auto setting = std::dynamic_pointer_cast<SettingCell>(cell)) setting->setTextValue("");
    }
  }
  model_.clear();
}

void SettingListViewController::resignAllFirstResponder() {
  if (!myTableView_) return;
  for (const auto& cell : myTableView_->visibleCells()) {
    if (auto setting = std::dynamic_pointer_cast<SettingCell>(cell)) setting->resignFirstResponderForTextfield();
  }
}

void SettingListViewController::popAnimated() {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void SettingListViewController::popTheViewController(const void*) {
  resignAllFirstResponder();
  readVisibleRows();
  if (!model_.isConfigChanged()) {
    popAnimated();
    return;
  }
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L("SETTING_QUIT"), L("COMMON_CANCEL"), {L("COMMON_SAVE")});
  std::weak_ptr<SettingListViewController> weak = selfScreen();
  alert->didWhenSelectButtonClicked([weak](long index) {
    auto screen = weak.lock();
    if (!screen) return;
    if (index == 0) {
      screen->clearSettinValue();
      screen->popAnimated();
    } else {
      screen->saveTheSettings(nullptr);
    }
  });
  alert->show();
}

void SettingListViewController::saveTheSettings(const void*) {
  resignAllFirstResponder();
  readVisibleRows();
  const SettingSave save = model_.save();
  switch (save.kind) {
    case SettingSave::Kind::kAlert:
      ShowHint(save.alert);
      return;
    case SettingSave::Kind::kLeave:
      popAnimated();
      return;
    case SettingSave::Kind::kSend:
      break;
  }
  std::weak_ptr<SettingListViewController> weak = selfScreen();
  const platform::Value settings = save.settings;
  LoginSetting::shareManage().saveGateWaySettingsWithInfo(settings, [weak, settings](std::int64_t ret,
                                                                                     const platform::Value&) {
    auto screen = weak.lock();
    if (ret == 1) {
      LoginSetting::shareManage().applyGateway(settings);
      if (screen) screen->popAnimated();
    } else {
      HintView::showUnLockViewWithTitle(L("SETITNG_GATEWAY_SETTING_SAVE_FAILURE"), 2);
    }
  });
}

std::shared_ptr<ui::TableViewCell> SettingListViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                   ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<SettingCell>(table.dequeueReusableCellWithIdentifier(kSettingRowId));
  if (!cell) cell = SettingCell::initWithStyle(ui::TableViewCellStyle::kDefault, kSettingRowId);
  const long row = ip.row;
  if (row < 0 || row >= SettingListModel::kRowCount) return cell;
  const Row& r = kRows[row];
  cell->setIdentifier(std::string(kSettingListId) + "row" + std::to_string(row));
  cell->textLabel()->setText(L(r.label));
  const bool title = IsGroupTitle(row);
  cell->setBackgroundColor(title ? ui::Color::clear() : ui::Color::white());
  cell->contentView()->setBackgroundColor(title ? ui::Color::clear() : ui::Color::white());
  cell->textLabel()->setTextColor(title ? ui::Color::white(0.5) : ui::Color::black());
  cell->selectionStyle = row == SettingListModel::kDiagnoseRow ? ui::TableViewCellSelectionStyle::kDefault
                                                               : ui::TableViewCellSelectionStyle::kNone;
  cell->setBorderType(2);
  if (r.style >= 0) cell->setStyle(r.style);
  if (r.placeholder) cell->setPlaceholder(L(r.placeholder));
  if (r.style == 0) {
    // Every edit reaches the model, so the row keeps it out of sight.
    cell->setTextValue(model_.rowText(row));
    std::weak_ptr<SettingListViewController> weak = selfScreen();
    cell->setTextObserver([weak, row](const std::string& text) {
      if (auto screen = weak.lock()) screen->model_.setRowText(row, text);
    });
  } else {
    cell->setTextObserver(nullptr);
    if (r.style < 0) cell->setStyle(-1);
  }
  return cell;
}

double SettingListViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  if (IsGroupTitle(ip.row)) return 35;
  return isPad() ? 50 : 44;
}

void SettingListViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  table.deselectRowAtIndexPath(ip, true);
  resignAllFirstResponder();
  if (ip.row != SettingListModel::kDiagnoseRow) return;
  if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<DiagNoseViewController>(), true);
}

bool SettingListViewController::answersOperation(ui::ScrollViewDelegateOperation op) const {
  return op == ui::ScrollViewDelegateOperation::kWillBeginDragging;
}

bool SettingListViewController::shouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& touch) {
  auto touched = touch.view.lock();
  if (!touched || !myTableView_) return false;
  if (SystemVersion() >= 8) return touched == myTableView_;
  const auto& subviews = myTableView_->subviews();
  return !subviews.empty() && touched == subviews.front();
}

}  // namespace orv::app
