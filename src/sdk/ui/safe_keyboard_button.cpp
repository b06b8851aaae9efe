/*
 * Builds a key from two one-colour background images, one per control state, and runs each of the
 * four touch phases first through the base button and then through the next responder.
 */
#include "sdk/ui/safe_keyboard_button.h"

namespace orv::sdk {

namespace ui = platform::ui;

std::shared_ptr<ui::Image> ap_imageWithColor(const ui::Color& color) {
  return ui::Image::withColor({1, 1}, color);
}

std::shared_ptr<SafeKeyboardButton> SafeKeyboardButton::buttonWithBackgroundColor(const ui::Color& background,
                                                                                 const ui::Color& highlighted) {
  return ui::make<SafeKeyboardButton>(background, highlighted);
}

SafeKeyboardButton::SafeKeyboardButton(const ui::Color& background, const ui::Color& highlighted)
    : ui::Button(ui::ButtonType::kCustom) {
  // Colours are set per state, so the touch handlers below need no code for highlighting.
  setBackgroundImage(ap_imageWithColor(background), ui::kStateNormal);
  setBackgroundImage(ap_imageWithColor(highlighted), ui::kStateHighlighted);
}

void SafeKeyboardButton::touchesBegan(const Touches& t, const ui::Event& e) {
  ui::Button::touchesBegan(t, e);
  // The next responder is looked up after the base call, so it reflects any change made while the
  // button handled the touch; with none, the touch stops here.
  if (auto* next = nextResponder()) next->touchesBegan(t, e);
}

void SafeKeyboardButton::touchesMoved(const Touches& t, const ui::Event& e) {
  ui::Button::touchesMoved(t, e);
  if (auto* next = nextResponder()) next->touchesMoved(t, e);
}

void SafeKeyboardButton::touchesEnded(const Touches& t, const ui::Event& e) {
  ui::Button::touchesEnded(t, e);
  if (auto* next = nextResponder()) next->touchesEnded(t, e);
}

void SafeKeyboardButton::touchesCancelled(const Touches& t, const ui::Event& e) {
  // A cancel is forwarded too, or a responder that saw the touch begin would wait for an end that
  // never comes.
  ui::Button::touchesCancelled(t, e);
  if (auto* next = nextResponder()) next->touchesCancelled(t, e);
}

}  // namespace orv::sdk
