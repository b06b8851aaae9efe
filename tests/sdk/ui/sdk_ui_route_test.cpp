// The SDK services' calls up to the user interface: through whatever is
// installed, back to the recording stand-ins when nothing is.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/scoped_runtime.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/ui/sdk_ui_install.h"

namespace orv::sdk {
namespace {

class RecordingUi : public SdkUi {
 public:
  bool shouldShowWaterMarks() override { return show; }
  bool shouldHideWaterMarkForTheMoment() override { return false; }
  void hideWaterMarkForTheMoment() override { calls.push_back("hide"); }
  void resumeWaterMark() override { calls.push_back("resume"); }
  void showWaterMarkInnerIsWindowChange(bool change) override { calls.push_back(change ? "show:1" : "show:0"); }
  bool show = false;
  std::vector<std::string> calls;
};

class SdkUiRoute : public ::testing::Test {
 protected:
  void SetUp() override { standin::OrvantaWaterMarkManager::getInstance().reset(); }
  void TearDown() override {
    InstallSdkUi(nullptr);
    standin::OrvantaWaterMarkManager::getInstance().reset();
    standin::OrvantaGestureLockConfigurationAgent::getInstance().reset();
    standin::OrvantaGestureLockAgent::getInstance().reset();
  }
  platform::testing::ScopedRuntime rt;
};

TEST_F(SdkUiRoute, TheServicesCallTheInstalledInterfaceAndTheStandInsWithoutIt) {
  auto ui = std::make_shared<RecordingUi>();
  InstallSdkUi(ui);
  SDKMdm::hookViewDidDisappear("MFMailComposeViewController");
  SDKMdm::hookViewDidDisappear("HomeViewController");  // watermarks off: nothing
  ui->show = true;
  SDKMdm::hookViewDidDisappear("HomeViewController");
  EXPECT_EQ(ui->calls, (std::vector<std::string>{"resume", "show:0"}));
  EXPECT_TRUE(standin::OrvantaWaterMarkManager::getInstance().calls().empty());

  InstallSdkUi(nullptr);
  SDKMdm::hookViewDidDisappear("MFMailComposeViewController");
  EXPECT_EQ(standin::OrvantaWaterMarkManager::getInstance().calls(), (std::vector<std::string>{"resume"}));
  EXPECT_EQ(ui->calls.size(), 2u);
}

TEST_F(SdkUiRoute, WhatTheInstalledInterfaceDoesNotBuildStillReachesTheStandIns) {
  Orvanta_SDK_UI_Install();
  const std::shared_ptr<SdkUi> installed = GetSdkUi();
  EXPECT_EQ(typeid(*installed) == typeid(SdkUi), false);
  // The guard is the real one: its resets reach the store, not the
  // stand-in's record (no user: nothing written).
  GetSdkUi()->resetGestureLockConfiguration();
  EXPECT_EQ(standin::OrvantaGestureLockAgent::getInstance().resets(), 0);
  // The lock status is the real store's, not the stand-in's.
  standin::OrvantaGestureLockConfigurationAgent::getInstance().setAppLockStatus(1);
  EXPECT_EQ(GetSdkUi()->getAppLockStatus(), 0);
}

}  // namespace
}  // namespace orv::sdk
