// The application object and its delegate: the life cycle (launch, resign,
// background, foreground, active, terminate), memory warnings, URLs handed
// to the app, push registration and payloads, the badge, local
// notifications and the background keep-alive handler.
//
// Owner: main. Every method runs on main and calls the delegate there; the
// keep-alive handler fires as a repeating main-queue timer on the runtime's
// clock. The app is driven by its process entry, or in tests by testing(),
// which moves it in the platform's order: the delegate method first, then
// the matching "UIApplication…Notification" (object: the application).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/value.h"

namespace orv::platform {

class Application;
class NotificationCenter;

// Launch-option keys.
inline constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* kLaunchOptionsSourceApplicationKey = "UIApplicationLaunchOptionsSourceApplicationKey";
inline constexpr const char* kLaunchOptionsAnnotationKey = "UIApplicationLaunchOptionsAnnotationKey";
inline constexpr const char* kLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";

enum class ApplicationState : int { kActive = 0, kInactive = 1, kBackground = 2 };

// Every method has the platform's default (launch answers YES, a URL is not
// handled).
class AppDelegate {
 public:
  virtual ~AppDelegate() = default;
  virtual bool didFinishLaunchingWithOptions(Application&, const Value& /*options*/) { return true; }
  virtual void applicationWillResignActive(Application&) {}
  virtual void applicationDidEnterBackground(Application&) {}
  virtual void applicationWillEnterForeground(Application&) {}
  virtual void applicationDidBecomeActive(Application&) {}
  virtual void applicationWillTerminate(Application&) {}
  virtual void applicationDidReceiveMemoryWarning(Application&) {}
  virtual bool openURL(Application&, const std::string& /*url*/, const std::string& /*sourceApplication*/,
                       const Value& /*annotation*/) {
    return false;
  }
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(Application&, const std::vector<std::uint8_t>&) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(Application&, const std::string& /*error*/) {}
  virtual void didReceiveRemoteNotification(Application&, const Value& /*payload*/) {}
};

class Application {
 public:
  // The platform's shortest keep-alive period.
  static constexpr double kMinimumKeepAliveTimeout = 600.0;

  explicit Application(MainQueue& main, NotificationCenter& center);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The installed runtime's application.
  static Application& sharedApplication();
  // The URL of the application's own page in the system settings
  // ("app-settings:"); the system opens it (UrlOpener's system schemes).
  static const char* openSettingsURLString() { return "app-settings:"; }

  void setDelegate(AppDelegate* delegate) { delegate_ = delegate; }
  AppDelegate* delegate() const { return delegate_; }

  ApplicationState applicationState() const { return state_; }
  bool launched() const { return launched_; }
  bool terminated() const { return terminated_; }

  int applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(int n) { badge_ = n; }

  void scheduleLocalNotification(Value notification) { localNotifications_.push_back(std::move(notification)); }
  const std::vector<Value>& scheduledLocalNotifications() const { return localNotifications_; }
  void cancelAllLocalNotifications() { localNotifications_.clear(); }

  // Runs `handler` on main every `timeout` seconds while set; a timeout below
  // 600 s is refused (false, nothing changes). Replaces an earlier handler.
  bool setKeepAliveTimeout(double timeout, std::function<void()> handler);
  void clearKeepAliveTimeout();
  bool hasKeepAliveHandler() const { return keepAlive_ != 0; }

  // Asks for a device token; the answer comes through the delegate (in
  // tests when testing() gives it).
  void registerForRemoteNotifications() { ++remoteRegistrationRequests_; }
  int remoteRegistrationRequests() const { return remoteRegistrationRequests_; }
  // The user-notification settings (badge 1, sound 2, alert 4) the app asked
  // the user for; recorded, no prompt is modelled.
  void registerUserNotificationSettings(int types) { notificationSettings_.push_back(types); }
  const std::vector<int>& registeredNotificationSettings() const { return notificationSettings_; }

  class Testing;
  Testing& testing();

 private:
  friend class Testing;
  void post(const char* name);

  MainQueue& main_;
  NotificationCenter& center_;
  AppDelegate* delegate_ = nullptr;
  ApplicationState state_ = ApplicationState::kInactive;
  bool launched_ = false;
  bool terminated_ = false;
  int badge_ = 0;
  std::vector<Value> localNotifications_;
  TimerId keepAlive_ = 0;
  int remoteRegistrationRequests_ = 0;
  std::vector<int> notificationSettings_;
  std::unique_ptr<Testing> testing_;
};

// Drives the life cycle as the platform would (main only). Each step
// refuses, through reportMisuse, what the platform never does (a second
// launch, anything after terminate).
class Application::Testing {
 public:
  explicit Testing(Application& app) : app_(app) {}

  // Cold launch: didFinishLaunchingWithOptions, "…DidFinishLaunching…", then,
  // when the options carry a URL and launch returned YES, openURL; then
  // didBecomeActive. Returns what launch returned.
  bool launch(const Value& options = {});
  // Active -> inactive (an alert over the app, the app switcher).
  void resignActive();
  // Inactive -> active.
  void becomeActive();
  // Active or inactive -> background (resign first when active).
  void enterBackground();
  // Background -> active (through inactive).
  void enterForeground();
  // Another app opens ours: from the background it comes forward, and the
  // URL reaches the delegate between willEnterForeground and
  // didBecomeActive. Returns the delegate's answer.
  bool openURL(const std::string& url, const std::string& sourceApplication = {}, const Value& annotation = {});
  void memoryWarning();
  void terminate();
  // Answers registerForRemoteNotifications (false: nothing was asked).
  bool registrationSucceeds(const std::vector<std::uint8_t>& token);
  bool registrationFails(const std::string& error);
  void receiveRemoteNotification(const Value& payload);

 private:
  bool usable(const char* step);
  Application& app_;
};

}  // namespace orv::platform
