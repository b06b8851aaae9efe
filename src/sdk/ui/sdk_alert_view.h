// The SDK's alert: a modal panel with an optional title and message and
// its buttons, in a window of its own above the application's. The pressed
// button's number goes to the callback before the panel fades; there is no
// other way to dismiss it.
//
// Owner: main. The fade's completion holds the alert weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "sdk/ui/sdk_base_view_controller.h"
#include "sdk/ui/sdk_corner_radius_button.h"
#include "sdk/ui/sdk_draw_view.h"

namespace orv::sdk {

class OrvantaBaseAlertView : public OrvantaBaseViewController {
 public:
  // Buttons numbered from 0: the cancel title first when given, then the
  // others in order.
  static std::shared_ptr<OrvantaBaseAlertView> initWithTitle(std::optional<std::string> title,
                                                             std::optional<std::string> message,
                                                             std::optional<std::string> cancelButtonTitle,
                                                             std::vector<std::string> otherButtonTitles);
  OrvantaBaseAlertView();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void didWhenSelectButtonClicked(std::function<void(long)> callback) { didWhenButtonClicked_ = std::move(callback); }
  void UIInit();
  // Queued in the centre.
  void show();
  void alertButtonClicked(ui::Control& sender);
  // In a window of its own, outside the centre's queue.
  void showInNewWindow();

  double windowLevel() const { return windowLevel_; }
  void setWindowLevel(double level) { windowLevel_ = level; }
  const std::vector<std::string>& buttonTitles() const { return buttonTitles_; }
  double buttonMargin() const { return buttonMargin_; }
  const std::shared_ptr<OrvantaDrawView>& showView() const { return panel_; }
  const std::vector<std::shared_ptr<OrvantaCornerRadiusButton>>& buttons() const { return buttons_; }
  // The white body's height drawn behind the texts.
  double bodyHeight() const { return bodyHeight_; }

 private:
  std::optional<std::string> alertTitle_, message_;
  std::vector<std::string> buttonTitles_;
  double buttonMargin_ = 1;
  std::function<void(long)> didWhenButtonClicked_;
  std::shared_ptr<ui::Window> alertWindow_;
  std::weak_ptr<ui::Window> oldKeyWindow_;
  double windowLevel_ = ui::kWindowLevelNormal;
  std::shared_ptr<OrvantaDrawView> panel_;
  std::vector<std::shared_ptr<OrvantaCornerRadiusButton>> buttons_;
  double bodyHeight_ = 0;
};

}  // namespace orv::sdk
