// The user's client certificate group and the per-application settings.
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;

namespace {
// Keeps a client certificate with its key and password in one group per user, and application
// settings in groups named after a digest of the app id. Binary parts travel as Base64 text and
// types as decimal text through the group layer. KeySpace_API_ReadAppInfo holds on to the table it
// loaded last, guarded by g_cacheMu together with its name, and a successful
// KeySpace_API_WriteAppInfo drops it so that stale values are not served.
constexpr const char* kCertGroup = "chkcert";

std::string number(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u", v);
  return buf;
}

// Decoded bytes as a malloc'd buffer followed by a zero byte.
bool decodeInto(const std::optional<std::string>& text, char** buf, uint32_t* len) {
  // An absent value is a success that leaves buf and len alone, which is how a certificate stored
  // without a key reads back with a null pcPriv.
  if (!text) return true;
  const auto bytes = storeBase64Decode(*text);
  if (!bytes) return false;
  // The extra zero byte is not counted in len.
  char* out = static_cast<char*>(std::calloc(bytes->size() + 1, 1));
  if (!out) return false;
  if (!bytes->empty()) std::memcpy(out, bytes->data(), bytes->size());
  *buf = out;
  *len = static_cast<uint32_t>(bytes->size());
  return true;
}
}  // namespace

// Replaces the whole group, so a key or password left out of this call does not survive from an
// earlier one.
int KeySpace_API_SaveClientCert(const char* user, const KeySpace_CertInfo* cert) {
  if (!user || !cert || !cert->pcCert || cert->ulCertLen == 0) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace_API_SaveClientCert : invalid parameter,empty cert");
    return KEYSPACE_ERR;
  }
  // Stored with the given length: a key or certificate in DER may hold zero bytes.
  const std::string certText = storeBase64Encode(reinterpret_cast<const unsigned char*>(cert->pcCert), cert->ulCertLen);
  const std::string certType = number(cert->usCertType);
  // A key needs both pointer and length; otherwise its type is left out too, since replaceGroup
  // skips null values.
  const bool hasKey = cert->pcPriv && cert->ulPrivLen > 0;
  const std::string privText =
      hasKey ? storeBase64Encode(reinterpret_cast<const unsigned char*>(cert->pcPriv), cert->ulPrivLen) : std::string();
  const std::string privType = number(cert->usPrivType);
  const bool hasPass = cert->pcPass && *cert->pcPass;
  const int rc = replaceGroup(kCertGroup, user,
                              {{"chkcerttype", certType.c_str()},
                               {"chkcert", certText.c_str()},
                               {"chkprivtype", hasKey ? privType.c_str() : nullptr},
                               {"chkpriv", hasKey ? privText.c_str() : nullptr},
                               {"chkpass", hasPass ? cert->pcPass : nullptr}});
  if (rc != 0) return rc;
  const std::string name = groupName(user, kCertGroup);
  // The logged size counts the Base64 text plus its ending zero, not the raw certificate.
  hooks().writeWatchLog(5, name.c_str(), static_cast<uint32_t>(certText.size() + 1));
  return 0;
}

int KeySpace_API_GetClientCert(const char* user, KeySpace_CertInfo* cert) {
  if (!user || !cert) return KEYSPACE_ERR;
  // Cleared before the lookup, so each later failure leaves the caller with null pointers and zero
  // lengths.
  std::memset(cert, 0, sizeof *cert);
  Table table;
  const int rc = readGroup(kCertGroup, user, &table);
  if (rc != 0) return rc;
  // readGroup succeeds with a null table when nothing is stored; that case is reported as 1.
  if (!table) return 1;
  // Built in a local and copied out only when complete, so the caller never holds pointers freed
  // on the error path.
  KeySpace_CertInfo out{};
  bool ok = decodeInto(tableGet(table.get(), "chkcert"), &out.pcCert, &out.ulCertLen) &&
            decodeInto(tableGet(table.get(), "chkpriv"), &out.pcPriv, &out.ulPrivLen);
  if (const auto t = tableGet(table.get(), "chkcerttype")) out.usCertType = static_cast<uint16_t>(std::strtoul(t->c_str(), nullptr, 10));
  if (const auto t = tableGet(table.get(), "chkprivtype")) out.usPrivType = static_cast<uint16_t>(std::strtoul(t->c_str(), nullptr, 10));
  if (const auto pass = tableGet(table.get(), "chkpass")) {
    out.pcPass = dupText(*pass);
    ok = ok && out.pcPass;
  }
  if (!ok) {
    // Parts not reached are still null, which free accepts.
    std::free(out.pcCert);
    std::free(out.pcPriv);
    std::free(out.pcPass);
    return KEYSPACE_ERR;
  }
  *cert = out;
  return 0;
}

