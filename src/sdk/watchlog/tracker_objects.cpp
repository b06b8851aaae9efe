// The tracker objects and the basic info they build.
#include "sdk/watchlog/tracker_objects.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>

#include "base/diagnose/log.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/osal/osal.h"
#include "sdk/watchlog/watchlog.h"

namespace orv::sdk {

namespace {

// Turns facts about the app, device and user, and single events, into JSON texts for the
// Tracker_API functions. A build fills the object's basic text, and the free functions at the end
// also save it. Later, send pairs that kept text with the event's own and drops the event if
// either is missing. Creating a singleton builds its text once, so send needs no earlier rebuild.
// Both kinds share this code and differ in type number, user-info flag and switch.
std::string InfoText(const char* key) {
  const platform::Value& v = platform::Bundle::main().objectForInfoDictionaryKey(key);
  return v.type() == platform::Value::Type::kString ? v.asString() : std::string();
}

}  // namespace

// A signed count: a zone west of GMT gives a negative number of hours.
int32_t TrackerZoneHours() { return static_cast<int32_t>(watchlog::LocalNow().tm_gmtoff / 3600); }

TrackerEvent::TrackerEvent(const char* category, const char* action, const char* label,
                           const platform::Value::Dict* operation) {
  if (category == nullptr || action == nullptr || label == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Tracker: init event failed, param is nil");
    return;
  }
  platform::Value::Dict dict{{"category", category}, {"action", action}, {"label", label}};
  // An operation key wins over an argument: with label "a" and an operation holding label "b", the
  // event says "b".
  if (operation != nullptr)
    for (const auto& [key, value] : *operation) dict.insert_or_assign(key, value);
  dict_ = std::move(dict);
}

std::optional<std::string> TrackerEvent::getString() const {
  if (!dict_) return std::nullopt;
  return platform::writeJson(platform::Value(*dict_), platform::JsonWriteOptions{.pretty = true});
}

Tracker::Tracker(uint32_t type, bool userInfo) : type_(type), userInfo_(userInfo) {}

Tracker& Tracker::getInstance() {
  // The initialiser works on t directly, since calling getInstance in here would re-enter the
  // unfinished initialisation.
  static Tracker* const instance = [] {
    auto* t = new Tracker(0, false);
    (void)t->getBasicInfo();
    return t;
  }();
  return *instance;
}

void Tracker::shouldGetUserInfo(bool want) {
  Tracker& t = getInstance();
  // The flag is set first because the rebuild reads it.
  t.setShouldGetUserInfo(want);
  if (want) GetBasicInfo();
}

bool Tracker::enable() const { return Tracker_API_GetEnable() != 0; }

// No lock is held across the build: the accessors called here each take mu_, which is not
// recursive, so holding it would deadlock.
std::string Tracker::getBasicInfo() {
  platform::Value::Dict info;
  info["packagename"] = InfoText("CFBundleDisplayName");
  struct utsname names {};
  info["deviceinfo"] = uname(&names) == 0 ? std::string(names.machine) : std::string();
  info["os"] = platform::Device::current().systemVersion();
  info["sdkversion"] = std::string(Tracker_API_GetSdkVersion());
  info["version"] = InfoText("CFBundleVersion");
  // The division drops part hours towards zero: an offset of 19800 s gives 5, and -12600 s gives
  // -3.
  info["zone"] = static_cast<int64_t>(TrackerZoneHours());
  if (shouldGetUserInfo()) {
    if (const auto loginUserName = GetUpCalls().loginUserName)
      if (auto name = loginUserName()) info["username"] = *name;
    // The returned buffer belongs to this caller, so it is copied and then freed; null leaves the
    // key out.
    if (char* id = Orvanta_OS_API_GetDeviceID()) {
      info["deviceid"] = std::string(id);
      free(id);
    }
  }
  // A failed write becomes an empty text that replaces the former one, and send then records
  // nothing until a later build succeeds.
  std::string text = platform::writeJson(platform::Value(std::move(info)), platform::JsonWriteOptions{.pretty = true})
                         .value_or(std::string());
  setBasic(text);
  return text;
}

void Tracker::send(const TrackerEvent* event) {
  if (!enable() || event == nullptr) return;
  // A copy, so that the c_str() passed below stays valid if another thread rebuilds the text
  // meanwhile.
  const std::string info = basic();
  if (info.empty()) return;
  const auto operation = event->getString();
  if (!operation) return;
  // The calendar year: a week-based year would date the last days of
  // December into the next year.
  const std::tm t = watchlog::LocalNow();
  char when[64];
  (void)strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &t);
  (void)Tracker_CreateEventLogByType(type(), when, info.c_str(), operation->c_str());
}

uint32_t Tracker::type() const {
  std::lock_guard guard(mu_);
  return type_;
}
void Tracker::setType(uint32_t type) {
  std::lock_guard guard(mu_);
  type_ = type;
}
std::string Tracker::basic() const {
  std::lock_guard guard(mu_);
  return basic_;
}
void Tracker::setBasic(std::string basic) {
  std::lock_guard guard(mu_);
  basic_ = std::move(basic);
}
bool Tracker::shouldGetUserInfo() const {
  std::lock_guard guard(mu_);
  return userInfo_;
}
void Tracker::setShouldGetUserInfo(bool want) {
  std::lock_guard guard(mu_);
  userInfo_ = want;
}

SecTracker::SecTracker() : Tracker(1, true) {}

SecTracker& SecTracker::getInstance() {
  static SecTracker* const instance = [] {
    auto* t = new SecTracker;
    (void)t->getBasicInfo();
    return t;
  }();
  return *instance;
}

bool SecTracker::enable() const { return Tracker_API_SecTrackerEnable() != 0; }

}  // namespace orv::sdk

// The first call builds twice, once on creation and once here; only the second text is saved.
void GetBasicInfo(void) {
  const std::string text = orv::sdk::Tracker::getInstance().getBasicInfo();
  Tracker_API_SaveBasicInfo(text.c_str(), 0);
}

void GetSecTrackerBasicInfo(void) {
  const std::string text = orv::sdk::SecTracker::getInstance().getBasicInfo();
  Tracker_API_SaveBasicInfo(text.c_str(), 1);
}
