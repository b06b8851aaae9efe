// The keychain identity behind the signing engine: found in the configured
// access group, read for its certificate fields. The access group is set
// during start-up and read by the TLS thread, so it sits behind a mutex.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <mutex>

#include "base/diagnose/log.h"
#include "security/engines/engines.h"

namespace {

// Looks up an identity in the configured keychain access group and turns its certificate into name
// and serial strings. A request runs from accessGroup through currentIdentity and getCert to
// getX509Cert, and the helpers in the unnamed namespace then read the parsed certificate. Nothing
// is cached, so each such request queries the keychain again. A group must be set through initwith
// or setAccessGroup first, or currentIdentity finds nothing. getCertSeriaNumby starts from bytes
// its caller supplies and needs no group.
std::mutex g_mutex;
std::string g_group;   // guarded by g_mutex
bool g_manager = false;  // guarded by g_mutex

// The caller owns the result and must release it with X509_free. Empty or undecodable input gives
// null.
X509* x509FromDer(std::span<const std::uint8_t> der) {
  if (der.empty()) return nullptr;
  // d2i_X509 advances the pointer it is given, so it gets a local one.
  const unsigned char* p = der.data();
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

std::optional<std::string> entryOf(X509* cert, std::string_view field, int which) {
  X509_NAME* name = which == 0 ? X509_get_subject_name(cert) : X509_get_issuer_name(cert);
  if (name == nullptr) return std::nullopt;
  // A string_view need not end in a terminator, which OBJ_txt2nid requires, hence the copy.
  const int nid = OBJ_txt2nid(std::string(field).c_str());
  if (nid == NID_undef) return std::nullopt;
  const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return std::nullopt;
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 buffer on success, so it is freed only past the check for a
  // negative length.
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
  if (n < 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// Long serials as signed hex bytes; short ones as a number in `shortFormat`.
std::optional<std::string> serialText(X509* cert, const char* shortFormat) {
  // Borrowed from the certificate, so it must not be freed here or used after the certificate is.
  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
  if (serial == nullptr) return std::nullopt;
  const int len = ASN1_STRING_length(serial);
  const unsigned char* data = ASN1_STRING_get0_data(serial);
  std::string out;
  char buf[24];
  if (len > 4) {
    if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER) out += '-';
    // Output stops after 32 bytes, which is 64 hex digits; longer serials are cut there.
    for (int i = 0; i < len && i < 32; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", data[i]);
      out += buf;
    }
  } else {
    unsigned long value = 0;
    // The bytes are big-endian: 01 F4 gives 0x01, then 0x1F4, which "%lx" prints as "1f4".
    for (int i = 0; i < len; ++i) value = (value << 8) | data[i];
    std::snprintf(buf, sizeof buf, shortFormat, value);
    out = buf;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

X509* OrvantaSecKeyWrapper::getX509Cert() {
  std::vector<std::uint8_t> der = getCert();
  if (der.empty()) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: get x509 failed , cert is nil");
    return nullptr;
  }
  X509* cert = x509FromDer(der);
  if (cert == nullptr) TLOG(DIAG_LEVEL_ERR, "keywrapper: get x509 cert failed, data is nil");
  return cert;
}

std::optional<std::string> OrvantaSecKeyWrapper::getX509SubjectNameEntry(std::string_view field) {
  return getX509EntryBy(field, 0);
}

std::optional<std::string> OrvantaSecKeyWrapper::getX509IssuerNameEntry(std::string_view field) {
  return getX509EntryBy(field, 1);
}

std::optional<std::string> OrvantaSecKeyWrapper::getX509EntryBy(std::string_view field, int which) {
  TLOG(DIAG_LEVEL_NOTICE, "keywrapper: get x509 %d name entry by %.*s", which, static_cast<int>(field.size()),
       field.data());
  X509* cert = getX509Cert();
  if (cert == nullptr) {
    TLOG(DIAG_LEVEL_NOTICE, "keywrapper: get x509 name entry failed");
    return std::nullopt;
  }
  auto out = entryOf(cert, field, which);
  // The result is a copied string, so the certificate can go before it is returned.
  X509_free(cert);
  return out;
}

std::optional<std::string> OrvantaSecKeyWrapper::getCertSeriaNumby(std::span<const std::uint8_t> der) {
  X509* cert = x509FromDer(der);
  if (cert == nullptr) {
    TLOG(DIAG_LEVEL_NOTICE, "keywrapper: get x509 subject name entry failed");
    return std::nullopt;
  }
  // This format does not pad: a serial of 5 reads "5" here but "05" from getCertSeriaNum. From
  // 0x10 up the two agree.
  auto out = serialText(cert, "%lx");
  X509_free(cert);
  return out;
}

std::optional<std::string> OrvantaSecKeyWrapper::getCertSeriaNum() {
  X509* cert = getX509Cert();
  if (cert == nullptr) return std::nullopt;
  auto out = serialText(cert, "%02lx");
  X509_free(cert);
  return out;
}

void OrvantaSecKeyWrapper::setAccessGroup(std::string_view group) {
  TLOG(DIAG_LEVEL_NOTICE, "keywrapper:setaccessGroup %.*s", static_cast<int>(group.size()), group.data());
  std::lock_guard lock(g_mutex);
  g_group = group;
}

std::string OrvantaSecKeyWrapper::accessGroup() {
  std::lock_guard lock(g_mutex);
  return g_group;
}

bool OrvantaSecKeyWrapper::isManager() {
  std::lock_guard lock(g_mutex);
  return g_manager;
}

void OrvantaSecKeyWrapper::initwith(const char* group, bool isManager) {
  std::lock_guard lock(g_mutex);
  // A null group keeps the one already set, while the flag is replaced either way. Both change
  // under one lock.
  if (group != nullptr) g_group = group;
  g_manager = isManager;
}

std::optional<orv::platform::KeychainMatch> OrvantaSecKeyWrapper::currentIdentity() {
  // Works on a copy, so the mutex is not held during the keychain query and a later group change
  // does not affect this lookup.
  const std::string group = accessGroup();
  if (group.empty()) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: accessgroup is nil");
    return std::nullopt;
  }
  orv::platform::KeychainQuery query;
  query.itemClass = orv::platform::ItemClass::kIdentity;
  query.accessGroup = group;
  std::vector<orv::platform::KeychainMatch> matches;
  const int rc = orv::platform::Keychain::shared().copyAll(
      query, orv::platform::kReturnAttributes | orv::platform::kReturnPersistentRef, &matches);
  if (rc != orv::platform::keychain_status::kSuccess || matches.empty()) return std::nullopt;
  for (std::size_t i = 0; i < matches.size(); ++i) TLOG(DIAG_LEVEL_NOTICE, "keywrapper: get identity ");
  // With several matches the last one is used, so the order copyAll delivers decides which
  // identity signs.
  return std::move(matches.back());
}

std::vector<std::uint8_t> OrvantaSecKeyWrapper::getCert() {
  auto identity = currentIdentity();
  if (!identity) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: get cert failed,identity is null");
    return {};
  }
  return std::move(identity->item.certificate);
}

// Returns the keychain's persistent reference to the identity, not key bytes. An empty string
// means that no identity was found.
std::string OrvantaSecKeyWrapper::getPrivateKey() {
  auto identity = currentIdentity();
  if (!identity) {
    TLOG(DIAG_LEVEL_ERR, "keywrapper: get pk failed,identity is null");
    return {};
  }
  return std::move(identity->persistentRef);
}
