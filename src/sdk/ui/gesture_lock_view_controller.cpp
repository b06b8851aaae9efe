/*
 * Runs the lock screen, for setting a gesture or for unlocking with one, in a window of its own.
 * The type has to be set before the view loads, because viewDidLoad builds the shared parts and
 * then those of that type. The grid reports drawings through its delegate methods, which update
 * labels, preview and the configuration agent's counters and flags, and finally dismiss the
 * window. The agent's lock flag steers appearance: a screen that appears while it is off closes
 * itself, and one taken away while it is on is replaced. Work for later turns goes through the
 * main queue, mostly holding the screen weakly.
 */
#include "sdk/ui/gesture_lock_view_controller.h"

#include <atomic>
#include <chrono>
#include <string>

#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/threads.h"
#include <vector>
#include "platform/ui/layer.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/ui/forget_gesture_lock_view_controller.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/gesture_lock_layout.h"
#include "sdk/ui/image_login_bundle.h"
#include "sdk/ui/sdk_base_view_controller.h"

namespace orv::sdk {

namespace {

// Whether the grid's first reveal already ran in this process (a runtime
// attachment stands for the process; main only).
struct GestureRevealShown {
  bool shown = false;
};

// The screens whose windows are up: a window holds its screen and the
// screen its window until it closes, so the runtime's end closes what is
// still open.
struct OpenLockScreens {
  // First drops the replacement screens that viewWillDisappear queued under this object as owner,
  // so none opens during teardown. Closing the rest then breaks the hold that window and screen
  // have on each other; entries whose screen is already gone are skipped.
  ~OpenLockScreens() {
    platform::MainQueue::shared().cancelAll(this);
    for (const auto& weak : screens) {
      if (auto screen = weak.lock()) screen->closeForTeardown();
    }
  }
  std::vector<std::weak_ptr<OrvantaGestureLockViewController>> screens;
};

// Also serves as the owner for queued work that must outlive a single screen.
OpenLockScreens& openLockScreens() {
  return *platform::Runtime::current().attached<OpenLockScreens>([] { return std::make_shared<OpenLockScreens>(); });
}

// Snapshots taken on the background queue and not yet handed back.
struct SnapshotsInFlight {
  // Raised in viewDidAppear before the work is dispatched and lowered on main when the image comes
  // back, even if the screen has gone by then.
  std::atomic<int> count{0};
};

std::shared_ptr<SnapshotsInFlight> snapshotsInFlightNow() {
  return platform::Runtime::current().attached<SnapshotsInFlight>([] { return std::make_shared<SnapshotsInFlight>(); });
}

ui::Rect toUi(const gesture::GRect& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace

std::shared_ptr<OrvantaGestureLockViewController> OrvantaGestureLockViewController::init() {
  return std::make_shared<OrvantaGestureLockViewController>();
}

OrvantaGestureLockViewController::OrvantaGestureLockViewController()
    : agent_(OrvantaGestureLockConfigurationAgent::getInstance()) {}

// The 1 s close dies with its screen.
OrvantaGestureLockViewController::~OrvantaGestureLockViewController() {
  platform::MainQueue::shared().cancelAll(this);
}

// shared_from_this needs a shared owner, so screens are made through init, and this must not be
// called from the constructor or destructor.
std::shared_ptr<OrvantaGestureLockViewController> OrvantaGestureLockViewController::selfScreen() {
  return std::static_pointer_cast<OrvantaGestureLockViewController>(shared_from_this());
}

// ---- building ---------------------------------------------------------------------

void OrvantaGestureLockViewController::loadView() {
  auto view = ui::make<ui::View>(ui::Screen::main().bounds());
  view->setAutoresizingMask(ui::kFlexibleSize);
  view->setBackgroundColor(ui::Color::white());
  setView(view);
}

void OrvantaGestureLockViewController::viewDidLoad() {
  view()->setAutoresizesSubviews(true);
  backgroundView_ = ui::make<ui::ImageView>(view()->bounds());
  backgroundView_->setAutoresizingMask(ui::kFlexibleSize);
  backgroundView_->setBackgroundColor(ui::Color::clear());
  backgroundView_->setIdentifier("OrvantaGestureLockViewController.backgroundView");
  view()->addSubview(backgroundView_);
  // The order matters: setupDifferentUI uses the grid, labels and navigation bar that setupSameUI
  // creates.
  setupSameUI();
  setupDifferentUI();
}

// `alignment` is cast straight to ui::TextAlignment, so it must hold one of that type's values.
// `tag` is what didClickBtn later uses to tell the buttons apart.
std::shared_ptr<ui::Button> OrvantaGestureLockViewController::creatButton(const ui::Rect& frame,
                                                                          const std::string& title, int alignment,
                                                                          int tag) {
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, frame);
  button->setTitle(title, ui::kStateNormal);
  button->setTitleColor(ui::Color::rgba(0, 122.0 / 255, 1), ui::kStateNormal);
  button->titleLabel()->setFont(ui::Font::systemFont(16));
  button->titleLabel()->setTextAlignment(static_cast<ui::TextAlignment>(alignment));
  button->setTag(tag);
  // The screen holds its buttons, so a strong capture in the handler would keep the screen alive
  // through its own button.
  std::weak_ptr<OrvantaGestureLockViewController> weak = selfScreen();
  button->addTarget(
      weak,
      [weak, tag](ui::Control&, const ui::Event*) {
        if (auto self = weak.lock()) self->didClickBtn(tag);
      },
      ui::kTouchUpInside);
  return button;
}

void OrvantaGestureLockViewController::setupSameUI() {
  const ui::Rect screen = ui::Screen::main().bounds();
  navigationBar_ = ui::make<ui::NavigationBar>(ui::Rect{0, 0, screen.size.width, 64});
  navigationBar_->setAutoresizingMask(ui::kFlexibleWidth);
  navigationBar_->translucent = true;
  navigationBar_->titleTextAttributes.font = ui::Font::systemFont(18);
  navigationBar_->setIdentifier("OrvantaGestureLockViewController.navigationBar");
  myNavigationItem_ = std::make_shared<ui::NavigationItem>();
  titleLabel_ = ui::make<ui::Label>(ui::Rect{0, 0, screen.size.width, 64});
  titleLabel_->setFont(ui::Font::systemFont(16));
  titleLabel_->setTextAlignment(ui::TextAlignment::kCenter);
  resetBtn_ = creatButton({0, 0, 50, 20}, valueForKey("Gesture_Lock_Reset"),
                          static_cast<int>(ui::TextAlignment::kRight), kGestureLockResetTag);
  // Stays hidden until a second drawing fails to match, or is too short, on the set screen.
  resetBtn_->setHidden(true);
  resetBtn_->setIdentifier("OrvantaGestureLockViewController.resetBtn");
  myNavigationItem_->setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(resetBtn_));

