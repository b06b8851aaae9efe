// Owner: main. Pages side by side in the paging scroll view, driven by the
// scroll view's delegate calls.
#include "platform/ui/page_view_controller.h"

#include <algorithm>

#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

// Shows the current page in the middle of a three-page scroll area and moves between pages in two
// ways. In a drag, Paging passes the scroll view's callbacks on: dragBegan fetches and places the
// neighbours, scrolled announces one of them, and settled adopts the page the motion stopped on.
// In a programmatic change, setViewControllers either swaps the page at once or starts a Turn that
// finishTurn closes. Both ways come to rest through arrange, which drops the neighbours and
// recentres, so each begun appearance transition has to be ended around that point.
class PageViewController::Paging final : public ScrollViewDelegate {
 public:
  explicit Paging(PageViewController* owner) : owner_(owner) {}
  // The Paging object is shared, so a delegate that forwards to it can keep it longer than the
  // controller. Once the owner is cleared, a late callback does nothing instead of reaching a
  // destroyed controller.
  void forget() { owner_ = nullptr; }
  bool answersOperation(ScrollViewDelegateOperation op) const override {
    using Op = ScrollViewDelegateOperation;
    // These are the five callbacks overridden below; keep the list and the overrides in step.
    return op == Op::kWillBeginDragging || op == Op::kDidScroll || op == Op::kWillEndDragging ||
           op == Op::kDidEndDragging || op == Op::kDidEndDecelerating;
  }
  void scrollViewWillBeginDragging(ScrollView&) override {
    if (owner_) owner_->dragBegan();
  }
  void scrollViewDidScroll(ScrollView&) override {
    if (owner_) owner_->scrolled();
  }
  void scrollViewWillEndDragging(ScrollView& s, Point, Point* target) override {
    if (!owner_) return;
    // No page on that side: back to the middle.
    const double w = s.bounds().width();
    // With a page width of 320 and no controller before, a target of 0 is rewritten to 320, so the
    // motion ends on the current page and not on an empty slot.
    if ((target->x < w && !owner_->before_) || (target->x > w && !owner_->after_)) target->x = w;
  }
  void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
    // When the scroll view will decelerate, the page is not at rest yet and
    // scrollViewDidEndDecelerating settles it instead.
    if (owner_ && !decelerate) owner_->settled();
  }
  void scrollViewDidEndDecelerating(ScrollView&) override {
    if (owner_) owner_->settled();
  }

 private:
  PageViewController* owner_;
};

PageViewController::PageViewController() : paging_(std::make_shared<Paging>(this)) {}

PageViewController::~PageViewController() { paging_->forget(); }

std::shared_ptr<ScrollView> PageViewController::scrollView() {
  // Called for its effect: loading the view runs loadView, which creates scroll_.
  view();
  return scroll_;
}

void PageViewController::loadView() {
  const Rect b = Screen::main().bounds();
  auto v = make<View>(b);
  v->setAutoresizingMask(kFlexibleSize);
  scroll_ = make<ScrollView>(b);
  scroll_->setIdentifier("PageViewController.scrollView");
  scroll_->setAutoresizingMask(kFlexibleSize);
  scroll_->pagingEnabled = true;
  scroll_->showsHorizontalScrollIndicator = false;
  scroll_->setDelegate(paging_);
  v->addSubview(scroll_);
  setView(v);
  // Places a page that was set before the view existed; setViewControllers skips arrange in that
  // case.
  arrange();
}

void PageViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs,
                                            PageViewControllerNavigationDirection direction, bool animated,
                                            std::function<void(bool)> completion) {
  ORV_UI_ASSERT_MAIN("PageViewController::setViewControllers");
  auto keep = selfVc();
  // A running turn or swipe is closed before current_ is read, so its appearance calls are
  // balanced and the outgoing page below is the one really at rest.
  if (turn_) finishTurn(false);
  endSwipeAppearance(nullptr);
  auto outgoing = current_.empty() ? nullptr : current_.front();
  auto incoming = vcs.empty() ? nullptr : vcs.front();
  const bool onScreen = isViewLoaded() && view()->window() != nullptr;
  // Only the first controller of the list is shown, so it alone decides whether the page turns.
  // Off screen, or with the same page again, there are no appearance calls and no motion.
  const bool turns = onScreen && incoming && incoming != outgoing;
  const bool moves = turns && animated;
  for (const auto& old : current_) {
    if (std::find(vcs.begin(), vcs.end(), old) == vcs.end()) {
      // The outgoing page stays in view while the scroll moves.
      if (old->isViewLoaded() && !(moves && old == outgoing)) old->view()->removeFromSuperview();
      old->removeFromParentViewController();
    }
  }
  current_ = std::move(vcs);
  for (const auto& vc : current_) {
    if (vc->parentViewController() != this) addChildViewController(vc);
  }
  if (turns) {
    if (outgoing) outgoing->beginAppearanceTransition(false, animated);
    incoming->beginAppearanceTransition(true, animated);
  }
  if (!moves) {
    if (isViewLoaded()) arrange();
    if (turns) {
      if (outgoing) outgoing->endAppearanceTransition();
      incoming->endAppearanceTransition();
    }
    if (!completion) return;
    auto& main = UiContext::current().main();
    // Without a move the completion still goes through the main queue and does not run inside this
    // call; an animated request waits as long as a real turn would.
    if (animated) {
      main.postAfter(uiSeconds(kScrollAnimationDuration), [completion] { completion(true); }, nullptr, "page turn");
    } else {
      main.post([completion] { completion(true); });
    }
    return;
  }
  // Neighbours a drag placed give way to the incoming page.
  for (const auto& n : {before_, after_}) {
    // An incoming page that a drag has already placed as a neighbour keeps its view here and only
    // gets a new frame below.
    if (n && n != incoming && n->isViewLoaded() && n->view()->superview() == scroll_.get()) {
      n->view()->removeFromSuperview();
    }
  }
  before_.reset();
  after_.reset();
  announced_ = 0;
  const double w = scroll_->bounds().width(), h = scroll_->bounds().height();
  const bool forward = direction == PageViewControllerNavigationDirection::kForward;
  auto page = incoming->view();
  page->setFrame(Rect(forward ? 2 * w : 0, 0, w, h));
  if (page->superview() != scroll_.get()) scroll_->addSubview(page);
  // The turn holds the outgoing page, which current_ no longer does, until its did-calls are made.
  // For a width of 320 the target is 640 going forward and 0 in reverse.
  turn_ = Turn{outgoing, incoming, forward ? 2 * w : 0, scroll_->isScrollEnabled(), std::move(completion)};
  scroll_->setScrollEnabled(false);
  std::weak_ptr<ViewController> weak = selfVc();
  scroll_->animateTo({turn_->targetX, scroll_->contentOffset().y}, false, kScrollAnimationDuration, [weak] {
    if (auto self = std::static_pointer_cast<PageViewController>(weak.lock()); self && self->turn_) {
      self->finishTurn(true);
    }
  });
}

void PageViewController::finishTurn(bool finished) {
  auto keep = selfVc();
  // The turn is taken out before the scroll view is touched. If stopping the motion runs the
  // animation's callback, that finds turn_ empty and does not finish the turn twice.
  Turn t = std::move(*turn_);
  turn_.reset();
  // Cut short: jump to the target (this also stops the motion).
  scroll_->setContentOffset({t.targetX, scroll_->contentOffset().y}, false);
  if (t.outgoing && t.outgoing->isViewLoaded() && t.outgoing->view()->superview() == scroll_.get() &&
      std::find(current_.begin(), current_.end(), t.outgoing) == current_.end()) {
    t.outgoing->view()->removeFromSuperview();
  }
  // At width 320 a forward turn ends with page and offset both at 640; arrange moves both to 320,
  // so the page stays put on screen.
  arrange();
  scroll_->setScrollEnabled(t.scrollWasEnabled);
  if (t.outgoing) t.outgoing->endAppearanceTransition();
  t.incoming->endAppearanceTransition();
  // Runs last, with the pages at rest and turn_ empty, so a completion may start another turn.
  if (t.completion) t.completion(finished);
}

