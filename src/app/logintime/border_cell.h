// The cell of the grouped forms: hairlines along its top and bottom edges,
// shown by the border type its table gives it, so that the rows of a
// section read as one box.
//
// Owner: main.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/table_view_cell.h"

namespace orv::app {

namespace ui = platform::ui;

class BorderCell : public ui::TableViewCell {
 public:
  explicit BorderCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::kDefault,
                      std::string reuseIdentifier = {});

  // 0 and 1: both lines (the only row, the first of several); 2: the
  // bottom line only (a later row); any other type leaves the lines as
  // they are. Until a type is set neither line shows.
  void setBorderType(std::int64_t type);
  std::int64_t borderType() const { return borderType_; }
  void showLinesByIndex(std::int64_t type);

  // Takes the line width of the screen at each pass and places the lines
  // along the cell's current edges.
  void layoutSubviews() override;

  const std::shared_ptr<ui::View>& topLineView() const { return topLineView_; }
  const std::shared_ptr<ui::View>& bottomLineView() const { return bottomLineView_; }
  double lineWidth() const { return lineWidth_; }

 private:
  std::shared_ptr<ui::View> topLineView_;
  std::shared_ptr<ui::View> bottomLineView_;
  double lineWidth_ = 0;
  std::int64_t borderType_ = 0;
};

}  // namespace orv::app
