#include "sdk/ui/sdk_ui_install.h"

#include <memory>

#include "sdk/mdm/sdk_ui.h"
#include "sdk/ui/sdk_hint_view.h"

namespace orv::sdk {
namespace {

// The classes of this component in place of their stand-ins.
class InstalledUi : public SdkUi {
 public:
  void showUnLockViewWithTitle(const std::optional<std::string>& text, double delay) override {
    OrvantaHintView::showUnLockViewWithTitle(text, delay);
  }
};

}  // namespace
}  // namespace orv::sdk

void Orvanta_SDK_UI_Install() { orv::sdk::InstallSdkUi(std::make_shared<orv::sdk::InstalledUi>()); }
