// The swipe-menu table: the base of table screens whose rows slide left
// under a drag to uncover a small menu behind them. The cells slide
// themselves; the controller keeps at most one menu open, stops the
// table's scrolling meanwhile and lays a clear overlay over the table that
// catches every touch: one on the open cell reaches the cell (its menu
// buttons), one anywhere else closes the menu and goes nowhere. Selecting
// the open row closes its menu instead.
//
// Owner: main. A cell's delegate and the overlay's delegate are held
// weakly.
#pragma once

#include <memory>

#include "app/kit/base_screens.h"
#include "app/kit/context_menu_cell.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"

namespace orv::app {

class DAOverlayView;

class DAOverlayViewDelegate {
 public:
  virtual ~DAOverlayViewDelegate() = default;
  // The view that takes a touch landing at `point` (the overlay's
  // coordinates).
  virtual std::shared_ptr<ui::View> overlayViewDidHitTest(DAOverlayView& overlay, ui::Point point,
                                                          const ui::Event* event) = 0;
};

// A clear view whose hit test is its delegate's answer. A touch it keeps
// for itself ends there: it is not passed on to the table below, which
// would select the row under it.
class DAOverlayView : public ui::View {
 public:
  using ui::View::View;
  std::weak_ptr<DAOverlayViewDelegate> delegate;
  std::shared_ptr<ui::View> hitTest(ui::Point p, const ui::Event* event) override;
  void touchesBegan(const Touches&, const ui::Event&) override {}
  void touchesMoved(const Touches&, const ui::Event&) override {}
  void touchesEnded(const Touches&, const ui::Event&) override {}
  void touchesCancelled(const Touches&, const ui::Event&) override {}
};

class DAContextMenuTableViewController : public BaseTableViewController,
                                         public DAOverlayViewDelegate,
                                         public DAContextMenuCellDelegate {
 public:
  using BaseTableViewController::BaseTableViewController;

  bool customEditing() const { return customEditing_; }
  void setCustomEditing(bool customEditing);
  bool customEditingAnimationInProgress() const { return customEditingAnimationInProgress_; }
  void setCustomEditingAnimationInProgress(bool on) { customEditingAnimationInProgress_ = on; }
  const std::shared_ptr<DAContextMenuCell>& cellDisplayingMenuOptions() const { return cellDisplayingMenuOptions_; }
  const std::shared_ptr<DAOverlayView>& overlayView() const { return overlayView_; }
  // Subclasses turn it on: the other rows take no touches while a menu
  // is open.
  bool shouldDisableUserInteractionWhileEditing = false;

  void viewDidLoad() override;
  // Closes the open menu; customEditing goes off when the cell reports the
  // end. Nothing happens without an open menu.
  void hideMenuOptionsAnimated(bool animated);
  // The open cell's frame in the view's coordinates; zero without one.
  ui::Rect getFrameOfEditingCell() const;

  // The cells' delegate.
  bool shouldShowMenuOptionsViewInCell(DAContextMenuCell& cell) override;
  void contextMenuWillShowInCell(DAContextMenuCell& cell) override;
  void contextMenuDidShowInCell(DAContextMenuCell& cell) override;
  void contextMenuWillHideInCell(DAContextMenuCell& cell) override;
  void contextMenuDidHideInCell(DAContextMenuCell& cell) override;
  void contextMenuCellDidSelectMoreOption(DAContextMenuCell& cell) override;
  // Moves the cell behind its siblings and ends editing; subclasses extend
  // it to delete the row.
  void contextMenuCellDidSelectDeleteOption(DAContextMenuCell& cell) override;

  std::shared_ptr<ui::View> overlayViewDidHitTest(DAOverlayView& overlay, ui::Point point,
                                                  const ui::Event* event) override;
  bool shouldHighlightRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

 private:
  bool customEditing_ = false;
  bool customEditingAnimationInProgress_ = false;
  std::shared_ptr<DAContextMenuCell> cellDisplayingMenuOptions_;
  std::shared_ptr<DAOverlayView> overlayView_;
};

}  // namespace orv::app
