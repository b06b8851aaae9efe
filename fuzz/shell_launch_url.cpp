// Launch URL reader: any text another application may open us with reads
// without overrun, and what it reads keeps the reader's laws: nothing
// without a "?", names lower-cased, every value a piece of the URL; a value
// that decodes is UTF-8 and comes back from its own percent escaping.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/inbound/inbound.h"
#include "platform/text.h"
#include "platform/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string url(reinterpret_cast<const char*>(data), size);
  const orv::app::inbound::LaunchUrl read = orv::app::inbound::readLaunchUrl(url);
  const size_t question = url.find('?');
  if (read.dict.has_value() != (question != std::string::npos)) std::abort();
  if (!read.dict) return 0;
  if (read.dict->type() != orv::platform::Value::Type::kDict) std::abort();
  const bool pageFromPath = url.find("pagename") == std::string::npos;
  for (const auto& [name, value] : read.dict->asDict()) {
    if (value.type() != orv::platform::Value::Type::kString) std::abort();
    const std::string& text = value.asString();
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') std::abort();
    }
    // Names and values come from the query, but for the page of the path.
    const std::string_view from = name == "pagename" && pageFromPath ? std::string_view(url)
                                                                     : std::string_view(url).substr(question + 1);
    if (from.find(text) == std::string_view::npos) std::abort();
    if (name.find('&') != std::string::npos || text.find('&') != std::string::npos) {
      if (!(name == "pagename" && pageFromPath)) std::abort();
    }
    const auto decoded = orv::app::inbound::decodeLaunchValue(text);
    if (!decoded) continue;
    if (!orv::platform::isValidUtf8(*decoded)) std::abort();
    const std::string escaped = orv::platform::percentEscape(*decoded, orv::platform::UrlCharset::kAlphanumeric);
    if (orv::app::inbound::decodeLaunchValue(escaped) != decoded) std::abort();
  }
  return 0;
}
