// Owner: main.
#include "sdk/ui/sdk_setting_cell.h"

#include "sdk/ui/image_login_bundle.h"

namespace orv::sdk {

OrvantaSettingCell::OrvantaSettingCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  textLabel()->setFont(ui::Font::systemFont(16));
  contentView()->setBackgroundColor(ui::Color::white());
  // Runs inside the constructor because the accessors dereference the three views without a null
  // check, so they must exist before any caller gets the cell.
  UIInit();
}

// Builds the three trailing views once, all hidden. style_ starts at 0, yet a new cell shows no
// field until setStyle(0) is called.
void OrvantaSettingCell::UIInit() {
  inputField_ = ui::make<ui::TextField>(ui::Rect{});
  inputField_->setIdentifier("OrvantaSettingCell.inputField");
  inputField_->setFont(ui::Font::systemFont(15));
  inputField_->setBackgroundColor(ui::Color::clear());
  inputField_->setClearButtonMode(ui::TextFieldViewMode::kWhileEditing);
  inputField_->setHidden(true);
  contentView()->addSubview(inputField_);

  rightArrowImgV_ = ui::make<ui::ImageView>(ui::Rect{});
  rightArrowImgV_->setIdentifier("OrvantaSettingCell.rightArrow");
  rightArrowImgV_->setImage(imageLoginBundleNamed("nav_right"));
  rightArrowImgV_->setHidden(true);
  contentView()->addSubview(rightArrowImgV_);

  switch_ = OrvantaBaseSwitch::initWithFrame(ui::Rect{});
  switch_->setIdentifier("OrvantaSettingCell.switch");
  switch_->setHidden(true);
  contentView()->addSubview(switch_);
}

// Sets all three flags on each call, so a reused cell drops the view of its former style.
void OrvantaSettingCell::setStyle(int style) {
  style_ = style;
  inputField_->setHidden(style != 0);
  rightArrowImgV_->setHidden(style != 1);
  switch_->setHidden(style != 2);
}

void OrvantaSettingCell::setPlaceholder(const std::optional<std::string>& placeholder) {
  // Compares the optionals, so nil and the empty text count as different here although both put ""
  // in the field.
  if (placeholder == placeholder_) return;
  placeholder_ = placeholder;
  inputField_->setPlaceholder(placeholder.value_or(""));
}

// Places all three views whatever the style, so setStyle needs no new layout. With w = 320 and h =
// 40 the field starts at x 100, y 7.5 and is 220 wide.
void OrvantaSettingCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double w = bounds().width();
  const double h = bounds().height();
  inputField_->setFrame({100, (h - 25) / 2, w - 100, 25});
  rightArrowImgV_->setFrame({w - 25, (h - 16) / 2, 16, 16});
  switch_->setFrame({w - 60, (h - 30) / 2, 50, 30});
}

}  // namespace orv::sdk
