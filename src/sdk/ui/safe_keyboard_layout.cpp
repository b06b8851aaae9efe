/*
 * Derives one key height and two key widths from the keyboard's size, then places keys by row and
 * x offset. Character keys are filled in first, whatever the pad; the switch then sets that pad's
 * function keys and leaves the others empty.
 */
#include "sdk/ui/safe_keyboard_layout.h"

#include <cmath>

namespace orv::sdk {

SafeKeyboardFrames safeKeyboardFrames(double W, double H, double s, SafeKeyboardPad pad) {
  using platform::ui::Rect;
  SafeKeyboardFrames f;
  // For H = 216 and s = 0.5, trunc(53.625) gives h = 53.5, so row 4 runs from 162.5 to 216.
  const double h = s + std::trunc((H - 3 * s) / 4);
  const double w = (W - 9 * s) / 10;
  const double n = (W - 2 * s) / 3;
  f.keyHeight = h;
  f.letterWidth = w;
  f.digitWidth = n;
  // Row r (1 to 4) starts below r gaps and r - 1 keys.
  auto row = [&](int r) { return r * s + (r - 1) * h; };
  auto key = [&](double x, int r, double width) { return Rect{x, row(r), width, h}; };

  for (int i = 0; i < 10; ++i) f.letters[i] = key(i * (w + s), 1, w);
  // The row's end keys are wider: the first ends at 1.5w, key 11 starts one gap later, and key 18
  // ends at 9s + 10w, which is W.
  f.letters[10] = key(0, 2, 1.5 * w);
  for (int i = 1; i <= 7; ++i) f.letters[10 + i] = key(w / 2 + i * (w + s), 2, w);
  f.letters[18] = key(8 * s + 8.5 * w, 2, s + 1.5 * w);
  for (int i = 0; i < 7; ++i) f.letters[19 + i] = key(s + 1.5 * w + i * (w + s), 3, w);

  for (int i = 0; i < 9; ++i) f.digits[i] = key((i % 3) * (n + s), 1 + i / 3, n);
  f.digits[9] = key(s + n, 4, n);

  for (int i = 0; i < 30; ++i) f.symbols[i] = key((i % 10) * (w + s), 1 + i / 10, w);
  // The last two symbols take columns 2 and 6, leaving columns 3 to 5 for the space.
  f.symbols[30] = key(2 * (s + w), 4, w);
  f.symbols[31] = key(6 * (s + w), 4, w);

  switch (pad) {
    case SafeKeyboardPad::kLetters:
      f.capsLock = key(0, 3, 1.5 * w);
      f.clear = key(8 * s + 8.5 * w, 3, s + 1.5 * w);
      f.toNumbers = key(0, 4, 1.25 * w);
      f.toSymbols = key(s + 1.25 * w, 4, 1.25 * w);
      f.space = key(2 * s + 2.5 * w, 4, 4 * s + 5 * w);
      f.done = key(7 * s + 7.5 * w, 4, 2 * s + 2.5 * w);
      break;
    case SafeKeyboardPad::kDigits: {
      // Two halves and a gap fill one digit column, left of the tenth digit.
      const double half = (n - s) / 2;
      f.toLetters = key(0, 4, half);
      f.toSymbols = key(s + half, 4, half);
      f.clear = key(2 * s + 2 * n, 4, half);
      f.done = key(3 * s + 2.5 * n, 4, half);
      break;
    }
    case SafeKeyboardPad::kSymbols:
      f.toLetters = key(0, 4, w);
      f.toNumbers = key(s + w, 4, w);
      f.space = key(3 * s + 3 * w, 4, 2 * s + 3 * w);
      f.clear = key(7 * s + 7 * w, 4, w);
      f.done = key(8 * s + 8 * w, 4, 2 * w);
      break;
  }
  return f;
}

}  // namespace orv::sdk
