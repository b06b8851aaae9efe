/*
 * Turns each report from the app into a tracker event, sent only while the tracker is enabled. The
 * first report also reads the bundled config list and hands its answer to the tracker before the
 * event goes out.
 */
#include "app/kit/tracker_manager.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/shell/hook_log.h"
#include "platform/bundle.h"
#include "platform/plist.h"
#include "platform/runtime.h"
#include "sdk/watchlog/tracker_objects.h"

namespace orv::app {

TrackerManager& TrackerManager::shareManager() {
  return *platform::Runtime::current().attached<TrackerManager>([] { return std::make_shared<TrackerManager>(); });
}

void TrackerManager::trackerEventWithCategory(const char* category, const char* action, const char* label,
                                              const platform::Value::Dict* operation) {
  if (firstSetUserInfo_) sdk::Tracker::shouldGetUserInfo(shouldGetUserInfo());
  auto& tracker = sdk::Tracker::getInstance();
  if (tracker.enable()) {
    if (firstSetUserInfo_) ORV_NATIVE_LOG(4, "trackerEventWithCategory enable: YES");
    const sdk::TrackerEvent event(category, action, label, operation);
    tracker.send(&event);
  } else if (firstSetUserInfo_) {
    ORV_NATIVE_LOG(4, "trackerEventWithCategory enable: NO");
  }
  // Cleared last because the log branches above still test it, and cleared even when tracking is
  // off. setFirstSetUserInfo(true) makes the next report read the list again.
  firstSetUserInfo_ = false;
}

bool TrackerManager::shouldGetUserInfo() const {
  const auto path = platform::Bundle::main().pathForResource("config", "plist");
  if (!path) return false;
  std::ifstream in(*path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto list = platform::readPlist(bytes);
  if (!list || list->type() != platform::Value::Type::kDict) return false;
  // The type is tested before the text, so a boolean true or a number 1 under this key counts as
  // no.
  const platform::Value& entry = (*list)["sendLogShouldGetUserInfo"];
  return entry.type() == platform::Value::Type::kString && entry.asString() == "1";
}

}  // namespace orv::app
