// Owner: main. The registry of contexts (one per main queue) is the only
// state shared between runtimes; registryMu guards it.
#include "platform/ui/ui_context.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/notification_center.h"
#include "platform/device.h"
#include "platform/process_hooks.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/text_input.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

namespace {

// Keeps the view layer's state for each main queue and does the work due at the end of a turn. The
// first request on a queue makes its context and ties it to a turn-end observer, which runs layout
// and then lets the keyboard settle. During the turn, views mark themselves for layout, while
// windows, touches and the focus are recorded through weak references, so the context keeps none
// of them alive.
std::mutex registryMu;
std::map<MainQueue*, std::weak_ptr<UiContext>>& registry() {
  static std::map<MainQueue*, std::weak_ptr<UiContext>> contexts;
  return contexts;
}

// Lives in the main queue's turn-end observer: the context ends with it.
struct ContextHolder {
  ContextHolder(MainQueue* k, std::shared_ptr<UiContext> c) : key(k), context(std::move(c)) {}
  // A copy would erase the key a second time, perhaps after a new queue at the same address had
  // registered its own context.
  ContextHolder(const ContextHolder&) = delete;
  ContextHolder& operator=(const ContextHolder&) = delete;
  MainQueue* key;
  std::shared_ptr<UiContext> context;
  ~ContextHolder() {
    // The lock covers only the erase: `context` is released after this body, so the context's
    // destructor runs with registryMu free.
    std::lock_guard lk(registryMu);
    registry().erase(key);
  }
};

int depthOf(const View* v) {
  int d = 0;
  for (const View* p = v->superview(); p; p = p->superview()) ++d;
  return d;
}

}  // namespace

int UiContext::StatusBar::dataNetworkType() const {
  auto& runtime = Runtime::current();
  switch (runtime.reachabilitySource()->status()) {
    case NotReachable: return 0;
    case ReachableViaWiFi: return 5;
    // Cellular has no fixed number here: leaving the switch returns the value of the device
    // profile.
    case ReachableViaWWAN: break;
  }
  return runtime.device().profile().cellularDataNetworkType;
}

void assertMainThread(const char* what) {
  if (!MainQueue::shared().isMainThread()) reportMisuse(std::string("ui call off main: ") + what);
}

std::string shortTypeName(const std::type_info& type) {
  int status = 0;
  // The result comes from malloc, hence the free below; on failure it is null, which free accepts,
  // and the raw name is used.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  // In "orv::platform::ui::Label" the last "::" stands at 17, so the name starts at 19. A name
  // without one stays whole.
  if (auto at = name.rfind("::"); at != std::string::npos) name = name.substr(at + 2);
  return name;
}

// The keyboard receives a context still being built: members declared after keyboard_ do not exist
// yet, so its constructor must not reach for them.
UiContext::UiContext(MainQueue& main)
    : main_(main),
      measurer_(std::make_shared<FixedTextMeasurer>()),
      keyboard_(std::make_unique<Keyboard>(*this)),
      menu_(std::make_unique<MenuController>()) {}

double UiContext::nowSeconds() const {
  return std::chrono::duration<double>(main_.clock().now().time_since_epoch()).count();
}

void UiContext::setFirstResponder(const std::shared_ptr<Responder>& r) {
  if (firstResponder_.lock() == r) return;
  firstResponder_ = r;
  keyboard_->noteFocusChanged();
}

void UiContext::forceResign(const std::shared_ptr<Responder>& r) {
  if (!r || firstResponder_.lock() != r) return;
  // The old value is restored, not false, so a forced resign nested in another leaves the outer
  // one still marked as forced.
  const bool was = forcing_;
  forcing_ = true;
  r->resignFirstResponder();
  forcing_ = was;
  // An override that still refused loses the focus all the same.
  if (firstResponder_.lock() == r) setFirstResponder(nullptr);
}

UiContext::~UiContext() = default;

