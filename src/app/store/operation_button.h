// The small button of the store's rows and the detail header: one code
// (`operationState`, 100 to 107) gives its title, enabled flag, colours and
// animation. It draws itself with two shape layers, an outline and a
// waiting ring, and a blue fill while pressed.
//
// Owner: main.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/layer.h"

namespace orv::app {

namespace ui = platform::ui;

// The owner's codes.
enum OperationButtonState : std::int32_t {
  kOperationButtonStateInstall = 100,
  kOperationButtonStateReady = 101,
  kOperationButtonStateInstalling = 102,
  kOperationButtonStateOpen = 103,
  kOperationButtonStateInstalled = 104,
  kOperationButtonStateUpdate = 105,
  kOperationButtonStateUninstall = 106,
  kOperationButtonStateUninstallDisabled = 107,
};

// RGB 39, 119, 252.
inline const ui::Color kOperationBlue = ui::Color::rgba(39 / 255.0, 119 / 255.0, 252 / 255.0, 1);

class OperationButton : public ui::Button, public ui::AnimationDelegate {
 public:
  // The custom type; the layers come when it is placed into a superview.
  static std::shared_ptr<OperationButton> buttonWithType(ui::ButtonType type = ui::ButtonType::kCustom);
  explicit OperationButton(ui::ButtonType type = ui::ButtonType::kCustom, const ui::Rect& frame = {});

  std::int32_t operationState() const { return operationState_; }
  // An equal value does nothing; 108 or more is stored as 100.
  void setOperationState(std::int32_t state);
  // Applies the stored code's title, enabled flag, colours and animation; a
  // code without a look (below 100) changes nothing.
  void updateOperationState();
  // 0: the full outline; 1: the outline erases itself while the ring draws;
  // other: neither.
  void begingAnimationByIndex(std::int32_t index);

  // The outline: radius 4 over the bounds, from the top middle, clockwise.
  ui::BezierPath theSquarePath() const;
  // The ring: radius min(w, h)/2 around the centre, from the top, clockwise.
  ui::BezierPath theArcPath() const;

  const std::shared_ptr<ui::ShapeLayer>& squareLayer() const { return squareLayer_; }
  const std::shared_ptr<ui::ShapeLayer>& arcLayer() const { return arcLayer_; }

  void willMoveToSuperview(ui::View* newSuperview) override;
  void layoutSubviews() override;
  void draw(const ui::Rect& rect) override;
  void setHighlighted(bool highlighted) override;
  // The ring's drawing ended (finished or not): while still waiting, it
  // spins for ever.
  void animationDidStop(const ui::AnimationRecord& record, bool finished) override;

 private:
  std::shared_ptr<ui::ShapeLayer> squareLayer_;
  std::shared_ptr<ui::ShapeLayer> arcLayer_;
  std::int32_t operationState_ = 0;
};

}  // namespace orv::app
