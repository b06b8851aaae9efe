// Helpers shared by the two halves of LoginAgent.
#pragma once

#include "sdk/product/login_objects.h"

namespace orv::sdk {

// A text that is present and not empty.
inline bool filled(const OptText& text) { return text && !text->empty(); }

}  // namespace orv::sdk