std::shared_ptr<UiContext> UiContext::currentShared() {
  MainQueue& main = MainQueue::shared();
  // Held until the context is registered, so two callers cannot both make one. The mutex is not
  // recursive: nothing the constructor runs may come back here.
  std::lock_guard lk(registryMu);
  if (auto existing = registry()[&main].lock()) return existing;
  auto ctx = std::make_shared<UiContext>(main);
  registry()[&main] = ctx;
  // The holder is the owning reference; the registry and `weak` do not keep the context alive.
  auto holder = std::make_shared<ContextHolder>(&main, ctx);
  std::weak_ptr<UiContext> weak = ctx;
  main.addTurnEndObserver([holder, weak] {
    if (auto c = weak.lock()) {
      // Layout goes first, so a focus change made while laying out has reached the keyboard before
      // it settles.
      c->layoutPass();
      c->keyboard().settle();
    }
  });
  return ctx;
}

UiContext& UiContext::current() { return *currentShared(); }

void UiContext::markNeedsLayout(View* view) {
  dirty_.insert(view);
  // A turn must come for the turn-end pass: a pass of its own is posted
  // once per batch of marks.
  if (layoutNudge_ == 0) {
    // The task lays nothing out; it only clears the id so that a later mark can post again. The
    // turn it runs in ends with the pass.
    layoutNudge_ = main_.postAfter(Duration::zero(), [this] { layoutNudge_ = 0; }, this, "ui layout");
  }
}

// dirty_ holds raw pointers, so a dying view must leave it before the next pass reads them.
void UiContext::forget(View* view) { dirty_.erase(view); }

std::size_t UiContext::layoutPass() {
  std::size_t laidOut = 0;
  for (int round = 0; !dirty_.empty(); ++round) {
    // Rounds 0 to 9 lay out; marks still left at round 10 are dropped, flag and set together, so
    // the turn can end.
    if (round == 10) {
      reportMisuse("layout did not settle after 10 rounds in one turn");
      for (View* v : dirty_) v->needsLayout_ = false;
      dirty_.clear();
      break;
    }
    std::vector<std::shared_ptr<View>> batch;
    for (View* v : dirty_) {
      // The strong references keep a view alive even if another view's layout removes it from the
      // tree.
      if (auto s = std::static_pointer_cast<View>(v->weak_from_this().lock())) batch.push_back(std::move(s));
    }
    // Emptied before any layout runs, so marks made by this batch form the next round.
    dirty_.clear();
    // Ancestors come first (a root has depth 0, its subview 1), so a size set by a parent is in
    // place before the child is laid out.
    std::stable_sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return depthOf(a.get()) < depthOf(b.get()); });
    for (const auto& v : batch) {
      // An earlier view of the batch may have had this one laid out already.
      if (!v->needsLayout()) continue;
      v->runLayout();
      ++laidOut;
    }
  }
  // If the cancelled task's id stayed set, the next mark would post nothing.
  if (layoutNudge_ != 0 && main_.cancel(layoutNudge_)) layoutNudge_ = 0;
  return laidOut;
}

