// What the login screens' sources share: the localised text of a key, the
// system version, the seconds a tracker event carries and the test for a
// reply text. Their log lines go through ORV_NATIVE_LOG (module "WORKSPACE").
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "app/shell/hook_log.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/clock.h"
#include "platform/value.h"

namespace orv::app {

inline std::string L(std::string_view key) { return platform::Bundle::main().localizedString(key); }

// The system version as a number ("17.2" is 17.2).
inline double SystemVersion() { return std::strtod(platform::Device::current().systemVersion().c_str(), nullptr); }

// Seconds as the usage events carry them ("%f").
inline std::string Seconds(double s) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", s);
  return text;
}

// A wall-clock time as "yyyy-MM-dd HH:mm:ss", local; or universal with
// " +0000" after it, as the platform describes a date.
inline std::string WallTimeText(platform::WallTime when, bool universal = false) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (universal) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  char text[40];
  std::strftime(text, sizeof text, universal ? "%Y-%m-%d %H:%M:%S +0000" : "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

inline bool NonEmptyText(const platform::Value& v) {
  return v.type() == platform::Value::Type::kString && !v.asString().empty();
}

}  // namespace orv::app
