// The swipe-menu cell: a content panel (icon, name, last message, time,
// unread badge) that a horizontal drag slides left to uncover a "More" and
// a "Delete" button fixed at the cell's right edge. On release the panel
// snaps open or back; the delegate (the swipe-menu table) hears when the
// menu starts or finishes opening or closing and when a button is tapped,
// and answers whether a closed cell may start opening. While open, the cell
// ignores selection and highlight; a reused cell closes at once.
//
// The numbers (button width, drag limits, the open-or-close decision) are
// in context_menu_cell_geometry.h.
//
// Owner: main. The delegate is held weakly.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

namespace orv::app {

namespace ui = platform::ui;

class DAContextMenuCell;

class DAContextMenuCellDelegate {
 public:
  virtual ~DAContextMenuCellDelegate() = default;
  // May the cell follow a leftward drag that would open its menu.
  virtual bool shouldShowMenuOptionsViewInCell(DAContextMenuCell& cell) = 0;
  virtual void contextMenuWillShowInCell(DAContextMenuCell& cell) = 0;
  virtual void contextMenuDidShowInCell(DAContextMenuCell& cell) = 0;
  virtual void contextMenuWillHideInCell(DAContextMenuCell& cell) = 0;
  virtual void contextMenuDidHideInCell(DAContextMenuCell& cell) = 0;
  virtual void contextMenuCellDidSelectMoreOption(DAContextMenuCell& cell) = 0;
  // Optional.
  virtual void contextMenuCellDidSelectDeleteOption(DAContextMenuCell&) {}
};

class DAContextMenuCell : public ui::TableViewCell {
 public:
  // Panel colours (pinned rows keep theirs when selected).
  static constexpr ui::Color kPinnedColor{243 / 255.0, 242 / 255.0, 247 / 255.0, 1};
  static constexpr ui::Color kSelectedColor{223 / 255.0, 235 / 255.0, 247 / 255.0, 1};

  // The display fields and the set-up.
  DAContextMenuCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier);

  std::weak_ptr<DAContextMenuCellDelegate> delegate;
  void setDelegate(std::weak_ptr<DAContextMenuCellDelegate> d) { delegate = std::move(d); }

  // Display fields.
  const std::shared_ptr<ui::View>& actualContentView() const { return actualContentView_; }
  const std::shared_ptr<ui::ImageView>& headImage() const { return headImage_; }
  const std::shared_ptr<ui::Label>& appName() const { return appName_; }
  const std::shared_ptr<ui::Label>& content() const { return content_; }
  const std::shared_ptr<ui::Label>& chatdate() const { return chatdate_; }
  const std::shared_ptr<ui::Label>& numLabel() const { return numLabel_; }
  const std::shared_ptr<ui::View>& contextMenuView() const { return contextMenuView_; }
  // Made on first use; Delete only while editable (null otherwise).
  std::shared_ptr<ui::Button> moreOptionsButton();
  std::shared_ptr<ui::Button> deleteButton();

  const std::string& moreOptionsButtonTitle() const { return moreTitle_; }
  const std::string& deleteButtonTitle() const { return deleteTitle_; }
  void setMoreOptionsButtonTitle(const std::string& title);
  void setDeleteButtonTitle(const std::string& title);
  double menuOptionButtonTitlePadding() const { return padding_; }
  void setMenuOptionButtonTitlePadding(double padding);
  double menuOptionsAnimationDuration = 0;
  double bounceValue = 0;
  bool isContextMenuHidden() const { return contextMenuHidden_; }
  bool shouldDisplayContextMenuView() const { return shouldDisplay_; }
  bool editable() const { return editable_; }
  void setEditable(bool editable);
  bool isTop = false;
  double initialTouchPositionX = 0;
  const std::shared_ptr<ui::PanGestureRecognizer>& panRecognizer() const { return pan_; }

  double contextMenuWidth();
  double menuOptionButtonWidth();

  // Slides the panel closed (`hidden`) or open by the menu width, animated
  // or in a zero-length animation; at its end records the state, tells the
  // delegate (did hide or did show), then calls `completion`.
  virtual void setMenuOptionsViewHidden(bool hidden, bool animated, std::function<void()> completion);

  void layoutSubviews() override;
  void setSelected(bool selected, bool animated) override;
  void setHighlighted(bool highlighted, bool animated) override;
  void prepareForReuse() override;
  // A pan begins only when strictly more horizontal than vertical.
  bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer);
  void handlePan(ui::GestureRecognizer& recognizer);
  void moreButtonTapped();
  void deleteButtonTapped();

 protected:
  // For a subclass that brings its own panel and drag: no display fields,
  // no menu, no recogniser.
  struct Bare {};
  DAContextMenuCell(Bare, ui::TableViewCellStyle style, const std::string& reuseIdentifier)
      : ui::TableViewCell(style, reuseIdentifier) {}

  // Where the display fields sit on the panel (the conversation row's own
  // arrangement).
  virtual void layoutDisplayFields();

 private:
  class PanDelegate;
  void setUp();

  std::shared_ptr<ui::View> actualContentView_, contextMenuView_;
  std::shared_ptr<ui::ImageView> headImage_;
  std::shared_ptr<ui::Label> appName_, content_, chatdate_, numLabel_;
  std::shared_ptr<ui::Button> moreButton_, deleteButton_;
  std::string moreTitle_, deleteTitle_;
  double padding_ = 0;
  bool contextMenuHidden_ = true;
  bool shouldDisplay_ = false;
  bool editable_ = true;
  std::shared_ptr<ui::PanGestureRecognizer> pan_;
  std::shared_ptr<PanDelegate> panDelegate_;
  // Holds the button and recogniser targets for the cell's lifetime.
  std::shared_ptr<int> owner_ = std::make_shared<int>(0);
};

}  // namespace orv::app
