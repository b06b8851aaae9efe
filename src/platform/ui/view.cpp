// Owner: main. The responder chain, the hierarchy and the plain properties
// of a view.
#include "platform/ui/view.h"

#include <algorithm>
#include <typeinfo>

#include "platform/process_hooks.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

// Passes touches and actions along the responder chain, decides who has the focus, and keeps the
// tree of views consistent as it changes. Each view owns its subviews and points back with a raw
// superview_, and the two sides are changed together. Insertion and removal share one order: the
// will-hooks, the relinking, the news to the subtree if the window changed, then the did-hooks.
// Focus itself lives in UiContext, and a subtree that leaves its window gives up its touches and
// focus there. A touch without a live window, or asked about no view, answers in window
// coordinates.
Point Touch::locationInView(const View* v) const {
  auto w = window.lock();
  if (!v || !w) return windowLocation;
  return v->convertPointFrom(windowLocation, w.get());
}

// By default a touch climbs until an override takes it; at the end of the chain it is dropped. The
// other three phases do the same.
void Responder::touchesBegan(const Touches& t, const Event& e) {
  if (auto* next = nextResponder()) next->touchesBegan(t, e);
}
void Responder::touchesMoved(const Touches& t, const Event& e) {
  if (auto* next = nextResponder()) next->touchesMoved(t, e);
}
void Responder::touchesEnded(const Touches& t, const Event& e) {
  if (auto* next = nextResponder()) next->touchesEnded(t, e);
}
void Responder::touchesCancelled(const Touches& t, const Event& e) {
  if (auto* next = nextResponder()) next->touchesCancelled(t, e);
}

// Looks only at this responder and does not climb the chain. A registered action wins over the
// standard one of the same name; false means neither exists.
bool Responder::performAction(const std::string& name, Control* sender, const Event* event) {
  auto it = actions_.find(name);
  if (it == actions_.end()) return performStandardAction(name, sender);
  auto fn = it->second;  // the action may replace itself
  fn(sender, event);
  return true;
}

// True means the name was known, not that the focus was given up: a refused resignation still
// returns true.
bool Responder::performStandardAction(const std::string& name, Responder* /*sender*/) {
  if (name != "resignFirstResponder") return false;
  resignFirstResponder();
  return true;
}

bool Responder::canPerformAction(const std::string& action, Responder* sender) const {
  if (actions_.count(action) != 0) return true;
  if (auto* next = nextResponder()) return next->canPerformAction(action, sender);
  return false;
}

bool Responder::becomeFirstResponder() {
  ORV_UI_ASSERT_MAIN("Responder::becomeFirstResponder");
  if (!canBecomeFirstResponder()) return false;
  auto& ctx = UiContext::current();
  auto current = ctx.firstResponder();
  if (current.get() == this) return true;
  // The present responder is asked first, and its refusal leaves the focus where it is. If it
  // agrees, the focus is empty for a moment before this one takes it.
  if (current && !current->resignFirstResponder()) return false;
  ctx.setFirstResponder(shared_from_this());
  return true;
}

bool Responder::resignFirstResponder() {
  ORV_UI_ASSERT_MAIN("Responder::resignFirstResponder");
  auto& ctx = UiContext::current();
  // Not having the focus counts as success; only canResignFirstResponder can make this false.
  if (ctx.firstResponder().get() != this) return true;
  if (!canResignFirstResponder()) return false;
  ctx.setFirstResponder(nullptr);
  return true;
}

bool Responder::isFirstResponder() const { return UiContext::current().firstResponder().get() == this; }

View::View(const Rect& frame) : context_(UiContext::currentShared()), layer_(std::make_unique<Layer>()) {
  // A frame at (10, 20) of 100 by 50 gives bounds (0, 0, 100, 50) and centre (60, 45).
  bounds_ = Rect(0, 0, frame.size.width, frame.size.height);
  center_ = {frame.midX(), frame.midY()};
}