  lockView_ = ui::make<OrvantaPCCircleView>();
  lockView_->delegate = std::static_pointer_cast<OrvantaPCCircleViewDelegate>(selfScreen());
  lockView_->setIdentifier("OrvantaGestureLockViewController.lockView");
  view()->addSubview(lockView_);
  auto reveal = platform::Runtime::current().attached<GestureRevealShown>(
      [] { return std::make_shared<GestureRevealShown>(); });
  // The flag is set as soon as the first grid is built, so screens created later in the same
  // runtime skip the three-second reveal.
  if (!reveal->shown) {
    reveal->shown = true;
    lockView_->layer().addAnimation(ui::AnimationRecord::transition("reveal", "", 3.0), "reveal");
  }
  msgLabel_ = ui::make<OrvantaPCLockLabel>();
  msgLabel_->setIdentifier("OrvantaGestureLockViewController.msgLabel");
  msgLabelExtra_ = ui::make<OrvantaPCLockLabel>();
  msgLabelExtra_->setIdentifier("OrvantaGestureLockViewController.msgLabelExtra");
  msgLabel_->setBackgroundColor(ui::Color::clear());
  msgLabelExtra_->setBackgroundColor(ui::Color::clear());
  view()->addSubview(msgLabel_);
  view()->addSubview(msgLabelExtra_);
  view()->addSubview(navigationBar_);
  // Places what exists so far. The set and verify setups call layoutFor again after adding their
  // own views, which this pass skips as null.
  layoutFor(ui::StatusBar::orientation());
}

// A type that is neither set nor verify gets only the shared parts and a navigation item without a
// title.
void OrvantaGestureLockViewController::setupDifferentUI() {
  if (type_ == kGestureLockTypeSet) return setupSubViewsSettingVc();
  if (type_ == kGestureLockTypeVerify) return setupSubViewsLoginVc();
  navigationBar_->setItems({myNavigationItem_});
}

void OrvantaGestureLockViewController::setupSubViewsSettingVc() {
  lockView_->setType(gesture::kTypeSet);
  enableLockView();
  myNavigationItem_->setTitle(valueForKey("Set_Gesture_Password"));
  msgLabel_->showNormalMsg(valueForKey("Gesture_Lock_Draw_Unlock"));
  infoView_ = ui::make<OrvantaPCCircleInfoView>();
  infoView_->setIdentifier("OrvantaGestureLockViewController.infoView");
  view()->addSubview(infoView_);
  // A gesture required by policy gets no Cancel button, so the set screen then offers no way to
  // back out through cancelButtonClick.
  if (!agent_->getCreateGestureLockByPolicy()) {
    std::weak_ptr<OrvantaGestureLockViewController> weak = selfScreen();
    auto cancel = std::make_shared<ui::BarButtonItem>(valueForKey("AlertButton Cancel"), weak, [weak] {
      if (auto self = weak.lock()) self->cancelButtonClick();
    });
    myNavigationItem_->setLeftBarButtonItem(cancel);
  }
  navigationBar_->setItems({myNavigationItem_});
  layoutFor(ui::StatusBar::orientation());
}

void OrvantaGestureLockViewController::setupSubViewsLoginVc() {
  // The limit is checked while building, so a screen opened after the fifth failure starts with a
  // dead grid and the limit message. A missing counter reads -1 and counts as below the limit.
  if (agent_->getCodeErrorTimes() < 5) {
    enableLockView();
    msgLabel_->showNormalMsg(valueForKey("Gesture_Lock_Draw"));
    msgLabelExtra_->showExtraMsg("");
  } else {
    disableLockView();
    msgLabel_->showWarnMsgAndShake(valueForKey("Gesture_Lock_Code_Error_Time_Exceed_Limit"));
    msgLabelExtra_->showExtraMsg(valueForKey("Gesture_Lock_Code_Error_Time_Exceed_Limit_Extra_Info"));
  }
  lockView_->setType(gesture::kTypeUnlock);
  myNavigationItem_->setTitle(valueForKey("Gesture_Lock_Unlock"));
  imageView_ = ui::make<ui::ImageView>(imageLoginBundleNamed("head.png"));
  imageView_->setIdentifier("OrvantaGestureLockViewController.imageView");
  view()->addSubview(imageView_);
  forgetGestureLockButton_ = ui::make<ui::Button>(ui::ButtonType::kSystem);
  forgetGestureLockButton_->setTitle(valueForKey("Gesture_Lock_Forgot"), ui::kStateNormal);
  forgetGestureLockButton_->setTitleColor(ui::Color::rgba(29.0 / 255, 102.0 / 255, 199.0 / 255), ui::kStateNormal);
  forgetGestureLockButton_->titleLabel()->setFont(ui::Font::systemFont(15));
  forgetGestureLockButton_->titleLabel()->setTextAlignment(ui::TextAlignment::kCenter);
  forgetGestureLockButton_->setTag(kGestureLockForgetTag);
  forgetGestureLockButton_->setIdentifier("OrvantaGestureLockViewController.forgetGestureLockButton");
  std::weak_ptr<OrvantaGestureLockViewController> weak = selfScreen();
  forgetGestureLockButton_->addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto self = weak.lock()) self->didClickBtn(kGestureLockForgetTag);
      },
      ui::kTouchUpInside);
  view()->addSubview(forgetGestureLockButton_);
  navigationBar_->setItems({myNavigationItem_});
  layoutFor(ui::StatusBar::orientation());
}

