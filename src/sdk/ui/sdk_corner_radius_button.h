// The alert's button: a white body (grey while pressed) at 0.92 opacity
// with the corners its type rounds, radius 6:
//   0 top two, 1 bottom two, 2 all four, 3 none, 4 bottom-left,
//   5 bottom-right; any other type draws nothing.
//
// Owner: main.
#pragma once

#include "platform/ui/control.h"

namespace orv::sdk {

namespace ui = platform::ui;

// The corners a type rounds; nullopt for a type that draws nothing.
std::optional<unsigned> cornerRadiusCorners(int type);

class OrvantaCornerRadiusButton : public ui::Button {
 public:
  explicit OrvantaCornerRadiusButton(const ui::Rect& frame = {});

  int cornerRadiusType() const { return type_; }
  void setCornerRadiusType(int type);
  bool cannotHighlighted() const { return cannotHighlighted_; }
  void setCannotHighlighted(bool on) { cannotHighlighted_ = on; }
  bool currentIsHighlighted() const { return currentIsHighlighted_; }

  void touchesBegan(const Touches& t, const ui::Event& e) override;
  void touchesMoved(const Touches& t, const ui::Event& e) override;
  void touchesEnded(const Touches& t, const ui::Event& e) override;
  void touchesCancelled(const Touches& t, const ui::Event& e) override;
  void draw(const ui::Rect& rect) override;

 private:
  void followHighlight();

  int type_ = 0;
  bool cannotHighlighted_ = false;
  bool currentIsHighlighted_ = false;
};

}  // namespace orv::sdk