View::~View() {
  if (auto ctx = context_.lock()) ctx->forget(this);
  // Recognizers and subviews may be held elsewhere and outlive this view, so their pointers back
  // to it are cleared.
  for (auto& g : recognizers_) g->attach(nullptr);
  for (auto& s : subviews_) s->superview_ = nullptr;
}

void View::setAlpha(double a) {
  ORV_UI_ASSERT_MAIN("View::setAlpha");
  // Noted only on a real change, and before the new value is stored.
  if (a != alpha_) noteAnimated("opacity");
  alpha_ = a;
}

void View::setHidden(bool h) {
  ORV_UI_ASSERT_MAIN("View::setHidden");
  hidden_ = h;
}

void View::setBackgroundColor(std::optional<Color> c) {
  if (c != background_) noteAnimated("backgroundColor");
  background_ = c;
}

Color View::tintColor() const {
  // The nearest tint wins, so one set on a window reaches the views below that have no tint of
  // their own.
  for (const View* v = this; v; v = v->superview_) {
    if (v->tint_) return *v->tint_;
  }
  return Color::rgba(0, 122.0 / 255, 1, 1);
}

// Found by climbing each time, so it follows the tree without being stored. A tree whose top is
// not a Window gives null.
Window* View::window() const {
  const View* top = this;
  while (top->superview_) top = top->superview_;
  return dynamic_cast<Window*>(const_cast<View*>(top));
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubviewAt(view, subviews_.size()); }

void View::insertSubviewAt(const std::shared_ptr<View>& view, std::size_t index) {
  ORV_UI_ASSERT_MAIN("View::insertSubview");
  if (!view) return;
  // Either case would close a loop in the tree, and the walks up superview_ would not end.
  if (view.get() == this || isDescendantOfView(view.get())) {
    reportMisuse("a view added to itself or to a descendant of itself");
    return;
  }
  auto keep = view;  // the old superview may hold the only reference
  Window* oldWindow = view->window();
  Window* newWindow = window();
  // A move within the same parent only reorders: no hooks run and no layout is marked.
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    const auto from = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // Taking the view out shifts later places down by one. In [A, B, C], moving A to index 3 makes
    // it 2 and gives [B, C, A].
    if (index > from) --index;
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    return;
  }
  // The hook runs while the view still has its old place; moveToWindow below tells only the
  // subviews, so this one is not called twice.
  if (oldWindow != newWindow) view->willMoveToWindow(newWindow);
  view->willMoveToSuperview(this);
  if (view->superview_) view->detach(false);
  view->superview_ = this;
  // The index is cut to the present length, as the hooks above may have shortened the list.
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
  if (oldWindow != newWindow) view->moveToWindow(oldWindow, newWindow);
  view->didMoveToSuperview();
  didAddSubview(view.get());
  view->setNeedsLayout();
  setNeedsLayout();
}

// Without the sibling here, the view goes to the front. In [A, B, C], putting A above B asks for
// index 2, which becomes 1 once A is out: [B, A, C].
void View::insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  if (it == subviews_.end()) return addSubview(view);
  insertSubviewAt(view, static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  // A sibling that is not found sends the view to the back, the opposite of insertSubviewAbove.
  if (it == subviews_.end()) return insertSubviewAt(view, 0);
  insertSubviewAt(view, static_cast<std::size_t>(it - subviews_.begin()));
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  if (!view || view->superview_ != this) return;
  insertSubviewAt(view, subviews_.size());
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  if (!view || view->superview_ != this) return;
  insertSubviewAt(view, 0);
}

void View::removeFromSuperview() {
  ORV_UI_ASSERT_MAIN("View::removeFromSuperview");
  if (!superview_) return;
  // The superview may hold the last reference, and the hooks after detach still need the view.
  auto keep = self();
  // Read before detach, since afterwards the climb would no longer reach the window.
  Window* oldWindow = window();
  if (oldWindow) willMoveToWindow(nullptr);
  willMoveToSuperview(nullptr);
  detach(true);
  if (oldWindow) moveToWindow(oldWindow, nullptr);
  didMoveToSuperview();
}

