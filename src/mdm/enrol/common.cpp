// Helpers the enrolment requests share.
#include <cstdlib>
#include <cstring>

#include "mdm/enrol/enrol_priv.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace enrol {

namespace {

// Turns gateway replies and request parameters into C++ strings, with std::nullopt standing for
// failure in most helpers. Texts that the conversion calls allocate are held by Owned, so every
// return path frees them after the copy is made. The two gateway functions create a connection
// buffer, let Body copy the result out of it and then release it, so no caller sees the raw
// buffer.
struct Owned {
  char* p = nullptr;
  ~Owned() { std::free(p); }
};

// The status is copied out before rc is tested, so a caller can read it after a failed request
// too. A successful request without a body gives an empty string, not nullopt.
std::optional<std::string> Body(uint32_t rc, MAVLEN_CONN_BUF_S* buffer, uint32_t* status) {
  if (status != nullptr) *status = buffer->ulStatus;
  if (rc != 0) return std::nullopt;
  return buffer->pcBody != nullptr ? std::string(buffer->pcBody, buffer->ulBodyLen) : std::string();
}

}  // namespace

std::optional<std::string> Item(const char* reply, const char* name) {
  const char* value = nullptr;
  uint32_t length = 0;
  if (reply == nullptr || Mavlen_Main_GetElementValue(reply, name, &value, &length) != 0 || value == nullptr) {
    return std::nullopt;
  }
  return std::string(value, length);
}

// A failed conversion gives an empty string, so callers cannot tell it from an empty text.
std::string Escape(const std::string& text) {
  Owned out;
  if (Orvanta_API_ProcJsonSpecChar(text.c_str(), &out.p) != 0 || out.p == nullptr) return {};
  return out.p;
}

std::optional<std::string> Utf8(const std::string& gbk) {
  // An empty text skips the conversion and counts as success, so a missing optional field does not
  // turn into a GBK error.
  if (gbk.empty()) return std::string();
  Owned out;
  if (Orvanta_API_GBKToUtf8(gbk.c_str(), static_cast<uint32_t>(gbk.size()), &out.p) != 0 || out.p == nullptr) {
    return std::nullopt;
  }
  return std::string(out.p);
}

std::optional<std::string> GbkUrl(const std::string& utf8) {
  if (utf8.empty()) return std::string();
  Owned out;
  if (Orvanta_API_Utf8ToGBKandUrlEncode(utf8.c_str(), &out.p) != 0 || out.p == nullptr) return std::nullopt;
  return std::string(out.p);
}

std::optional<std::string> Param(const char* param, const char* key) {
  std::string value;
  if (param == nullptr || !Mavlen_GetReqContentWhole(param, key, &value)) return std::nullopt;
  return value;
}

// The old reply is freed only once the new copy exists: if malloc fails, *reply and *replyLen keep
// their values. *reply must be null or come from malloc. The length leaves out the terminating
// NUL, so "abc" allocates 4 bytes and reports 3.
void Reply(char** reply, uint32_t* replyLen, const std::string& text) {
  if (reply == nullptr) return;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  std::free(*reply);
  *reply = copy;
  if (replyLen != nullptr) *replyLen = static_cast<uint32_t>(text.size());
}

// The ids are read once, at construction; an object kept across a change of session goes on
// holding the old ones.
Ids::Ids() {
  char text[64] = {};
  Mavlen_Main_CopyUserID(text, sizeof text);
  userId = text;
  Mavlen_Main_CopySessionID(text, sizeof text);
  sessionId = text;
  Mavlen_Main_CopyDeviceID(text, sizeof text);
  deviceId = text;
  Mavlen_Main_CopyUUID(text, sizeof text);
  uuid = text;
}

std::optional<std::string> GatewayBest(const std::string& page, uint32_t seconds, uint32_t* status, const char* body) {
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) return std::nullopt;
  const uint32_t rc = body != nullptr ? Mavlen_Main_ConnectGWBestNew(body, page.c_str(), buffer, seconds)
                                      : Mavlen_Main_ConnectGWBest(page.c_str(), buffer, seconds);
  auto out = Body(rc, buffer, status);
  Mavlen_Conn_ReleaseBuf(buffer);
  return out;
}

std::optional<std::string> GatewayTime(const std::string& page, uint32_t seconds, uint32_t* status) {
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) return std::nullopt;
  // The request is an argument of Body, so it has finished before Body reads the buffer.
  auto out = Body(Mavlen_Main_ConnectGWTime(page.c_str(), buffer, seconds), buffer, status);
  Mavlen_Conn_ReleaseBuf(buffer);
  return out;
}

}  // namespace enrol