// The current page in the middle, its neighbours beside it, at rest.
void PageViewController::arrange() {
  const Rect b = scroll_->bounds();
  const double w = b.width(), h = b.height();
  scroll_->setContentSize({3 * w, h});
  for (const auto& n : {before_, after_}) {
    if (n && n->isViewLoaded() && n->view()->superview() == scroll_.get()) n->view()->removeFromSuperview();
  }
  before_.reset();
  after_.reset();
  announced_ = 0;
  if (!current_.empty()) {
    auto page = current_.front()->view();
    page->setFrame(Rect(w, 0, w, h));
    if (page->superview() != scroll_.get()) scroll_->addSubview(page);
  }
  // Moving the offset can report a scroll; the flag makes scrolled() ignore this jump.
  recentring_ = true;
  scroll_->setContentOffset({w, 0});
  recentring_ = false;
}

void PageViewController::dragBegan() {
  if (current_.empty()) return;
  auto source = dataSource.lock();
  if (!source) return;
  const double w = scroll_->bounds().width(), h = scroll_->bounds().height();
  // The neighbours' views are placed without making the controllers children; settled() adopts
  // only the one turned to.
  before_ = source->viewControllerBefore(*this, *current_.front());
  after_ = source->viewControllerAfter(*this, *current_.front());
  if (before_) {
    before_->view()->setFrame(Rect(0, 0, w, h));
    scroll_->addSubview(before_->view());
  }
  if (after_) {
    after_->view()->setFrame(Rect(2 * w, 0, w, h));
    scroll_->addSubview(after_->view());
  }
}

void PageViewController::scrolled() {
  if (recentring_ || !scroll_->isDragging() || announced_ != 0) return;
  const double w = scroll_->bounds().width();
  const double x = scroll_->contentOffset().x;
  // The side follows the offset: at width 320, 321 picks the page after, 319 the page before, and
  // 320 neither. Marking announced_ before the delegate call keeps it to one announcement until
  // arrange resets it.
  auto pending = x > w ? after_ : x < w ? before_ : nullptr;
  if (!pending) return;
  announced_ = x > w ? 1 : -1;
  if (auto d = delegate.lock()) d->willTransitionToViewControllers(*this, {pending});
  // The pages hear the swipe as a transition that may still be undone.
  if (!current_.empty() && view()->window()) {
    current_.front()->beginAppearanceTransition(false, true);
    pending->beginAppearanceTransition(true, true);
    swiping_ = {current_.front(), pending};
  }
}

void PageViewController::endSwipeAppearance(const std::shared_ptr<ViewController>& shown) {
  if (!swiping_) return;
  // Taken out first, so a nested call made from an appearance callback finds no swipe to end.
  auto [from, to] = std::move(*swiping_);
  swiping_.reset();
  if (shown != to) {
    // Undone: the page that was coming goes again, the old one comes back.
    to->beginAppearanceTransition(false, true);
    from->beginAppearanceTransition(true, true);
    to->endAppearanceTransition();
    from->endAppearanceTransition();
    if (!shown || shown == from) return;
    // Another page turned than the one announced.
    from->beginAppearanceTransition(false, true);
    shown->beginAppearanceTransition(true, true);
    to = shown;
  }
  from->endAppearanceTransition();
  to->endAppearanceTransition();
}

void PageViewController::settled() {
  auto keep = selfVc();
  const double w = scroll_->bounds().width();
  const double x = scroll_->contentOffset().x;
  // Half a point of tolerance absorbs rounding: at width 320, 639.5 and up is the page after, 0.5
  // and down the page before, and anything between stays on the current page.
  const int side = x >= 2 * w - 0.5 ? 1 : x <= 0.5 ? -1 : 0;
  // Saved now because arrange() clears announced_ before the delegate is told.
  const bool wasAnnounced = announced_ != 0;
  const auto previous = current_;
  std::shared_ptr<ViewController> next = side > 0 ? after_ : side < 0 ? before_ : nullptr;
  if (next) {
    for (const auto& old : current_) {
      if (old->isViewLoaded()) old->view()->removeFromSuperview();
      old->removeFromParentViewController();
    }
    current_ = {next};
    addChildViewController(next);
    // arrange() takes out the views of whatever these slots hold, so the new current page has to
    // leave them first.
    if (before_ == next) before_.reset();
    if (after_ == next) after_.reset();
  }
  arrange();
  endSwipeAppearance(next);
  if (!wasAnnounced && !next) return;
  if (auto d = delegate.lock()) d->didFinishAnimating(*this, true, previous, next != nullptr);
}

}  // namespace orv::platform::ui
