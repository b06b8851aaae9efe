// Gateway page requests with the current host and port, and the gateway
// authentication id of the login configuration.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/runtime.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "tunnel/http/kvy_http.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"

namespace {

// Sends a page name to the gateway as a full URL and reduces the outcome to 0 or 1; it also
// derives the auth id kept in g_stMavlenCTX. The page requests meet in
// Mavlen_Main_ConnectGWTimeNew, which builds the URL, picks POST or GET and lets Judge weigh the
// client's result against the status in the caller's buffer. The "best" variants repeat that until
// success or a deadline, emptying the buffer before each round. The offline detector goes its own
// way, because it may send without a known host. The auth id passes through GBK conversion, a
// digest and two text encodings before it is stored under the context lock.
constexpr uint32_t kDefaultTimeout = 30;
constexpr uint32_t kHostSize = 128;
constexpr uint32_t kStatusGone = 410;
constexpr uint32_t kUnreachable = 999;
// The auth id field holds 32 bytes: the encoder stops at 29, two past it at most.
constexpr uint32_t kAuthIdLimit = 29;

// "https://host:port/page" in GBK, sized from its parts; null when the host
// is unknown and `needHost`, or when the text cannot be converted.
char* PageUrl(const char* page, bool needHost) {
  char host[kHostSize] = {};
  char domain[kHostSize] = {};
  uint32_t port = 0;
  if (Orvanta_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0) {
    if (needHost) return nullptr;
    host[0] = '\0';
  }
  if (port == 0) port = 443;
  const std::string url = "https://" + std::string(host) + ":" + std::to_string(port) + "/" + page;
  // The client cuts the URL in place, so the callers need this writable heap copy; they free it
  // after the request.
  char* gbk = nullptr;
  if (Orvanta_API_Utf8ToGBK(url.c_str(), static_cast<uint32_t>(url.size()), &gbk) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_ConnectGW,MAVLEN_MALLOC error!");
    return nullptr;
  }
  return gbk;
}

// Success needs both a client result of 0 and status 200 in the buffer; everything else becomes 1.
// The buffer must not be null, which the callers check before they send.
uint32_t Judge(int32_t rc, MAVLEN_CONN_BUF_S* buffer) {
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "#####Mavlen connect gateway state lResponseCode: %d", rc);
  // The client may report 410 as its result instead of leaving it in the buffer. Copying it there
  // lets callers that only see 0 or 1 still recognise this status.
  if (rc == static_cast<int32_t>(kStatusGone)) buffer->ulStatus = kStatusGone;
  if (rc == 0 && buffer->ulStatus == 200) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen connect gateway end!");
    return 0;
  }
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to connect gateway. %d, %d!", rc, static_cast<int>(buffer->ulStatus));
  return 1;
}

// Clears what a previous round left in the buffer.
void ClearBuffer(MAVLEN_CONN_BUF_S* buffer) {
  // The buffer owns both allocations. The whole record is reset afterwards, so neither old pointer
  // can be freed again by the next round or by the buffer's release.
  std::free(buffer->pcBody);
  kvy_http_slist_free(buffer->pstCookies);
  *buffer = MAVLEN_CONN_BUF_S{};
}

}  // namespace

uint32_t Mavlen_Main_ConnectGWTimeNew(const char* body, const char* page, MAVLEN_CONN_BUF_S* buffer,
                                      uint32_t timeoutSeconds) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen connect gateway start!");
  if (page == nullptr || buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Connect to gateway. Parameter is invalid!");
    return 1;
  }
  // The offline-login state is only logged here; the request goes out all the same.
  if (g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.load() == 1) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Connect to gateway. g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin is 1!");
  }
  char* url = PageUrl(page, true);
  if (url == nullptr) return 1;
  // A body alone does not make a POST: with an older gateway it is dropped and the page is fetched
  // by GET. The caller's time-out reaches the GET only, since the POST takes none.
  const int32_t rc = body != nullptr && Orvanta_IsNewGatewayVersion() == 1 ? Mavlen_Conn_HttpPost(url, body, buffer)
                                                                           : Mavlen_Conn_HttpGet(url, buffer, timeoutSeconds);
  std::free(url);
  return Judge(rc, buffer);
}

