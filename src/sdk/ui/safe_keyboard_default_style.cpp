/*
 * Answers the style roles with a fixed frame and colours, and with fonts and images chosen by
 * device idiom. No answer is stored: the idiom and the screen scale are asked for again on each
 * call, so the object has no state to keep in step.
 */
#include "sdk/ui/safe_keyboard_default_style.h"

#include "platform/device.h"
#include "platform/ui/window.h"
#include "sdk/ui/image_login_bundle.h"

namespace orv::sdk {

namespace ui = platform::ui;

namespace {

// A device that cannot tell its idiom counts as a phone.
bool keyboardOnPad() { return platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad; }

}  // namespace

ui::Rect SafeKeyboardDefaultStyle::safeKeyboardFrame() const { return {0, 0, 320, 216}; }

// The comparison is exact: scale 2 gives 0.5, while scales 1 and 3 both give 1.0.
double SafeKeyboardDefaultStyle::separator() const { return ui::Screen::main().scale() == 2 ? 0.5 : 1.0; }

ui::Color SafeKeyboardDefaultStyle::safeKeyboardBackgroundColor() const {
  // Dividing by 255.0 keeps the fractions, 183 becoming about 0.72; integer division would make
  // these channels 0. Alpha 0.8 leaves the background partly see-through.
  return ui::Color::rgba(183 / 255.0, 186 / 255.0, 191 / 255.0, 0.8);
}

ui::Font SafeKeyboardDefaultStyle::safeKeyboardButtonFont() const {
  return ui::Font::named("HelveticaNeue-Light", keyboardOnPad() ? 28 : 20);
}

ui::Color SafeKeyboardDefaultStyle::safeKeyboardButtonTextColor() const { return ui::Color::black(); }
ui::Color SafeKeyboardDefaultStyle::safeKeyboardButtonBackgroundColor() const { return ui::Color::white(); }
ui::Color SafeKeyboardDefaultStyle::safeKeyboardButtonHighlightedColor() const { return ui::Color::white(); }

ui::Font SafeKeyboardDefaultStyle::functionButtonFont() const {
  // Function labels are smaller than character labels: 20 against 28 on a pad, 14 against 20
  // elsewhere.
  return ui::Font::named("HelveticaNeue-Light", keyboardOnPad() ? 20 : 14);
}

ui::Color SafeKeyboardDefaultStyle::functionButtonTextColor() const { return ui::Color::black(); }

std::shared_ptr<ui::Image> SafeKeyboardDefaultStyle::clearFunctionButtonImage() const {
  return imageLoginBundleNamed(keyboardOnPad() ? "backspace_ipad.png" : "backspace_iphone.png");
}

std::shared_ptr<ui::Image> SafeKeyboardDefaultStyle::capslockFunctionButtonImage() const {
  return imageLoginBundleNamed(keyboardOnPad() ? "capslock_ipad.png" : "capslock_iphone.png");
}

}  // namespace orv::sdk
