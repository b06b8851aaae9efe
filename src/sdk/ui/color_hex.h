// Colour texts of the SDK's screens and the one-colour images made from a
// colour (button and bar backgrounds).
//
// Owner: any thread (images are drawn in the calling thread's context).
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

namespace orv::sdk {

namespace ui = platform::ui;

// Blanks and line breaks trimmed, upper-cased, an optional "0X" and then an
// optional "#" dropped, then eight digits AARRGGBB. Each pair reads its
// leading hexadecimal digits (none reads 0). Fewer than eight characters
// before the prefixes go, or any other count after, give the clear colour.
ui::Color colorWithHexString(std::string_view text);

// A new image of `size` (scale 1, not opaque) filled with `color` as a
// rectangle with corners of `cornerRadius`; null for an empty size.
std::shared_ptr<ui::Image> getImageBySize(const ui::Color& color, ui::Size size, double cornerRadius);
std::shared_ptr<ui::Image> getImageBySize(const ui::Color& color, ui::Size size);
// 4 by 4, square corners.
std::shared_ptr<ui::Image> getImageDefaultSize(const ui::Color& color);

}  // namespace orv::sdk
