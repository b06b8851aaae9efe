// The screen's actions: the code request and its reply, the countdown on
// the background queue, the code check and its reply, the failure counter,
// giving up, the closing (at most once) and the keyboard rules.
#include <chrono>
#include <cstdio>

#include "app/login/login_priv.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/shell/channel.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/process_hooks.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include "platform/ui/navigation_controller.h"
#include "sdk/facade/login_agent.h"

namespace orv::app {
namespace {

// The key is looked up with L() here, so callers pass message keys, never finished text. An empty
// block leaves the alert with a button and no follow-up.
void Alert(const std::string& key, BaseAlertView::IndexBlock block = {}) {
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L(key), L("COMMON_CONFIRM"));
  if (block) alert->didWhenSelectButtonClicked(std::move(block));
  alert->show();
}

}  // namespace

// A message of kind kNone matches neither test and shows nothing, so callers can pass a
// default-built message without checking it first.
void MultipleFactorViewController::show(const FactorMessage& message) {
  if (message.kind == FactorMessage::Kind::kAlert) Alert(message.key);
  if (message.kind == FactorMessage::Kind::kToast) HintView::showUnLockViewWithTitle(L(message.key), message.seconds);
}

// Resetting the pointer makes a second call do nothing. The request and check methods rely on
// that: they call this before putting up a new view, and again when the reply arrives.
void MultipleFactorViewController::dismissLockView() {
  if (_lockView) _lockView->dissmissLockView();
  _lockView.reset();
}

void MultipleFactorViewController::resignAllFirstResponder() {
  // The dictionary mixes control types, so the dynamic cast picks out the text fields and skips
  // the rest.
  for (const auto& [name, control] : _toolsDictionary) {
    if (auto field = std::dynamic_pointer_cast<ui::TextField>(control)) field->resignFirstResponder();
  }
}

void MultipleFactorViewController::clearCurrFactorText() {
  // The key is built from the current kind, for example "factorField_1" for kind 1. An entry under
  // such a name has to be a text field, because the cast on the next line is unchecked.
  const auto it = _toolsDictionary.find("factorField_" + std::to_string(model_.currFactorType()));
  if (it != _toolsDictionary.end()) std::static_pointer_cast<ui::TextField>(it->second)->setText("");
}

// Each call raises the shared count, so call it exactly once per failure. True means the caller
// shows its own message; false means the limit alert is already up and the caller must add
// nothing.
bool MultipleFactorViewController::checkErrorNumAndShouldContiune() {
  if (FactorErrorCounter::shared().raise()) return true;
  // The limit ends the process; the caller shows nothing of its own.
  Alert("factor_trytoomanytimes", [](long) { platform::exitProcess(1); });
  return false;
}

// ---- code request -------------------------------------------------------------

void MultipleFactorViewController::getFactorBtnClicked(ui::Button& sender) {
  resignAllFirstResponder();
  dismissLockView();
  _lockView = HintView::initLockViewWithTitle(L("COMMON_WAITING"), true, 60);
  _lockView->showInView(view());
  std::optional<std::string> typed;
  // Without a phone field `typed` stays empty, which the model treats as a refused entry only in
  // phone-entry mode.
  if (auto it = _toolsDictionary.find("factorField_phone"); it != _toolsDictionary.end()) {
    typed = std::static_pointer_cast<ui::TextField>(it->second)->text();
  }
  std::string refusal;
  auto params = model_.factorRequestParams(typed, &refusal);
  // No request goes out after a refusal, so no reply will come to take the waiting view down; it
  // has to go here, before the alert.
  if (!params) {
    dismissLockView();
    Alert(refusal);
    return;
  }
  // Strong holds keep the screen and the button alive until the reply callback is released, unlike
  // the countdown below, which holds both weakly.
  auto screen = selfScreen();
  auto button = std::static_pointer_cast<ui::Button>(sender.self());
  shell::AdptBridge::calltag(kRequestFactorTag, *params, [screen, button](const platform::Value& reply) {
    ORV_NATIVE_LOG(5, "mavlen_reqest_factorValue:%s", reply.description().c_str());
    screen->onRequestReply(reply, button);
  });
}

void MultipleFactorViewController::onRequestReply(const platform::Value& reply, std::weak_ptr<ui::Button> weakButton) {
  dismissLockView();
  const FactorRequestAction action = MultipleFactorModel::requestReplyAction(reply);
  auto button = weakButton.lock();
  if (!action.startCountdown) {
    show(action.message);
    return;
  }
  // With the button gone there is nothing to count down on, and the reply is dropped without a
  // message.
  if (!button) return;
  // The button stays disabled for the whole countdown, which blocks a second request; the last
  // tick enables it again.
  button->setEnabled(false);
  startTimeForBtn(button);
  // Row 2 is the message-number row. It exists only for kind 1 with the setting on, so reloading
  // it in another state would name a row the table does not have. The user may have changed
  // segment while the request was out, hence the check of the current kind.
  if (button->tag() == 1 && model_.hasMessageNumberRow() && disTableView_ && model_.currFactorType() == 1) {
    disTableView_->reloadRowsAtIndexPaths({ui::IndexPath{0, 2}}, ui::TableViewRowAnimation::kFade);
  }
}

