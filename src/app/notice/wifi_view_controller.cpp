/*
 * Runs a Wi-Fi setup page from its offer, through the certificate steps, to a result page.
 * viewDidLoad builds the views once; later stages mostly change texts, pictures and alpha. A press
 * on the start button leads through two fades to the request sent by observe, while progress
 * returns separately as "updateState" notifications that updateState turns into marker steps or
 * showResult. Animation completions, timers and replies hold the screen weakly, because they can
 * fire after it has gone. Both closing animations end in removeSelf, which sets removed_ so that
 * work still in flight stops.
 */
#include "app/notice/wifi_view_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numbers>

#include "app/kit/idiom.h"
#include "app/kit/pricacy_setting.h"
#include "app/kit/tracker_manager.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"
#include "platform/ui/ui_context.h"
#include "platform/user_defaults.h"
#include "workbench/context/context.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
using notice_priv::L;

constexpr const char* kClickDateKey = "clickWifiDate";
constexpr const char* kCategory = "Orvanta:UI_WIFI_CONFIG";
constexpr const char* kTrackAction = "configWifi";
constexpr const char* kStepPicture = "progress_1.png";
// The screen's look (the phone, then the tablet).
const ui::Color kPageColor = ui::Color::rgba(0, 162 / 255.0, 1);

// Both tables below fill this aggregate by position, so a field added or moved here must be added
// or moved at the same place in each of them. On the phone the values start with 40, 64 and 20 for
// the title, then 180 for the picture, 147 for the spinner and 22 for a spark.
struct Metrics {
  double titleTop, titleHeight, titleFont;
  double picture, spinner, spark;
  double textFont, contentHeight;
  double stepMark, stepGap;
  double buttonHeight, buttonWidth, buttonGap, buttonBottom, buttonFont;
  double borderWidth, cornerRadius;
};
constexpr Metrics kPhone{40, 64, 20, 180, 147, 22, 15, 80, 22, 36, 44, 120, 20, 40, 17, 1, 10};
constexpr Metrics kPad{90, 110, 32, 320, 260, 36, 22, 110, 36, 60, 60, 220, 40, 90, 24, 2, 30};
const Metrics& M() { return isPad() ? kPad : kPhone; }

std::shared_ptr<ui::ImageView> imageView(const char* id, const char* picture) {
  auto v = std::make_shared<ui::ImageView>(picture ? ui::Image::named(picture) : nullptr);
  v->setIdentifier(id);
  v->setContentMode(ui::ContentMode::kScaleAspectFit);
  return v;
}

std::shared_ptr<ui::Label> label(const char* id, double size, bool bold) {
  auto v = std::make_shared<ui::Label>();
  v->setIdentifier(id);
  v->setFont(bold ? ui::Font::boldSystemFont(size) : ui::Font::systemFont(size));
  v->setTextColor(ui::Color::white());
  v->setTextAlignment(ui::TextAlignment::kCenter);
  v->setNumberOfLines(0);
  return v;
}

std::shared_ptr<ui::Button> button(const char* id) {
  auto b = std::make_shared<ui::Button>(ui::ButtonType::kCustom);
  b->setIdentifier(id);
  b->setTitleColor(ui::Color::white(), ui::kStateNormal);
  b->titleLabel()->setFont(ui::Font::systemFont(M().buttonFont));
  b->setClipsToBounds(true);
  b->layer().borderColor = ui::Color::white();
  b->layer().borderWidth = M().borderWidth;
  b->layer().cornerRadius = M().cornerRadius;
  return b;
}

void mark(const std::shared_ptr<ui::ImageView>& v) { v->setImage(ui::Image::named(kStepPicture)); }

}  // namespace

// Covers a screen destroyed without removeSelf having run. The reply observer and the timers are
// registered under this pointer as owner, so they must be dropped before the address becomes
// invalid.
wifiViewController::~wifiViewController() {
  platform::NotificationCenter::defaultCenter().removeObserver(this, notice_priv::kExecuteWifiAction);
  platform::MainQueue::shared().cancelAll(this);
}

