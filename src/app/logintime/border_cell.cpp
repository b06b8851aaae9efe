/*
 * Draws a thin line along the top and bottom edge of a table row. The constructor creates both
 * lines hidden, setBorderType picks which are visible, and layoutSubviews sets their thickness and
 * position. Visibility and geometry are separate, so the type may be set before or after layout.
 */
#include "app/logintime/border_cell.h"

#include "app/kit/style.h"

namespace orv::app {

BorderCell::BorderCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  const ui::Color line = ui::Color::rgba(200 / 255.0, 200 / 255.0, 200 / 255.0, 1);
  topLineView_ = ui::make<ui::View>();
  topLineView_->setBackgroundColor(line);
  topLineView_->setIdentifier("BorderCell.topLineView");
  bottomLineView_ = ui::make<ui::View>();
  bottomLineView_->setBackgroundColor(line);
  bottomLineView_->setIdentifier("BorderCell.bottomLineView");
  // On the cell itself, not its content view: the lines span the editing
  // indent and the accessory too.
  addSubview(topLineView_);
  addSubview(bottomLineView_);
  topLineView_->setHidden(true);
  bottomLineView_->setHidden(true);
  contentView()->setBackgroundColor(ui::Color::white());
}

// The type is stored even when it is one that leaves the lines alone.
void BorderCell::setBorderType(std::int64_t type) {
  borderType_ = type;
  showLinesByIndex(type);
}

void BorderCell::showLinesByIndex(std::int64_t type) {
  switch (type) {
    case 0:
    case 1:
      topLineView_->setHidden(false);
      bottomLineView_->setHidden(false);
      break;
    case 2:
      // A later row drops its top line because the row above already draws a bottom line at that
      // edge.
      topLineView_->setHidden(true);
      bottomLineView_->setHidden(false);
      break;
    default:
      break;
  }
}

void BorderCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  lineWidth_ = UnificationOfStyle::USSharedStyle().theMinLineWidth();
  const ui::Size size = bounds().size;
  topLineView_->setFrame({0, 0, size.width, lineWidth_});
  // Moved up by its own thickness to stay inside the row: with height 40 and a line of 0.5 it
  // starts at 39.5.
  bottomLineView_->setFrame({0, size.height - lineWidth_, size.width, lineWidth_});
}

}  // namespace orv::app
