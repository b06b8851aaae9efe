// Owner: main.
#include "app/msgcenter/msg_detail_cell.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/ui_context.h"

namespace orv::app {

UIMsgDetailCell::UIMsgDetailCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::kDefault, reuseIdentifier) {
  chatTimeLabel_ = ui::make<ui::Label>();
  chatTimeLabel_->setIdentifier("UIMsgDetailCell.chatTimeLabel");
  chatTimeLabel_->setFont(ui::Font::systemFont(12));
  chatTimeLabel_->setTextColor(ui::Color::white(0.5));
  chatTimeLabel_->setTextAlignment(ui::TextAlignment::kCenter);
  contentBackView_ = ui::make<ui::View>();
  contentBackView_->setIdentifier("UIMsgDetailCell.contentBackView");
  contentBackView_->setBackgroundColor(ui::Color::white());
  contentBackView_->layer().cornerRadius = kCornerRadius;
  contentLabel_ = ui::make<ui::Label>();
  contentLabel_->setIdentifier("UIMsgDetailCell.contentLabel");
  contentLabel_->setFont(ui::Font::systemFont(15));
  contentLabel_->setNumberOfLines(0);
  contentLabel_->setLineBreakMode(ui::LineBreakMode::kWordWrap);
  // The text sits on the bubble's colour.
  contentLabel_->setBackgroundColor(contentBackView_->backgroundColor());
  contentBackView_->addSubview(contentLabel_);
  contentView()->addSubview(chatTimeLabel_);
  contentView()->addSubview(contentBackView_);
}

double UIMsgDetailCell::textWidth() const {
  return preferredMaxLayoutWidth > 0 ? preferredMaxLayoutWidth : std::max(0.0, bounds().width() - 30);
}

double UIMsgDetailCell::fittingHeight() const {
  const ui::Size text = contentLabel_->sizeThatFits({textWidth(), 0});
  return kTop + kTimeHeight + kTimeGap + text.height + 2 * kBubblePadding + kBottom;
}

void UIMsgDetailCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::Rect b = contentView()->bounds();
  chatTimeLabel_->setFrame({0, kTop, b.width(), kTimeHeight});
  const ui::Size text = contentLabel_->sizeThatFits({textWidth(), 0});
  const double width = std::min(text.width, textWidth());
  contentBackView_->setFrame(
      {kBubbleLeft, kTop + kTimeHeight + kTimeGap, width + 2 * kBubblePadding, text.height + 2 * kBubblePadding});
  contentLabel_->setFrame({kBubblePadding, kBubblePadding, width, text.height});
}

}  // namespace orv::app