// Pending timers, replies and animation completions take this weak form, so they do not keep the
// screen alive; they lock it before use and do nothing if that fails.
std::weak_ptr<wifiViewController> wifiViewController::weakSelf() {
  return std::static_pointer_cast<wifiViewController>(selfVc());
}

void wifiViewController::observe(const std::string& name,
                                 void (wifiViewController::*fn)(const platform::Notification&)) {
  auto self = weakSelf();
  shell::AdptBridge::calltag(notice_priv::kExecuteWifiAction, {{"action", name}}, this,
                             [self, fn](const platform::Notification& reply) {
                               if (auto s = self.lock()) ((*s).*fn)(reply);
                             });
}

// Passing this as the owner lets cancelAll drop the timers still queued. That matters for
// updateApplycert and updateInstall, which do not test removed_ themselves.
void wifiViewController::later(double seconds, void (wifiViewController::*fn)()) {
  auto self = weakSelf();
  platform::MainQueue::shared().postAfter(
      ui::uiSeconds(seconds),
      [self, fn] {
        if (auto s = self.lock()) ((*s).*fn)();
      },
      this, "wifi screen step");
}

// action and ssid are read here to choose the texts, so they must be set before the view is first
// loaded; action is read again by the buttons and on disappearing.
void wifiViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  runCount_ = 1;
  auto self = weakSelf();
  updateReg_ = platform::NotificationCenter::defaultCenter().addObserver(
      "updateState", nullptr,
      [self](const platform::Notification& n) {
        if (auto s = self.lock()) s->updateState(n);
      },
      this);

  const Metrics& m = M();
  backgroundView = imageView("backgroundView", nullptr);
  titleLabel = label("titleLabel", m.titleFont, true);
  wifiImage = imageView("wifiImage", "wifi_on.png");
  wifiOn1 = imageView("wifiOn1", "wifi_spark.png");
  wifiOn2 = imageView("wifiOn2", "wifi_spark.png");
  wifiOn3 = imageView("wifiOn3", "wifi_spark.png");
  wifiOn4 = imageView("wifiOn4", "wifi_spark.png");
  contentLabel = label("contentLabel", m.textFont, false);
  checkLabel = label("checkLabel", m.textFont, false);
  checkImage1 = imageView("checkImage1", "progress_0.png");
  checkImage2 = imageView("checkImage2", "progress_0.png");
  checkImage3 = imageView("checkImage3", "progress_0.png");
  startButton = button("startButton");
  noSettingButton = button("noSettingButton");
  leftStartButton = button("leftStartButton");
  auto root = view();
  for (const std::shared_ptr<ui::View>& v : std::initializer_list<std::shared_ptr<ui::View>>{
           backgroundView, titleLabel, wifiImage, wifiOn1, wifiOn2, wifiOn3, wifiOn4, contentLabel, checkLabel,
           checkImage1, checkImage2, checkImage3, startButton, noSettingButton, leftStartButton}) {
    root->addSubview(v);
  }
  leftStartButton->addTarget(
      self, [this](ui::Control&, const ui::Event*) { startWifiSetting(); }, ui::kTouchUpInside);
  noSettingButton->addTarget(
      self, [this](ui::Control&, const ui::Event*) { noWifiSetting(); }, ui::kTouchUpInside);
  startButton->addTarget(
      self, [this](ui::Control&, const ui::Event*) { wifiConfigOk(); }, ui::kTouchUpInside);

  titleLabel->setText(L("WIFI_DEPLOY_FIRST_TITLE") + "\n(" + ssid + ")");
  // Transparent rather than hidden: it shares the bottom row with the other two buttons and
  // overlaps them, and showResult fades it in once they are gone.
  startButton->setAlpha(0);
  const bool repair = action == "4";
  noSettingButton->setTitle(L(repair ? "WIFI_DEPLOY_NOTNOW" : "WIFI_DEPLOY_LATER"), ui::kStateNormal);
  leftStartButton->setTitle(L(repair ? "WIFI_DEPLOY_START_REPAIR" : "WIFI_DEPLOY_START"), ui::kStateNormal);
  contentLabel->setText(L(repair ? "WIFI_DEPLOY_NOTE" : "WIFI_DEPLOY_NOTE_INIT"));
  for (const auto& v : {wifiOn1, wifiOn2, wifiOn3, wifiOn4, checkImage1, checkImage2, checkImage3}) v->setHidden(true);
  checkLabel->setHidden(true);

  spinImageView_ = std::make_shared<ui::ImageView>(ui::Image::named("spin.png"));
  spinImageView_->setIdentifier("spinImageView");
  spinImageView_->setContentMode(ui::ContentMode::kScaleAspectFit);
  spinImageView_->setFrame({0, 0, m.spinner, m.spinner});
  spinImageView_->setHidden(true);
  wifiImage->addSubview(spinImageView_);

  backgroundView->setBackgroundColor(kPageColor);
  backgroundView->setOpaque(true);
  viewWillLayoutSubviews();
}

