// The row of the post-login safety-check list: a title on the left and, on
// the right, a spinner (checking), a check mark (passed) or a status text,
// with an optional separator line at the bottom.
//
// Owner: main.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

namespace orv::app {

namespace ui = platform::ui;

class SafetyCheckCell : public ui::TableViewCell {
 public:
  // 0 none, 1 checking, 2 passed, 3 text.
  enum State : int { kNone = 0, kChecking = 1, kPassed = 2, kText = 3 };

  // initWithStyle:reuseIdentifier:.
  explicit SafetyCheckCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::kDefault,
                           std::string reuseIdentifier = {});

  void setLineHide(bool hide);
  bool lineHide() const { return lineHide_; }
  void setState(int state);
  int state() const { return state_; }
  // An equal text leaves the label untouched.
  void setRightText(const std::string& text);
  const std::string& rightText() const { return rightText_; }
  void setSelected(bool selected, bool animated) override;
  void layoutSubviews() override;

  const std::shared_ptr<ui::ActivityIndicatorView>& activeityView() const { return activeityView_; }
  const std::shared_ptr<ui::ImageView>& checkImgV() const { return checkImgV_; }
  const std::shared_ptr<ui::Label>& rightLab() const { return rightLab_; }
  const std::shared_ptr<ui::View>& lineView() const { return lineView_; }

 private:
  void UIInit();

  std::shared_ptr<ui::ActivityIndicatorView> activeityView_;
  std::shared_ptr<ui::ImageView> checkImgV_;
  std::shared_ptr<ui::Label> rightLab_;
  std::string rightText_;
  std::shared_ptr<ui::View> lineView_;
  bool lineHide_ = false;
  int state_ = kNone;
};

}  // namespace orv::app