uint32_t Mavlen_Main_ConnectGWTime(const char* page, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds) {
  return Mavlen_Main_ConnectGWTimeNew(nullptr, page, buffer, timeoutSeconds);
}

uint32_t Mavlen_Main_ConnectGW(const char* page, MAVLEN_CONN_BUF_S* buffer) {
  return Mavlen_Main_ConnectGWTimeNew(nullptr, page, buffer, kDefaultTimeout);
}

uint32_t Mavlen_Main_ConnectGWBestNew(const char* body, const char* page, MAVLEN_CONN_BUF_S* buffer,
                                      uint32_t seconds) {
  if (page == nullptr || buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "when caller does its best to connect gw, it passes error parameter to us.");
    return 1;
  }
  orv::platform::Clock& clock = orv::platform::Runtime::current().clock();
  // With 0 seconds the loop is not entered, and the result is 1 with the buffer untouched. With 3
  // seconds and a gateway that refuses at once, rounds start at about 0, 1 and 2 s; after the
  // third, another second would reach the deadline, so the loop ends.
  const auto deadline = clock.now() + std::chrono::seconds(seconds);
  while (clock.now() < deadline) {
    ORVANTA_DEVICE_NET_STATUS_S net{};
    // Only a successful query that says "unreachable" stops the rounds. If the network state
    // cannot be read, the request is tried anyway.
    if (Orvanta_SDK_GetCurDeviceNetStatus(&net) == 0 && net.ulStatus == ORVANTA_DEVICE_NET_UNREACHABLE) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_ConnectGWBest netstate is NET_STAT_UNREACH.");
      buffer->ulStatus = kUnreachable;
      return 1;
    }
    ClearBuffer(buffer);
    if (Mavlen_Main_ConnectGWTimeNew(body, page, buffer, seconds) == 0) return 0;
    // A refusing gateway answers at once: without a pause the loop would spin.
    if (clock.now() + std::chrono::seconds(1) >= deadline) break;
    orv::platform::sleepFor(std::chrono::seconds(1));
  }
  return 1;
}

uint32_t Mavlen_Main_ConnectGWBest(const char* page, MAVLEN_CONN_BUF_S* buffer, uint32_t seconds) {
  return Mavlen_Main_ConnectGWBestNew(nullptr, page, buffer, seconds);
}

uint32_t Mavlen_Main_ConnectGWForOfflineDetect(const char* page, MAVLEN_CONN_BUF_S* buffer) {
  // The page must be checked before PageUrl, which appends it to a std::string, where a null
  // pointer is undefined behaviour.
  if (page == nullptr || buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Connect to gateway. Parameter is invalid!");
    return 1;
  }
  char* url = PageUrl(page, false);
  if (url == nullptr) return 1;
  const int32_t rc = Mavlen_Conn_HttpGet(url, buffer, kDefaultTimeout);
  std::free(url);
  return Judge(rc, buffer);
}

// ---- Authentication id ----

uint32_t Mavlen_Main_GenerateAuthId(const char* first, const char* second, unsigned char digest[20]) {
  // Any non-zero result of the SDK call is folded into 1.
  return Orvanta_GenerateAuthId(first, second, digest) == 0 ? 0 : 1;
}

