// Where the secure keyboard's keys go: a pure function of the keyboard's
// size, the gap between keys and the pad shown. Every character key of
// every pad gets its frame on each layout, shown or not; a function key
// gets one only when the pad shows it.
//
// Owner: any thread (no state).
#pragma once

#include <array>
#include <optional>

#include "platform/ui/geometry.h"

namespace orv::sdk {

enum class SafeKeyboardPad : int { kLetters = 0, kDigits = 1, kSymbols = 2 };

struct SafeKeyboardFrames {
  double keyHeight = 0;
  double letterWidth = 0;  // also the symbol keys' width
  double digitWidth = 0;
  std::array<platform::ui::Rect, 26> letters;
  std::array<platform::ui::Rect, 10> digits;
  std::array<platform::ui::Rect, 32> symbols;
  // Function keys: absent when the pad hides them.
  std::optional<platform::ui::Rect> capsLock, clear, toNumbers, toSymbols, toLetters, space, done;
};

SafeKeyboardFrames safeKeyboardFrames(double width, double height, double separator, SafeKeyboardPad pad);

}  // namespace orv::sdk