// Frames from the view's bounds: the title at the top, the picture with its
// four sparks, the texts and step markers below it, the buttons at the
// bottom.
void wifiViewController::viewWillLayoutSubviews() {
  if (!backgroundView) return;
  const Metrics& m = M();
  const ui::Rect b = view()->bounds();
  const double w = b.size.width;
  const double h = b.size.height;
  backgroundView->setFrame({0, 0, w, h});
  titleLabel->setFrame({20, m.titleTop, w - 40, m.titleHeight});
  const double pictureTop = m.titleTop + m.titleHeight + m.titleTop / 2;
  wifiImage->setFrame({(w - m.picture) / 2, pictureTop, m.picture, m.picture});
  // Only the centre is set, half the picture's side each way, 90 and 90 on the phone. Setting the
  // frame of a view that carries a rotation would distort it. The pointer is null once the spinner
  // has been removed, while layout can still run.
  if (spinImageView_) spinImageView_->setCenter({m.picture / 2, m.picture / 2});
  const double left = (w - m.picture) / 2 - m.spark;
  const double right = (w + m.picture) / 2;
  wifiOn1->setFrame({left, pictureTop, m.spark, m.spark});
  wifiOn2->setFrame({right, pictureTop, m.spark, m.spark});
  wifiOn3->setFrame({left, pictureTop + m.picture - m.spark, m.spark, m.spark});
  wifiOn4->setFrame({right, pictureTop + m.picture - m.spark, m.spark, m.spark});
  const double textTop = pictureTop + m.picture + m.titleTop / 2;
  contentLabel->setFrame({30, textTop, w - 60, m.contentHeight});
  // contentLabel and checkLabel take the same place, so the code fades one out before it fades the
  // other in.
  checkLabel->setFrame({30, textTop, w - 60, m.textFont * 2});
  // Three markers and two gaps: 3 * 22 + 2 * 36 = 138 on the phone, so at a width of 320 the
  // markers start at 91, 149 and 207.
  const double marksWidth = 3 * m.stepMark + 2 * m.stepGap;
  const double marksTop = textTop + m.textFont * 2 + m.stepGap / 2;
  const auto marks = {checkImage1, checkImage2, checkImage3};
  double x = (w - marksWidth) / 2;
  for (const auto& v : marks) {
    v->setFrame({x, marksTop, m.stepMark, m.stepMark});
    x += m.stepMark + m.stepGap;
  }
  const double buttonsTop = h - m.buttonBottom - m.buttonHeight;
  const double pair = 2 * m.buttonWidth + m.buttonGap;
  // On a narrow view the pair keeps 10 points at each side and the buttons shrink instead. At a
  // width of 240 on the phone, pair is 260, so pairLeft is 10 and each is min(120, 100) = 100; the
  // second button then runs from 130 to 230. At 320 the full 120 fits and pairLeft is 30.
  const double pairLeft = std::max(10.0, (w - pair) / 2);
  const double each = std::min(m.buttonWidth, (w - 20 - m.buttonGap) / 2);
  leftStartButton->setFrame({pairLeft, buttonsTop, each, m.buttonHeight});
  noSettingButton->setFrame({pairLeft + each + m.buttonGap, buttonsTop, each, m.buttonHeight});
  startButton->setFrame({(w - m.buttonWidth) / 2, buttonsTop, m.buttonWidth, m.buttonHeight});
}

void wifiViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  g_eOrvanta_Status.store(2);
  ORV_NATIVE_LOG(4, "wifiViewController is appear");
}

void wifiViewController::viewWillDisappear(bool animated) {
  BaseViewController::viewWillDisappear(animated);
  g_eOrvanta_Status.store(3);
  platform::NotificationCenter::defaultCenter().post("repariWifiState", nullptr);
  if (action == "1")
    shell::AdptBridge::calltag(notice_priv::kExecuteWifiAction, {{"action", "release"}}, [](const platform::Value&) {});
}

// Stores the press time first, since trackSince later measures the duration from it, then replaces
// the offer with the step view. The request goes out last, after both fades have finished and the
// first marker is set.
void wifiViewController::startWifiSetting() {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(kClickDateKey, platform::Value::date(platform::Runtime::current().clock().wallNow()));
  defaults.synchronize();
  pricacySetting::sharePricacySetting().setIsClickWifiRepair("clicked");
  checkLabel->setText(L("WIFI_DEPLOY_MDM_CHECK") + "...");
  auto self = weakSelf();
  ui::View::animate(
      0.5,
      [this] {
        contentLabel->setAlpha(0);
        leftStartButton->setAlpha(0);
        noSettingButton->setAlpha(0);
      },
      [self](bool) {
        auto s = self.lock();
        if (!s || s->removed_) return;
        for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{
                 s->checkLabel, s->checkImage1, s->checkImage2, s->checkImage3, s->spinImageView_}) {
          if (!v) continue;
          // Alpha goes to 0 before the view is unhidden; otherwise it would flash at full strength
          // before the fade-in starts.
          v->setAlpha(0);
          v->setHidden(false);
        }
        ui::View::animate(
            1,
            [s] {
              for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{
                       s->checkLabel, s->checkImage1, s->checkImage2, s->checkImage3, s->spinImageView_}) {
                if (v) v->setAlpha(1);
              }
            },
            [self](bool) {
              auto s = self.lock();
              if (!s || s->removed_) return;
              mark(s->checkImage1);
              // The request waits for the fade-in, so the first marker is on view before this
              // request can bring any progress.
              s->observe(s->action == "4" ? "start-repair" : "start", &wifiViewController::executeWifiActionCallBack);
            });
        s->beginAnimation();
      });
}

// Not to be confused with excuteWifiActionCallBack, whose name differs by one letter: this one
// only ends the observation after the start request and leaves the page open, because the outcome
// comes through updateState.
void wifiViewController::executeWifiActionCallBack(const platform::Notification&) {
  platform::NotificationCenter::defaultCenter().removeObserver(this, notice_priv::kExecuteWifiAction);
}

// Each step is a timer of 0.03 s on the main queue's clock: a chain of view
// animations would leave one pending for as long as the page checks.
void wifiViewController::beginAnimation() {
  if (!spinImageView_ || removed_) return;
  // The count is an absolute angle in degrees, negated: 1 gives about -0.0175 radians, and the
  // next steps are -11 and -21 degrees. At 10 degrees per 0.03 s a full turn takes 36 steps, about
  // 1.08 s.
  const double angle = -static_cast<double>(runCount_) * std::numbers::pi / 180;
  spinImageView_->setTransform(ui::Affine::rotation(angle));
  later(0.03, &wifiViewController::endAnimation);
}

void wifiViewController::endAnimation() {
  // The chain ends with the spinner: no step is left once it is gone.
  if (!spinImageView_ || removed_) return;
  runCount_ += 10;
  beginAnimation();
}

