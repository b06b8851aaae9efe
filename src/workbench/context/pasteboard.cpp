// Pasteboard guard, SDK view version and the error reply packer.
#include "workbench/context/pasteboard.h"

#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "platform/pasteboard.h"
#include "workbench/public/core_log.h"
#include "workbench/public/public.h"

// Moves the general pasteboard's text into one process-wide instance when the app leaves the
// foreground and back when it returns, and packs an error code as JSON for the screens. The two
// clipboard calls work as a pair: the first fills the kept text, the second reads it. Both go
// through the locked accessors, which pass whole copies, so no caller holds a reference into the
// guarded member.
std::optional<std::string> CustomCopyAndPast::strCopy() const {
  std::lock_guard lock(mu_);
  return strCopy_;
}

void CustomCopyAndPast::setStrCopy(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  strCopy_ = std::move(text);
}

CustomCopyAndPast* CustomCopyAndPast::sharedSingleton() {
  static CustomCopyAndPast shared;  // made once, on first use, under the static's lock
  return &shared;
}

void CustomCopyAndPast::KVY_API_Clipboard_FrontToBack() {
  auto& board = orv::platform::Pasteboard::general();
  const orv::platform::Value value = board.valueForPasteboardType(orv::platform::kPasteboardTypeText);
  const bool hasText = value.type() == orv::platform::Value::Type::kString;
  // The length only: the text may be a password.
  TLOG(DIAG_LEVEL_NOTICE, "pastStr length = %zu", hasText ? value.asString().size() : size_t{0});
  // The literal text "(null)" is treated like a pasteboard without text and is not kept.
  if (hasText && value.asString() != "(null)") sharedSingleton()->setStrCopy(value.asString());
  board.setString("");
}

void CustomCopyAndPast::KVY_API_Clipboard_BackToFront() {
  auto& board = orv::platform::Pasteboard::general();
  if (!board.string().empty()) return;  // copied anew while away: it stays
  const auto kept = sharedSingleton()->strCopy();
  if (!kept) return;
  board.setString(*kept);
}

const char* SdkView_API_GetVersion(void) { return "2.6.0701.0101"; }

uint32_t Orvanta_API_JSON_PackErrCodeToUI(int32_t code, char** out) {
  if (out == nullptr) {
    ORV_CORE_LOG("COMMONTAG", ORVANTA_LOG_ERR, "[%lu,%d] =>  input para error!");
    return 1;
  }
  // On entry *out must be null or come from malloc. It is nulled right after the free, so the
  // failure returns below leave null and not a dangling pointer.
  std::free(*out);
  *out = nullptr;
  json_object* reply = JSON_API_CreateObject();
  if (reply == nullptr) {
    ORV_CORE_LOG("COMMONTAG", ORVANTA_LOG_ERR, "[%lu,%d] => New object failed ");
    return 1;
  }
  JSON_API_ObjectAdd(reply, "errorCode", JSON_TYPE_INT_STRING, &code);
  const char* text = JSON_API_ObjectToJsonString(reply);
  if (text == nullptr) {
    ORV_CORE_LOG("COMMONTAG", ORVANTA_LOG_ERR, "[%lu,%d] => to json string failed");
    JSON_API_DestroyObject(reply);
    return 1;
  }
  const size_t length = std::strlen(text);
  // The text is copied before the reply object is destroyed, so the caller's result does not
  // depend on that object. The caller releases it with free, or passes it in again to have it
  // freed here.
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) {
    ORV_CORE_LOG("COMMONTAG", ORVANTA_LOG_ERR, "[%lu,%d] => copy json string failed");
    JSON_API_DestroyObject(reply);
    return 1;
  }
  std::memcpy(copy, text, length + 1);
  JSON_API_DestroyObject(reply);
  *out = copy;
  return 0;
}
