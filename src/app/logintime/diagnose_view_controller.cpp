/*
 * Shows a table of three one-row sections: a log-level switch, an action that sends the log and an
 * action that resets the keychain. viewDidLoad builds the table through UIInit with the screen as
 * its data source and delegate, and building the row of section 0 stores both the cell and the
 * switch's starting value. popTheViewController compares the switch with that value and hands a
 * changed choice to LoginSetting, where LogLevelOn reads it if the screen is opened again. The
 * reset runs apart from this path: once confirmed, it calls the bridge, and the reply ends the
 * process.
 */
#include "app/logintime/diagnose_view_controller.h"

#include <cstdint>

#include "app/kit/base_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/idiom.h"
#include "app/login/login_priv.h"
#include "app/login/login_setting.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/ports.h"
#include "platform/process_hooks.h"
#include "platform/text.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"

namespace orv::app {
namespace {

constexpr const char* kDiagnoseId = "DiagNoseViewController.";
constexpr const char* kDiagnoseRowId = "cell";

// Takes the number whether the reply carries it as a number or as text. Anything else, such as a
// missing key, reads 0, which resetKeyChain reports as a failure.
std::int64_t ReplyNumber(const platform::Value& v) {
  if (v.isNumber()) return v.asInt();
  if (v.type() == platform::Value::Type::kString) return platform::integerValue(v.asString());
  return 0;
}

// The switch's starting state: the pending choice, else the stored level.
bool LogLevelOn() {
  auto& setting = LoginSetting::shareManage();
  const platform::Value& pending = setting.diagnoseData();
  // A pending choice wins even when it says off: pending "0" over a stored 1 shows the switch off.
  // Only the text "1" counts as on, the form popTheViewController writes.
  if (!pending.isNull()) return pending["logLevelEn"].type() == platform::Value::Type::kString &&
                                pending["logLevelEn"].asString() == "1";
  return platform::integerValue(setting.settingText("logLevelEn", "0")) == 1;
}

}  // namespace

std::shared_ptr<DiagNoseViewController> DiagNoseViewController::selfScreen() {
  return std::static_pointer_cast<DiagNoseViewController>(selfVc());
}

void DiagNoseViewController::viewDidLoad() {
  // The base screen's back button calls popTheViewController (this one's).
  BaseViewController::viewDidLoad();
  const auto background = shell::Config::getColorByKey("settingTableViewBackground");
  view()->setBackgroundColor(background);
  if (auto* nav = navigationController()) nav->view()->setBackgroundColor(background);
  navigationItem().setRightBarButtonItem(nullptr);
  UIInit();
}

void DiagNoseViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
  setTitle(L("LOGIN_EMAIL_DIAGNOSE"));
}

void DiagNoseViewController::UIInit() {
  auto root = view();
  tableView_ = makeSettingTable(root->bounds());
  tableView_->setIdentifier(std::string(kDiagnoseId) + "tableView");
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(selfScreen()));
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(selfScreen()));
  root->addSubview(tableView_);
}

double DiagNoseViewController::heightForRow() const { return isPad() ? 50 : 44; }

std::shared_ptr<ui::Label> DiagNoseViewController::rowLabel(const std::string& key) const {
  auto label = ui::make<ui::Label>();
  label->setText(L(key));
  label->setTextAlignment(ui::TextAlignment::kCenter);
  label->setFont(ui::Font::systemFont(16));
  label->setTextColor(shell::Config::getColorByKey("theTextColorOfClickCell").value_or(ui::Color::black()));
  label->setBackgroundColor(ui::Color::clear());
  label->setAutoresizingMask(ui::kFlexibleWidth);
  return label;
}

