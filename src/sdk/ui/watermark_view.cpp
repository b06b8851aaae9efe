/*
 * Covers the screen with five tilted labels and can make them grow and shrink without end.
 * initWithText fills the fields before UIInit, which applies the style and then creates the
 * labels. Each label takes its text, colour and tilt at creation, so a different look needs a new
 * view. The animation is a chain of timed legs in which makeAnimation calls itself again.
 */
#include "sdk/ui/watermark_view.h"

#include <cmath>
#include <numbers>

#include "platform/ui/window.h"

namespace orv::sdk {

// Splits the height into five rows and centres a 50-high band in each; the bands are 1.5 screen
// widths long. On 400 by 800, o is 600 and v is (160 - 50) / 2 = 55, so band 0 is at (-100, 55)
// and band 2 at (-100, 375).
ui::Rect waterMarkBandFrame(int t, double b, double c) {
  const double o = 1.5 * b, v = (c / 5 - 50) / 2;
  double x = 0, y = 0;
  // Bands 1 and 3 are centred on the left and right edge, and moved half a width down or up. On
  // 400 by 800 band 1 is at (-300, 415), its centre at (0, 440); a line rising from there at 45
  // degrees crosses mid-screen at 240, the centre of row 1.
  if (t == 1) {
    x = -o / 2;
    y = b / 2 + c / 5 + v;
  } else if (t == 3) {
    x = b - o / 2;
    y = v + 3 * c / 5 - b / 2;
  } else {
    x = b / 2 - o / 2;
    y = v + t * c / 5;
  }
  return {std::trunc(x), std::trunc(y), o, 50};
}

std::shared_ptr<OrvantaWaterMarkView> OrvantaWaterMarkView::initWithText(std::string text, float alpha,
                                                                         ui::Color color, int32_t style,
                                                                         bool canAnimation) {
  auto view = ui::make<OrvantaWaterMarkView>();
  view->markText_ = std::move(text);
  view->markAlpha_ = alpha;
  view->markColor_ = color;
  view->style_ = style;
  view->canAnimation_ = canAnimation;
  view->UIInit();
  return view;
}

OrvantaWaterMarkView::OrvantaWaterMarkView() : ui::View(ui::Screen::main().bounds()) {}

void OrvantaWaterMarkView::handleStyle(int32_t style) {
  if (style == 2) {
    setBackgroundColor(ui::Color::rgba(0, 1, 0, 0.1));
    rotation_ = std::numbers::pi / 4;
    leg_ = 15;
  } else if (style == 3) {
    setBackgroundColor(ui::Color::rgba(0, 0, 1, 0.1));
    rotation_ = std::numbers::pi / 4;
    leg_ = 3;
  } else {
    setBackgroundColor(ui::Color::clear());
    rotation_ = -std::numbers::pi / 4;
    leg_ = 10;
  }
}

void OrvantaWaterMarkView::UIInit() {
  setIdentifier("OrvantaWaterMarkView");
  setUserInteractionEnabled(false);
  setAlpha(1);
  setBackgroundColor(ui::Color::clear());
  // Has to follow the clear background, which it may replace, and precede the labels, which read
  // rotation_ and leg_.
  handleStyle(style_);
  for (int t = 0; t < 5; ++t) {
    bands_[t] = createLabelWithIndex(t);
    addSubview(bands_[t]);
  }
}

std::shared_ptr<ui::Label> OrvantaWaterMarkView::createLabelWithIndex(int t) {
  if (t < 0 || t > 4) return nullptr;
  auto band = ui::make<ui::Label>();
  band->setIdentifier("OrvantaWaterMarkView.labelText[" + std::to_string(t) + "]");
  band->setBackgroundColor(ui::Color::clear());
  // Only the right half of band 1 and the left half of band 3 lie on the screen, so their text is
  // aligned towards that half.
  band->setTextAlignment(t == 1 ? ui::TextAlignment::kRight : t == 3 ? ui::TextAlignment::kLeft
                                                                     : ui::TextAlignment::kCenter);
  band->setTextColor(markColor_);
  band->setAlpha(markAlpha_);
  band->setFont(ui::Font::named("helvetica-Bold", 20));
  band->setLineBreakMode(ui::LineBreakMode::kTruncateMiddle);
  band->setText(markText_);
  band->setTransform(ui::Affine::rotation(rotation_));
  const ui::Rect screen = ui::Screen::main().bounds();
  band->setFrame(waterMarkBandFrame(t, screen.size.width, screen.size.height));
  // Bands 0, 2 and 4 get step 0, bands 1 and 3 step 1, so neighbours start at different sizes.
  if (canAnimation_) makeAnimation(band, t % 2);
  return band;
}

void OrvantaWaterMarkView::makeAnimation(const std::shared_ptr<ui::Label>& band, int step) {
  // Step 0 starts at scale 0.5 and step 1 at 2.
  const double start = 0.5 + 1.5 * step;
  const ui::Affine rotated = ui::Affine::rotation(rotation_);
  band->setTransform(rotated.scaled(start, start));
  const ui::Affine target = rotated.scaled(1 - 1.5 * step, 2 - 1.5 * step);
  std::weak_ptr<ui::View> weakBand = band;
  // A strong capture would let the endless animation keep a discarded overlay alive.
  std::weak_ptr<ui::View> weakSelf = self();
  const double leg = leg_;
  // One leg runs to the target and a second back to the start, then the cycle repeats: 20 s in all
  // for a 10 s leg.
  ui::View::animate(leg, [band, target] { band->setTransform(target); },
                    [weakBand, weakSelf, rotated, start, leg, step](bool) {
                      auto b = weakBand.lock();
                      if (!b) return;
                      ui::View::animate(leg, [b, rotated, start] { b->setTransform(rotated.scaled(start, start)); },
                                        [weakBand, weakSelf, step](bool) {
                                          auto again = std::static_pointer_cast<ui::Label>(weakBand.lock());
                                          auto self = weakSelf.lock();
                                          // The chain ends here once the band or the overlay is
                                          // gone.
                                          if (!again || !self) return;
                                          static_cast<OrvantaWaterMarkView&>(*self).makeAnimation(again, step);
                                        });
                    });
}

}  // namespace orv::sdk