void MultipleFactorViewController::startTimeForBtn(const std::shared_ptr<ui::Button>& button) {
  // Weak holds: after the screen closes the ticks go on to their end and
  // touch nothing, and no view is ever released on the background queue.
  std::weak_ptr<MultipleFactorViewController> weakScreen = selfScreen();
  std::weak_ptr<ui::Button> weakButton = button;
  const double maxHeight = button->tag() == 1 ? 30 : 40;
  // The clock is fetched here and captured, so the background block never has to look up the
  // current runtime itself.
  auto clock = platform::Runtime::current().clockShared();
  auto tick = [weakScreen, weakButton, maxHeight](std::optional<std::string> title) {
    // The tick is called from the background queue, so the views are locked and changed only
    // inside this block on the main queue.
    platform::MainQueue::shared().post([weakScreen, weakButton, maxHeight, title] {
      auto screen = weakScreen.lock();
      auto btn = weakButton.lock();
      if (!screen || !btn) return;
      if (title) {
        btn->setTitle(*title, ui::kStateDisabled);
      } else {
        // The button is still disabled at this point and is enabled a few lines down, so both
        // states need the plain title or the old countdown text would show in one of them.
        btn->setTitle(L("get_factor"), ui::kStateDisabled);
        btn->setTitle(L("get_factor"), ui::kStateNormal);
      }
      screen->placeButton(*btn, maxHeight);
      if (!title) btn->setEnabled(true);
    });
  };
  const std::string prefix = L("re_get_factor"), suffix = L("second");
  platform::BackgroundQueue::global().dispatch([clock, tick, prefix, suffix] {
    // Elapsed time is measured from the start instead of counting ticks, so a late wake-up skips
    // numbers and does not stretch the countdown. At 10.4 seconds the cast gives 10 and the title
    // shows (50).
    const auto start = clock->now();
    for (;;) {
      const long elapsed = static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start).count());
      const CountdownStep step = MultipleFactorModel::countdownStep(elapsed);
      char number[16];
      std::snprintf(number, sizeof number, "(%d)", step.remaining);
      tick(prefix + number + suffix);
      // The sleep comes before the exit test so that the final (1) also stays up for a second
      // before the title is restored.
      clock->sleepFor(std::chrono::seconds(1));
      if (!step.continues) break;
    }
    tick(std::nullopt);
  });
}

// ---- code check ---------------------------------------------------------------

bool MultipleFactorViewController::sureButtomClicked(ui::Control* sender) {
  resignAllFirstResponder();
  std::optional<std::string> text;
  const auto it = _toolsDictionary.find("factorField_" + std::to_string(model_.currFactorType()));
  // A missing field leaves `text` empty, and the refusal test below turns that away, so `*text` is
  // only read when it holds a value.
  if (it != _toolsDictionary.end()) text = std::static_pointer_cast<ui::TextField>(it->second)->text();
  if (MultipleFactorModel::factorValueIsRefused(text)) {
    // Refused input counts as a failure just like a wrong code, although nothing is sent. On
    // reaching the limit only the exit alert appears.
    if (checkErrorNumAndShouldContiune()) {
      Alert("factor_cannot_null");
      ORV_NATIVE_LOG(1, "Orvanta_Check_FactorValue text can't been null");
    }
    return false;
  }
  dismissLockView();
  _lockView = HintView::initLockViewWithTitle(L("COMMON_WAITING"), true, 60);
  _lockView->showInView(view());
  ORV_NATIVE_LOG(4, "Orvanta_Check_FactorValue begin check");
  auto screen = selfScreen();
  // The keyboard's Return key passes no sender, so this may stay null; the ticket case then finds
  // nothing to disable.
  std::shared_ptr<ui::Control> keptSender =
      sender ? std::static_pointer_cast<ui::Control>(sender->self()) : nullptr;
  shell::AdptBridge::calltag(
      kCheckFactorTag, model_.checkParams(*text), [screen, keptSender](const platform::Value& reply) {
        ORV_NATIVE_LOG(1, "Orvanta_Check_FactorValue callback dict:%s", reply.description().c_str());
        screen->onCheckReply(reply, keptSender);
      });
  return true;
}