std::shared_ptr<ui::TableViewCell> DiagNoseViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<SettingCell>(table.dequeueReusableCellWithIdentifier(kDiagnoseRowId));
  if (!cell) cell = SettingCell::initWithStyle(ui::TableViewCellStyle::kDefault, kDiagnoseRowId);
  cell->setIdentifier(std::string(kDiagnoseId) + "row" + std::to_string(ip.section));
  // One row per section: lines along its top and bottom.
  cell->setBorderType(0);
  if (ip.section == 0) {
    cell->setStyle(2);
    cell->textLabel()->setText(L("LOGIN_EMAIL_LOG_LEVEL"));
    cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
    cell->setSwitchValue(LogLevelOn());
    // The baseline for popTheViewController is read back from the switch each time this row is
    // built, so it must follow setSwitchValue.
    diaOldState_ = cell->switchValue();
    diagCell_ = cell;
    return cell;
  }
  const auto content = cell->contentView();
  const auto subviews = content->subviews();
  // A reused cell still holds the label of its earlier use. The loop walks a copy of the list
  // because each removal changes the content view's own.
  for (const auto& v : subviews) v->removeFromSuperview();
  cell->selectionStyle = ui::TableViewCellSelectionStyle::kDefault;
  std::shared_ptr<ui::Label> label;
  if (ip.section == 1) {
    // The send-log label is made once and moved into whichever cell shows the row; the reset label
    // is made anew each time.
    if (!diagnoseLabel_) diagnoseLabel_ = rowLabel("LOGIN_EMAIL_SENDDIALOG");
    label = diagnoseLabel_;
  } else {
    label = rowLabel("LOGIN_DIAGNOSE_RESET_KEYCHAIN");
  }
  label->setIdentifier(std::string(kDiagnoseId) + (ip.section == 1 ? "sendLogLabel" : "resetLabel"));
  // A content view that has no width yet would give an invisible label, so the table's width
  // stands in until there is one.
  label->setFrame({0, 0, content->bounds().width() > 0 ? content->bounds().width() : table.bounds().width(),
                   heightForRow()});
  content->addSubview(label);
  return cell;
}

std::shared_ptr<ui::View> DiagNoseViewController::viewForHeaderInSection(ui::TableView&, long) {
  auto header = ui::make<ui::View>();
  header->setBackgroundColor(ui::Color::clear());
  return header;
}

// Section 0 has no action here, since its switch carries the choice. Each tap ends with the row
// deselected.
void DiagNoseViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  if (ip.section == 1) shell::ports::notices()->sendLogByAddressInfo(platform::Value());
  if (ip.section == 2) resetKeyChain();
  table.deselectRowAtIndexPath(ip, true);
}

void DiagNoseViewController::popTheViewController(const void*) {
  // If the switch row was never built there is no cell, and falling back to the old state makes
  // the comparison below find no change.
  const bool on = diagCell_ ? diagCell_->switchValue() : diaOldState_;
  // Moving the switch on and back off leaves nothing pending. Starting off and leaving it on
  // stores logLevelEn "1" with autoRepairProfile "0".
  if (on != diaOldState_) {
    LoginSetting::shareManage().setDiagnoseData(platform::Value::dict(
        {{"logLevelEn", platform::Value(on ? "1" : "0")}, {"autoRepairProfile", platform::Value("0")}}));
  }
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

void DiagNoseViewController::resetKeyChain() {
  auto alert = BaseAlertView::initWithTitle(std::nullopt, L("LOGIN_DIAGNOSE_RESET_KEYCHAIN") + "?", L("COMMON_CANCEL"),
                                            {L("COMMON_CONFIRM")});
  std::weak_ptr<DiagNoseViewController> weak = selfScreen();
  alert->didWhenSelectButtonClicked([weak](long index) {
    // Index 1 is the confirm button; cancel, at 0, leaves the keychain alone.
    if (index != 1) return;
    if (auto screen = weak.lock(); screen && screen->tableView_) screen->tableView_->deselectRowAtIndexPath({2, 0}, true);
    // The reply handler captures nothing of the screen, so the result is reported and the process
    // ended even if the screen has gone. Success and failure both end in the exit.
    shell::AdptBridge::calltag("mavlen/mavlen_resetKeyChain", {}, [](const platform::Value& reply) {
      const std::int64_t ret = ReplyNumber(reply["ret"]);
      HintView::showUnLockViewWithTitle(
          L(ret == 1 ? "LOGIN_DIAGNOSE_RESET_KEYCHAIN_SUCCESS" : "LOGIN_DIAGNOSE_RESET_KEYCHAIN_FAILED"), 2);
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "resetAllKeyChainData didSelectRowAtIndexPath ret=%d", static_cast<int>(ret));
      // The deleted identities and settings take effect at the next start.
      platform::exitProcess(0);
    });
  });
  alert->show();
}

}  // namespace orv::app
