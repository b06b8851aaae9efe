// The watermark overlay: five diagonal bands of one text over the whole
// screen, taking no touch. The style picks the background, the bands'
// rotation and the length of an animation leg:
//   2: green at 0.1, +π/4, 15 s;  3: blue at 0.1, +π/4, 3 s;
//   any other: clear, −π/4, 10 s.
//
// Owner: main. The animation's completions hold their band weakly.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace orv::sdk {

namespace ui = platform::ui;

// Where band t (0 to 4) is framed on a screen of width b and height c.
ui::Rect waterMarkBandFrame(int t, double b, double c);

class OrvantaWaterMarkView : public ui::View {
 public:
  static std::shared_ptr<OrvantaWaterMarkView> initWithText(std::string text, float alpha, ui::Color color,
                                                            int32_t style, bool canAnimation);
  OrvantaWaterMarkView();

  const std::string& markText() const { return markText_; }
  float markAlpha() const { return markAlpha_; }
  const ui::Color& markColor() const { return markColor_; }
  int32_t style() const { return style_; }
  bool canAnimation() const { return canAnimation_; }
  double labelTransformRotation() const { return rotation_; }
  double labelTransformAnimationTimeInterval() const { return leg_; }
  const std::array<std::shared_ptr<ui::Label>, 5>& bands() const { return bands_; }

 private:
  void handleStyle(int32_t style);
  void UIInit();
  std::shared_ptr<ui::Label> createLabelWithIndex(int t);
  void makeAnimation(const std::shared_ptr<ui::Label>& band, int step);

  std::string markText_ = "Orvanta SDK YY-MM-DD hh:mm:ss";
  float markAlpha_ = 0.5f;
  ui::Color markColor_ = ui::Color::lightGray();
  int32_t style_ = 0;
  bool canAnimation_ = false;
  double rotation_ = 0;
  double leg_ = 0;
  std::array<std::shared_ptr<ui::Label>, 5> bands_;
};

}  // namespace orv::sdk
