/*
 * Builds, places, fades and closes a menu of text rows. The view tree of backdrop, body and table
 * is built once; each presentation attaches it to the front window's first subview and computes a
 * placement, whose direction and anchor the body then uses to draw its arrow. A row tap or an
 * outside touch starts the fade-out, which ends by detaching the tree and running the completion.
 * A flag and a presentation counter keep an old fade-out from closing a newer presentation.
 */
#include "app/kit/ov_popover.h"

#include "app/kit/ov_popover_geometry.h"
#include "platform/device.h"
#include "platform/text.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

ui::Rect toRect(const PopRect& r) { return {r.x, r.y, r.width, r.height}; }

// The cell class is registered only where the platform version has the
// index-path form; rows reuse cells under "CELL" either way.
bool registersCellClass() {
  // The comparison is strict: 5.9 itself does not register the class.
  return platform::compareVersions(platform::Device::current().systemVersion(), "5.9") == platform::Ordering::kDescending;
}

}  // namespace

// The blocks run during hit testing, not when the touch ends, so testing one touch twice runs a
// block twice. For the outside block the controller's dismissing_ check absorbs the repeat. A call
// without a touch event only returns the hit.
std::shared_ptr<ui::View> OVPopTouchView::hitTest(ui::Point p, const ui::Event* event) {
  auto hit = ui::View::hitTest(p, event);
  if (event && event->type == ui::Event::Type::kTouches) {
    // Copies: a block may replace the blocks or end this view's menu.
    if (hit.get() == this) {
      if (auto fn = outside_) fn();
    } else if (auto fn = inside_) {
      fn();
    }
  }
  return hit;
}

// Clear and not opaque, so that what lies behind shows around the rounded outline and the arrow.
OVPopoverView::OVPopoverView(const ui::Rect& frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::clear());
  setOpaque(false);
}

void OVPopoverView::addContentView(std::shared_ptr<ui::View> view) {
  // Passing the current view again skips the re-parenting and only refreshes its corners; passing
  // null removes the old content.
  if (view != content_) {
    if (content_) content_->removeFromSuperview();
    content_ = std::move(view);
    if (content_) addSubview(content_);
  }
  if (content_) {
    content_->layer().cornerRadius = 4;
    content_->layer().masksToBounds = true;
  }
  setNeedsDisplay();
}

void OVPopoverView::layoutContent() {
  if (!content_) return;
  const ui::Rect b = bounds();
  // Uses the same rectangle function as outline(), so the content and the drawn shape stay aligned
  // for each direction.
  content_->setFrame(toRect(popoverContentRect(arrowDirection, b.origin.x, b.width(), b.height())));
}

void OVPopoverView::layoutSubviews() {
  ui::View::layoutSubviews();
  layoutContent();
}

// Traces the shape clockwise from the top left corner and inserts the arrow into the edge being
// walked: 0 top, 3 right, 1 bottom, 2 left. The bottom and left edges are walked backwards, so
// their arrow points run from the larger coordinate to the smaller; the other order would make the
// path cross itself.
ui::BezierPath OVPopoverView::outline(std::int32_t d, const ui::Rect& b, ui::Point rel) {
  const PopRect pr = popoverContentRect(d, b.origin.x, b.width(), b.height());
  const double minX = pr.x, minY = pr.y, maxX = pr.x + pr.width, maxY = pr.y + pr.height;
  const double r = kPopoverCornerRadius, a = kPopoverArrowHeight, m = kPopoverMargin;
  // These are where the arrow's base begins along a horizontal or vertical edge. The tip lies one
  // half base further, at ax + kPopoverArrowHalfBase, and the base ends after two.
  const double ax = popoverArrowStart(rel.x, b.width());
  const double ay = popoverArrowStart(rel.y, b.height());
  ui::BezierPath path;
  path.moveTo({minX, minY + r});
  path.quadTo({minX, minY}, {minX + r, minY});
  if (d == 0) {
    path.lineTo({ax, a + m});
    path.lineTo({ax + kPopoverArrowHalfBase, m});
    path.lineTo({ax + 2 * kPopoverArrowHalfBase, a + m});
  }
  path.lineTo({maxX - r, minY});
  path.quadTo({maxX, minY}, {maxX, minY + r});
  if (d == 3) {
    path.lineTo({maxX, ay});
    path.lineTo({maxX + a + m, ay + kPopoverArrowHalfBase});
    path.lineTo({maxX, ay + 2 * kPopoverArrowHalfBase});
  }
  path.lineTo({maxX, maxY - r});
  path.quadTo({maxX, maxY}, {maxX - r, maxY});
  if (d == 1) {
    path.lineTo({ax + 2 * kPopoverArrowHalfBase, maxY});
    path.lineTo({ax + kPopoverArrowHalfBase, maxY + a});
    path.lineTo({ax, maxY});
  }
  path.lineTo({minX + r, maxY});
  path.quadTo({minX, maxY}, {minX, maxY - r});
  if (d == 2) {
    path.lineTo({minX, ay + 2 * kPopoverArrowHalfBase});
    path.lineTo({minX - a - m, ay + kPopoverArrowHalfBase});
    path.lineTo({minX, ay});
  }
  path.close();
  return path;
}

