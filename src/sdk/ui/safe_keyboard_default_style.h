// What the secure keyboard looks like, by role: its frame, the gap between
// keys, colours, fonts and the two function-key images. A keyboard takes
// any style answering these roles; the default one follows the device
// (tablet sizes on a pad, a phone otherwise).
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/text_measurer.h"

namespace orv::sdk {

class SafeKeyboardStyle {
 public:
  virtual ~SafeKeyboardStyle() = default;
  virtual platform::ui::Rect safeKeyboardFrame() const = 0;
  virtual double separator() const = 0;
  virtual platform::ui::Color safeKeyboardBackgroundColor() const = 0;
  virtual platform::ui::Font safeKeyboardButtonFont() const = 0;
  virtual platform::ui::Color safeKeyboardButtonTextColor() const = 0;
  virtual platform::ui::Color safeKeyboardButtonBackgroundColor() const = 0;
  virtual platform::ui::Color safeKeyboardButtonHighlightedColor() const = 0;
  virtual platform::ui::Font functionButtonFont() const = 0;
  virtual platform::ui::Color functionButtonTextColor() const = 0;
  virtual std::shared_ptr<platform::ui::Image> clearFunctionButtonImage() const = 0;
  virtual std::shared_ptr<platform::ui::Image> capslockFunctionButtonImage() const = 0;
};

class SafeKeyboardDefaultStyle : public SafeKeyboardStyle {
 public:
  platform::ui::Rect safeKeyboardFrame() const override;
  // Half a point on a screen of scale 2 (one pixel there), else a point.
  double separator() const override;
  platform::ui::Color safeKeyboardBackgroundColor() const override;
  platform::ui::Font safeKeyboardButtonFont() const override;
  platform::ui::Color safeKeyboardButtonTextColor() const override;
  platform::ui::Color safeKeyboardButtonBackgroundColor() const override;
  platform::ui::Color safeKeyboardButtonHighlightedColor() const override;
  platform::ui::Font functionButtonFont() const override;
  platform::ui::Color functionButtonTextColor() const override;
  // From the SDK bundle; null when it is missing.
  std::shared_ptr<platform::ui::Image> clearFunctionButtonImage() const override;
  std::shared_ptr<platform::ui::Image> capslockFunctionButtonImage() const override;
};

}  // namespace orv::sdk
