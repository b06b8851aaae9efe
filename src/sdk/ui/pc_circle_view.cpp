/*
 * Feeds touches to the gesture grid and shows the grid's answers. The began and moved handlers
 * pass the point, in this view's coordinates, to grid_ and then copy its states and angles to the
 * circle views. The ended handler has the drawing judged, tells the delegate and chooses when to
 * clear. The grid and the circle views share their index order, and layout must run before a touch
 * can join anything, because it hands grid_ its frames.
 */
#include "sdk/ui/pc_circle_view.h"

#include <chrono>

#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/layer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::sdk {

namespace {

gesture::GPoint ToG(ui::Point p) { return {p.x, p.y}; }
ui::Point ToUi(gesture::GPoint p) { return {p.x, p.y}; }

}  // namespace

// Starts as a set grid without frames; layoutSubviews supplies them. The check of an unlock
// gesture goes to the shared agent each time it is asked.
OrvantaPCCircleView::OrvantaPCCircleView()
    : grid_(gesture::kTypeSet, {},
            [](const std::string& g) { return OrvantaGestureLockConfigurationAgent::getInstance()->verifyGestureLockCode(g); }),
      agent_(OrvantaGestureLockConfigurationAgent::getInstance()) {
  const ui::Rect screen = ui::Screen::main().bounds();
  const bool pad = platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad;
  const auto o = ui::StatusBar::orientation();
  const bool landscape = o == ui::InterfaceOrientation::kLandscapeLeft || o == ui::InterfaceOrientation::kLandscapeRight;
  const gesture::GRect f = gesture::gridFrame(pad, landscape, screen.size.width, screen.size.height);
  setFrame({f.x, f.y, f.w, f.h});
  setBackgroundColor(ui::Color::clear());
  for (int i = 0; i < 9; ++i) {
    auto circle = ui::make<OrvantaPCCircle>();
    circle->setType(2);
    circle->setArrow(arrow_);
    // The grid takes every touch itself.
    circle->setUserInteractionEnabled(false);
    addSubview(circle);
    circles_.push_back(circle);
  }
}

// A delayed clearing dies with its grid.
OrvantaPCCircleView::~OrvantaPCCircleView() { platform::MainQueue::shared().cancelAll(this); }

// The constructor has already built the circles with the defaults, so the setters only adjust the
// finished view.
std::shared_ptr<OrvantaPCCircleView> OrvantaPCCircleView::initWithType(int type, bool clip, bool arrow) {
  auto view = ui::make<OrvantaPCCircleView>();
  view->setType(type);
  view->setClip(clip);
  view->setArrow(arrow);
  return view;
}

void OrvantaPCCircleView::setArrow(bool on) {
  arrow_ = on;
  for (const auto& c : circles_) c->setArrow(on);
}

void OrvantaPCCircleView::layoutSubviews() {
  // The diameter follows the screen's width but the spacing follows this view's own. On a screen
  // 375 wide the diameter is 60, and a grid 355 wide leaves gaps of (355 − 180) / 3, about 58.3.
  const double d = gesture::circleDiameter(ui::Screen::main().bounds().size.width);
  std::vector<gesture::GRect> frames = gesture::circleFrames(bounds().size.width, d);
  for (int i = 0; i < 9; ++i) {
    circles_[i]->setFrame({frames[i].x, frames[i].y, frames[i].w, frames[i].h});
    circles_[i]->setTag(i + 1);
  }
  // Moved last, since the loop above still reads the frames. The grid tests touches against the
  // same rectangles the circles are shown in.
  grid_.setFrames(std::move(frames));
}

void OrvantaPCCircleView::syncCircles() {
  for (int i = 0; i < 9; ++i) {
    // Both setters ask for a redraw, so only circles that really changed are touched.
    if (circles_[i]->state() != grid_.state(i)) circles_[i]->setState(grid_.state(i));
    if (circles_[i]->angle() != grid_.angle(i)) circles_[i]->setAngle(grid_.angle(i));
  }
  // The connecting line is drawn by this view and follows the finger even when no circle changes.
  setNeedsDisplay();
}

void OrvantaPCCircleView::gestureEndResetMembers() {
  std::lock_guard lk(cleanMu_);
  grid_.reset();
  syncCircles();
}

