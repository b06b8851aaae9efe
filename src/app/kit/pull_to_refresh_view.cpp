// Owner: main.
#include "app/kit/pull_to_refresh_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/draw/graphics_context.h"

namespace orv::app {

PullToRefreshView::PullToRefreshView(std::weak_ptr<PullToRefreshViewDelegate> delegate,
                                     const std::shared_ptr<ui::ScrollView>& scrollView, double topInset)
    : delegate_(std::move(delegate)), scrollView_(scrollView), topInset_(topInset) {
  setIdentifier("PullToRefreshView");
  setBackgroundColor(ui::Color::clear());
  const double width = scrollView ? scrollView->bounds().width() : 0;
  // Directly above the content's origin, from y = -65 to 0, so it comes into sight only when the
  // content is pulled down.
  setFrame({0, -kHeight, width, kHeight});
}

void PullToRefreshView::layoutSubviews() {
  ui::View::layoutSubviews();
  if (auto sv = scrollView_.lock()) {
    ui::Rect f = frame();
    f.size.width = sv->bounds().width();
    setFrame(f);
  }
}

void PullToRefreshView::scrollViewDidScroll(ui::ScrollView& scrollView) {
  // With an inset of 20 the table rests at offset -20, which gives 0; offset -85 gives 65, just
  // enough to trigger. Offsets further down the content are clamped to 0.
  const double pulled = std::max(0.0, -(scrollView.contentOffset().y + topInset_));
  if (pulled == pulled_) return;
  pulled_ = pulled;
  setNeedsDisplay();
}

void PullToRefreshView::scrollViewDidEndDragging(ui::ScrollView& scrollView) {
  // Takes in the offset at release first, so the decision below does not rest on an older scroll
  // event.
  scrollViewDidScroll(scrollView);
  if (refreshing_ || pulled_ < kTriggerDistance) return;
  // Set before the delegate is told: a delegate that calls endRefreshing at once then finds the
  // flag set and clears it.
  refreshing_ = true;
  setNeedsDisplay();
  // Held through the call, since the delegate may let go of the view while still using the
  // reference it was given.
  auto keep = self();
  if (auto d = delegate_.lock()) d->pullToRefreshViewDidStartRefreshing(*this);
}

void PullToRefreshView::endRefreshing() {
  if (!refreshing_) return;
  refreshing_ = false;
  setNeedsDisplay();
}

// A drop: a round head that thins towards a smaller tail as the pull grows.
void PullToRefreshView::draw(const ui::Rect& rect) {
  ui::View::draw(rect);
  auto* ctx = ui::currentContext();
  if (ctx == nullptr || pulled_ <= 0) return;
  const ui::Rect b = bounds();
  // At a pull of 65 the head's radius is 10 and the tail's 3; at 32.5 they are 12 and 7.8.
  const double stretch = std::min(pulled_, kHeight) / kHeight;  // 0 .. 1
  const double head = 14 - 4 * stretch;
  const double tail = std::max(3.0, head * (1 - 0.7 * stretch));
  const double cx = b.width() / 2;
  const double top = b.height() - std::min(pulled_, kHeight) + 4;
  const double headY = top + head;
  // For a short pull the tail's centre would come out above the head's; the maximum makes them
  // coincide, leaving a plain round drop.
  const double tailY = std::max(headY, b.height() - tail - 4);
  ui::BezierPath drop;
  drop.addArc({cx, headY}, head, M_PI, 0, true);
  drop.curveTo({cx + head, headY + (tailY - headY) / 2}, {cx + tail, tailY - tail}, {cx + tail, tailY});
  drop.addArc({cx, tailY}, tail, 0, M_PI, true);
  drop.curveTo({cx - tail, tailY - tail}, {cx - head, headY + (tailY - headY) / 2}, {cx - head, headY});
  drop.close();
  drop.lineWidth = outlineWidth;
  // The saved state confines the shadow to the fill, so the outline is stroked without one.
  ctx->save();
  ctx->setShadow({0, 1}, shadowBlur, shadowColor);
  ctx->setFillColor(bodyColor);
  ctx->fillPath(drop);
  ctx->restore();
  ctx->setStrokeColor(skinColor);
  ctx->setLineWidth(outlineWidth);
  ctx->strokePath(drop);
}

}  // namespace orv::app
