// Identities: PKCS#12 import and the operations of their private keys, which
// are read from the group file only into this file's short-lived key objects.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/keychain.h"
#include "platform/keychain_store.h"
#include "platform/openssl_owned.h"

namespace orv::platform {
namespace ks = keychain_status;

namespace {

// Files made by older tools use RC2-40 and 3DES, which live in the legacy
// provider; loading it explicitly means loading the default one too.
// Unloaded at exit, before the library's own clean-up, so that nothing the
// legacy module allocated is left behind when the module goes away.
OSSL_PROVIDER* g_providers[2] = {nullptr, nullptr};

// Skips a provider that failed to load and clears each slot, so a second call does nothing.
void unloadProviders() {
  for (OSSL_PROVIDER*& p : g_providers) {
    if (p) OSSL_PROVIDER_unload(p);
    p = nullptr;
  }
}

// Runs its body once per process even when several threads import at the same time. A provider
// that fails to load leaves a null slot and is not tried again.
void loadProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_providers[0] = OSSL_PROVIDER_load(nullptr, "default");
    g_providers[1] = OSSL_PROVIDER_load(nullptr, "legacy");
    // Exit handlers run in reverse order of registration, so registering after both loads puts
    // this one ahead of handlers the library set up while loading.
    std::atexit(unloadProviders);
  });
}

// Uses the two-pass form of OpenSSL's i2d functions: a call with null gives the length, the next
// one writes. The writing call advances its pointer, so it gets the copy `p`. An empty result
// means failure.
template <typename T, typename Fn>
std::vector<std::uint8_t> toDer(T* obj, Fn i2d) {
  const int n = i2d(obj, nullptr);
  if (n <= 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
  unsigned char* p = out.data();
  if (i2d(obj, &p) != n) return {};
  return out;
}

// Takes the first common name of the subject, because -1 starts the search before the first entry.
// Gives an empty string when there is none or it can't be converted.
std::string commonName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0) return {};
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// Parsing advances `p`, not the vector. Gives null when the bytes are not PKCS#8 or the key can't
// be built from them, which the callers turn into kDecode.
OpenSslOwned<EVP_PKEY> keyFromDer(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  OpenSslOwned<PKCS8_PRIV_KEY_INFO> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info) return nullptr;
  return OpenSslOwned<EVP_PKEY>(EVP_PKCS82PKEY(info.get()));
}

// Runs one RSA private-key signature operation with the given padding.
int rsaSign(EVP_PKEY* key, int padding, const EVP_MD* md, std::span<const std::uint8_t> in,
            std::vector<std::uint8_t>* out) {
  OpenSslOwned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
  // The padding and digest settings need an initialised signing operation, so sign_init comes
  // first. With a null `md` no digest is set and no DigestInfo is added.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
      (md && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)) {
    ERR_clear_error();
    return ks::kParam;
  }
  // For RSA this is the modulus length, 256 bytes for a 2048-bit key. The signing call then sets
  // `len` to what it wrote.
  std::size_t len = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  std::vector<std::uint8_t> sig(len);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, in.data(), in.size()) != 1) {
    ERR_clear_error();
    return ks::kParam;
  }
  sig.resize(len);
  *out = std::move(sig);
  return ks::kSuccess;
}

// The first key and certificate of a PKCS#12 file, the key belonging to the
// certificate: kSuccess, kAuthFailed for a wrong pass phrase, kDecode.
int readPkcs12(std::span<const std::uint8_t> pkcs12, std::string_view passphrase, OpenSslOwned<EVP_PKEY>* key,
               OpenSslOwned<X509>* cert) {
  // Must come before any use of the file, since checking and decrypting it may need algorithms
  // from either provider.
  loadProviders();
  const unsigned char* p = pkcs12.data();
  OpenSslOwned<PKCS12> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pkcs12.size())));
  if (!p12) {
    ERR_clear_error();
    return ks::kDecode;
  }
  const std::string pass(passphrase);
  // An empty pass phrase may have been applied as "no password" or as "".
  const char* usePass = pass.c_str();
  // The MAC is checked apart from the parsing so that a wrong pass phrase can be told from damaged
  // data. A file without a MAC skips this, and a pass phrase that fails to decrypt it then ends as
  // kDecode.
  if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), usePass, -1) != 1) {
    if (!pass.empty() || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) {
      ERR_clear_error();
      return ks::kAuthFailed;
    }
    // Keeps the form of the empty pass phrase that the MAC accepted for the parsing below.
    usePass = nullptr;
  }
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawCa = nullptr;
  const int parsed = PKCS12_parse(p12.get(), usePass, &rawKey, &rawCert, &rawCa);
  // The owners take the raw pointers before the result is looked at, so every return below frees
  // them.
  key->reset(rawKey);
  cert->reset(rawCert);
  OpenSslOwned<STACK_OF(X509)> ca(rawCa);
  // Parsing can succeed on a file that lacks a key or a certificate and leaves that pointer null,
  // hence the separate checks.
  if (parsed != 1 || !*key || !*cert || X509_check_private_key(cert->get(), key->get()) != 1) {
    ERR_clear_error();
    return ks::kDecode;
  }
  return ks::kSuccess;
}

}  // namespace

// Needs no keychain instance and goes through no test hook. The size limit is 16 MiB inclusive,
// the same as in addIdentity, so both judge a file alike.
int Keychain::readIdentity(std::span<const std::uint8_t> pkcs12, std::string_view passphrase) {
  if (pkcs12.empty() || pkcs12.size() > (16u << 20)) return ks::kParam;
  OpenSslOwned<EVP_PKEY> key;
  OpenSslOwned<X509> cert;
  return readPkcs12(pkcs12, passphrase, &key, &cert);
}

