// The resource names the login screens pick at run time (see
// app/kit/resource_keys.h).
#pragma once

#include "app/kit/resource_keys.h"

namespace orv::app {

const ResourceKeys& loginResourceKeys();

}  // namespace orv::app
