// Push payload reader: any JSON document the push channel may carry reads
// without overrun, and the parts read agree with the payload: the empty
// alert only as the empty text, the command only when "zedu1" is there, the
// target of "openUrl" the text between its first two ";" and the type
// lower-cased.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/inbound/inbound.h"
#include "platform/json.h"
#include "platform/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  using orv::platform::Value;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = orv::platform::readJson(text);
  if (!parsed) return 0;
  const Value& payload = *parsed;
  const orv::app::inbound::PushPayload read = orv::app::inbound::readPushPayload(payload);
  const Value& alert = payload["aps"]["alert"];
  if (read.emptyAlert && !(alert.type() == Value::Type::kString && alert.asString().empty())) std::abort();
  if (read.hasAps && payload["aps"].type() != Value::Type::kDict) std::abort();
  if (read.command.has_value() == payload["zedu1"].isNull()) std::abort();
  if (!(read.openUrl == payload["openUrl"])) std::abort();
  const auto target = orv::app::inbound::readPushTarget(read.openUrl);
  if (!target) return 0;
  if (read.openUrl.type() != Value::Type::kString) std::abort();
  const std::string& url = read.openUrl.asString();
  if (url.compare(0, target->typeAsGiven.size(), target->typeAsGiven) != 0) std::abort();
  if (url.size() <= target->typeAsGiven.size() || url[target->typeAsGiven.size()] != ';') std::abort();
  if (target->target.find(';') != std::string::npos) std::abort();
  if (url.compare(target->typeAsGiven.size() + 1, target->target.size(), target->target) != 0) std::abort();
  if (target->type.size() != target->typeAsGiven.size()) std::abort();
  for (char c : target->type) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
  return 0;
}