// Unlinks from the superview (which is told first).
void View::detach(bool /*notifyWindow*/) {
  // Both callers check that superview_ is set and hold a reference of their own to the view.
  View* parent = superview_;
  parent->willRemoveSubview(this);
  parent->setNeedsLayout();
  auto& siblings = parent->subviews_;
  // Searched only after the hook, which may itself have changed the list.
  auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; });
  superview_ = nullptr;
  if (it != siblings.end()) siblings.erase(it);  // may drop the last reference of the caller's copy only
}

void View::moveToWindow(Window* from, Window* to) {
  // Only for a subtree left without a window. The focus is taken by force, so a refusal cannot
  // leave it on a view off screen.
  if (from && !to) {
    if (auto ctx = context_.lock()) {
      ctx->cancelTouchesWithin(this);
      auto first = ctx->firstResponder();
      if (first) {
        auto* v = dynamic_cast<View*>(first.get());
        if (v && (v == this || v->isDescendantOfView(this))) ctx->forceResign(first);
      }
    }
  }
  // Subviews hear willMove before and didMove after, parents first.
  std::vector<std::shared_ptr<View>> order{self()};
  // Level by level: A with B and C, and D under B, gives A, B, C, D. The list is complete before
  // any hook runs and keeps its views alive, so hooks may change the tree.
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& s : order[i]->subviews_) order.push_back(s);
  }
  // Starts at 1 because the caller has already told the top view.
  for (std::size_t i = 1; i < order.size(); ++i) order[i]->willMoveToWindow(to);
  for (const auto& v : order) v->didMoveToWindow();
}

// Depth first, this view before its subviews. Tags start at 0, so asking for 0 on an untagged view
// returns that view.
std::shared_ptr<View> View::viewWithTag(std::int64_t tag) {
  if (tag_ == tag) return self();
  for (const auto& s : subviews_) {
    if (auto found = s->viewWithTag(tag)) return found;
  }
  return nullptr;
}

// A view counts as its own descendant, which endEditing relies on when the view itself has the
// focus. A null ancestor gives false.
bool View::isDescendantOfView(const View* ancestor) const {
  for (const View* v = this; v; v = v->superview_) {
    if (v == ancestor) return true;
  }
  return false;
}

Responder* View::nextResponder() const {
  // The controller comes between its view and the superview, and its own nextResponder decides how
  // the chain goes on.
  if (controller_) return controller_;
  return superview_;
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
  ORV_UI_ASSERT_MAIN("View::addGestureRecognizer");
  if (!g || std::find(recognizers_.begin(), recognizers_.end(), g) != recognizers_.end()) return;
  // Must come before attach(this): removal ends with attach(nullptr), which would otherwise undo
  // the new link.
  if (auto* old = g->view()) old->removeGestureRecognizer(g.get());
  g->attach(this);
  recognizers_.push_back(g);
}

void View::removeGestureRecognizer(const GestureRecognizer* g) {
  ORV_UI_ASSERT_MAIN("View::removeGestureRecognizer");
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [g](const auto& r) { return r.get() == g; });
  if (it == recognizers_.end()) return;
  // The list may hold the last reference, and attach still has to be called after the erase.
  auto keep = *it;
  recognizers_.erase(it);
  keep->attach(nullptr);
}

bool View::endEditing(bool force) {
  ORV_UI_ASSERT_MAIN("View::endEditing");
  auto& ctx = UiContext::current();
  auto first = ctx.firstResponder();
  auto* v = dynamic_cast<View*>(first.get());
  // Nothing to end: no first responder, one that is not a view, or one outside this subtree.
  if (!v || !v->isDescendantOfView(this)) return true;
  if (force) {
    ctx.forceResign(first);
    return true;
  }
  return first->resignFirstResponder();
}

// typeid gives the dynamic type, so a subclass gets its own name without an override.
std::string View::kindName() const { return shortTypeName(typeid(*this)); }

}  // namespace orv::platform::ui
