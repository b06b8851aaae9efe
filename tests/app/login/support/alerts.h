// The kit's alert on screen as the login tests answer it: the shown alert
// and a press of one of its buttons, its closing animation run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/kit/base_alert_view.h"
#include "platform/testing/driver.h"

namespace orv::app::login_test {

inline std::shared_ptr<BaseAlertView> ShownAlert() { return BaseAlertViewCenter::defaultCenter().currentAlert(); }

// Presses button `index` of the shown alert, then lets the alert close and
// its button's block run; a failure says what was missing.
inline ::testing::AssertionResult PressAlert(platform::testing::Driver& driver, int index) {
  auto alert = ShownAlert();
  if (!alert) return ::testing::AssertionFailure() << "no alert shows";
  auto pressed =
      driver.tap(platform::testing::Query::id("BaseAlertView.button[" + std::to_string(index) + "]").within(alert->view()));
  if (!pressed) return pressed;
  driver.advance(0.5);
  driver.settle();
  return ::testing::AssertionSuccess();
}

}  // namespace orv::app::login_test
