#include "app/kit/resource_keys.h"

namespace orv::app {

const ResourceKeys& kitResourceKeys() {
  static const ResourceKeys keys{
      // The empty-list view's pictures per kind; the splash's pictures by
      // device and system version.
      {"empty_apps", "empty_documents", "empty_notification", "Default@2x", "Default-568h@2x",
       "Default-Portrait~ipad", "Default-Landscape~ipad"},
      {"COMMON_EMPTY_APPS", "COMMON_EMPTY_DOCUMENTS", "COMMON_EMPTY_NOTIFICATIONS"},
      // The app's own alert reads its group by entry.
      {{"baseAlertView", "title"},
       {"baseAlertView", "message"},
       {"baseAlertView", "background"},
       {"baseAlertView", "buttonTitle"}},
  };
  return keys;
}

}  // namespace orv::app
