// Owner: main. The end-of-turn keyboard decision, its host window and its
// notices.
#include "platform/ui/keyboard.h"

#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_input.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

// Shows and hides the keyboard, and supplies the boxed geometry its notices carry and the key
// layout of the system keyboard. Focus and rotation changes only mark a decision as due; settle()
// then makes one decision from the state at that moment. To show, it has arrange() place the views
// in the host window, then post() sends the will-notice and queues the matching did-notice. Each
// queued did-notice holds a pending count on the context, which its callback or tearDown() must
// release.
std::string GeometryValue::description() const {
  if (isPoint_) return "NSPoint: {" + formatNumber(rect_.origin.x) + ", " + formatNumber(rect_.origin.y) + "}";
  return "NSRect: " + describe(rect_);
}

Value rectValue(const Rect& r) { return Value(std::shared_ptr<Value::Object>(std::make_shared<GeometryValue>(r))); }
Value pointValue(Point p) { return Value(std::shared_ptr<Value::Object>(std::make_shared<GeometryValue>(p))); }

// A boxed point also answers here, as a zero-sized rectangle at that point.
Rect rectFromValue(const Value& v) {
  auto g = std::dynamic_pointer_cast<GeometryValue>(v.asObject());
  return g ? g->rect() : Rect{};
}

Point pointFromValue(const Value& v) {
  auto g = std::dynamic_pointer_cast<GeometryValue>(v.asObject());
  return g ? g->point() : Point{};
}

