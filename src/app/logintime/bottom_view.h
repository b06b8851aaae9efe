// The two-button bar at the foot of the registration screens: a grey
// background under two white buttons, filling the halves on a phone with a
// hairline gap, and two rounded, outlined 200-point buttons about the
// centre on a pad. The owner sets the titles and targets.
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/label.h"

namespace orv::app {

namespace ui = platform::ui;

class BottomView : public ui::View {
 public:
  BottomView() : BottomView(ui::Rect{}) {}
  explicit BottomView(const ui::Rect& frame);

  // Tag 0, untitled until the owner sets one.
  const std::shared_ptr<ui::Button>& leftBtn() const { return leftBtn_; }
  // Tag 1, "MDM_AGREE" until the owner sets another.
  const std::shared_ptr<ui::Button>& rightBtn() const { return rightBtn_; }
  const std::shared_ptr<ui::ImageView>& backImageView() const { return backImageView_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::Button> makeButton(std::int64_t tag);

  std::shared_ptr<ui::ImageView> backImageView_;
  std::shared_ptr<ui::Button> leftBtn_;
  std::shared_ptr<ui::Button> rightBtn_;
};

}  // namespace orv::app
