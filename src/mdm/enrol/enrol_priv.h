// Helpers the enrolment requests share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace enrol {

// The most of a reply's "requestcontent" item, and of the stored asset
// record, that the screens take.
inline constexpr uint32_t kContentMax = 81919;
// An empty list as the screens read it.
inline constexpr const char* kEmptyList = R"({"totalCount":0,"data":[]})";

// An item of a gateway reply (text between its start and end tag); nullopt
// when missing or empty.
std::optional<std::string> Item(const char* reply, const char* name);
// The text escaped for a JSON string.
std::string Escape(const std::string& text);
// GBK to UTF-8; nullopt for a text that is no GBK.
std::optional<std::string> Utf8(const std::string& gbk);
// GBK percent-encoding of a UTF-8 text; nullopt when it cannot be converted.
std::optional<std::string> GbkUrl(const std::string& utf8);
// A request parameter; nullopt when missing.
std::optional<std::string> Param(const char* param, const char* key);
// Hands a copy of the text to the dispatcher as the reply.
void Reply(char** reply, uint32_t* replyLen, const std::string& text);
// The session's ids (empty when unset).
struct Ids {
  std::string userId, sessionId, deviceId, uuid;
  Ids();
};
// The reply body of a gateway page request, or nullopt on failure (the
// status then in *status).
std::optional<std::string> GatewayBest(const std::string& page, uint32_t seconds, uint32_t* status = nullptr,
                                       const char* body = nullptr);
std::optional<std::string> GatewayTime(const std::string& page, uint32_t seconds, uint32_t* status = nullptr);

}  // namespace enrol