int Keychain::addIdentity(std::span<const std::uint8_t> pkcs12, std::string_view passphrase,
                          const std::string& accessGroup, KeychainMatch* added) {
  if (int rc = hook(); rc != ks::kSuccess) return rc;
  if (pkcs12.empty() || pkcs12.size() > (16u << 20)) return ks::kParam;
  const std::string group = accessGroup.empty() ? config_.entitlements.defaultGroup() : accessGroup;
  // Checked before the file is opened, so a foreign group gives kMissingEntitlement whatever the
  // pass phrase.
  if (!entitled(group)) return ks::kMissingEntitlement;
  OpenSslOwned<EVP_PKEY> key;
  OpenSslOwned<X509> cert;
  if (const int read = readPkcs12(pkcs12, passphrase, &key, &cert); read != ks::kSuccess) return read;
  OpenSslOwned<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key.get()));
  kcstore::Record rec;
  rec.itemClass = ItemClass::kIdentity;
  rec.accessible = Accessibility::kAfterFirstUnlockThisDeviceOnly;
  rec.label = commonName(cert.get());
  rec.certificate = toDer(cert.get(), i2d_X509);
  // If the key has no PKCS#8 form, the value stays empty and the check below turns that into
  // kDecode.
  if (info) rec.value = toDer(info.get(), i2d_PKCS8_PRIV_KEY_INFO);
  if (rec.certificate.empty() || rec.value.empty()) {
    ERR_clear_error();
    return ks::kDecode;
  }
  // The callback runs under the group's lock, so the duplicate check and the append are one step:
  // two processes importing the same file can't both add it.
  const int rc = kcstore::modifyGroup(root_, group, [&](kcstore::GroupFile& file, bool& changed) {
    for (const auto& r : file.records) {
      // Compares the whole certificate within this group only. A renewed certificate for the same
      // key is a new item, and another group may hold the same certificate.
      if (r.itemClass == ItemClass::kIdentity && r.certificate == rec.certificate) return ks::kDuplicateItem;
    }
    // Chosen here because uniqueness depends on the records just loaded. `rec` is captured by
    // reference, so the reference built after the call sees this uid.
    rec.uid = kcstore::newUid(file);
    file.records.push_back(rec);
    changed = true;
    return ks::kSuccess;
  });
  if (rc == ks::kSuccess && added) {
    added->item = KeychainItem{};
    added->item.itemClass = ItemClass::kIdentity;
    added->item.accessGroup = group;
    added->item.label = rec.label;
    added->item.accessible = rec.accessible;
    added->item.certificate = rec.certificate;
    added->persistentRef = kcstore::persistentRef(group, rec.uid);
  }
  std::fill(rec.value.begin(), rec.value.end(), 0);
  return rc;
}

int Keychain::signPkcs1(std::string_view persistentRef, int digestNid, std::span<const std::uint8_t> digest,
                        std::vector<std::uint8_t>* signature) {
  if (int rc = hook(); rc != ks::kSuccess) return rc;
  if (!signature || digest.empty()) return ks::kParam;
  // Stays null for NID_undef. The input may then be at most the modulus length less 11, for
  // example 245 bytes with a 2048-bit key.
  const EVP_MD* md = nullptr;
  if (digestNid != NID_undef) {
    md = digestNid == NID_md5_sha1 ? EVP_md5_sha1() : EVP_get_digestbynid(digestNid);
    // The input must already be a digest of the named kind: 32 bytes for SHA-256, 36 for MD5 and
    // SHA-1 joined.
    if (!md || static_cast<std::size_t>(EVP_MD_get_size(md)) != digest.size()) return ks::kParam;
  }
  std::vector<std::uint8_t> der;
  if (int rc = privateKeyDer(persistentRef, &der); rc != ks::kSuccess) return rc;
  OpenSslOwned<EVP_PKEY> key = keyFromDer(der);
  std::fill(der.begin(), der.end(), 0);
  if (!key) return ks::kDecode;
  // Import accepts a key of any type that matches its certificate, so an identity may hold a key
  // that can't be used here.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return ks::kParam;
  // Without a digest the bytes must leave room for the 11 bytes of padding.
  if (!md && digest.size() + 11 > static_cast<std::size_t>(EVP_PKEY_get_size(key.get()))) return ks::kParam;
  return rsaSign(key.get(), RSA_PKCS1_PADDING, md, digest, signature);
}

int Keychain::rawPrivate(std::string_view persistentRef, std::span<const std::uint8_t> block,
                         std::vector<std::uint8_t>* out) {
  if (int rc = hook(); rc != ks::kSuccess) return rc;
  if (!out) return ks::kParam;
  std::vector<std::uint8_t> der;
  if (int rc = privateKeyDer(persistentRef, &der); rc != ks::kSuccess) return rc;
  OpenSslOwned<EVP_PKEY> key = keyFromDer(der);
  std::fill(der.begin(), der.end(), 0);
  if (!key) return ks::kDecode;
  // No padding is added, so a shorter number must arrive with leading zero bytes: 256 bytes in all
  // for a 2048-bit key. A block not below the modulus is refused later, by the signing call.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA ||
      block.size() != static_cast<std::size_t>(EVP_PKEY_get_size(key.get()))) {
    return ks::kParam;
  }
  return rsaSign(key.get(), RSA_NO_PADDING, nullptr, block, out);
}

}  // namespace orv::platform