std::vector<KeyboardKey> systemKeyboardKeys(Size size, int keyboardType, int returnKeyType) {
  constexpr double gap = 6;
  const double rowHeight = size.height / 4;
  std::vector<KeyboardKey> keys;
  // A key `units` wide at `at` units from the left of row `row`.
  auto add = [&](std::string label, int row, double at, double units, double unit) {
    // Half the gap is taken from each side. At 320 points wide a letter's unit is 32, so Q spans 3
    // to 29 and W starts at 35. The max keeps tiny sizes from giving negative frames.
    keys.push_back({std::move(label), Rect(at * unit + gap / 2, row * rowHeight + gap / 2,
                                           std::max(0.0, units * unit - gap), std::max(0.0, rowHeight - gap))});
  };
  if (keyboardType == kKeyboardNumberPad || keyboardType == kKeyboardPhonePad ||
      keyboardType == kKeyboardDecimalPad) {
    const double unit = size.width / 3;
    const char* bottomLeft = keyboardType == kKeyboardDecimalPad ? "." : keyboardType == kKeyboardPhonePad ? "+*#" : "";
    const char* labels[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", bottomLeft, "0", "\u232B"};
    // Index 10 lands in row 3, column 1, which puts "0" in the middle of the bottom row.
    for (int i = 0; i < 12; ++i) add(labels[i], i / 3, i % 3, 1, unit);
    return keys;
  }
  const double unit = size.width / 10;
  const std::string rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  for (std::size_t i = 0; i < rows[0].size(); ++i) add(rows[0].substr(i, 1), 0, static_cast<double>(i), 1, unit);
  // Nine letters start half a unit in, which centres them in the ten-unit width.
  for (std::size_t i = 0; i < rows[1].size(); ++i) add(rows[1].substr(i, 1), 1, 0.5 + static_cast<double>(i), 1, unit);
  // Shift takes 0 to 1.5, seven letters run to 8.5 and delete ends at 10, filling the row.
  add("\u21E7", 2, 0, 1.5, unit);
  for (std::size_t i = 0; i < rows[2].size(); ++i) add(rows[2].substr(i, 1), 2, 1.5 + static_cast<double>(i), 1, unit);
  add("\u232B", 2, 8.5, 1.5, unit);
  const char* ret = "return";
  switch (returnKeyType) {
    case kReturnKeyGo: ret = "Go"; break;
    case kReturnKeyJoin: ret = "Join"; break;
    case kReturnKeyNext: ret = "Next"; break;
    case kReturnKeyRoute: ret = "Route"; break;
    case kReturnKeySearch: ret = "Search"; break;
    case kReturnKeySend: ret = "Send"; break;
    case kReturnKeyDone: ret = "Done"; break;
    case kReturnKeyEmergencyCall: ret = "Emergency Call"; break;
    default: break;
  }
  add("123", 3, 0, 2.5, unit);
  add("space", 3, 2.5, 5, unit);
  add(ret, 3, 7.5, 2.5, unit);
  return keys;
}

Keyboard::Keyboard(UiContext& ctx) : ctx_(ctx) {}

// The queued callbacks capture `this`, so they must be cancelled before the object goes.
Keyboard::~Keyboard() { ctx_.main().cancelAll(this); }

double Keyboard::systemHeight() {
  const bool landscape = isLandscape(UiContext::current().orientation());
  if (Device::current().profile().idiom == Idiom::kPad) return landscape ? 352 : 264;
  return landscape ? 162 : 216;
}

void Keyboard::noteFocusChanged() {
  due_ = true;
  // A turn must come for the decision, also when focus moved outside any
  // item (a test's body).
  if (nudge_ == 0) nudge_ = ctx_.main().postAfter(Duration::zero(), [this] { nudge_ = 0; }, this, "ui keyboard");
}

void Keyboard::noteOrientationChanged() {
  // A hidden keyboard has no frame to redo; the next showing reads the orientation afresh.
  if (visible_) noteFocusChanged();
}

namespace {

// What the responder wants shown: its input view, or the system keyboard
// (a null view with `wants` true) when it takes text.
bool wantsKeyboard(const Responder& r, std::shared_ptr<View>& input) {
  const auto* view = dynamic_cast<const View*>(&r);
  // A view outside any window gets no keyboard even as first responder. Responders that are not
  // views skip this test.
  if (view && !view->window()) return false;
  input = r.inputView();
  if (input) return true;
  const auto* text = dynamic_cast<const TextInput*>(&r);
  return text && text->takesKeyboardInput();
}

}  // namespace

void Keyboard::settle() {
  if (!due_) return;
  // Cleared before the work, so a focus change noted while this runs asks for a new decision
  // instead of being lost.
  due_ = false;
  auto first = ctx_.firstResponder();
  std::shared_ptr<View> input;
  const bool wants = first && wantsKeyboard(*first, input);
  const Rect screen = Screen::main().bounds();
  if (!wants) {
    client_.reset();
    // Already hidden, so there is nothing to announce.
    if (!visible_) return;
    visible_ = false;
    const Rect begin = frame_;
    // Same size, moved to just below the screen. State is updated before post(), so observers find
    // the keyboard already hidden.
    frame_ = Rect(0, screen.maxY(), begin.width(), begin.height());
    if (host_) host_->setHidden(true);
    host_.reset();
    shownInput_.reset();
    shownAccessory_.reset();
    post(kKeyboardWillHideNotification, begin, frame_);
    return;
  }
  auto accessory = first->inputAccessoryView();
  // A custom input view brings its own height. The system keyboard at 216 with a 44-point
  // accessory gives 260, so on a 480-point screen the top edge is at 220.
  double height = input ? input->frame().height() : systemHeight();
  if (accessory) height += accessory->frame().height();
  const Rect end(0, screen.maxY() - height, screen.width(), height);
  const auto* view = dynamic_cast<const View*>(first.get());
  const double level = (view && view->window() ? view->window()->windowLevel() : kWindowLevelNormal) + 1;
  client_ = first;
  const bool landscape = isLandscape(ctx_.orientation());
  const bool turned = visible_ && landscape != frameLandscape_;
  const bool sameFrame = visible_ && !turned && end == frame_;
  // Runs even when the frame is unchanged, because the new responder may bring other views or
  // another window level; only the notices are skipped.
  arrange(first, end, level);
  if (sameFrame) return;
  // A resize while shown starts from the current frame; a first showing or a turn starts below the
  // screen.
  const Rect begin = visible_ && !turned ? frame_ : Rect(0, screen.maxY(), end.width(), end.height());
  visible_ = true;
  frame_ = end;
  frameLandscape_ = landscape;
  post(kKeyboardWillShowNotification, begin, end);
}

void Keyboard::arrange(const std::shared_ptr<Responder>& r, const Rect& frame, double level) {
  auto input = r->inputView();
  auto accessory = r->inputAccessoryView();
  if (!host_) host_ = std::make_shared<Window>(frame);
  host_->setFrame(frame);
  host_->setWindowLevel(level);
  host_->setIdentifier("Keyboard.host");
  if (shownInput_ != input || shownAccessory_ != accessory) {
    // Removed only if still in the host, so a view since placed elsewhere is left there. When just
    // one of the two changed, the other is also taken out here and added back below.
    if (shownInput_ && shownInput_->superview() == host_.get()) shownInput_->removeFromSuperview();
    if (shownAccessory_ && shownAccessory_->superview() == host_.get()) shownAccessory_->removeFromSuperview();
    shownInput_ = input;
    shownAccessory_ = accessory;
  }
  double y = 0;
  if (accessory) {
    accessory->setFrame(Rect(0, 0, frame.width(), accessory->frame().height()));
    if (accessory->superview() != host_.get()) host_->addSubview(accessory);
    // The input view starts under the accessory: in a 260-point frame with a 44-point bar it gets
    // y 44 and height 216.
    y = accessory->frame().height();
  }
  if (input) {
    input->setFrame(Rect(0, y, frame.width(), frame.height() - y));
    if (input->superview() != host_.get()) host_->addSubview(input);
  }
  // The host shows without becoming key: the field's window stays key.
  host_->setHidden(false);
}

void Keyboard::post(const char* name, const Rect& begin, const Rect& end) {
  const bool show = std::string(name) == kKeyboardWillShowNotification;
  const Value info = Value::dict({
      {kKeyboardFrameBeginUserInfoKey, rectValue(begin)},
      {kKeyboardFrameEndUserInfoKey, rectValue(end)},
      {kKeyboardBoundsUserInfoKey, rectValue(Rect(0, 0, end.width(), end.height()))},
      {kKeyboardCenterBeginUserInfoKey, pointValue(begin.center())},
      {kKeyboardCenterEndUserInfoKey, pointValue(end.center())},
      {kKeyboardAnimationDurationUserInfoKey, kKeyboardAnimationDuration},
      {kKeyboardAnimationCurveUserInfoKey, kKeyboardAnimationCurve},
  });
  NotificationCenter::defaultCenter().post(name, nullptr, info);
  const char* did = show ? kKeyboardDidShowNotification : kKeyboardDidHideNotification;
  ctx_.beginPending();
  // Counts the pending entries still open, so that tearDown() can close those whose callback will
  // not run.
  ++inFlight_;
  ctx_.main().postAfter(
      std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(secondsToNanos(kKeyboardAnimationDuration))),
      [this, did, info] {
        // Counted down before the notice goes out, so an observer that calls tearDown() does not
        // release the same entry twice.
        --inFlight_;
        ctx_.endPending();
        NotificationCenter::defaultCenter().post(did, nullptr, info);
      },
      this, did);
}

void Keyboard::tearDown() {
  ctx_.main().cancelAll(this);
  // The cancelled callback would have reset this; left nonzero, it would stop noteFocusChanged()
  // from queuing another turn.
  nudge_ = 0;
  // Cancelling dropped the callbacks that call endPending(), so two notices in flight need two
  // calls here.
  for (; inFlight_ > 0; --inFlight_) ctx_.endPending();
  due_ = false;
  visible_ = false;
  if (host_) host_->setHidden(true);
  host_.reset();
  shownInput_.reset();
  shownAccessory_.reset();
  client_.reset();
}

}  // namespace orv::platform::ui
