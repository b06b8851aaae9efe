// One message of the message page: the time line above a rounded bubble
// holding the wrapped message text. Built in code under the reuse
// identifier "UIMsgDetailCell"; its fitting height comes from its own layout
// (time line, bubble margins, the text measured at the preferred width).
//
// Owner: main.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

namespace orv::app {

namespace ui = platform::ui;

class UIMsgDetailCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "UIMsgDetailCell";
  static constexpr double kCornerRadius = 6;
  // The layout's metrics.
  static constexpr double kTop = 8;
  static constexpr double kTimeHeight = 16;
  static constexpr double kTimeGap = 6;
  static constexpr double kBubbleLeft = 7;
  static constexpr double kBubblePadding = 8;
  static constexpr double kBottom = 8;

  explicit UIMsgDetailCell(const std::string& reuseIdentifier = kReuseIdentifier);

  const std::shared_ptr<ui::Label>& chatTimeLabel() const { return chatTimeLabel_; }
  const std::shared_ptr<ui::Label>& contentLabel() const { return contentLabel_; }
  const std::shared_ptr<ui::View>& contentBackView() const { return contentBackView_; }
  std::shared_ptr<ui::LongPressGestureRecognizer> longPressGesture;

  // The width the text wraps at; 0: the cell's width less 30.
  double preferredMaxLayoutWidth = 0;
  // The content view's height for the current texts when the text wraps at
  // preferredMaxLayoutWidth.
  double fittingHeight() const;

  bool canBecomeFirstResponder() const override { return true; }
  void layoutSubviews() override;

 private:
  double textWidth() const;

  std::shared_ptr<ui::Label> chatTimeLabel_, contentLabel_;
  std::shared_ptr<ui::View> contentBackView_;
};

}  // namespace orv::app
