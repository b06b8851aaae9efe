// A key of the secure keyboard: a custom button whose background is a
// 1 × 1 image of one colour normally and of another while highlighted.
// Touches are handled as a button does, then passed on to the next
// responder (the keyboard), so the keyboard sees every touch on its keys.
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/control.h"
#include "platform/ui/image.h"

namespace orv::sdk {

// A 1 × 1 image filled with `color`.
std::shared_ptr<platform::ui::Image> ap_imageWithColor(const platform::ui::Color& color);

class SafeKeyboardButton : public platform::ui::Button {
 public:
  static std::shared_ptr<SafeKeyboardButton> buttonWithBackgroundColor(const platform::ui::Color& background,
                                                                       const platform::ui::Color& highlighted);
  SafeKeyboardButton(const platform::ui::Color& background, const platform::ui::Color& highlighted);

  void touchesBegan(const Touches& t, const platform::ui::Event& e) override;
  void touchesMoved(const Touches& t, const platform::ui::Event& e) override;
  void touchesEnded(const Touches& t, const platform::ui::Event& e) override;
  void touchesCancelled(const Touches& t, const platform::ui::Event& e) override;
};

}  // namespace orv::sdk
