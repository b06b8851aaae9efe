// Owner: main.
#include "app/kit/context_menu_table.h"

namespace orv::app {

// With the delegate gone the answer is null, so the overlay claims no touch.
std::shared_ptr<ui::View> DAOverlayView::hitTest(ui::Point p, const ui::Event* event) {
  if (auto d = delegate.lock()) return d->overlayViewDidHitTest(*this, p, event);
  return nullptr;
}

void DAContextMenuTableViewController::viewDidLoad() {
  BaseTableViewController::viewDidLoad();
  customEditing_ = false;
  customEditingAnimationInProgress_ = false;
}

void DAContextMenuTableViewController::hideMenuOptionsAnimated(bool animated) {
  if (!cellDisplayingMenuOptions_) return;
  // The completion holds the controller weakly, so a running animation does not keep it alive.
  // When the controller is the cell's delegate, contextMenuDidHideInCell has already ended editing
  // by then and the call in the completion returns at once.
  std::weak_ptr<ui::ViewController> weak = selfVc();
  cellDisplayingMenuOptions_->setMenuOptionsViewHidden(true, animated, [weak] {
    if (auto self = std::static_pointer_cast<DAContextMenuTableViewController>(weak.lock())) {
      self->setCustomEditing(false);
    }
  });
}

ui::Rect DAContextMenuTableViewController::getFrameOfEditingCell() const {
  const auto& cell = cellDisplayingMenuOptions_;
  if (!cell || !isViewLoaded()) return {};
  auto* self = const_cast<DAContextMenuTableViewController*>(this);
  return self->view()->convertRectFrom(cell->frame(), cell->superview());
}

// Switches scrolling, the overlay and the rows' touches together; a repeated value changes
// nothing. Switching off also lets go of the open cell, so later hit tests and hide calls find no
// menu.
void DAContextMenuTableViewController::setCustomEditing(bool on) {
  if (on == customEditing_) return;
  customEditing_ = on;
  auto keep = selfVc();
  auto table = tableView();
  table->setScrollEnabled(!on);
  if (on) {
    if (!overlayView_) {
      overlayView_ = ui::make<DAOverlayView>();
      overlayView_->setIdentifier("DAContextMenuTableViewController.overlayView");
      overlayView_->setBackgroundColor(ui::Color::clear());
      overlayView_->delegate = std::dynamic_pointer_cast<DAOverlayViewDelegate>(keep);
    }
    // The overlay is reused between openings, so its frame is set afresh each time to match the
    // view's present size.
    overlayView_->setFrame(view()->bounds());
    view()->addSubview(overlayView_);
    if (shouldDisableUserInteractionWhileEditing) {
      for (const auto& sub : table->subviews()) {
        if (!sub->gestureRecognizers().empty() || sub == cellDisplayingMenuOptions_ || sub == overlayView_) continue;
        sub->setUserInteractionEnabled(false);
      }
    }
    return;
  }
  cellDisplayingMenuOptions_.reset();
  if (overlayView_) overlayView_->removeFromSuperview();
  // Runs whatever shouldDisableUserInteractionWhileEditing says now, so rows disabled at opening
  // come back even if the flag was cleared meanwhile.
  for (const auto& sub : table->subviews()) {
    if (!sub->gestureRecognizers().empty() || sub == overlayView_) continue;
    sub->setUserInteractionEnabled(true);
  }
}

bool DAContextMenuTableViewController::shouldShowMenuOptionsViewInCell(DAContextMenuCell&) {
  return customEditing_ && !customEditingAnimationInProgress_;
}

void DAContextMenuTableViewController::contextMenuWillShowInCell(DAContextMenuCell&) {
  customEditingAnimationInProgress_ = true;
}

void DAContextMenuTableViewController::contextMenuDidShowInCell(DAContextMenuCell& cell) {
  // Stored before editing goes on, because setCustomEditing skips this cell when it disables the
  // other rows.
  cellDisplayingMenuOptions_ = std::static_pointer_cast<DAContextMenuCell>(cell.self());
  setCustomEditing(true);
  customEditingAnimationInProgress_ = false;
}

void DAContextMenuTableViewController::contextMenuWillHideInCell(DAContextMenuCell&) {
  customEditingAnimationInProgress_ = true;
}

void DAContextMenuTableViewController::contextMenuDidHideInCell(DAContextMenuCell&) {
  setCustomEditing(false);
  customEditingAnimationInProgress_ = false;
}

void DAContextMenuTableViewController::contextMenuCellDidSelectMoreOption(DAContextMenuCell&) {}

void DAContextMenuTableViewController::contextMenuCellDidSelectDeleteOption(DAContextMenuCell& cell) {
  if (auto* parent = cell.superview()) parent->sendSubviewToBack(cell.self());
  // Ends editing without waiting for the cell to report that it has closed.
  setCustomEditing(false);
}

std::shared_ptr<ui::View> DAContextMenuTableViewController::overlayViewDidHitTest(DAOverlayView& overlay,
                                                                                   ui::Point point,
                                                                                   const ui::Event* event) {
  auto keep = selfVc();
  const auto v = view();
  // The touch and the cell's frame are both brought into the view's coordinates to be compared,
  // then the touch goes into the cell's own for its hit test. With the cell's frame starting at y
  // 120 in the view, a touch at y 150 reaches it as y 30.
  const ui::Point p = overlay.convertPointTo(point, v.get());
  if (auto cell = cellDisplayingMenuOptions_) {
    const ui::Rect cellFrame = v->convertRectFrom(cell->frame(), cell->superview());
    if (cellFrame.contains(p)) return cell->hitTest(v->convertPointTo(p, cell.get()), event);
  }
  // Closing starts during the hit test itself. Returning the overlay hands the touch to its empty
  // handlers, which end it there.
  hideMenuOptionsAnimated(true);
  return overlay.self();
}

bool DAContextMenuTableViewController::shouldHighlightRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  auto cell = table.cellForRowAtIndexPath(ip);
  // The null check matters: with no menu open, a row without a cell would otherwise equal the
  // empty handle and be refused.
  if (cell && cell == cellDisplayingMenuOptions_) {
    hideMenuOptionsAnimated(true);
    return false;
  }
  return true;
}

}  // namespace orv::app