std::vector<std::shared_ptr<Window>> UiContext::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : windows_) {
    if (auto s = w.lock()) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::shared_ptr<Window>> UiContext::windowsFrontToBack() const {
  auto all = windows();
  std::vector<std::shared_ptr<Window>> out;
  // Newest first, and the stable sort keeps that within a level: A (level 0), B (1), C (0) reverse
  // to C, B, A and come out as B, C, A.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!(*it)->isHidden()) out.push_back(*it);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->windowLevel() > b->windowLevel(); });
  return out;
}

void UiContext::windowDidBecomeVisible(Window* window) {
  // A window shown again moves to the end of the list, and so to the front of its level.
  std::erase_if(windows_, [window](const auto& w) { return w.expired() || w.lock().get() == window; });
  windows_.push_back(std::static_pointer_cast<Window>(window->self()));
}

void UiContext::windowDidBecomeHidden(Window* window) {
  std::erase_if(windows_, [window](const auto& w) { return w.expired() || w.lock().get() == window; });
}

void UiContext::setKeyWindow(const std::shared_ptr<Window>& window) { keyWindow_ = window; }

TextMeasurer& UiContext::textMeasurer() { return *measurer_; }

void UiContext::setTextMeasurer(std::shared_ptr<TextMeasurer> measurer) {
  // Null brings back the fixed measurer, so measurer_ can be dereferenced without a check.
  measurer_ = measurer ? std::move(measurer) : std::make_shared<FixedTextMeasurer>();
}

void UiContext::trackTouch(const std::shared_ptr<Touch>& touch) {
  std::erase_if(touches_, [](const auto& t) { return t.expired(); });
  touches_.push_back(touch);
}

void UiContext::untrackTouch(const Touch* touch) {
  std::erase_if(touches_, [touch](const auto& t) { return t.expired() || t.lock().get() == touch; });
}

bool UiContext::touchExcluded(const Window* window, const View* hit) const {
  for (const auto& weak : touches_) {
    auto touch = weak.lock();
    // Touches of other windows do not count, and a second touch on the view already held is let
    // through by the test below.
    if (!touch || touch->cancelled || touch->window.lock().get() != window) continue;
    auto held = touch->view.lock();
    if (held && held.get() != hit && (held->isExclusiveTouch() || hit->isExclusiveTouch())) return true;
  }
  return false;
}

void UiContext::cancelTouchesWithin(View* removed) {
  // A copy, because untrackTouch and the views' handlers may change touches_ during the loop.
  auto touches = touches_;
  for (const auto& weak : touches) {
    auto touch = weak.lock();
    if (!touch || touch->cancelled) continue;
    auto view = touch->view.lock();
    if (!view || !(view.get() == removed || view->isDescendantOfView(removed))) continue;
    // Set before delivery, so a handler that removes the view again does not cancel this touch
    // twice.
    touch->cancelled = true;
    touch->phase = TouchPhase::kCancelled;
    Event event;
    event.touches = {touch};
    view->touchesCancelled({touch}, event);
    untrackTouch(touch.get());
  }
}

void UiContext::addMemoryWarningListener(std::weak_ptr<ViewController> vc) {
  // One observer serves every controller; tearDown drops it, and the next listener registers a new
  // one.
  if (!memoryRegistration_) {
    memoryRegistration_ = std::make_shared<Registration>(NotificationCenter::defaultCenter().addObserver(
        "UIApplicationDidReceiveMemoryWarningNotification", nullptr,
        [this](const Notification&) {
          std::erase_if(memoryWarning_, [](const auto& w) { return w.expired(); });
          // Copied, since a controller may add another listener while it handles the warning.
          const auto listeners = memoryWarning_;
          for (const auto& w : listeners) {
            if (auto c = w.lock()) c->didReceiveMemoryWarning();
          }
        },
        this));
  }
  std::erase_if(memoryWarning_, [](const auto& w) { return w.expired(); });
  memoryWarning_.push_back(std::move(vc));
}

void UiContext::tearDown() {
  // windows() returns a list of its own, so windows may leave windows_ as they hide.
  for (const auto& w : windows()) w->setHidden(true);
  windows_.clear();
  keyWindow_.reset();
  touches_.clear();
  firstResponder_.reset();
  keyboard_->tearDown();
  // Moved out first, so an extension that asks the context for another while being destroyed meets
  // an empty map, not one half cleared.
  auto extensions = std::move(extensions_);
  extensions_.clear();
  extensions.clear();
  menu_->setMenuVisible(false);
  for (View* v : dirty_) v->needsLayout_ = false;
  dirty_.clear();
  if (layoutNudge_ != 0) main_.cancel(layoutNudge_);
  layoutNudge_ = 0;
  memoryWarning_.clear();
  memoryRegistration_.reset();
}

}  // namespace orv::platform::ui
