// The "feedback" request: the user's subject, content and reply address, in
// Base64 inside a small XML document, POSTed to the gateway's MDM feedback
// page. Document and URL are sized from their content, so a long opinion
// arrives whole.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/string_tools.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/settings/settings.h"

namespace {

// Turns a feedback request into an XML document and a gateway URL, posts the one to the other and
// answers with a small JSON state. Orvanta_API_FeedBackOpinion drives it: it builds the document,
// then the URL, and posts only when both exist. The texts passed between the steps are malloc'ed,
// and the function that receives one must free it. The gateway's answer counts as accepted only if
// it contains the text below exactly, so a blank after the colon or an unquoted 1 means state 0.
constexpr const char* kAccepted = "\"errorCode\":\"1\"";
constexpr uint32_t kHostSize = 256;

// Standard Base64 of the bytes as they arrived; false without memory.
bool Base64(const std::string& text, std::string* out) {
  char* coded = Tools_String_Code_Base64(reinterpret_cast<const unsigned char*>(text.data()),
                                         static_cast<unsigned int>(text.size()));
  if (coded == nullptr) return false;
  // Copied into the string so that the malloc'ed text can be freed at once and callers have
  // nothing to release.
  out->assign(coded);
  std::free(coded);
  return true;
}

char* NewCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  // The extra byte carries the terminator that c_str guarantees. The caller frees the copy, or
  // gets null without memory.
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// If the copy fails, *reply and *replyLen stay as they were and the caller is not told. The length
// leaves out the terminator: {"state":1} gives 11.
void SetReply(const char* text, char** reply, uint32_t* replyLen) {
  char* copy = NewCopy(text);
  if (copy == nullptr) return;
  *reply = copy;
  *replyLen = static_cast<uint32_t>(std::strlen(copy));
}

}  // namespace

uint32_t Orvanta_FormatFeedBackInfo(const char* param, char** out) {
  if (param == nullptr || out == nullptr) return 1;
  std::string subject;
  std::string content;
  std::string address;
  // All three fields must be readable; one failed read refuses the whole request.
  if (!Mavlen_GetReqContentWhole(param, "subject", &subject) || !Mavlen_GetReqContentWhole(param, "content", &content) ||
      !Mavlen_GetReqContentWhole(param, "emailAddress", &address)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Some information is empty");
    return 1;
  }
  std::string codedSubject;
  std::string codedContent;
  std::string codedAddress;
  if (!Base64(subject, &codedSubject) || !Base64(content, &codedContent) || !Base64(address, &codedAddress)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "In Orvanta_FormatFeedBackInfo, failed to malloc!");
    return 1;
  }
  // One non-empty field is enough. A subject "Hi" with the other two empty passes and gives
  // <title>SGk=</title> beside two empty elements.
  if (codedSubject.empty() && codedContent.empty() && codedAddress.empty()) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to parse some information!");
    return 1;
  }
  // The fields need no XML escaping, because the Base64 alphabet contains neither "<" nor "&".
  const std::string document = "<xml><title>" + codedSubject + "</title><content>" + codedContent +
                               "</content><emailaddr>" + codedAddress + "</emailaddr></xml>";
  *out = NewCopy(document);
  if (*out == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "In Orvanta_FormatFeedBackInfo, failed to malloc!");
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "The xml info length is %d!", static_cast<int>(document.size()));
  return 0;
}

uint32_t Orvanta_FormatFeedBackUrl(char** out) {
  if (out == nullptr) return 1;
  char host[kHostSize] = {};
  char domain[kHostSize] = {};
  uint32_t port = 0;
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0 || host[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_FormatFeedBackUrl: no current gateway address.");
    return 1;
  }
  // Port 0 means that none was given, so the HTTPS default is used.
  if (port == 0) port = 443;
  // The call below gets no sizes, so these arrays must not be made smaller than what it writes.
  char userId[36] = {};
  char sessionId[36] = {};
  Mavlen_API_GetUserIDandSessionID(userId, sessionId);
  *out = NewCopy(Mavlen_FormatText("https://%s:%d/mdm/%s/%s/Mdm/feedback.html", host, static_cast<int>(port), userId,
                                   sessionId));
  return *out != nullptr ? 0 : 1;
}

// Result 0 means that the post went through, not that the feedback was accepted; that is told by
// state in the reply. A failed post returns 1 with state 0, while bad input or a missing gateway
// address returns 1 without a reply.
uint32_t Orvanta_API_FeedBackOpinion(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Begin to process feedback information!");
  if (param == nullptr || reply == nullptr || replyLen == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_FeedBackOpinion, parameter is invalid!");
    return 1;
  }
  char* document = nullptr;
  if (Orvanta_FormatFeedBackInfo(param, &document) != 0) return 1;
  char* url = nullptr;
  if (Orvanta_FormatFeedBackUrl(&url) != 0) {
    std::free(document);
    return 1;
  }
  // Must start as null, because it is freed on both paths below whether or not the post filled it
  // in.
  char* body = nullptr;
  const uint32_t posted = Orvanta_API_PostInfoToServer(document, url, &body);
  std::free(url);
  std::free(document);
  if (posted != 0) {
    std::free(body);
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Post feedback information to gateway failed.!");
    SetReply("{\"state\":0}", reply, replyLen);
    return 1;
  }
  if (body != nullptr && std::strstr(body, kAccepted) != nullptr) {
    SetReply("{\"state\":1}", reply, replyLen);
  } else {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "error code is none:%s", body != nullptr ? body : "");
    SetReply("{\"state\":0}", reply, replyLen);
  }
  std::free(body);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "End to process feedback information!");
  return 0;
}