// The two offers close differently. For "1" the page waits for the engine's reply to "noNeeded"
// before it slides away; for "4" no request is sent, and the same handler is called directly with
// an empty notification. Other actions only write the log line.
void wifiViewController::noWifiSetting() {
  ORV_NATIVE_LOG(4, "press later button");
  const std::string now =
      platform::formatLocalDate(platform::Runtime::current().clock().wallNow(), "yyyy-MM-dd HH:mm:ss");
  if (action == "1") {
    const platform::Value::Dict op{{"click deployWifiLaterTime", platform::Value(now)}};
    TrackerManager::shareManager().trackerEventWithCategory(kCategory, kTrackAction, "wifiConfig later", &op);
    observe("noNeeded", &wifiViewController::excuteWifiActionCallBack);
  } else if (action == "4") {
    const platform::Value::Dict op{{"click repairWifiLaterTime", platform::Value(now)}};
    TrackerManager::shareManager().trackerEventWithCategory(kCategory, kTrackAction, "wifiConfig laterRepair", &op);
    excuteWifiActionCallBack({});
  }
}

// Slides the page down by its height, then takes it down.
void wifiViewController::excuteWifiActionCallBack(const platform::Notification&) {
  platform::NotificationCenter::defaultCenter().removeObserver(this, notice_priv::kExecuteWifiAction);
  auto self = weakSelf();
  auto v = view();
  const ui::Rect f = v->frame();
  ui::View::animate(
      0.5,
      [v, f] {
        v->setFrame({0, f.size.height, f.size.width, f.size.height});
      },
      [self](bool) {
        if (auto s = self.lock(); s && !s->removed_) s->removeSelf();
      });
}

void wifiViewController::wifiConfigOk() {
  auto v = view();
  v->layer().addAnimation(ui::AnimationRecord::transition("pageCurl", "fromRight", 1), "remove");
  v->setAlpha(0.05);
  auto self = weakSelf();
  ui::View::animate(
      1, [v] { v->setAlpha(0); },
      [self](bool) {
        if (auto s = self.lock(); s && !s->removed_) s->removeSelf();
      });
}

// Works in a fixed order: first the flag, then observers and timers, then the views, and the
// manager last. The two closing animations test removed_ before they call it, so a second one
// finishing late does nothing.
void wifiViewController::removeSelf() {
  ORV_NATIVE_LOG(5, "wifiViewController dismiss");
  removed_ = true;
  // Holds a strong reference to the end of the method, since clearing the manager's reference may
  // release the last other one.
  auto keep = weakSelf().lock();
  // Nothing of the screen outlives it: its observations and timers end here.
  updateReg_.reset();
  platform::NotificationCenter::defaultCenter().removeObserver(this, notice_priv::kExecuteWifiAction);
  platform::MainQueue::shared().cancelAll(this);
  if (spinImageView_) {
    spinImageView_->layer().removeAllAnimations();
    spinImageView_->removeFromSuperview();
    spinImageView_.reset();
  }
  beginAppearanceTransition(false, false);
  view()->removeFromSuperview();
  removeFromParentViewController();
  endAppearanceTransition();
  auto& manager = NoticeManager::sharedManager();
  manager.setNextMsg("99");
  manager.clearWifiViewController();
}

// An empty result means progress, where state picks the step; a non-empty one ends the run. So
// result "" with state "install" sets the third marker after 0.1 s, while "success" or any other
// result leads to the result page. The exception is "root", which goes to the failure page
// although its result is empty. Unknown progress states are ignored.
void wifiViewController::updateState(const platform::Notification& notice) {
  const std::string result = notice.userInfo["result"].asString();
  const std::string state = notice.userInfo["state"].asString();
  if (result.empty()) {
    if (state == "applycert") {
      later(0.1, &wifiViewController::updateApplycert);
    } else if (state == "install") {
      later(0.1, &wifiViewController::updateInstall);
    } else if (state == "root") {
      // later takes only methods without parameters, so calls that pass a state are posted by
      // hand, with the same owner and label.
      auto self = weakSelf();
      platform::MainQueue::shared().postAfter(
          ui::uiSeconds(0.1),
          [self] {
            if (auto s = self.lock()) s->wifiSettingFailed("root");
          },
          this, "wifi screen step");
    }
    return;
  }
  pricacySetting::sharePricacySetting().setIsClickWifiRepair("noClick");
  if (result == "success") {
    later(0.1, &wifiViewController::wifiSettingSuccess);
    return;
  }
  auto self = weakSelf();
  platform::MainQueue::shared().postAfter(
      ui::uiSeconds(0.1),
      [self, state] {
        if (auto s = self.lock()) s->wifiSettingFailed(state);
      },
      this, "wifi screen step");
}