// May run at any stage of building: each part is checked for null, since the preview exists only
// on the set screen and the head image and forgot button only on the verify screen.
void OrvantaGestureLockViewController::layoutFor(ui::InterfaceOrientation orientation) {
  const bool pad = sdkOnPad();
  // A phone keeps its portrait layout.
  const bool landscape = pad && ui::isLandscape(orientation);
  const ui::Rect screen = ui::Screen::main().bounds();
  const double s = std::min(screen.size.width, screen.size.height);
  const double l = std::max(screen.size.width, screen.size.height);
  // On a pad the sides follow the orientation passed in, not the screen's present shape, because
  // willRotateToInterfaceOrientation calls this with the target orientation. Going to portrait
  // with bounds still at 1024 by 768 gives w 768 and h 1024.
  const double w = pad ? (landscape ? l : s) : screen.size.width;
  const double h = pad ? (landscape ? s : l) : screen.size.height;
  const gesture::LockLayout layout = gesture::lockLayout(pad, landscape, w, h);
  if (lockView_) lockView_->setFrame(toUi(layout.grid));
  if (msgLabel_) msgLabel_->setFrame(toUi(layout.msgLabel));
  if (msgLabelExtra_) msgLabelExtra_->setFrame(toUi(layout.msgLabelExtra));
  if (infoView_) infoView_->setFrame(toUi(layout.preview));
  if (imageView_) imageView_->setFrame(toUi(layout.head));
  if (forgetGestureLockButton_) forgetGestureLockButton_->setFrame(toUi(layout.forgetButton));
}

