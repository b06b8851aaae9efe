/*
 * Lays out two buttons over a background image view. The constructor creates the three views
 * without real frames, and layoutSubviews gives them their places at each pass, with one
 * arrangement for a pad and one for other devices. Both buttons come from makeButton, so they
 * share their look and differ by tag and title.
 */
#include "app/logintime/bottom_view.h"

#include "app/kit/idiom.h"
#include "app/login/login_priv.h"

namespace orv::app {

BottomView::BottomView(const ui::Rect& frame) : ui::View(frame) {
  // First, so that it lies under the buttons.
  backImageView_ = ui::make<ui::ImageView>(ui::Rect{});
  backImageView_->setIdentifier("BottomView.backImageView");
  backImageView_->setBackgroundColor(ui::Color::lightGray());
  backImageView_->setUserInteractionEnabled(false);
  backImageView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  if (isPad()) backImageView_->setImage(ui::Image::named("tabBar"));
  addSubview(backImageView_);

  leftBtn_ = makeButton(0);
  leftBtn_->setIdentifier("BottomView.leftBtn");
  rightBtn_ = makeButton(1);
  rightBtn_->setIdentifier("BottomView.rightBtn");
  rightBtn_->setTitle(L("MDM_AGREE"), ui::kStateNormal);
  addSubview(leftBtn_);
  addSubview(rightBtn_);
}

// The tag lets one handler tell the two buttons apart. The rounded outline is added on a pad only,
// where the buttons stand free of the edges.
std::shared_ptr<ui::Button> BottomView::makeButton(std::int64_t tag) {
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom);
  button->setBackgroundColor(ui::Color::white());
  button->setTitleColor(ui::Color::rgba(49 / 255.0, 128 / 255.0, 252 / 255.0, 1), ui::kStateNormal);
  button->setTitleColor(ui::Color::white(0.5), ui::kStateHighlighted);
  button->setTag(tag);
  if (isPad()) {
    button->layer().cornerRadius = 4;
    button->layer().borderWidth = 1;
    button->layer().borderColor = ui::Color::rgba(39 / 255.0, 119 / 255.0, 252 / 255.0, 1);
  }
  return button;
}

void BottomView::layoutSubviews() {
  const double w = bounds().size.width, h = bounds().size.height;
  backImageView_->setFrame({0, 0, w, h});
  if (isPad()) {
    // At width 768 the buttons cover 174 to 374 and 394 to 594, a gap of 20 about the centre at
    // 384.
    leftBtn_->setFrame({w / 2 - 210, 8, 200, h - 16});
    rightBtn_->setFrame({w / 2 + 10, 8, 200, h - 16});
  } else {
    // Each half, the grey showing as a line along the top and between them.
    leftBtn_->setFrame({-0.5, 1, w / 2, h - 1});
    // At width 320 the left button ends at 159.5 and this one starts at 160.5, so one point of
    // grey shows between them.
    rightBtn_->setFrame({w / 2 + 0.5, 1, w / 2, h - 1});
  }
}

}  // namespace orv::app
