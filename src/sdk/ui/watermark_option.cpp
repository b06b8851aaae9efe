/*
 * Composes the default watermark text whenever an option is constructed, joining the configured
 * user name to the current wall-clock time, so each option carries its own moment.
 */
#include "sdk/ui/watermark_option.h"

#include "platform/runtime.h"
#include "platform/text.h"
#include "sdk/context/ctx_records.h"

namespace orv::sdk {

std::string defaultWaterMarkText() {
  const auto base = Orvanta_SDK_Config_GetBaseConfig();
  const std::string user = base && base->userName ? *base->userName : std::string();
  return user + " " + platform::formatLocalDate(platform::Runtime::current().clock().wallNow(), "yyyy-MM-dd HH:mm:ss");
}

OrvantaWaterMarkOption::OrvantaWaterMarkOption() : text(defaultWaterMarkText()) {}

}  // namespace orv::sdk