int KeySpace_API_DeleteClientCert(const char* user) {
  if (!user) return KEYSPACE_ERR;
  const std::string name = groupName(user, kCertGroup);
  if (name.empty()) return KEYSPACE_ERR;
  const int rc = Keyspace_API_DeleteGroup(name.c_str());
  // A missing item also counts as deleted in the layer below, so the log entry is written then
  // too.
  if (rc == 0) hooks().writeWatchLog(7, name.c_str(), 0);
  return rc;
}

// ---- application settings ---------------------------------------------------

namespace orv::keyspace {
namespace {
std::mutex g_cacheMu;
TOOLS_HASH_S* g_pstFsmAppInfoHash = nullptr;  // the application group read last
std::string g_cachedGroup;                    // its item name: another app or user never hits it

std::string appGroupFromDigest(const unsigned char* digest) {
  // Taken up to the digest's first zero byte, as every writer and reader does.
  const std::size_t n = strnlen(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH);
  // A digest whose sixth byte is zero is encoded from its first 5 bytes only. Encoding all 20
  // would give such an application another group name and lose sight of its stored settings.
  Text text(Tools_String_Code_Base64(digest, static_cast<unsigned>(n)));
  return text ? std::string(text.get()) : std::string();
}
}  // namespace

// Takes g_cacheMu, so it must not be called with that lock held. KeySpace_API_ReadAppInfo takes
// opMutex() inside g_cacheMu; calling this while holding opMutex() would reverse that order and
// risk a deadlock.
void dropAppCache() {
  std::lock_guard lk(g_cacheMu);
  Tools_API_Hash_FreeSafe(g_pstFsmAppInfoHash);
  g_pstFsmAppInfoHash = nullptr;
  g_cachedGroup.clear();
}
}  // namespace orv::keyspace

int KeySpace_API_WriteAppInfo(const char* appId, const char* key, const char* value, const char* user) {
  if (!appId) return KEYSPACE_ERR;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(appId), std::strlen(appId), digest);
  const std::string group = appGroupFromDigest(digest);
  if (group.empty()) return KEYSPACE_ERR;
  const int rc = KeySpace_API_WriteGroupItem(group.c_str(), key, value, user);
  if (rc == 0) dropAppCache();
  return rc;
}

// With `read` zero only the cache is consulted. A missing setting returns 0 and leaves *value
// untouched, so the caller should set it to null beforehand to tell the cases apart.
int KeySpace_API_ReadAppInfo(const unsigned char* appDigest, const char* key, char** value, const char* user,
                             uint32_t read) {
  if (!appDigest || !key || !value) return KEYSPACE_ERR;
  const std::string group = appGroupFromDigest(appDigest);
  const std::string name = groupName(user, group.c_str());
  if (group.empty() || name.empty()) return KEYSPACE_ERR;
  std::lock_guard lk(g_cacheMu);
  // A group found missing leaves a null table here, so it does not count as cached and is looked
  // up again.
  const bool cached = g_pstFsmAppInfoHash && g_cachedGroup == name;
  if (!cached && read) {
    Table table;
    const int rc = readGroup(group.c_str(), user, &table);
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "ReadSdkGroupItem: failed to read group with error code %d", rc);
      return rc;
    }
    // The old table goes only after the new read succeeded; a failed read leaves the cache as it
    // was.
    Tools_API_Hash_FreeSafe(g_pstFsmAppInfoHash);
    g_pstFsmAppInfoHash = table.release();
    g_cachedGroup = name;
  }
  // Reached with another name only when `read` is zero and the cache belongs to a different
  // application or user.
  if (g_cachedGroup != name) return 0;
  const std::optional<std::string> text = tableGet(g_pstFsmAppInfoHash, key);
  if (!text) return 0;
  char* copy = dupText(*text);
  if (!copy) return KEYSPACE_ERR;
  *value = copy;
  return 0;
}