// Reuses the rotation path with the current orientation, so an open forgot screen is adjusted
// together with this one.
void OrvantaGestureLockViewController::adjustView() {
  willRotateToInterfaceOrientation(ui::StatusBar::orientation(), 0);
}

// On a phone this screen's own frames stay as they are, but an open forgot screen is still told.
void OrvantaGestureLockViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation to, double) {
  if (sdkOnPad() && isViewLoaded()) layoutFor(to);
  if (forgetGestureLockVC_) forgetGestureLockVC_->adjustView(to);
}

void OrvantaGestureLockViewController::enableLockView() {
  if (lockView_) lockView_->setUserInteractionEnabled(true);
}

void OrvantaGestureLockViewController::disableLockView() {
  if (lockView_) lockView_->setUserInteractionEnabled(false);
}

// ---- buttons ------------------------------------------------------------------------

void OrvantaGestureLockViewController::didClickBtn(int tag) {
  if (tag == kGestureLockForgetTag) return forgetGestureButtonClick();
  if (tag != kGestureLockResetTag) return;
  resetBtn_->setHidden(true);
  infoViewDeselectedSubviews();
  msgLabel_->showNormalMsg(valueForKey("Gesture_Lock_Draw_Unlock"));
  static const std::optional<std::string> kNoGesture;
  lockView_->setFirstGesture(kNoGesture);
}

void OrvantaGestureLockViewController::cancelButtonClick() {
  // Cleared before the window goes, because viewWillDisappear brings up a new screen only while
  // this flag is on. The delegate hears of the cancel after the dismissal.
  agent_->setAppLockStatus(false);
  dismissGestureLockWindow();
  if (auto d = std::dynamic_pointer_cast<GestureLockScreenCancelDelegate>(delegate_.lock())) d->CancelSettingGestureLock();
}

// The member keeps the forgot screen alive, since adding its view as a subview does not hold the
// controller itself.
void OrvantaGestureLockViewController::forgetGestureButtonClick() {
  agent_->setForgotGestureLockViewControllerStatus(true);
  forgetGestureLockVC_ = OrvantaForgetGestureLockViewController::init();
  forgetGestureLockVC_->setModifyFromLockViewStatus(true);
  // Asks for an existing guard only; without one, no delegate is set here.
  if (auto guard = OrvantaGestureLockAgent::existingInstance()) {
    forgetGestureLockVC_->setForgetGestureLockViewDelegate(std::weak_ptr<SDKObject>(guard));
  }
  view()->addSubview(forgetGestureLockVC_->view());
  // The view is added directly and not presented, so the appearance callbacks are driven by hand,
  // as a begin and end pair.
  forgetGestureLockVC_->beginAppearanceTransition(true, false);
  forgetGestureLockVC_->endAppearanceTransition();
}

