/*
 * Makes the nine small circles once and places them in rows of three from the view's current width
 * at each layout.
 */
#include "sdk/ui/pc_circle_info_view.h"

#include "sdk/ui/pc_gesture.h"

namespace orv::sdk {

OrvantaPCCircleInfoView::OrvantaPCCircleInfoView() {
  setBackgroundColor(ui::Color::clear());
  for (int i = 0; i < 9; ++i) {
    auto circle = ui::make<OrvantaPCCircle>();
    circle->setType(1);
    circle->setArrow(false);
    addSubview(circle);
    circles_.push_back(circle);
  }
}

void OrvantaPCCircleInfoView::layoutSubviews() {
  const std::vector<gesture::GRect> frames = gesture::previewFrames(bounds().size.width);
  for (int i = 0; i < 9; ++i) {
    circles_[i]->setFrame({frames[i].x, frames[i].y, frames[i].w, frames[i].h});
    // Tags follow the same 1 to 9 numbering as the digits of a gesture text.
    circles_[i]->setTag(i + 1);
  }
}

}  // namespace orv::sdk
