// The message page's look on phone and tablet: short and long bubbles
// under their time lines (today, yesterday, a weekday, an older date).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/support/kit_fixture.h"
#include "app/msgcenter/msg_detail_view_controller.h"

namespace orv::app::test {
namespace {

using platform::Value;

class MsgDetailLook : public ::testing::TestWithParam<platform::Idiom> {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) savedZone_ = old;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (savedZone_)
      setenv("TZ", savedZone_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> savedZone_;
};

TEST_P(MsgDetailLook, ShortAndLongBubblesWithTheirTimeLines) {
  KitWorld world(KitDevice(GetParam() == platform::Idiom::kPad ? platform::DeviceProfile::pad()
                                                               : platform::DeviceProfile::phone()),
                 Measure::kPainted);
  // The virtual clock's wall time: Monday 2017-03-27 12:00 UTC.
  const auto now = platform::Runtime::current().clock().wallNow();
  auto conversation = std::make_shared<MsgLast>();
  conversation->setAppName("Mail");
  conversation->corvixID = "com.example.mail";
  auto page = UIMsgDetailViewController::initwithMsgListObject(conversation);
  auto window = ui::make<ui::Window>();
  window->setRootViewController(std::make_shared<BaseNavigationController>(page));
  window->makeKeyAndVisible();
  ASSERT_TRUE(world.driver.settle());
  using std::chrono::hours;
  auto row = [](const char* id, const char* text, std::chrono::system_clock::time_point when) {
    return Value::dict({{"messageID", id}, {"content", text}, {"chatTime", Value::date(when)}, {"appAction", ""}});
  };
  page->setArrMessage({
      row("1", "Quarterly numbers are in.", now - hours(24 * 12)),
      row("2",
          "The build of the new release passed every check. Please install it on your test devices before "
          "Thursday and report anything unusual to the team.",
          now - hours(24 * 3)),
      row("3", "Lunch?", now - hours(24)),
      row("4", "Your meeting room for 14:00 has moved to the third floor, next to the kitchen.", now - hours(2)),
  });
  page->tableView()->reloadData();
  ASSERT_TRUE(world.driver.settle());
  const std::string name = std::string("msg-detail-page-") + (GetParam() == platform::Idiom::kPad ? "tablet" : "phone");
  EXPECT_TRUE(world.expectGolden(*window, name));
  window->setHidden(true);
  world.driver.settle();
}

INSTANTIATE_TEST_SUITE_P(Idioms, MsgDetailLook, ::testing::Values(platform::Idiom::kPhone, platform::Idiom::kPad));

}  // namespace
}  // namespace orv::app::test