void OVPopoverView::drawArrow() {
  layoutContent();
  auto* ctx = ui::currentContext();
  if (!ctx) return;
  // Saved and restored so that the shadow, blend mode and fill colour do not leak into later
  // drawing in this context.
  ctx->save();
  ctx->setShadow({0, 0}, 3, ui::Color::black());
  ctx->setBlendMode(ui::BlendMode::kNormal);
  ctx->setFillColor(bgColor);
  ctx->fillPath(outline(arrowDirection, bounds(), relativeOrigin));
  ctx->restore();
}

void OVPopoverView::draw(const ui::Rect& rect) {
  ui::View::draw(rect);
  drawArrow();
}

std::shared_ptr<OVPopoverViewController> OVPopoverViewController::initWithItems(std::vector<std::string> items) {
  return initWithItems(std::move(items), {});
}

std::shared_ptr<OVPopoverViewController> OVPopoverViewController::initWithItems(
    std::vector<std::string> items, std::weak_ptr<OVPopoverViewControllerDelegate> delegate) {
  auto vc = std::make_shared<OVPopoverViewController>();
  vc->delegate_ = std::move(delegate);
  vc->items_ = std::move(items);
  // Runs after construction because me() needs a shared_ptr that already owns the controller, and
  // after items_ is set because the body's height is computed from the item count.
  vc->build();
  return vc;
}

void OVPopoverViewController::build() {
  auto root = view();
  root->setIdentifier("OVPopoverViewController.view");
  backdrop_ = ui::make<OVPopTouchView>(root->bounds());
  backdrop_->setIdentifier("OVPopoverViewController.touchView");
  backdrop_->setBackgroundColor(ui::Color::clear());
  backdrop_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  backdrop_->setClipsToBounds(false);
  root->addSubview(backdrop_);
  root->setBackgroundColor(ui::Color::clear());
  // The controller owns the backdrop and the backdrop owns this block, so a strong capture would
  // keep both alive for good.
  std::weak_ptr<OVPopoverViewController> weak = me();
  backdrop_->setTouchedOutsideBlock([weak] {
    if (auto self = weak.lock()) self->dismissPopoverAnimated(true);
  });

  body_ = ui::make<OVPopoverView>();
  body_->setIdentifier("OVPopoverViewController.contentView");
  // The body must exist by now: setContentSize gives it its frame, and skips that when there is no
  // body.
  setupVars();
  backdrop_->addSubview(body_);

  table_ = ui::make<ui::TableView>(ui::Rect{}, ui::TableViewStyle::kPlain);
  table_->setIdentifier("OVPopoverViewController.tableView");
  table_->setDataSource(std::weak_ptr<ui::TableViewDataSource>(me()));
  table_->setDelegate(me());
  table_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  table_->setScrollEnabled(false);
  registered_ = registersCellClass();
  if (registered_) table_->registerClass<ui::TableViewCell>(kOvPopoverCellIdentifier);
  body_->addContentView(table_);
  body_->setClipsToBounds(false);
}

// The width, row height and default paths all end here. With width 200, row height 40 and three
// items the size is 200 × (120 + kPopoverArrowHeight). setItems does not come through here, so the
// size keeps the old count until one of these setters runs.
void OVPopoverViewController::setupVarsWithWidth(double width, double rowHeight) {
  contentWidth_ = width;
  rowHeight_ = rowHeight;
  setContentSize({contentWidth_, rowHeight_ * static_cast<double>(items_.size()) + kPopoverArrowHeight});
}

void OVPopoverViewController::setContentWidth(double width) { setupVarsWithWidth(width, rowHeight_); }

void OVPopoverViewController::setRowHeight(double height) { setupVarsWithWidth(contentWidth_, height); }

void OVPopoverViewController::setContentSize(ui::Size size) {
  contentSize_ = size;
  if (body_) body_->setFrame({0, 0, size.width, size.height});
}

