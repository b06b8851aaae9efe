// A button that paints its own background: near-white (or the caller's
// colour) with radius-6 corners on a chosen set of corners, greyer (or more
// transparent) while pressed. The alert view and the action sheet build
// their buttons from it.
//
// Owner: main.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ui/controls.h"
#include "platform/ui/layer.h"

namespace orv::app {

namespace ui = platform::ui;

// Which corners are rounded.
enum CornerRadiusType : std::int32_t {
  kCornerTopBoth = 0,
  kCornerBottomBoth = 1,
  kCornerAllFour = 2,
  kCornerNone = 3,
  kCornerBottomLeftOnly = 4,
  kCornerBottomRightOnly = 5,
};

class CornerRadiusButton : public ui::Button {
 public:
  static constexpr double kRadius = 6;

  explicit CornerRadiusButton(const ui::Rect& frame = {});

  std::int32_t cornerRadiusType() const { return cornerRadiusType_; }
  void setCornerRadiusType(std::int32_t type);
  // None: white at alpha 0.92.
  const std::optional<ui::Color>& btnBackgroundColor() const { return btnBackgroundColor_; }
  void setBtnBackgroundColor(std::optional<ui::Color> color) { btnBackgroundColor_ = color; }
  bool cannotHighlighted() const { return cannotHighlighted_; }
  void setCannotHighlighted(bool c) { cannotHighlighted_ = c; }
  // The pressed state the button last painted.
  bool currentHighlight() const { return highlight_; }

  // The outline of a type on a W × H button; nullopt for a type outside
  // 0 to 5 (nothing is painted).
  static std::optional<ui::BezierPath> outline(std::int32_t type, ui::Size size);
  // The fill for the painted state.
  ui::Color fillColor() const;

  void touchesBegan(const Touches& t, const ui::Event& e) override;
  void touchesMoved(const Touches& t, const ui::Event& e) override;
  void touchesEnded(const Touches& t, const ui::Event& e) override;
  void touchesCancelled(const Touches& t, const ui::Event& e) override;
  void draw(const ui::Rect& rect) override;

 private:
  // After the base's handling: a repaint when the pressed state changed.
  void followHighlight();

  std::int32_t cornerRadiusType_ = 0;
  std::optional<ui::Color> btnBackgroundColor_;
  bool cannotHighlighted_ = false;
  bool highlight_ = false;
};

}  // namespace orv::app
