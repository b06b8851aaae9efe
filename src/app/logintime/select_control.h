// The value display of a choice row: the chosen value, right-aligned in
// grey, before a pull-down arrow. Its owner sets the text and opens the
// choice from the row.
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/control.h"
#include "platform/ui/label.h"

namespace orv::app {

namespace ui = platform::ui;

class selectControl : public ui::Control {
 public:
  explicit selectControl(const ui::Rect& frame = {});

  const std::shared_ptr<ui::Label>& valueLabel() const { return valueLabel_; }
  const std::shared_ptr<ui::ImageView>& arrowImgV() const { return arrowImgV_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::Label> valueLabel_;
  std::shared_ptr<ui::ImageView> arrowImgV_;
};

}  // namespace orv::app
