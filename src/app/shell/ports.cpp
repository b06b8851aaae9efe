// Default ports: record and answer as if the neighbour were absent.
#include "app/shell/ports.h"

#include "platform/main_queue.h"

namespace orv::app::shell::ports {

void Recorder::record(std::string text) {
  const bool onMain = platform::MainQueue::shared().isMainThread();
  std::lock_guard lk(mu_);
  calls_.push_back({std::move(text), onMain});
}

std::vector<PortCall> Recorder::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

void Recorder::clear() {
  std::lock_guard lk(mu_);
  calls_.clear();
}

void View::showLockView(const std::string& title, bool lock, double timeOutSeconds) {
  recorder_.record("showLockView " + title + " lock=" + (lock ? "1" : "0") + " timeOut=" +
                   std::to_string(static_cast<int>(timeOutSeconds)));
}

void View::dismissLockView() { recorder_.record("dismissLockView"); }

void View::showAlert(const std::string& title, const std::string& message, const std::string& button) {
  recorder_.record("showAlert " + title + " " + message + " " + button);
}

std::optional<AppListModel> AppStore::getModelFromAppListByPackageName(const std::string& identifier) {
  recorder_.record("getModelFromAppListByPackageName " + identifier);
  return std::nullopt;
}

bool GestureLock::isExistGestureLockCode() {
  recorder_.record("isExistGestureLockCode");
  return false;
}

void GestureLock::disableGestureLock() { recorder_.record("disableGestureLock"); }

void GestureLock::showAlertWithShowType(int type) { recorder_.record("showAlertWithShowType " + std::to_string(type)); }

namespace {

template <typename T>
struct Slot {
  std::mutex mu;
  std::shared_ptr<T> bound;
  std::shared_ptr<T> fallback = std::make_shared<T>();

  std::shared_ptr<T> get() {
    std::lock_guard lk(mu);
    return bound ? bound : fallback;
  }
  void set(std::shared_ptr<T> object) {
    std::lock_guard lk(mu);
    bound = std::move(object);
  }
  void reset() {
    std::lock_guard lk(mu);
    bound.reset();
    fallback = std::make_shared<T>();
  }
};

Slot<View>& ViewSlot() {
  static Slot<View> slot;
  return slot;
}
Slot<AppStore>& StoreSlot() {
  static Slot<AppStore> slot;
  return slot;
}
Slot<GestureLock>& LockSlot() {
  static Slot<GestureLock> slot;
  return slot;
}

}  // namespace

void bindView(std::shared_ptr<View> view) { ViewSlot().set(std::move(view)); }
void bindAppStore(std::shared_ptr<AppStore> store) { StoreSlot().set(std::move(store)); }
void bindGestureLock(std::shared_ptr<GestureLock> lock) { LockSlot().set(std::move(lock)); }
std::shared_ptr<View> view() { return ViewSlot().get(); }
std::shared_ptr<AppStore> appStore() { return StoreSlot().get(); }
std::shared_ptr<GestureLock> gestureLock() { return LockSlot().get(); }

void resetAll() {
  ViewSlot().reset();
  StoreSlot().reset();
  LockSlot().reset();
}

}  // namespace orv::app::shell::ports
