// A swipe-menu cell of its own for the kit's table tests (the real cell
// is tested beside them), behaving as the message centre's
// conversation cell does: its content slides left under a horizontal drag
// to uncover a more and a delete button; a drag that begins leftward (or
// still) tells the delegate the menu shows, a rightward one that it will
// hide; a leftward drag over a closed menu follows the finger only while
// the delegate allows it. The menu is 160 points wide and slides in 0.2 s.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "app/kit/context_menu_table.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"

namespace orv::app::test {

namespace ui = platform::ui;

class TestContextMenuCell : public DAContextMenuCell {
 public:
  static constexpr double kMenuWidth = 160;
  static constexpr double kSlideDuration = 0.2;

  explicit TestContextMenuCell(const std::string& reuseIdentifier)
      : DAContextMenuCell(Bare{}, ui::TableViewCellStyle::kDefault, reuseIdentifier) {
    menuOptionsView_ = ui::make<ui::View>();
    moreButton_ = ui::make<ui::Button>(ui::ButtonType::kCustom);
    moreButton_->setTitle("More", ui::kStateNormal);
    deleteButton_ = ui::make<ui::Button>(ui::ButtonType::kCustom);
    deleteButton_->setTitle("Delete", ui::kStateNormal);
    menuOptionsView_->addSubview(moreButton_);
    menuOptionsView_->addSubview(deleteButton_);
    actualContentView_ = ui::make<ui::View>();
    actualContentView_->setBackgroundColor(ui::Color::white());
    contentView()->addSubview(menuOptionsView_);
    contentView()->addSubview(actualContentView_);
    moreButton_->addTarget(owner_, [this](ui::Control&, const ui::Event*) {
      if (auto d = delegate.lock()) d->contextMenuCellDidSelectMoreOption(*this);
    }, ui::kTouchUpInside);
    deleteButton_->addTarget(owner_, [this](ui::Control&, const ui::Event*) {
      if (auto d = delegate.lock()) d->contextMenuCellDidSelectDeleteOption(*this);
    }, ui::kTouchUpInside);
    auto pan = std::make_shared<HorizontalPan>();
    pan->addTarget(owner_, [this](ui::GestureRecognizer&) { handlePan(); });
    pan_ = pan;
    addGestureRecognizer(pan);
  }

  // Names the cell's views after its row.
  void setRow(long row) {
    const std::string prefix = "Row[" + std::to_string(row) + "].";
    setIdentifier(prefix + "cell");
    actualContentView_->setIdentifier(prefix + "content");
    moreButton_->setIdentifier(prefix + "more");
    deleteButton_->setIdentifier(prefix + "delete");
  }

  bool menuOpen() const { return menuOpen_; }
  double contentX() const { return offset_; }

  void setMenuOptionsViewHidden(bool hidden, bool animated, std::function<void()> completion) override {
    setSelected(false, false);
    std::weak_ptr<ui::View> weak = self();
    auto finish = [weak, hidden, completion](bool) {
      auto cell = std::static_pointer_cast<TestContextMenuCell>(weak.lock());
      if (!cell) return;
      cell->menuOpen_ = !hidden;
      if (auto d = cell->delegate.lock()) {
        if (hidden) {
          d->contextMenuDidHideInCell(*cell);
        } else {
          d->contextMenuDidShowInCell(*cell);
        }
      }
      if (completion) completion();
    };
    const double target = hidden ? 0 : -kMenuWidth;
    if (!animated) {
      slideTo(target);
      return finish(true);
    }
    ui::View::animate(kSlideDuration, [this, target] { slideTo(target); }, finish);
  }

  void layoutSubviews() override {
    DAContextMenuCell::layoutSubviews();
    const ui::Rect b = contentView()->bounds();
    menuOptionsView_->setFrame({b.width() - kMenuWidth, 0, kMenuWidth, b.height()});
    moreButton_->setFrame({0, 0, kMenuWidth / 2, b.height()});
    deleteButton_->setFrame({kMenuWidth / 2, 0, kMenuWidth / 2, b.height()});
    actualContentView_->setFrame({offset_, 0, b.width(), b.height()});
  }

 private:
  // Begins only for a mostly horizontal move, so vertical drags scroll the
  // table.
  class HorizontalPan : public ui::PanGestureRecognizer {
   protected:
    bool mayBegin(ui::Point d) const override {
      return std::abs(d.x) > std::abs(d.y) && ui::PanGestureRecognizer::mayBegin(d);
    }
  };

  void slideTo(double x) {
    offset_ = x;
    ui::Rect f = actualContentView_->frame();
    f.origin.x = x;
    actualContentView_->setFrame(f);
  }

  void handlePan() {
    auto keep = self();
    const double tx = pan_->translationInView(this).x;
    auto d = delegate.lock();
    switch (pan_->state()) {
      case ui::GestureState::kBegan:
        dragStart_ = offset_;
        if (d) {
          if (tx <= 0) {
            d->contextMenuDidShowInCell(*this);
          } else {
            d->contextMenuWillHideInCell(*this);
          }
        }
        [[fallthrough]];
      case ui::GestureState::kChanged: {
        const double x = std::clamp(dragStart_ + tx, -kMenuWidth, 0.0);
        if (x < offset_ && !menuOpen_ && !(d && d->shouldShowMenuOptionsViewInCell(*this))) return;
        slideTo(x);
        return;
      }
      case ui::GestureState::kEnded:
      case ui::GestureState::kCancelled:
        setMenuOptionsViewHidden(offset_ > -kMenuWidth / 2, true, {});
        return;
      default:
        return;
    }
  }

  std::shared_ptr<int> owner_ = std::make_shared<int>(0);
  std::shared_ptr<ui::View> menuOptionsView_, actualContentView_;
  std::shared_ptr<ui::Button> moreButton_, deleteButton_;
  std::shared_ptr<ui::PanGestureRecognizer> pan_;
  double offset_ = 0;
  double dragStart_ = 0;
  bool menuOpen_ = false;
};

}  // namespace orv::app::test
