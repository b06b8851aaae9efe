// The geo policy's fetch: the two version gates, the request with the stored
// document's digest, and what each reply leaves in memory and in the store.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "mdm/common/common.h"
#include "mdm/geo/geo.h"
#include "mdm/location/location.h"
#include "mdm/violation/violation.h"
#include "sdk/context/ctx_state.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/logreport/logreport.h"
#include "workbench/public/public.h"

namespace {

// Fetches the geo-fencing policy from the gateway and brings it into memory and into the store.
// The fetch passes the version gate, then sends the digest of the stored document, so that the
// gateway can answer with an unchanged mark instead of a new document. A failed request falls back
// to the stored copy, and a new document is saved only after it has parsed. Each parse runs
// through the clean-up fence with the generation noted at the start. Import and update share this
// path and differ only in how they treat an unchanged reply.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

constexpr uint32_t kVersionTimeoutSeconds = 30;
constexpr const char* kNoPolicyNotice = "{\"msgCode\":\"location\",\"state\":12,\"mode\":\"1\"}";

// The first four "."-separated parts as integers; false with fewer parts.
bool FourParts(const char* text, long parts[4]) {
  const char* at = text;
  for (int i = 0; i < 4; ++i) {
    if (at == nullptr) return false;
    parts[i] = std::strtol(at, nullptr, 10);
    const char* dot = std::strchr(at, '.');
    // A null pointer marks that no part follows: "2.6.1" fails on the fourth pass, while "2.6.1."
    // passes with 0 as its fourth part. Text after the fourth part is ignored.
    at = dot != nullptr ? dot + 1 : nullptr;
  }
  return true;
}

}  // namespace

// The local entry version is tested first, so an old one costs no request. A failed request also
// gives 0, so the caller cannot tell an unreachable gateway from an old one.
uint32_t MDM_CheckVersion(void) {
  const std::string entry = Orvanta_API_getEntryVersion();
  long v[4];
  if (entry.empty() || !FourParts(entry.c_str(), v)) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_CheckVersion, entry version [%s] not usable", entry.c_str());
    return 0;
  }
  // Each part on its own: these gateways number their releases that way.
  if (!(v[0] > 1 && v[1] > 5 && v[2] > 0 && v[3] > 111)) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_CheckVersion, entry version %s too old", entry.c_str());
    return 0;
  }
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return 0;
  if (Mavlen_Main_ConnectGWTime("mdm_version.html", buffer.get(), kVersionTimeoutSeconds) != 0 ||
      buffer->ulStatus != 200 || buffer->pcBody == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_CheckVersion, mdm_version.html failed (%u)", buffer->ulStatus);
    return 0;
  }
  long s[4];
  if (!FourParts(buffer->pcBody, s)) return 0;
  const bool served = s[0] >= 2 && s[1] >= 6 && (s[2] > 301 || (s[2] == 301 && s[3] >= 30));
  MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_CheckVersion, server version %ld.%ld.%ld.%ld: %d", s[0], s[1], s[2], s[3],
          served ? 1 : 0);
  return served ? 1 : 0;
}

char* MDM_Fencing_FormatURL(const char* unused) {
  char* url = static_cast<char*>(std::calloc(1, 128));
  // calloc has zeroed the buffer, so a non-null argument yields an empty text that the caller must
  // still free. The fetch tests for that empty text.
  if (url == nullptr || unused != nullptr) return url;
  Orvanta_SendLog_FormatURL(url, 128, "https://%s:%d/geopolicy.html");
  return url;
}

// A null digest goes out as an empty sha1 field, so the request has the same four fields with or
// without a stored document.
char* MDM_Fencing_ConstructPolicyBody(const char* sha1) {
  char user[36] = "";
  char session[36] = "";
  Mavlen_API_GetUserIDandSessionID(user, session);
  const char* device = Mavlen_Main_GetDeviceID();
  json_object* object = JSON_API_CreateObject();
  if (object == nullptr) return nullptr;
  JSON_API_ObjectAdd(object, "deviceId", JSON_TYPE_STRING, device != nullptr ? device : "");
  JSON_API_ObjectAdd(object, "UserID", JSON_TYPE_STRING, user);
  JSON_API_ObjectAdd(object, "SessionID", JSON_TYPE_STRING, session);
  JSON_API_ObjectAdd(object, "sha1", JSON_TYPE_STRING, sha1 != nullptr ? sha1 : "");
  char* text = JSON_API_ObjectToDupedString(object);
  JSON_API_DestroyObject(object);
  return text;
}

