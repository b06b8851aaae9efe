// The app shell's ports to its neighbours that are not built yet: the view
// layer, the app-store service and the gesture lock. Each port is an object
// the neighbour's issue binds with set(); until then the default answers as
// if the neighbour were absent and records every call, so the shell's
// decisions are tested through it.
//
// Owner: any thread calls; bind() and the records are guarded by one mutex
// per port. A bound object must be safe from the threads its port names.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv::app::shell::ports {

// One call a default port received, and whether it came on main.
struct PortCall {
  std::string text;
  bool onMain = false;
  bool operator==(const PortCall&) const = default;
};

// The record every default port keeps.
class Recorder {
 public:
  void record(std::string text);
  std::vector<PortCall> calls() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<PortCall> calls_;
};

// View layer (main thread only): the blocking wait view and the app's alert.
class View {
 public:
  virtual ~View() = default;
  // HintView initLockViewWithTitle:lock:timeOut: then show.
  virtual void showLockView(const std::string& title, bool lock, double timeOutSeconds);
  // HintView dissmissLockView of the view shown above.
  virtual void dismissLockView();
  // BaseAlertView with one (cancel) button, then show.
  virtual void showAlert(const std::string& title, const std::string& message, const std::string& button);

  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// What the app-store service's model says of one app.
struct AppListModel {
  std::string appSize;
  bool isMDMInstall = false;
};

// App-store service: called from core threads, so a bound object answers
// from a thread-safe snapshot.
class AppStore {
 public:
  virtual ~AppStore() = default;
  // AppStoreManager getModelFromAppListByPackageName:; absent: no model.
  virtual std::optional<AppListModel> getModelFromAppListByPackageName(const std::string& identifier);

  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// Gesture lock of the settings and the SDK's user interface.
class GestureLock {
 public:
  virtual ~GestureLock() = default;
  // LockOrvantaAlert isExistGestureLockCode; absent: no code stored.
  virtual bool isExistGestureLockCode();
  // OrvantaGestureLockAgent disableGestureLock.
  virtual void disableGestureLock();
  // LockOrvantaAlert showAlerViewWithShowType: 3 start, 5 verify, 6 reset.
  virtual void showAlertWithShowType(int type);

  Recorder& recorder() { return recorder_; }

 private:
  Recorder recorder_;
};

// The bound objects (null: back to the default, whose record is kept).
void bindView(std::shared_ptr<View> view);
void bindAppStore(std::shared_ptr<AppStore> store);
void bindGestureLock(std::shared_ptr<GestureLock> lock);
std::shared_ptr<View> view();
std::shared_ptr<AppStore> appStore();
std::shared_ptr<GestureLock> gestureLock();
// Every port back to a fresh default (tests).
void resetAll();

}  // namespace orv::app::shell::ports