// ---- the grid's reports ----------------------------------------------------------------

void OrvantaGestureLockViewController::infoViewSelectedSubviewsSameAsCircleView(OrvantaPCCircleView& grid) {
  if (!infoView_) return;
  for (const auto& circle : grid.circles()) {
    if (circle->state() != gesture::kSelected && circle->state() != gesture::kLastSelected) continue;
    for (const auto& preview : infoView_->circles()) {
      if (preview->tag() == circle->tag()) preview->setState(gesture::kSelected);
    }
  }
}

void OrvantaGestureLockViewController::infoViewDeselectedSubviews() {
  if (!infoView_) return;
  for (const auto& preview : infoView_->circles()) preview->setState(gesture::kNormal);
}

void OrvantaGestureLockViewController::circleViewConnectCirclesLessThanNeedWithGesture(OrvantaPCCircleView& grid,
                                                                                       int, const std::string&) {
  // With a first gesture already held, the short drawing was the repeat, so it is reported as a
  // mismatch and Reset is offered. Otherwise it was a first try, and the message names the minimum
  // of 4 circles.
  if (grid.getFirstGesture()) {
    resetBtn_->setHidden(false);
    msgLabel_->showWarnMsgAndShake(valueForKey("Gesture_Lock_No_Match"));
    return;
  }
  msgLabel_->showWarnMsgAndShake(fillObjectPlaceholder(valueForKey("Gesture_Lock_Connection_Min"), "4"));
}

void OrvantaGestureLockViewController::circleViewDidCompleteSetFirstGesture(OrvantaPCCircleView& grid, int,
                                                                            const std::string&) {
  msgLabel_->showNormalMsg(valueForKey("Gesture_Lock_Draw_Unlock_Again"));
  infoViewSelectedSubviewsSameAsCircleView(grid);
}

// A mismatch only warns and offers Reset. A match stores the gesture first, then has the guard
// reset its configuration, and leaves the success message up for a second before closing.
void OrvantaGestureLockViewController::circleViewDidCompleteSetSecondGesture(OrvantaPCCircleView&, int,
                                                                             const std::string& gesture, bool result) {
  if (!result) {
    msgLabel_->showWarnMsgAndShake(valueForKey("Gesture_Lock_No_Match"));
    resetBtn_->setHidden(false);
    return;
  }
  msgLabel_->showNormalMsg(valueForKey("Gesture_Lock_Setting_Success"));
  agent_->setGestureLockCode(gesture);
  OrvantaGestureLockAgent::resetGestureLockConfiguration();
  std::weak_ptr<OrvantaGestureLockViewController> weak = selfScreen();
  platform::MainQueue::shared().postAfter(
      std::chrono::seconds(1),
      [weak] {
        // The locked pointer keeps the screen alive while the dismissal drops the window's hold on
        // it.
        if (auto self = weak.lock()) self->dismissGestureLockWindow();
      },
      this, "gesture set: close");
}

void OrvantaGestureLockViewController::circleViewDidCompleteLoginGesture(OrvantaPCCircleView&, int type,
                                                                         const std::string&, bool result) {
  if (type != gesture::kTypeUnlock) return;
  // Checked before `result`, so once five failures are stored even a matching gesture does not
  // unlock.
  if (agent_->getCodeErrorTimes() > 4) return handleEventWhenErrorCodeTimesReachLimit();
  if (result) {
    // The counter goes back to 0 so that earlier failures do not count at the next lock. The flags
    // are cleared before the dismissal, which keeps viewWillDisappear from treating it as a close
    // from outside.
    agent_->setCodeErrorTimesToZero();
    agent_->setAppLockStatus(false);
    agent_->setSDKAppLockStatus(0);
    agent_->setUnlockTimeToKeyChain();
    dismissGestureLockWindow();
    return;
  }
  agent_->increaseCodeErrorTimes();
  // The count is read back from the key space after the increase. From 0, the first failure gives
  // 1 and leaves 4 attempts; going from 4 to 5 leaves none and ends at the limit.
  const int count = agent_->getCodeErrorTimes();
  if (count < 5) {
    msgLabel_->showWarnMsgAndShake(
        fillObjectPlaceholder(valueForKey("Gesture_Lock_Attempts_Remaining"), std::to_string(5 - count)));
    return;
  }
  handleEventWhenErrorCodeTimesReachLimit();
}

