/*
 * A button whose selected state also shows a blue line along its bottom edge.
 */
#include "app/kit/tab_button.h"

namespace orv::app {

TabButton::TabButton(const ui::Rect& frame) : ui::Button(ui::ButtonType::kCustom, frame) { defaultSetting(); }

void TabButton::defaultSetting() {
  setBackgroundColor(ui::Color::white());
  setTitleColor(ui::Color::black(), ui::kStateNormal);
  setTitleColor(kTabBlue, ui::kStateHighlighted);
  setTitleColor(kTabBlue, ui::kStateSelected);
  titleLabel()->setFont(ui::Font::systemFont(16));
  selectLineView_ = ui::make<ui::View>();
  selectLineView_->setIdentifier("TabButton._selectLineView");
  selectLineView_->setBackgroundColor(kTabBlue);
  // Matches a button that starts unselected; from here on setSelected switches the line.
  selectLineView_->setHidden(true);
  addSubview(selectLineView_);
}

void TabButton::layoutSubviews() {
  ui::Button::layoutSubviews();
  // Recomputed at each layout to follow the bounds: a height of 48 puts the line at y = 46.
  selectLineView_->setFrame({0, bounds().height() - 2, bounds().width(), 2});
}

void TabButton::setSelected(bool selected) {
  ui::Button::setSelected(selected);
  if (selectLineView_) selectLineView_->setHidden(!selected);
}

}  // namespace orv::app
