// Process-wide in-memory cache of HTTP responses (GET and HEAD), bounded to
// 5 MiB, least recently used evicted first, fresh by "Date", "Expires" and
// "Cache-Control" max-age, revalidated with "If-None-Match" and
// "If-Modified-Since". A transfer takes part through its cache mode
// (kvy_http_set_cache_mode: 0 off, 1 look up, 2 store).
//
// The HTTP layer calls the Curl_Cache_API_* functions through the seam of
// kvy_http.h; Curl_Cache_CTXInit installs them there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/http/kvy_http.h"

// ---- Entry points -----------------------------------------------------------
// Creates the empty cache on the first call and installs the cache into the
// HTTP layer; every call returns 1.
int Curl_Cache_CTXInit(void);
int Curl_Cache_CTXInit_Proxy(void);

// Result of Curl_Cache_API_CheckCache when part of a stored response already
// reached the caller's callbacks and a callback then took less than offered:
// the transfer must fail with CURLE_WRITE_ERROR, not go to the network.
inline constexpr int KVY_CACHE_DELIVERY_BROKEN = -1;

// 1: the stored response went whole to the transfer's callbacks; 0: nothing
// was delivered (go to the network, with revalidation headers when the
// stored entry was stale); KVY_CACHE_DELIVERY_BROKEN (above).
int Curl_Cache_API_CheckCache(KVY_HTTP_HANDLE* handle);
// Offers a header line (kind 0) or a body piece (kind 1); 1 when kept.
int Curl_Cache_API_CacheFile(const char* bytes, size_t length, int kind, KVY_HTTP_HANDLE* handle);
// Refreshes an entry from a 304's "Date:" (0), "Expires:" (1) or
// "Cache-Control:" (2) line; `text` is the line after the colon.
int Curl_Cache_API_UpdateAttr(KVY_HTTP_HANDLE* handle, int kind, const char* text);
void Curl_Cache_API_SetBodyFinish(KVY_HTTP_HANDLE* handle);
void Curl_Cache_API_Delete(KVY_HTTP_HANDLE* handle);

// Clock the freshness check reads (seconds since 1970, UTC); null restores
// the system clock. Tests advance time through it.
typedef int64_t (*KVY_CACHE_CLOCK_FN)(void);
void Curl_Cache_SetClock(KVY_CACHE_CLOCK_FN clock);

// Bytes held in all (the total the 5 MiB bound applies to).
uint32_t Curl_Cache_TotalBytes(void);

// ---- Rules of the cache, without handles -----------------------------------------
namespace orv::httpcache {

inline constexpr uint32_t kTotalLimit = 0x500000;  // 5,242,880
inline constexpr uint32_t kPieceLimit = 0x280000;  // 2,621,440
inline constexpr size_t kNameMax = 31;             // CURL_CACHE_ATTR_S name
inline constexpr size_t kValueMax = 127;           // CURL_CACHE_ATTR_S value
inline constexpr size_t kRevalidationLineMax = 127;

struct Attr {
  std::string name;
  std::string value;
};

enum class ParseMode { kHeader, kAttribute };

// Splits text into name/value pairs (header: lines at ":"; attribute: parts
// at "," or ";", then "="). Stops at a zero byte. nullopt when a name reaches
// 32 or a value 128 characters.
std::optional<std::vector<Attr>> ParsePairs(std::string_view text, ParseMode mode);
// First pair whose name begins with `name`, case-insensitively.
const Attr* FindAttr(const std::vector<Attr>& attrs, std::string_view name);

// RFC 1123 date with an RFC 822 zone name or +hhmm/-hhmm; seconds since 1970.
std::optional<int64_t> ReadDate(std::string_view text);

// max-age value with quotes and backslashes removed, as a decimal number.
int32_t ReadMaxAge(std::string_view value);

struct Freshness {
  int64_t date = 0;
  int64_t expires = 0;
  int32_t maxAge = 0;
  std::string etag;          // empty: none
  std::string lastModified;  // empty: none
};

// Decides whether a complete header block may be stored; fills `out`.
// `kind` is KVY_HTTP_REQ_*, `url` may be empty (no URL: not cacheable).
bool Cacheable(std::string_view headerText, int kind, std::string_view url, long responseCode,
               Freshness* out);

// Expiry instant of an entry: date + max-age when max-age is set (0 without
// a date), else expires; 0 means none.
int64_t ExpiryOf(const Freshness& f);

// The store behind the entry points (same contracts).
void Init();
int CheckCache(KVY_HTTP_HANDLE* handle);
int CacheFile(const char* bytes, size_t length, int kind, KVY_HTTP_HANDLE* handle);
int UpdateAttr(KVY_HTTP_HANDLE* handle, int kind, const char* text);
void SetBodyFinish(KVY_HTTP_HANDLE* handle);
void Delete(KVY_HTTP_HANDLE* handle);
uint32_t TotalBytes();
void SetClock(KVY_CACHE_CLOCK_FN clock);

}  // namespace orv::httpcache
