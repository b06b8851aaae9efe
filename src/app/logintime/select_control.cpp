/*
 * Builds a grey value label and an arrow image, and places both from the right edge whenever the
 * control is laid out.
 */
#include "app/logintime/select_control.h"

namespace orv::app {

selectControl::selectControl(const ui::Rect& frame) : ui::Control(frame) {
  arrowImgV_ = ui::make<ui::ImageView>(ui::Image::named("expand_off"));
  arrowImgV_->setIdentifier("selectControl.arrowImgV");
  addSubview(arrowImgV_);
  valueLabel_ = ui::make<ui::Label>();
  valueLabel_->setIdentifier("selectControl.valueLabel");
  valueLabel_->setBackgroundColor(ui::Color::clear());
  valueLabel_->setFont(ui::Font::systemFont(16));
  valueLabel_->setTextAlignment(ui::TextAlignment::kRight);
  valueLabel_->setTextColor(ui::Color::white(0.5));
  addSubview(valueLabel_);
}

// At width 200 the label ends at 162 and the arrow spans 165 to 189, leaving 11 points.
void selectControl::layoutSubviews() {
  const double w = bounds().size.width;
  valueLabel_->setFrame({0, 7, w - 38, 25});
  arrowImgV_->setFrame({w - 35, 8, 24, 24});
}

}  // namespace orv::app
