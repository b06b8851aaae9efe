// Typing on the SDK's secure keyboard as a finger does: each key tapped at
// its centre in the keyboard host window, switching pads and case on the way.
// For the test programs that link the SDK's user interface.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "platform/testing/driver.h"
#include "sdk/ui/safe_keyboard.h"

namespace orv::test {

// The number of marks in an echo; npos when it holds anything else.
inline std::size_t EchoMarks(const std::string& echo) {
  const std::string mark = sdk::kSafeKeyboardEchoMark;
  std::size_t n = 0;
  for (std::size_t at = 0; (at = echo.find(mark, at)) != std::string::npos; at += mark.size()) ++n;
  return echo.size() == mark.size() * n ? n : std::string::npos;
}

// The screen point at the centre of a shown view.
inline std::optional<platform::ui::Point> ScreenCentre(const platform::ui::View& v) {
  if (!v.window() || v.isHidden()) return std::nullopt;
  const platform::ui::Rect r = v.convertRectTo(v.bounds(), nullptr);
  const platform::ui::Rect w = v.window()->frame();
  return platform::ui::Point{w.origin.x + r.origin.x + r.size.width / 2, w.origin.y + r.origin.y + r.size.height / 2};
}

// A tap on the key, which must be what the finger reaches there.
inline ::testing::AssertionResult TapKey(platform::testing::Driver& driver,
                                         const std::shared_ptr<platform::ui::View>& key) {
  using platform::testing::Driver;
  if (!key) return ::testing::AssertionFailure() << "no key";
  auto point = ScreenCentre(*key);
  if (!point) return ::testing::AssertionFailure() << Driver::describe(*key) << " is not on screen";
  auto hit = driver.hitTestScreen(*point);
  if (hit != key && !(hit && hit->isDescendantOfView(key.get()))) {
    return ::testing::AssertionFailure() << "the touch on " << Driver::describe(*key) << " reached "
                                         << (hit ? Driver::describe(*hit) : std::string("nothing"));
  }
  return driver.tapAt(*point);
}

// The shown character key titled `title` (null when none shows).
inline std::shared_ptr<sdk::SafeKeyboardButton> ShownKey(const sdk::SafeKeyboard& keyboard, const std::string& title) {
  for (const auto* keys : {&keyboard.letterButtons(), &keyboard.numberButtons(), &keyboard.symbolButtons()}) {
    for (const auto& k : *keys) {
      if (!k->isHidden() && k->currentTitle() == title) return k;
    }
  }
  return nullptr;
}

// Taps the keys of `text` (ASCII), moving to the pad and case each needs.
inline ::testing::AssertionResult TypeOnSafeKeyboard(platform::testing::Driver& driver,
                                                     const sdk::SafeKeyboard& keyboard, const std::string& text) {
  using Pad = sdk::SafeKeyboardPad;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    std::shared_ptr<platform::ui::View> key;
    if (std::isalpha(u)) {
      if (keyboard.curKeyboardPad() != Pad::kLetters) {
        if (auto r = TapKey(driver, keyboard.switchToAlphabetButton()); !r) return r;
      }
      if (keyboard.letterStatus() != bool(std::islower(u))) {
        if (auto r = TapKey(driver, keyboard.capsLockButton()); !r) return r;
      }
    } else if (std::isdigit(u)) {
      if (keyboard.curKeyboardPad() != Pad::kDigits) {
        if (auto r = TapKey(driver, keyboard.switchToNumberButton()); !r) return r;
      }
    } else if (c == ' ' && keyboard.curKeyboardPad() != Pad::kDigits) {
      key = keyboard.spaceButton();
    } else if (keyboard.curKeyboardPad() != Pad::kSymbols) {
      if (auto r = TapKey(driver, keyboard.switchToOtherSignButton()); !r) return r;
      if (c == ' ') key = keyboard.spaceButton();
    }
    if (!key) key = ShownKey(keyboard, std::string(1, c));
    if (!key) return ::testing::AssertionFailure() << "no key for '" << c << "'";
    if (auto r = TapKey(driver, key); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace orv::test
