// Owner: main. View::animate on the clock: the open animation collects the
// views whose animatable properties change inside its changes block.
#include <vector>

#include "platform/ui/layer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view.h"

namespace orv::platform::ui {

namespace {

// Collects property changes into timed groups. begin pushes an open block, noteAnimated attaches a
// record to a view's layer for each property changed meanwhile, and commit pops the block and
// starts its timer. When the timer fires, the group's remaining records leave the layers and the
// completion runs. The setters and noteAnimated act on the innermost block, so each begin needs
// its commit.
struct OpenAnimation {
  double duration = 0.2;
  double delay = 0;
  unsigned options = 0;
  std::shared_ptr<AnimationGroup> group;
};

// Main only: the stack of animation blocks being collected (they nest).
std::vector<OpenAnimation>& openAnimations() {
  static thread_local std::vector<OpenAnimation> open;
  return open;
}

// Each figure rounds on its own: 0.1 + 0.2 is 300 ms on the clock.
long long nanos(double seconds) { return seconds > 0 ? secondsToNanos(seconds) : 0; }

void begin(double duration, double delay, unsigned options, View::Completion completion) {
  OpenAnimation a{duration, delay, options, std::make_shared<AnimationGroup>()};
  a.group->completion = std::move(completion);
  a.group->context = UiContext::currentShared();
  openAnimations().push_back(std::move(a));
}

// The block is popped before the timer starts, so later changes go to the enclosing block or to
// none. Without an open block this does nothing.
void commit() {
  auto& open = openAnimations();
  if (open.empty()) return;
  OpenAnimation a = std::move(open.back());
  open.pop_back();
  auto ctx = UiContext::currentShared();
  auto group = a.group;
  const auto total = std::chrono::nanoseconds(nanos(a.delay) + nanos(a.duration));
  group->timer = ctx->main().postAfter(
      std::chrono::duration_cast<Duration>(total),
      [group] {
        if (group->done) return;
        group->done = true;
        // Pairs with beginPending in commit; the context is held weakly because it may be gone
        // when the timer fires.
        if (auto c = group->context.lock()) c->endPending();
        // The implicit records end with the group.
        for (auto& weak : group->views) {
          auto v = weak.lock();
          if (!v) continue;
          for (const auto& key : v->layer().animationKeys()) {
            // A newer animation may have replaced the record under this key, so it is removed only
            // if it still belongs to this group.
            const auto* r = v->layer().animationForKey(key);
            if (r && r->group == group) v->layer().removeAnimationForKey(key);
          }
        }
        if (auto fn = std::move(group->completion)) fn(true);
      },
      group.get(), "view animation");
  ctx->beginPending();
}

}  // namespace

void View::noteAnimated(const char* key) {
  auto& open = openAnimations();
  if (open.empty()) return;
  const auto& a = open.back();
  auto record = AnimationRecord::property(key, {}, {}, a.duration);
  record.group = a.group;
  const auto* existing = layer_->animationForKey(key);
  // The first record of a property in a block stays; changing it again adds nothing.
  if (existing && existing->group == a.group) return;
  layer_->addAnimation(std::move(record), key);
  if (auto me = weak_from_this().lock()) a.group->views.push_back(std::static_pointer_cast<View>(me));
}

void View::animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
                   Completion completion) {
  ORV_UI_ASSERT_MAIN("View::animate");
  begin(duration, delay, options, std::move(completion));
  if (changes) changes();
  commit();
}

void View::beginAnimations(const std::string& /*id*/) { begin(0.2, 0, 0, {}); }

// Records copy the duration when a property changes, so set it before the changes: those made
// earlier keep the old value, 0.2 after beginAnimations.
void View::setAnimationDuration(double seconds) {
  if (!openAnimations().empty()) openAnimations().back().duration = seconds;
}

void View::setAnimationDelay(double seconds) {
  if (!openAnimations().empty()) openAnimations().back().delay = seconds;
}

void View::setAnimationOptions(unsigned options) {
  if (!openAnimations().empty()) openAnimations().back().options = options;
}

void View::setAnimationDidStop(Completion fn) {
  if (!openAnimations().empty()) openAnimations().back().group->completion = std::move(fn);
}

void View::commitAnimations() { commit(); }

}  // namespace orv::platform::ui
