// Owner: main.
#include "app/msgcenter/msg_time_text.h"

#include <chrono>
#include <string_view>

#include "app/shell/hook_log.h"
#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/user_defaults.h"

namespace orv::app {

namespace {

constexpr std::chrono::seconds kDay{86400};
constexpr std::chrono::seconds kWeek{604800};

// The short Chinese names only for a simplified-Chinese first language.
std::string weekdayName(std::chrono::system_clock::time_point day) {
  // Only the first preferred language counts, and it must match exactly: "zh-Hant" or "zh-Hans-US"
  // gets the full English name.
  const platform::Value languages = platform::UserDefaults::standard().arrayForKey("AppleLanguages");
  const std::string& first = languages[std::size_t{0}].asString();
  if (first == "zh-Hans" || first == "zh-Hans-CN") return platform::formatLocalDate(day, "EEE", "zh-CN");
  return platform::formatLocalDate(day, "EEEE", "en-US");
}

// "HH:mm" with an hour of the day and a minute.
bool isTimeOfDay(std::string_view t) {
  auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  // The size test has to come first, since digit() indexes without a bounds check.
  if (t.size() != 5 || t[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  // "23:59" passes; "24:00" and "12:60" do not.
  return (t[0] - '0') * 10 + (t[1] - '0') < 24 && (t[3] - '0') * 10 + (t[4] - '0') < 60;
}

}  // namespace

// Splits at the first space, checks both halves, then tries the nearest day first: today,
// yesterday, the last week, anything older.
std::string getDisplayTime(const std::string& text) {
  const auto space = text.find(' ');
  const auto day =
      space == std::string::npos ? std::nullopt : platform::parseLocalDate(text.substr(0, space), "yyyy-MM-dd");
  if (!day || !isTimeOfDay(std::string_view(text).substr(space + 1))) {
    ORV_NATIVE_LOG(1, "getDisplayTime not a message time: %s", text.c_str());
    return text;
  }
  const auto now = platform::Runtime::current().clock().wallNow();
  const platform::CalendarComponents d = platform::localComponents(*day);
  // The space stays in front so that a label can be joined directly; today's form strips it again.
  const std::string t = text.substr(space);  // " HH:mm"
  if (d.sameDay(platform::localComponents(now))) return t.substr(1);
  if (d.sameDay(platform::localComponents(now - kDay))) {
    return platform::Bundle::main().localizedString("NOTICEMANAGER_YESTERDAY") + t;
  }
  // The parsed day has no time of its own, so the same weekday last week is already over seven
  // days back: at 10:00 it lies 7 days and 10 hours ago. The second test still gives that day its
  // name. Later days make the difference positive and pass the first test.
  if (*day - now > -kWeek || d.sameDay(platform::localComponents(now - kWeek))) return weekdayName(*day) + t;
  // Drops the year: "2024-03-05 09:07" becomes "03-05 09:07".
  return text.substr(text.find('-') + 1);
}

}  // namespace orv::app