uint32_t Mavlen_API_GetGeoFencingPolicyFromGateway(uint32_t update) {
  // Noted before the user's ids are read: a reply that comes back after a
  // clean-up (logout, another user) is the previous user's policy and writes
  // nothing, neither in memory nor in the store.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  const auto fenced = [generation](const char* what, const std::function<void()>& write) {
    return Mavlen_Cleanup_Fenced(generation, what, write);
  };
  if (MDM_CheckVersion() != 1) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "The gateway does not serve geo-fencing policies.");
    return 2;
  }
  char* raw = nullptr;
  uint32_t length = 0;
  const bool stored = MDM_Fencing_GetPolicyFromFile(&raw, &length, 0, 0) == 0;
  // Takes ownership whether or not the read succeeded. The document must outlive the request,
  // because two of the reply branches parse it.
  Text document(raw);
  Text sha1(stored ? MDM_Fencing_PolicySHA1andBase64(document.get(), length) : nullptr);
  Text body(MDM_Fencing_ConstructPolicyBody(sha1.get()));
  Text url(MDM_Fencing_FormatURL(nullptr));
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!body || !url || url.get()[0] == '\0' || !buffer) {
    MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGeoFencingPolicyFromGateway, no request");
    return 2;
  }
  const int32_t rc = Mavlen_Conn_HttpPost(url.get(), body.get(), buffer.get());
  if (rc != 0 || buffer->ulStatus != 200) {
    MDM_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetGeoFencingPolicyFromGateway, gateway failed (%d, %u)", rc,
            buffer->ulStatus);
    // The fallback ignores the update flag: a stored policy is parsed again even for an update.
    // Without one, the user interface gets a notice instead.
    if (stored) {
      fenced("The stored geo-fencing policy", [&] { MDM_ParseGeoPolicyFromXML(document.get()); });
    } else {
      MDM_API_PushMsgCodeIntoQueueOrSendToUI(kNoPolicyNotice);
    }
    return 1;
  }
  const char* reply = buffer->pcBody != nullptr ? buffer->pcBody : "";
  // Both tags must be present, and what stands between them is not read. Any other reply, an empty
  // one included, goes to the parser as a new document.
  if (std::strstr(reply, "<requestcheckresult>") != nullptr && std::strstr(reply, "</requestcheckresult>") != nullptr) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "The geo-fencing policy is unchanged.");
    // An update keeps what memory holds; an import takes the stored copy.
    if (update == 0 && stored) {
      fenced("The stored geo-fencing policy", [&] { MDM_ParseGeoPolicyFromXML(document.get()); });
    }
    return 0;
  }
  // Starts as failed, so only a parse that has run can turn it to 0.
  uint32_t parsed = 1;
  if (!fenced("The geo-fencing policy", [&] {
        parsed = MDM_ParseGeoPolicyFromXML(reply);
        // The save shares the parse's fenced write, so memory and store change for the same user.
        // Parsing first keeps a bad reply from replacing a good stored document.
        if (parsed == 0) MDM_Fencing_SavePolicyToFile(reply, 0, 0);
      })) {
    return 2;
  }
  if (parsed != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "The geo-fencing policy from the gateway does not parse; not stored.");
    return 2;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "The geo-fencing policy is updated.");
  return 0;
}

// The fetch's own result of 0, 1 or 2 is dropped, so the 0 returned here says nothing about
// success.
uint32_t Mavlen_API_ImportGeoFencingPolicyFromGateway(void) {
  Mavlen_API_GetGeoFencingPolicyFromGateway(0);
  return 0;
}

uint32_t Mavlen_API_UpdateGeoFencingPolicyFromGateway(void) {
  Mavlen_API_GetGeoFencingPolicyFromGateway(1);
  return 0;
}