// Zero means not set: a width or row height of 0 is replaced by its default, and other values are
// kept.
void OVPopoverViewController::setupVars() {
  if (contentWidth_ == 0) contentWidth_ = kPopoverDefaultWidth;
  if (rowHeight_ == 0) rowHeight_ = kPopoverDefaultRowHeight;
  setupVarsWithWidth(contentWidth_, rowHeight_);
}

void OVPopoverViewController::setCurrentIndex(std::int32_t index) {
  currentIndex_ = index;
  // A row that does not exist is not reloaded: the table refuses it.
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size() || !table_) return;
  // setItems does not reload the table, so the table's own count can differ from items_ and is
  // checked too.
  if (index >= table_->numberOfRowsInSection(0)) return;
  table_->reloadRowsAtIndexPaths({{0, index}}, ui::TableViewRowAnimation::kAutomatic);
}

// Gives 0 when there is no host or it is gone, which makes the root view's frame empty in
// setupView.
double OVPopoverViewController::parentWidth() const {
  auto host = host_.lock();
  return host ? host->bounds().width() : 0;
}

double OVPopoverViewController::parentHeight() const {
  auto host = host_.lock();
  return host ? host->bounds().height() : 0;
}

ui::Point OVPopoverViewController::originFromView(const ui::View& v) const {
  const ui::Rect f = v.frame();
  const PopPoint p = popoverAnchor({f.minX(), f.minY(), f.width(), f.height()}, body_->arrowDirection);
  return {p.x, p.y};
}

// The view must not be null, since it is dereferenced at once. It is kept in source_ because
// setupView places the menu against its frame.
void OVPopoverViewController::presentPopoverFromView(std::shared_ptr<ui::View> v) {
  source_ = std::move(v);
  presentPopoverFromPoint(originFromView(*source_));
}

void OVPopoverViewController::presentPopoverFromPoint(ui::Point point) {
  origin_ = point;
  // A fade-out still running belongs to the earlier presentation.
  dismissing_ = false;
  // Clearing the flag is not enough: a new fade-out could set it again before the old one's
  // completion arrives. The changed number makes that completion return without closing this
  // presentation.
  ++generation_;
  view()->removeFromSuperview();
  const auto windows = ui::UiContext::current().windows();
  if (windows.empty()) {
    // With no window to show in, the presentation ends at once and the completion runs.
    dismissPopoverAnimated(false);
  } else {
    host_.reset();
    window_ = windows.front();
    if (!windows.front()->subviews().empty()) {
      auto host = windows.front()->subviews().front();
      host_ = host;
      host->addSubview(view());
    }
  }
  // Needs the host attached first, because the root frame and the placement limits come from the
  // host's size.
  setupView();
  view()->setAlpha(0);
  auto root = view();
  // Copied here, so a setAlpha call during the fade takes effect at the next presentation.
  const double target = alpha_;
  ui::View::animate(kOvPopoverFadeSeconds, [root, target] { root->setAlpha(target); });
}

void OVPopoverViewController::setupView() {
  view()->setFrame({0, 0, parentWidth(), parentHeight()});
  backdrop_->setFrame(view()->bounds());
  // Comes after the root has its frame, because the source's position is converted into root
  // coordinates. It comes before the redraw requests because it sets the arrow direction and
  // anchor that drawing reads.
  bestArrowDirectionAndFrameFromView(source_.get());
  const ui::Color bg = contentViewColor_.value_or(kOvPopoverFill);
  table_->setBackgroundColor(bg);
  body_->bgColor = bg;
  backdrop_->setNeedsDisplay();
  body_->setNeedsDisplay();
  body_->setNeedsLayout();
}

// Collects the source, body and host measurements, lets placePopover choose the direction and
// frame, and applies both to the body. The requested direction in arrowDirection_ stays untouched;
// only the body's copy takes the chosen one, so the next presentation starts from the request
// again.
ui::Rect OVPopoverViewController::bestArrowDirectionAndFrameFromView(const ui::View* v) {
  PopoverPlaceInput in;
  in.requested = arrowDirection_;
  in.origin = {origin_.x, origin_.y};
  if (v) {
    const ui::Rect f = v->frame();
    ui::Point p{0, 0};
    // A source view replaces the stored point with its top left corner in root coordinates;
    // without a superview to convert from, the corner is taken as 0, 0.
    if (const ui::View* sup = v->superview()) p = view()->convertPointFrom(f.origin, sup);
    in.origin = {p.x, p.y};
    in.sourceWidth = f.width();
    in.sourceHeight = f.height();
  }
  const ui::Rect b = body_->bounds();
  in.bodyWidth = b.width();
  in.bodyHeight = b.height();
  in.hostWidth = parentWidth();
  in.hostHeight = parentHeight();
  in.statusBarShown = !ui::StatusBar::hidden();
  const PopoverPlacement placed = placePopover(in);
  body_->arrowDirection = placed.direction;
  const ui::Rect frame = toRect(placed.frame);
  body_->setFrame(frame);
  // The anchor becomes the middle of the source: a view at 100, 50 of size 40 × 20 gives 120, 60.
  origin_ = {in.origin.x + in.sourceWidth / 2, in.origin.y + in.sourceHeight / 2};
  // Must follow setFrame, since the conversion into body coordinates depends on where the body now
  // stands.
  body_->relativeOrigin = body_->convertPointFrom(origin_, view().get());
  body_->setNeedsLayout();
  return frame;
}