void OrvantaPCCircleView::touchesBegan(const Touches& t, const ui::Event&) {
  {
    std::lock_guard lk(cleanMu_);
    grid_.reset();
  }
  if (t.empty()) return;
  grid_.touchBegan(ToG(t.front()->locationInView(this)));
  syncCircles();
}

void OrvantaPCCircleView::touchesMoved(const Touches& t, const ui::Event&) {
  if (t.empty()) return;
  grid_.touchMoved(ToG(t.front()->locationInView(this)));
  syncCircles();
}

void OrvantaPCCircleView::touchesEnded(const Touches&, const ui::Event&) {
  // Judging can turn the joined circles red, so the circles are synced after it.
  const gesture::Outcome out = grid_.touchEnded();
  syncCircles();
  if (out.kind == gesture::Outcome::kNothing) return;
  // The delegate is told before any clearing, while the joined circles can still be read from the
  // grid.
  if (auto d = delegate.lock()) {
    switch (out.kind) {
      case gesture::Outcome::kTooShort:
        d->circleViewConnectCirclesLessThanNeedWithGesture(*this, type(), out.gesture);
        break;
      case gesture::Outcome::kFirstSet:
        d->circleViewDidCompleteSetFirstGesture(*this, type(), out.gesture);
        break;
      case gesture::Outcome::kSecondSet:
        d->circleViewDidCompleteSetSecondGesture(*this, type(), out.gesture, out.result);
        break;
      case gesture::Outcome::kLogin:
        d->circleViewDidCompleteLoginGesture(*this, type(), out.gesture, out.result);
        break;
      case gesture::Outcome::kNothing:
        break;
    }
  }
  errorToDisplay();
}

void OrvantaPCCircleView::errorToDisplay() {
  switch (grid_.clearAfterJudging()) {
    case gesture::Grid::Clear::kLater: {
      // The waiting block holds the view weakly, so a closed screen is not kept alive for the
      // second. If it fires while a new drawing is under way, hasClean_ is already true and reset
      // leaves that drawing alone.
      std::weak_ptr<OrvantaPCCircleView> weak = std::static_pointer_cast<OrvantaPCCircleView>(shared_from_this());
      platform::MainQueue::shared().postAfter(std::chrono::seconds(1), [weak] {
        if (auto self = weak.lock()) self->gestureEndResetMembers();
      }, this);
      break;
    }
    case gesture::Grid::Clear::kNow:
      gestureEndResetMembers();
      break;
    case gesture::Grid::Clear::kLeave:
      break;
  }
}

void OrvantaPCCircleView::draw(const ui::Rect& rect) {
  ui::View::draw(rect);
  ui::GraphicsContext* ctx = ui::currentContext();
  if (ctx == nullptr || grid_.joined().empty()) return;
  ctx->save();
  if (clip_) {
    // The grid minus every circle's disc: no line crosses a circle.
    ui::BezierPath area = ui::BezierPath::rect(bounds());
    for (const auto& c : circles_) area.append(ui::BezierPath::oval(c->frame()));
    // Under the even-odd rule a point inside a circle is covered twice, by the rectangle and by
    // the oval, and so falls outside the clip.
    ctx->clip(area, ui::FillRule::kEvenOdd);
  }
  const int first = grid_.firstState();
  ui::BezierPath line;
  // The early return above guarantees a first joined circle here.
  line.moveTo(ToUi(grid_.frames()[grid_.joined().front()].center()));
  for (std::size_t i = 1; i < grid_.joined().size(); ++i) line.lineTo(ToUi(grid_.frames()[grid_.joined()[i]].center()));
  // The loose end to the finger is left out once the drawing is judged wrong, leaving only the
  // lines between circles.
  if (const auto p = grid_.currentPoint(); p && !gesture::isErrorState(first)) line.lineTo(ToUi(*p));
  ctx->setStrokeColor(GestureColour(gesture::lineColour(first)));
  ctx->setLineWidth(1);
  ctx->setLineCap(ui::LineCap::kRound);
  ctx->setLineJoin(ui::LineJoin::kRound);
  ctx->strokePath(line);
  ctx->restore();
}

}  // namespace orv::sdk