void wifiViewController::updateApplycert() {
  mark(checkImage2);
  checkLabel->setText(L("WIFI_DEPLOY_APPLY_CERTIFICATE"));
}

void wifiViewController::updateInstall() {
  mark(checkImage3);
  checkLabel->setText(L("WIFI_DEPLOY_INSTALL_CERTIFICATE"));
}

// Reports the seconds since the start button was pressed as text, so 12.5 s becomes "12.500000".
// Without a stored date, for example when a result comes with no press before it, "0.000000" is
// reported. The date is removed afterwards, so a second result does not count from the same press.
void wifiViewController::trackSince(const char* label, const char* key) {
  auto& defaults = platform::UserDefaults::standard();
  const platform::Value clicked = defaults.objectForKey(kClickDateKey);
  double seconds = 0;
  if (clicked.type() == platform::Value::Type::kDate) {
    seconds = std::chrono::duration<double>(platform::Runtime::current().clock().wallNow() - clicked.asDate()).count();
  }
  char text[64];
  std::snprintf(text, sizeof text, "%f", seconds);
  const platform::Value::Dict op{{key, platform::Value(std::string(text))}};
  TrackerManager::shareManager().trackerEventWithCategory(kCategory, kTrackAction, label, &op);
  defaults.removeObjectForKey(kClickDateKey);
}

void wifiViewController::wifiSettingSuccess() {
  trackSince("wificonfig success", "wifiSuccessTime");
  showResult(true, "");
}

void wifiViewController::wifiSettingFailed(const std::string& state) {
  const std::string label = "wificonfig errorCode = " + state;
  trackSince(label.c_str(), "wifiFailTime");
  showResult(false, state);
}

// Works in two fades: the step view goes out, then texts and pictures are exchanged and the result
// page comes in. The two offer buttons are faded out as well, because a result can arrive without
// a press and startButton overlaps them.
void wifiViewController::showResult(bool success, const std::string& state) {
  auto self = weakSelf();
  ui::View::animate(
      0.5,
      [this] {
        for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{
                 checkLabel, checkImage1, checkImage2, checkImage3, spinImageView_, leftStartButton, noSettingButton}) {
          if (v) v->setAlpha(0);
        }
      },
      [self, success, state](bool) {
        auto s = self.lock();
        if (!s || s->removed_) return;
        s->wifiImage->setImage(ui::Image::named(success ? "wifi_on.png" : "wifi_off.png"));
        s->contentLabel->setText(success           ? L("WIFI_DEPLOY_SUCCESS")
                                 : state == "root" ? L("MDM_ROOT_WIFI")
                                                   : L("WIFI_DEPLOY_FAILED_HINT"));
        s->startButton->setTitle(L("WIFI_DEPLOY_OK"), ui::kStateNormal);
        for (const auto& v : {s->wifiOn1, s->wifiOn2, s->wifiOn3, s->wifiOn4}) {
          v->setAlpha(0);
          v->setHidden(false);
        }
        if (success) s->wifiImage->setAlpha(0);
        ui::View::animate(
            0.5,
            [s, success] {
              for (const auto& v : std::initializer_list<std::shared_ptr<ui::View>>{
                       s->wifiOn1, s->wifiOn2, s->wifiOn3, s->wifiOn4, s->contentLabel, s->startButton}) {
                v->setAlpha(1);
              }
              if (success) s->wifiImage->setAlpha(1);
            },
            [self](bool) {
              auto s = self.lock();
              // A null spinner means another result or removeSelf was quicker. Resetting it here
              // also ends the turning, since beginAnimation and endAnimation stop on a null
              // pointer.
              if (!s || !s->spinImageView_) return;
              s->spinImageView_->layer().removeAllAnimations();
              s->spinImageView_->removeFromSuperview();
              s->spinImageView_.reset();
            });
      });
}

}  // namespace orv::app
