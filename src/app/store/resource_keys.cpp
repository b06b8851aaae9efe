#include "app/store/resource_keys.h"

namespace orv::app {

std::string advertisementPosterName(std::size_t position) {
  return "poster" + std::to_string(position % 3 + 1) + ".jpg";
}

const ResourceKeys& storeResourceKeys() {
  static const ResourceKeys keys{{advertisementPosterName(0), advertisementPosterName(1), advertisementPosterName(2),
                                  "workshop_advert1.jpg", "workshop_advert2.jpg",
                                  // The rows' icons, picked by the icon decision; the empty
                                  // table's picture, named by a translation.
                                  "appIcon.png", "violationApp.png", "empty_store"},
                                 // The operation button's titles, picked by its code; the
                                 // information cell's keys, read through its line helper.
                                 {"APPSTORE_INSTALL", "APPSTORE_INSTALLING", "APPSTORE_OPEN", "APPSTORE_INSTALLED",
                                  "APPSTORE_UPDATE", "COMMON_UNINSTALL", "APPSTORE_APP_MAINTAINEDBY",
                                  "APPSTORE_APP_TARGETDEPT"},
                                 {}};
  return keys;
}

}  // namespace orv::app
