// The crash-upload consent: asked once when the configuration wants it,
// the answer stored, a stored YES starting the upload off main at each run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/login/support/alerts.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"
#include "support/notice_world.h"

namespace orv::app::notice_test {
namespace {

// A property list with shouldUpLoadCrashLog set to 1. Without it the same entry call shows no
// alert and stores no answer, which the second test checks before it switches to this
// configuration.
constexpr const char* kAsking =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>shouldUpLoadCrashLog</key><integer>1</integer></dict></plist>\n";

class Consent : public NoticeWorld {
 protected:
  void SetUp() override {
    NoticeWorld::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure is
    // checked here before the hook is installed.
    if (HasFatalFailure()) return;
    NoticeManager::setCrashUploadHook([this] {
      // Sticky: one run off the main thread is enough to set it. It is written before the count
      // goes up, so a test that has seen the count rise also reads the flag of that run.
      offMain = offMain || !platform::MainQueue::shared().isMainThread();
      ++uploads;
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it is removed before the base is torn down.
    NoticeManager::setCrashUploadHook(nullptr);
    NoticeWorld::TearDown();
  }
  // Null means the user has not answered yet; a refusal is a stored value that reads as false.
  platform::Value Stored() const {
    return platform::UserDefaults::standard().objectForKey("OrvantaCrashUploadGateWayAgreeByUser");
  }
  // Atomic because the hook may run on another thread while the test polls.
  std::atomic<int> uploads{0};
  std::atomic<bool> offMain{false};
};

TEST_F(Consent, AskedOnceAndAYesStartsTheUploadAtEachRun) {
  UseConfigFolder("asking", kAsking);
  NoticeManager::sharedManager().enterTheWorkSpaceToFlipFrame();
  ASSERT_TRUE(driver_->settle());
  auto alert = login_test::ShownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), L("LOG_ISSUE_TITLE"));
  EXPECT_EQ(alert->message(), L("LOG_ISSUE_CONTENT"));
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{L("LOG_DISAGREE"), L("LOG_AGREE")}));
  // The index follows the order of buttonTitles: 1 is LOG_AGREE, 0 is LOG_DISAGREE.
  ASSERT_TRUE(login_test::PressAlert(*driver_, 1));
  EXPECT_TRUE(Stored().asBool());
  // The upload runs off main, so it may come some time after the press; the test has to wait for
  // the count.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return uploads == 1; }));
  EXPECT_TRUE(offMain);

  // A second entry stands for the next run: the stored YES must start the upload again with no
  // alert, taking the count from 1 to 2.
  NoticeManager::sharedManager().enterTheWorkSpaceToFlipFrame();
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(login_test::ShownAlert()) << "not asked again";
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil([&] { return uploads == 2; }));
}

TEST_F(Consent, ANoOrAConfigurationThatDoesNotAskStartsNothing) {
  // Not asked without the configuration's wish.
  NoticeManager::sharedManager().enterTheWorkSpaceToFlipFrame();
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(login_test::ShownAlert());
  EXPECT_TRUE(Stored().isNull());

  UseConfigFolder("asking", kAsking);
  NoticeManager::sharedManager().enterTheWorkSpaceToFlipFrame();
  ASSERT_TRUE(driver_->settle());
  ASSERT_TRUE(login_test::ShownAlert());
  ASSERT_TRUE(login_test::PressAlert(*driver_, 0));
  // The null check comes first, so that a refusal that was never stored cannot pass as a stored
  // NO.
  ASSERT_FALSE(Stored().isNull());
  EXPECT_FALSE(Stored().asBool());
  NoticeManager::sharedManager().enterTheWorkSpaceToFlipFrame();
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(login_test::ShownAlert()) << "not asked again";
  EXPECT_EQ(uploads, 0);
}

}  // namespace
}  // namespace orv::app::notice_test