char* Mavlen_Encodebase64(const unsigned char* bytes, uint32_t count) {
  if (bytes == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, " Given Param error!");
    return nullptr;
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  // Worst case: one run of all units, 16 bits in 6-bit groups, opened and closed.
  const size_t units = (count + 1) / 2;
  // For a 20-byte digest this reserves 26 + 20 + 8 = 54 bytes. One unbroken run needs 30: the '@',
  // 27 characters for 160 bits, the '-' and the NUL. The two extra bytes per unit cover input that
  // keeps switching between runs and plain characters.
  char* out = static_cast<char*>(std::malloc(units * 16 / 6 + 2 * units + 8));
  if (out == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, " Memory Less!");
    return nullptr;
  }
  size_t n = 0;
  bool inRun = false;
  uint32_t bits = 0;
  int pending = 0;
  // Ends an open run and does nothing outside one. Leftover bits are padded with zeros on the
  // right to a full group of six: the single unit 0x00E9 gives "A", "O" and the bits 1001, which
  // become 100100 or "k", so the output is "@AOk-".
  const auto closeRun = [&] {
    if (!inRun) return;
    if (pending > 0) out[n++] = kAlphabet[(bits << (6 - pending)) & 0x3F];
    out[n++] = '-';
    inRun = false;
    bits = 0;
    pending = 0;
  };
  for (size_t i = 0; i < units; ++i) {
    // A missing low byte of an odd count is taken as zero.
    const uint32_t unit = (static_cast<uint32_t>(bytes[2 * i]) << 8) | (2 * i + 1 < count ? bytes[2 * i + 1] : 0u);
    // Printable ASCII is copied as it stands, after closing any open run so that it is not read as
    // encoded data. An '&' is written as "&-".
    if (unit >= 0x20 && unit <= 0x7E) {
      closeRun();
      out[n++] = static_cast<char>(unit);
      if (unit == '&') out[n++] = '-';
      continue;
    }
    if (!inRun) {
      out[n++] = '@';
      inRun = true;
    }
    // At most 4 bits are left from the previous unit, so 20 bits are in use here and the 32-bit
    // accumulator cannot overflow. The mask after the loop keeps that true by dropping the bits
    // already written.
    bits = (bits << 16) | unit;
    pending += 16;
    while (pending >= 6) {
      pending -= 6;
      out[n++] = kAlphabet[(bits >> pending) & 0x3F];
    }
    bits &= (1u << pending) - 1;
  }
  closeRun();
  out[n] = '\0';
  return out;
}

// Hashes the device id followed by the user name's GBK bytes, so the same name in UTF-8 would
// generally give another id once it holds non-ASCII characters. Returns before the lock is taken
// leave the stored id as it was.
int32_t Mavlen_Main_SetAuthID(const char* deviceId, const char* userName) {
  if (deviceId == nullptr || userName == nullptr) return 1;
  char* gbkName = nullptr;
  if (Orvanta_API_Utf8ToGBK(userName, static_cast<uint32_t>(std::strlen(userName)), &gbkName) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, " Mavlen_Main_SetAuthID,MAVLEN_MALLOC error!");
    return 1;
  }
  unsigned char digest[20] = {};
  const uint32_t hashed = Mavlen_Main_GenerateAuthId(deviceId, gbkName, digest);
  std::free(gbkName);
  if (hashed != 0) return 1;
  char* encoded = Mavlen_Encodebase64(digest, sizeof digest);
  if (encoded == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen SetAuthID. pucAuthID = NULL!");
    return -101;
  }
  // The id is built in a local array so that the context lock is held only for the final store,
  // not during hashing and encoding.
  char authId[sizeof g_stMavlenCTX.acAuthID] = {};
  uint32_t written = 0;
  const uint32_t rc = urlEncode(encoded, static_cast<uint32_t>(std::strlen(encoded)), authId, kAuthIdLimit, &written);
  std::free(encoded);
  std::lock_guard lk(g_mtMavlenCTX);
  // The old id is cleared before the result is checked, so a failed URL encoding leaves an empty
  // id rather than a stale one. It also zeroes the last byte, which the copy below leaves out,
  // keeping the field terminated.
  std::memset(g_stMavlenCTX.acAuthID, 0, sizeof g_stMavlenCTX.acAuthID);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen SetAuthID. fail urlEncode !");
    return -101;
  }
  std::memcpy(g_stMavlenCTX.acAuthID, authId, sizeof authId - 1);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen Mavlen_Main_SetAuthID<%s> success end.", g_stMavlenCTX.acAuthID);
  return 0;
}
