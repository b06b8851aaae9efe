// The message time text: one table of message dates against fixed instants
// of the virtual clock, in a fixed time zone, with the first preferred
// language chosen per case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "app/msgcenter/msg_time_text.h"
#include "platform/clock.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/user_defaults.h"
#include "platform/value.h"

namespace orv::app {
namespace {

class MsgTimeText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) savedZone_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const std::string bundle = rt_.root() + "/bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app/en.lproj", bundle + "/en.lproj",
                          std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    if (savedZone_)
      setenv("TZ", savedZone_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void Now(std::time_t t) { rt_.runtime().virtualClock()->setWallNow(std::chrono::system_clock::from_time_t(t)); }
  static void Language(const char* first) {
    platform::UserDefaults::standard().setObject("AppleLanguages", platform::Value::array({first, "en"}));
  }

  platform::testing::ScopedRuntime rt_;
  std::optional<std::string> savedZone_;
};

// Tuesday 2026-03-31 10:00 in Berlin (summer time since Sunday).
constexpr std::time_t kTuesday = 1774944000;
// Monday 2026-03-30 00:30, summer time: 86,400 s earlier is Saturday 23:30
// winter time, so "yesterday" is Saturday and Sunday falls to the weekday
// case.
constexpr std::time_t kAfterChange = 1774823400;

TEST_F(MsgTimeText, DatesReadRelativeToTheLocalDay) {
  const struct {
    std::time_t now;
    const char* language;
    const char* input;
    const char* shown;
  } cases[] = {
      {kTuesday, "en", "2026-03-31 00:00", "00:00"},
      {kTuesday, "en", "2026-03-31 23:59", "23:59"},
      {kTuesday, "en", "2026-03-30 23:59", "Yesterday 23:59"},
      {kTuesday, "en", "2026-03-29 07:00", "Sunday 07:00"},
      {kTuesday, "zh-Hans", "2026-03-28 08:15", "周六 08:15"},
      {kTuesday, "zh-Hans-CN", "2026-03-28 08:15", "周六 08:15"},
      {kTuesday, "zh-Hant", "2026-03-28 08:15", "Saturday 08:15"},
      {kTuesday, "zh-CN", "2026-03-28 08:15", "Saturday 08:15"},
      {kTuesday, "en", "2026-03-28 08:15", "Saturday 08:15"},
      {kTuesday, "en", "2026-03-24 12:00", "Tuesday 12:00"},   // exactly 7 days back
      {kTuesday, "en", "2026-03-23 12:00", "03-23 12:00"},     // 8 days back
      {kTuesday, "en", "2025-03-31 10:00", "03-31 10:00"},     // the same day a year earlier
      {kTuesday, "en", "2026-04-02 09:00", "Thursday 09:00"},  // later than today
      {kTuesday, "zh-Hans", "2026-04-02 09:00", "周四 09:00"},
      {kAfterChange, "en", "2026-03-30 00:10", "00:10"},
      {kAfterChange, "en", "2026-03-28 21:00", "Yesterday 21:00"},
      {kAfterChange, "en", "2026-03-29 21:00", "Sunday 21:00"},
      // Not of the form: as it came.
      {kTuesday, "en", "2026-03-31", "2026-03-31"},
      {kTuesday, "en", "yesterday 10:00", "yesterday 10:00"},
      {kTuesday, "en", "2026-02-30 10:00", "2026-02-30 10:00"},
      {kTuesday, "en", "2026-03-31 10:60", "2026-03-31 10:60"},
      {kTuesday, "en", "2026-03-31 24:00", "2026-03-31 24:00"},
      {kTuesday, "en", "2026-03-31 10:00 ", "2026-03-31 10:00 "},
      {kTuesday, "en", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.input << " at " << c.now << " in " << c.language);
    Now(c.now);
    Language(c.language);
    EXPECT_EQ(getDisplayTime(c.input), c.shown);
  }
}

}  // namespace
}  // namespace orv::app
