// The life-cycle driver (owner: main): each step calls the delegate first and
// then posts the matching notification, with the state already moved as the
// platform moves it (background before didEnterBackground, inactive before
// willEnterForeground returns to active).
#include "platform/application.h"

#include <string>

#include "platform/process_hooks.h"

namespace orv::platform {

namespace {
// Used when no delegate is set, so a step needs no null check and still posts its notification.
AppDelegate& fallback() {
  static AppDelegate none;  // stateless: every default
  return none;
}
}  // namespace

// The steps other than launch() ask this first and return with nothing changed on false.
bool Application::Testing::usable(const char* step) {
  if (app_.terminated_) {
    reportMisuse(std::string("application: ") + step + " after terminate");
    return false;
  }
  if (!app_.launched_) {
    reportMisuse(std::string("application: ") + step + " before launch");
    return false;
  }
  return true;
}

bool Application::Testing::launch(const Value& options) {
  if (app_.launched_ || app_.terminated_) {
    reportMisuse("application: launched twice");
    return false;
  }
  AppDelegate& d = app_.delegate_ ? *app_.delegate_ : fallback();
  // Set before the delegate runs: a step started from inside that call, and becomeActive() below,
  // would otherwise be reported as coming before launch.
  app_.launched_ = true;
  app_.state_ = ApplicationState::kInactive;
  const bool ok = d.didFinishLaunchingWithOptions(app_, options);
  app_.post("UIApplicationDidFinishLaunchingNotification");
  const Value url = options[kLaunchOptionsURLKey];
  // The URL arrives while the app is still inactive, and the answer to it is dropped. A launch
  // that returned false skips the URL but still becomes active.
  if (ok && url.type() == Value::Type::kString) {
    d.openURL(app_, url.asString(), options[kLaunchOptionsSourceApplicationKey].asString(),
              options[kLaunchOptionsAnnotationKey]);
  }
  becomeActive();
  return ok;
}

void Application::Testing::resignActive() {
  // usable() is tested first so that misuse is reported in whatever state; a step that merely does
  // not fit the current state is ignored silently.
  if (!usable("resignActive") || app_.state_ != ApplicationState::kActive) return;
  AppDelegate& d = app_.delegate_ ? *app_.delegate_ : fallback();
  app_.state_ = ApplicationState::kInactive;
  d.applicationWillResignActive(app_);
  app_.post("UIApplicationWillResignActiveNotification");
}

void Application::Testing::becomeActive() {
  if (!usable("becomeActive") || app_.state_ != ApplicationState::kInactive) return;
  AppDelegate& d = app_.delegate_ ? *app_.delegate_ : fallback();
  app_.state_ = ApplicationState::kActive;
  d.applicationDidBecomeActive(app_);
  app_.post("UIApplicationDidBecomeActiveNotification");
}

void Application::Testing::enterBackground() {
  if (!usable("enterBackground") || app_.state_ == ApplicationState::kBackground) return;
  // Does nothing when already inactive. The delegate is read afterwards, so one installed during
  // the resign step gets the background call.
  resignActive();
  AppDelegate& d = app_.delegate_ ? *app_.delegate_ : fallback();
  app_.state_ = ApplicationState::kBackground;
  d.applicationDidEnterBackground(app_);
  app_.post("UIApplicationDidEnterBackgroundNotification");
}

void Application::Testing::enterForeground() {
  if (!usable("enterForeground") || app_.state_ != ApplicationState::kBackground) return;
  AppDelegate& d = app_.delegate_ ? *app_.delegate_ : fallback();
  d.applicationWillEnterForeground(app_);
  app_.post("UIApplicationWillEnterForegroundNotification");
  // Until here the delegate and observers still see kBackground. becomeActive() acts only from
  // kInactive, so without this line the app would stay in the background.
  app_.state_ = ApplicationState::kInactive;
  becomeActive();
}

bool Application::Testing::openURL(const std::string& url, const std::string& sourceApplication,
                                   const Value& annotation) {
  if (!usable("openURL")) return false;
  AppDelegate& d = app_.delegate_ ? *app_.delegate_ : fallback();
  if (app_.state_ == ApplicationState::kBackground) {
    d.applicationWillEnterForeground(app_);
    app_.post("UIApplicationWillEnterForegroundNotification");
    app_.state_ = ApplicationState::kInactive;
  }
  const bool handled = d.openURL(app_, url, sourceApplication, annotation);
  // Acts only from kInactive: an app that was already active when the URL came gets neither
  // foreground nor active calls.
  becomeActive();
  return handled;
}

void Application::Testing::memoryWarning() {
  if (!usable("memoryWarning")) return;
  AppDelegate& d = app_.delegate_ ? *app_.delegate_ : fallback();
  d.applicationDidReceiveMemoryWarning(app_);
  app_.post("UIApplicationDidReceiveMemoryWarningNotification");
}

void Application::Testing::terminate() {
  if (!usable("terminate")) return;
  resignActive();
  AppDelegate& d = app_.delegate_ ? *app_.delegate_ : fallback();
  d.applicationWillTerminate(app_);
  app_.post("UIApplicationWillTerminateNotification");
  // Set after the delegate and observers have run, so that they do not yet find the application
  // terminated.
  app_.terminated_ = true;
  app_.clearKeepAliveTimeout();
}

bool Application::Testing::registrationSucceeds(const std::vector<std::uint8_t>& token) {
  if (!usable("registrationSucceeds") || app_.remoteRegistrationRequests_ == 0) return false;
  // Each answer, success or failure, uses up one request, even without a delegate: after two
  // registrations two answers return true and a third returns false.
  --app_.remoteRegistrationRequests_;
  if (app_.delegate_) app_.delegate_->didRegisterForRemoteNotificationsWithDeviceToken(app_, token);
  return true;
}

bool Application::Testing::registrationFails(const std::string& error) {
  if (!usable("registrationFails") || app_.remoteRegistrationRequests_ == 0) return false;
  --app_.remoteRegistrationRequests_;
  if (app_.delegate_) app_.delegate_->didFailToRegisterForRemoteNotificationsWithError(app_, error);
  return true;
}

void Application::Testing::receiveRemoteNotification(const Value& payload) {
  if (!usable("receiveRemoteNotification")) return;
  // Delivered in any state between launch and terminate; no notification is posted for it.
  if (app_.delegate_) app_.delegate_->didReceiveRemoteNotification(app_, payload);
}

}  // namespace orv::platform