void OrvantaGestureLockViewController::handleEventWhenErrorCodeTimesReachLimit() {
  disableLockView();
  msgLabel_->showWarnMsgAndShake(valueForKey("Gesture_Lock_Code_Error_Time_Exceed_Limit"));
  msgLabelExtra_->showExtraMsg(valueForKey("Gesture_Lock_Code_Error_Time_Exceed_Limit_Extra_Info"));
  // The delegate is told in a later turn of the main queue, once the current grid report or
  // appearance callback has returned. The lambda copies the weak delegate and does not touch the
  // screen; the screen is only the post's owner, so its destructor cancels a post still waiting.
  std::weak_ptr<SDKObject> delegate = delegate_;
  platform::MainQueue::shared().post(
      [delegate] {
        if (auto d = std::dynamic_pointer_cast<GestureLockScreenLimitDelegate>(delegate.lock())) {
          d->GestureCodeErrorTimesReachLimit();
        }
      },
      this);
}

// Needs the loaded view, as the labels do not exist before it. A missing counter (-1) and 0 both
// show the plain prompt, and 2 shows 3 attempts left. From 5 on, each refresh tells the delegate
// about the limit again.
void OrvantaGestureLockViewController::refreshMsgLable() {
  if (type_ != kGestureLockTypeVerify || !isViewLoaded()) return;
  const int count = agent_->getCodeErrorTimes();
  if (count <= 0) {
    msgLabel_->showNormalMsg(valueForKey("Gesture_Lock_Draw"));
    msgLabelExtra_->showExtraMsg("");
  } else if (count < 5) {
    msgLabel_->showWarnMsg(
        fillObjectPlaceholder(valueForKey("Gesture_Lock_Attempts_Remaining"), std::to_string(5 - count)));
    msgLabelExtra_->showExtraMsg("");
  } else {
    handleEventWhenErrorCodeTimesReachLimit();
  }
  if (forgetGestureLockVC_) forgetGestureLockVC_->refreshInfoLabel();
}

// ---- window and appearance ------------------------------------------------------------

void OrvantaGestureLockViewController::showGestureLockWindow() {
  // While the lock is stopped, a request to show turns into a dismissal, which also closes a
  // window already up.
  if (agent_->getGestureLockStopedStatus()) return dismissGestureLockWindow();
  if (!GestureLockWindow_) GestureLockWindow_ = ui::make<ui::Window>(ui::Screen::main().bounds());
  // Has to be read before makeKeyAndVisible below, which makes the lock's own window the key
  // window. dismissGestureLockWindow hands the key status back to the one saved here.
  oldKeyWindow_ = ui::UiContext::current().keyWindow();
  GestureLockWindow_->setRootViewController(selfVc());
  // Above the status bar's level, so the lock covers windows at ordinary levels.
  GestureLockWindow_->setWindowLevel(ui::kWindowLevelStatusBar + 10000);
  GestureLockWindow_->setBackgroundColor(ui::Color::white());
  GestureLockWindow_->setIdentifier("OrvantaGestureLockViewController.GestureLockWindow");
  GestureLockWindow_->makeKeyAndVisible();
  // Registered so that the runtime's end can close this window if it is still open.
  openLockScreens().screens.push_back(selfScreen());
  GestureLockWindow_->layer().addAnimation(ui::AnimationRecord::transition("reveal", "", 0.15), "reveal");
}

