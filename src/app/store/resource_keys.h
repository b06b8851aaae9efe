// The bundle resources the store's screens pick by a name made at run time.
#pragma once

#include <cstddef>
#include <string>

#include "app/kit/resource_keys.h"

namespace orv::app {

// The poster that stands in for the missing picture of the advert at
// `position`: "poster1.jpg" to "poster3.jpg", in turn along the list.
std::string advertisementPosterName(std::size_t position);

// The store's: the posters, the advert pictures the shipped configuration
// may name, the rows' icons, the empty table's picture its translation
// names, the operation button's titles and the texts the detail cells read
// through a helper.
const ResourceKeys& storeResourceKeys();

}  // namespace orv::app
