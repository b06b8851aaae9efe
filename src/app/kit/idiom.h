// Whether the app runs in the pad idiom: the kit's views and the screens
// take their sizes and placements by it.
#pragma once

#include "platform/device.h"

namespace orv::app {

inline bool isPad() { return platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad; }

}  // namespace orv::app