void OrvantaGestureLockViewController::dismissGestureLockWindow() {
  // Whatever this screen has presented is dismissed first, while its window is still in place.
  if (presentedViewController()) dismissViewControllerAnimated(false);
  if (GestureLockWindow_) {
    // Closing on purpose is not a close from outside.
    const std::shared_ptr<ui::Window> window = std::move(GestureLockWindow_);
    window->setWindowLevel(ui::kWindowLevelNormal);
    window->setRootViewController(nullptr);
    window->resignKeyWindow();
    window->setHidden(true);
  }
  // The former key window is held weakly; if it has gone in the meantime, no window is made key
  // here.
  if (auto old = oldKeyWindow_.lock()) {
    old->setWindowLevel(ui::kWindowLevelNormal);
    old->makeKeyAndVisible();
  }
}

int OrvantaGestureLockViewController::snapshotsInFlight() { return snapshotsInFlightNow()->count.load(); }

// Unlike a normal dismissal, this hands nothing back to the former key window. Emptying the member
// first again prevents a replacement screen.
void OrvantaGestureLockViewController::closeForTeardown() {
  platform::MainQueue::shared().cancelAll(this);
  if (!GestureLockWindow_) return;
  const std::shared_ptr<ui::Window> window = std::move(GestureLockWindow_);
  window->setRootViewController(nullptr);
  window->setHidden(true);
}

void OrvantaGestureLockViewController::viewWillAppear(bool) {
  // The lock flag must be on before the window is shown, for the set screen too; otherwise the
  // screen closes itself in the next turn of the main queue.
  if (agent_->getAppLockStatus()) {
    if (type_ == kGestureLockTypeVerify) refreshMsgLable();
  } else {
    std::weak_ptr<OrvantaGestureLockViewController> weak = selfScreen();
    // Not inside the window's own showing.
    platform::MainQueue::shared().post(
        [weak] {
          if (auto self = weak.lock()) self->dismissGestureLockWindow();
        },
        this);
  }
  adjustView();
}

void OrvantaGestureLockViewController::viewDidAppear(bool) {
  std::weak_ptr<OrvantaGestureLockViewController> weak = selfScreen();
  // The background work holds the agent and the counter strongly but the screen only weakly, so a
  // slow snapshot does not keep a closed screen alive.
  std::shared_ptr<OrvantaGestureLockConfigurationAgent> store = agent_;
  std::shared_ptr<SnapshotsInFlight> inFlight = snapshotsInFlightNow();
  ++inFlight->count;
  // convertRootViewToImage waits for main to render, so it is sent to the background and main
  // carries on without waiting for it.
  platform::BackgroundQueue::global().dispatch([weak, store, inFlight] {
    std::shared_ptr<ui::Image> image = store->convertRootViewToImage();
    // Posted without an owner, so the screen's cancelAll cannot drop it and leave the count
    // raised.
    platform::MainQueue::shared().post([weak, image, inFlight] {
      --inFlight->count;
      auto self = weak.lock();
      if (!self) return;
      self->imageOfUnderlyingView_ = image;
      if (self->backgroundView_) self->backgroundView_->setImage(image);
    });
  });
}

// A window still in the member marks a close from outside, because dismissGestureLockWindow and
// closeForTeardown empty it first. The replacement takes over the type and the delegate but starts
// fresh otherwise, so a half-finished set has to be drawn again.
void OrvantaGestureLockViewController::viewWillDisappear(bool) {
  // Taken away from outside while still locked: never leave the app open.
  if (!agent_->getAppLockStatus() || GestureLockWindow_ == nullptr) return;
  if (type_ != kGestureLockTypeSet && type_ != kGestureLockTypeVerify) return;
  auto again = OrvantaGestureLockViewController::init();
  again->setType(type_);
  again->setGestureLockViewDelegate(delegate_);
  // Nothing else holds the new screen until it is shown, so the lambda captures it strongly. The
  // owner is the runtime's list, not this screen, whose destructor would otherwise cancel the
  // reopening.
  platform::MainQueue::shared().post([again] { again->showGestureLockWindow(); }, &openLockScreens());
  // The new screen keeps itself in its window.
  GestureLockWindow_.reset();
}

}  // namespace orv::sdk