void MultipleFactorViewController::onCheckReply(const platform::Value& reply, std::weak_ptr<ui::Control> weakSender) {
  dismissLockView();
  // A screen already closing has handed its result over once.
  if (closing_) return;
  using Kind = FactorCheckAction::Kind;
  const FactorCheckAction action = model_.checkReplyAction(reply);
  switch (action.kind) {
    case Kind::kFailureToast:
    case Kind::kUserTimeout:
      show(action.message);
      return;
    case Kind::kSuccess:
      // Closing waits a second, and the button must not start another check in that time. The
      // toast lasts the same one second.
      if (sureBtn_) sureBtn_->setEnabled(false);
      show(action.message);
      close(true, 1);
      return;
    case Kind::kCountedFailure:
      // At the limit the message is skipped because the exit alert is already showing, but the
      // field is still cleared when the action asks for it.
      if (checkErrorNumAndShouldContiune()) show(action.message);
      if (action.clearField) clearCurrFactorText();
      return;
    case Kind::kTicket:
      if (auto sender = weakSender.lock()) sender->setEnabled(false);
      if (!sdk::LoginAgent::getInstance()->setTicket(action.ticket))
        ORV_NATIVE_LOG(1, "MultipleFactor_setTicket_error");
      close(true, 1);
      return;
    case Kind::kNothing:
      return;
  }
}

void MultipleFactorViewController::quitFactorViewController() {
  if (closing_) return;
  auto alert = BaseAlertView::initWithTitle(L("COMMON_HINT"), L("giveup_and_quit_calibration"), L("COMMON_CONFIRM"),
                                            {L("COMMON_CANCEL")});
  // A weak hold, so an open alert does not keep the screen alive; if the screen has gone,
  // confirming does nothing.
  std::weak_ptr<MultipleFactorViewController> weak = selfScreen();
  alert->didWhenSelectButtonClicked([weak](long index) {
    // Index 0 is the confirm button; any other choice leaves the screen open.
    if (index != 0) return;
    if (auto screen = weak.lock()) screen->close(false, 0);
  });
  alert->show();
}

// The first call wins, because `closing_` is set before any waiting starts. A quit confirmed
// during the one-second delay after a success is therefore ignored, and `didAfterFactor_` receives
// the earlier result.
void MultipleFactorViewController::close(bool passed, double delay) {
  if (closing_) return;
  closing_ = true;
  std::weak_ptr<MultipleFactorViewController> weak = selfScreen();
  auto dismiss = [weak, passed] {
    auto screen = weak.lock();
    if (!screen) return;
    // Inside a navigation controller the whole stack is dismissed, otherwise just this screen.
    ui::ViewController* target = screen->navigationController();
    if (target == nullptr) target = screen.get();
    // The completion holds the screen strongly, so it is still there when `didAfterFactor_`
    // receives it by reference.
    target->dismissViewControllerAnimated(true, [screen, passed] {
      if (screen->didAfterFactor_) screen->didAfterFactor_(*screen, passed);
    });
  };
  if (delay <= 0) {
    dismiss();
    return;
  }
  auto clock = platform::Runtime::current().clockShared();
  const auto wait = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay));
  // The wait runs on the background queue to keep the main queue free, and the dismissal is posted
  // back because it touches views.
  platform::BackgroundQueue::global().dispatch([clock, wait, dismiss] {
    clock->sleepFor(wait);
    platform::MainQueue::shared().post(dismiss);
  });
}

// ---- keyboard -------------------------------------------------------------------

bool MultipleFactorViewController::shouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& touch) {
  auto touched = touch.view.lock();
  if (!touched || !disTableView_) return false;
  // strtod stops at the second dot, so "7.1.2" reads as 7.1, which is enough for the comparison
  // with 8.
  const double version = std::strtod(platform::Device::current().systemVersion().c_str(), nullptr);
  // Only touches on the table's own background are accepted, so cells and fields keep theirs.
  // Before version 8 that background is the table's first subview, not the table itself.
  if (version >= 8) return touched == disTableView_;
  const auto& subs = disTableView_->subviews();
  return !subs.empty() && touched == subs.front();
}

bool MultipleFactorViewController::textFieldShouldReturn(ui::TextField&) {
  // Return takes the same path as the button, including the failure count for refused text.
  const bool sent = sureButtomClicked(nullptr);
  if (sent) resignAllFirstResponder();
  return sent;
}

bool MultipleFactorViewController::shouldChangeCharactersInRange(ui::TextField& field, platform::Range range,
                                                                 const std::string& replacement) {
  // The length rule applies to the phone field alone; code fields are checked when they are
  // submitted.
  if (field.tag() != kPhoneFieldTag) return true;
  return MultipleFactorModel::phoneFieldAcceptsChange(static_cast<long>(range.location),
                                                      static_cast<long>(range.length),
                                                      static_cast<long>(platform::utf16Length(replacement)));
}

}  // namespace orv::app
