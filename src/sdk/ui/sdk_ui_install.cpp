#include "sdk/ui/sdk_ui_install.h"

#include <memory>

#include "sdk/mdm/sdk_ui.h"
#include "sdk/ui/sdk_hint_view.h"
#include "sdk/ui/watermark_manager.h"

namespace orv::sdk {
namespace {

// The classes of this component in place of their stand-ins.
class InstalledUi : public SdkUi {
 public:
  void showUnLockViewWithTitle(const std::optional<std::string>& text, double delay) override {
    OrvantaHintView::showUnLockViewWithTitle(text, delay);
  }
  bool shouldShowWaterMarks() override { return OrvantaWaterMarkManager::getInstance().shouldShowWaterMarks(); }
  bool shouldHideWaterMarkForTheMoment() override {
    return OrvantaWaterMarkManager::getInstance().shouldHideWaterMarkForTheMoment();
  }
  void hideWaterMarkForTheMoment() override { OrvantaWaterMarkManager::getInstance().hideWaterMarkForTheMoment(); }
  void resumeWaterMark() override { OrvantaWaterMarkManager::getInstance().resumeWaterMark(); }
  void showWaterMarkInnerIsWindowChange(bool windowChange) override {
    OrvantaWaterMarkManager::getInstance().showWaterMarkInnerIsWindowChange(windowChange);
  }
};

}  // namespace
}  // namespace orv::sdk

void Orvanta_SDK_UI_Install() { orv::sdk::InstallSdkUi(std::make_shared<orv::sdk::InstalledUi>()); }
