/*
 * Builds a table row whose right side changes with a numeric state. The constructor creates the
 * right-hand views once and hides them, setState then chooses which are visible, and
 * layoutSubviews places them from the row's current size. Text and separator have their own
 * setters, which work independently of the state.
 */
#include "app/login/safety_check_cell.h"

#include "app/kit/idiom.h"
#include "platform/device.h"
#include "platform/ui/image.h"

namespace orv::app {

SafetyCheckCell::SafetyCheckCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  selectionStyle = ui::TableViewCellSelectionStyle::kNone;
  setBackgroundColor(ui::Color::clear());
  contentView()->setBackgroundColor(ui::Color::clear());
  if (auto title = textLabel()) {
    title->setTextAlignment(ui::TextAlignment::kLeft);
    title->setTextColor(ui::Color::black());
    // UIInit, called below, replaces this size with 16, or 19 on a pad.
    title->setFont(ui::Font::systemFont(14));
  }
  UIInit();
}

void SafetyCheckCell::UIInit() {
  activeityView_ = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::kGray);
  activeityView_->setIdentifier("SafetyCheckCell.activeityView");
  contentView()->addSubview(activeityView_);

  const double size = isPad() ? 19 : 16;
  rightLab_ = ui::make<ui::Label>();
  rightLab_->setIdentifier("SafetyCheckCell.rightLab");
  rightLab_->setBackgroundColor(ui::Color::clear());
  rightLab_->setTextAlignment(ui::TextAlignment::kRight);
  rightLab_->setFont(ui::Font::systemFont(size));
  if (auto title = textLabel()) title->setFont(ui::Font::systemFont(size));
  contentView()->addSubview(rightLab_);

  checkImgV_ = ui::make<ui::ImageView>(ui::Image::named("right 2"));
  checkImgV_->setIdentifier("SafetyCheckCell.checkImgV");
  contentView()->addSubview(checkImgV_);

  // On the cell itself: the line spans the whole row, not the content.
  lineView_ = ui::make<ui::View>();
  lineView_->setIdentifier("SafetyCheckCell.lineView");
  lineView_->setBackgroundColor(ui::Color::lightGray());
  addSubview(lineView_);

  // Nothing on the right shows until setState is called, nor the separator until
  // setLineHide(false).
  activeityView_->setHidden(true);
  rightLab_->setHidden(true);
  checkImgV_->setHidden(true);
  lineView_->setHidden(true);
}

void SafetyCheckCell::setLineHide(bool hide) {
  lineHide_ = hide;
  lineView_->setHidden(hide);
}

// Spinner and check mark are switched off before the new state is applied, so a reused row keeps
// neither from its last state. A value outside the enum is stored but turns on no icon.
void SafetyCheckCell::setState(int state) {
  activeityView_->setHidden(true);
  activeityView_->stopAnimating();
  rightLab_->setHidden(false);
  checkImgV_->setHidden(true);
  state_ = state;
  switch (state) {
    case kChecking:
      activeityView_->setHidden(false);
      activeityView_->startAnimating();
      break;
    case kPassed:
      checkImgV_->setHidden(false);
      break;
    case kText:
      rightLab_->setHidden(false);
      break;
    default:
      break;
  }
}

void SafetyCheckCell::setRightText(const std::string& text) {
  if (text == rightText_) return;
  rightText_ = text;
  rightLab_->setText(rightText_);
}

void SafetyCheckCell::setSelected(bool selected, bool animated) { ui::TableViewCell::setSelected(selected, animated); }

// Runs again on each size change. In a row 320 wide and 44 high, the spinner and check mark share
// the square at x 295, y 12, leaving 5 points at the right edge.
void SafetyCheckCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double w = bounds().width();
  const double h = bounds().height();
  activeityView_->setFrame({w - 25, (h - 20) / 2, 20, 20});
  // The label takes the full width; its right alignment is what brings the text to the edge.
  rightLab_->setFrame({0, (h - 25) / 2, w, 25});
  checkImgV_->setFrame({w - 25, (h - 20) / 2, 20, 20});
  lineView_->setFrame({0, h - 1, w, 1});
}

}  // namespace orv::app
