// The type of the event a hit test sees: touches while the window delivers
// a touch, none for the driver's own probes, so a view that acts on
// touches in its hit test acts once per delivered touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

struct TypeRecorder : View {
  using View::View;
  std::vector<Event::Type> seen;
  int nulls = 0;
  std::shared_ptr<View> hitTest(Point p, const Event* e) override {
    if (e) {
      seen.push_back(e->type);
    } else {
      ++nulls;
    }
    return View::hitTest(p, e);
  }
};

class EventType : public UiTest {};

TEST_F(EventType, DeliveryCarriesTouchesAndProbesCarryNone) {
  auto window = make<Window>(Rect(0, 0, 320, 480));
  auto recorder = make<TypeRecorder>(Rect(0, 0, 320, 480));
  recorder->setIdentifier("recorder");
  window->addSubview(recorder);
  window->makeKeyAndVisible();

  ASSERT_TRUE(driver.hitTestScreen({10, 10}));
  EXPECT_EQ(recorder->seen, std::vector<Event::Type>{Event::Type::kNone});

  recorder->seen.clear();
  ASSERT_TRUE(driver.tap(platform::testing::Query::id("recorder")));
  const auto touches = std::count(recorder->seen.begin(), recorder->seen.end(), Event::Type::kTouches);
  EXPECT_EQ(touches, 1) << "one delivery hit test per touch that begins";
  EXPECT_EQ(recorder->seen.size() - static_cast<std::size_t>(touches),
            static_cast<std::size_t>(std::count(recorder->seen.begin(), recorder->seen.end(), Event::Type::kNone)))
      << "every other hit test is a probe";
  EXPECT_EQ(recorder->nulls, 0) << "no hit test goes without an event";

  window->setHidden(true);
  rt.main().runUntilIdle();
}

}  // namespace
}  // namespace orv::platform::ui::test