void OVPopoverViewController::dismissPopoverAnimated(bool animated) {
  if (dismissing_) return;
  if (!animated) {
    dismissPopover();
    return;
  }
  dismissing_ = true;
  const std::uint64_t generation = generation_;
  // Held weakly, so a running fade does not keep the controller alive; if it goes first, the
  // completion does nothing.
  std::weak_ptr<OVPopoverViewController> weak = me();
  auto root = view();
  ui::View::animate(
      kOvPopoverFadeSeconds, [root] { root->setAlpha(0); },
      [weak, generation](bool) {
        auto self = weak.lock();
        if (!self || !self->dismissing_ || self->generation_ != generation) return;
        // Cleared before finishing, so that the completion can present or dismiss the menu again.
        self->dismissing_ = false;
        self->finishDismissal();
      });
}

// Does not cut a running fade-out short: the fade finishes the dismissal itself, and the
// completion runs once.
void OVPopoverViewController::dismissPopover() {
  if (dismissing_) return;
  finishDismissal();
}

void OVPopoverViewController::finishDismissal() {
  view()->removeFromSuperview();
  host_.reset();
  window_.reset();
  // Runs last, when the view is detached and the host cleared, so the block may present again. The
  // copy keeps the block alive if it replaces completion_ while running.
  if (auto fn = completion_) fn();
}

double OVPopoverViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) { return rowHeight_; }

long OVPopoverViewController::numberOfRowsInSection(ui::TableView&, long) {
  return static_cast<long>(items_.size());
}

std::shared_ptr<ui::TableViewCell> OVPopoverViewController::cellForRowAtIndexPath(ui::TableView& t,
                                                                                  ui::IndexPath ip) {
  std::shared_ptr<ui::TableViewCell> cell;
  // The index-path form relies on the class registered in build(). The older form may find nothing
  // to reuse, so a cell is made here.
  if (registered_) {
    cell = t.dequeueReusableCellWithIdentifier(kOvPopoverCellIdentifier, ip);
  } else {
    cell = t.dequeueReusableCellWithIdentifier(kOvPopoverCellIdentifier);
    if (!cell) cell = ui::make<ui::TableViewCell>(ui::TableViewCellStyle::kDefault, kOvPopoverCellIdentifier);
  }
  cell->setIdentifier("OVPopoverViewController.items[" + std::to_string(ip.row) + "]");
  auto label = cell->textLabel();
  label->setText(static_cast<std::size_t>(ip.row) < items_.size() ? items_[ip.row] : std::string());
  label->setTextAlignment(ui::TextAlignment::kCenter);
  label->setFont(font_.value_or(ui::Font::systemFont(16)));
  // A current index that matches no row, such as -1, leaves every label white.
  const ui::Color colour = ip.row == currentIndex_ ? highlightColor_.value_or(kOvPopoverHighlight) : ui::Color::white();
  label->setTextColor(colour);
  // The same colour is used while pressed, so only the background shows the selection.
  label->setHighlightedTextColor(colour);
  cell->setBackgroundColor(kOvPopoverFill);
  auto selected = ui::make<ui::View>(cell->bounds());
  selected->setBackgroundColor(kOvPopoverSelected);
  cell->setSelectedBackgroundView(selected);
  return cell;
}

void OVPopoverViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  // The delegate hears of the choice before the fade starts, so the selection comes before the
  // completion that ends this fade.
  if (auto d = delegate_.lock()) d->popoverDidSelectedAtIndex(static_cast<std::int32_t>(ip.row));
  dismissPopoverAnimated(true);
}

// The size is applied on each appearance, so showSize must be set before the view appears. The
// popover is optional; the content size is set with or without it.
void DiagnoseView::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (popover) popover->setPopoverContentSize(showSize);
  setContentSizeForViewInPopover(showSize);
}

}  // namespace orv::app
