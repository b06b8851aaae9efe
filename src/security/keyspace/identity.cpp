// The device-management client identity, kept in the "orvanta.GenericKeychain"
// group. Saving adds the new identity before removing the others, so a
// refused import never leaves the device without one.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "base/diagnose/log.h"
#include "platform/keychain.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;
namespace ks = orv::platform::keychain_status;

namespace {
// Without a persistent reference the query covers the group's identities as a whole, which del()
// relies on; save() adds a reference to narrow a removal to one identity.
orv::platform::KeychainQuery identityQuery(const std::string& group) {
  orv::platform::KeychainQuery q;
  q.itemClass = orv::platform::ItemClass::kIdentity;
  q.accessGroup = group;
  return q;
}

// These three keys are the names valueForAttribute() can find; any other name gives an empty text.
std::map<std::string, std::string> attributesOf(const orv::platform::KeychainItem& item) {
  return {{"account", item.account}, {"label", item.label}, {"accessGroup", item.accessGroup}};
}

// The bytes open as PKCS#12 with this pass phrase (the MAC checks it).
bool opens(const std::vector<uint8_t>& data, const std::string& pass) {
  // d2i_PKCS12 advances the pointer it is given, so it gets a local copy.
  const unsigned char* p = data.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data.size()));
  if (!p12) return false;
  // A length of -1 makes OpenSSL measure the pass phrase up to its NUL.
  const bool ok = PKCS12_mac_present(p12) ? PKCS12_verify_mac(p12, pass.c_str(), -1) == 1 : true;
  PKCS12_free(p12);
  return ok;
}

// DER of the PKCS#12 file's certificate; empty when it does not parse.
std::vector<uint8_t> certificateOf(const std::vector<uint8_t>& data, const std::string& pass) {
  const unsigned char* p = data.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data.size()));
  if (!p12) return {};
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::vector<uint8_t> der;
  // PKCS12_parse hands over both key and certificate. The key is not needed here but must still be
  // freed; the OpenSSL free functions accept null, so the one cleanup path below serves failures
  // too.
  if (PKCS12_parse(p12, pass.c_str(), &key, &cert, nullptr) == 1 && cert) {
    // The first i2d_X509 call only returns the length; the second writes the bytes and moves its
    // pointer past them, hence the separate `out`.
    const int n = i2d_X509(cert, nullptr);
    if (n > 0) {
      der.resize(static_cast<std::size_t>(n));
      unsigned char* out = der.data();
      i2d_X509(cert, &out);
    }
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  PKCS12_free(p12);
  return der;
}
}  // namespace

OrvantaKeychainItem& OrvantaKeychainItem::initWithItem(ItemRef item) {
  item_ = std::move(item);
  accessGroup_ = orv::keyspace::accessGroup(kSuffixGeneric);
  return *this;
}

// Nothing to delete counts as success, since the group is then already in the wanted state.
bool OrvantaKeychainItem::del() {
  const int rc = keychain().remove(identityQuery(accessGroup_));
  return rc == ks::kSuccess || rc == ks::kItemNotFound;
}

// Works in two stages: make sure the item is in the keychain and learn how to recognise it, by
// reference or by certificate, then list the group and remove whatever does not match.
bool OrvantaKeychainItem::save() {
  if (!item_) {
    TLOG(DIAG_LEVEL_ERR, "itme is null, cann't save");
    return false;
  }
  orv::platform::Keychain& kc = keychain();
  // Held from the import through the last removal, so two saves in this process cannot remove each
  // other's new identity midway.
  std::lock_guard lk(opMutex());
  // An item that came from allKeychainIdentities() already has a reference, so the import is
  // skipped and only the clean-up runs.
  std::string keepRef = item_->persistentRef;
  std::vector<uint8_t> keepCert;
  if (keepRef.empty()) {
    orv::platform::KeychainMatch added;
    const int rc = kc.addIdentity(item_->pkcs12, item_->passphrase, accessGroup_, &added);
    if (rc == ks::kSuccess) {
      keepRef = added.persistentRef;
      attributes_ = attributesOf(added.item);
    } else if (rc == ks::kDuplicateItem) {
      // This path takes no reference from the keychain, so the stored copy is recognised by its
      // certificate. If the certificate cannot be extracted, the save ends before any removal,
      // because nothing would mark the identity to keep.
      keepCert = certificateOf(item_->pkcs12, item_->passphrase);  // already stored: keep that copy
      if (keepCert.empty()) return false;
    } else {
      TLOG(DIAG_LEVEL_ERR, "failed to add identity, keychain status %d", rc);
      return false;
    }
  }
  std::vector<orv::platform::KeychainMatch> all;
  const int rc = kc.copyAll(identityQuery(accessGroup_),
                            orv::platform::kReturnAttributes | orv::platform::kReturnPersistentRef, &all);
  // An empty listing leaves nothing to clean up and counts as success. On another status the
  // result is false, although the new identity may already have been added.
  if (rc != ks::kSuccess) return rc == ks::kItemNotFound;
  for (const auto& m : all) {
    // With A and B stored and C just added, keepRef is C's reference, so A and B are removed. If B
    // itself was imported again, keepCert matches B and only A goes.
    if (m.persistentRef == keepRef || (!keepCert.empty() && m.item.certificate == keepCert)) continue;
    orv::platform::KeychainQuery q = identityQuery(accessGroup_);
    q.persistentRef = m.persistentRef;
    // A failed removal is logged but does not fail the save: the wanted identity is stored, and a
    // later save tries the leftovers again.
    if (const int drop = kc.remove(q); drop != ks::kSuccess) TLOG(DIAG_LEVEL_ERR, "failed to remove old identity %d", drop);
  }
  return true;
}

std::string OrvantaKeychainItem::valueForAttribute(const std::string& name) const {
  const auto it = attributes_.find(name);
  return it == attributes_.end() ? std::string() : it->second;
}

OrvantaKeychainIdentity& OrvantaKeychainIdentity::init() {
  type_ = ItemType::kIdentity;
  return *this;
}

// Returns the object in every case, so callers learn of a failure from item() being unset or from
// save() returning false.
OrvantaKeychainIdentity& OrvantaKeychainIdentity::initWithData(const std::vector<uint8_t>* data,
                                                               const std::map<std::string, std::string>* options) {
  init();
  if (!data || !options) {
    TLOG(DIAG_LEVEL_ERR, "input data is null");
    return *this;
  }
  const auto pass = options->find("passphrase");
  const std::string passphrase = pass == options->end() ? std::string() : pass->second;
  if (!opens(*data, passphrase)) {
    TLOG(DIAG_LEVEL_ERR, "Error Reading P12 file");
    return *this;
  }
  TLOG(DIAG_LEVEL_NOTICE, "begin init P12 file");
  // The empty third member, the persistent reference, marks this as a pending import, which makes
  // save() add it.
  initWithItem({*data, passphrase, {}});
  return *this;
}

// A keychain error and an empty keychain both give an empty list.
std::vector<OrvantaKeychainIdentity> OrvantaKeychainIdentity::allKeychainIdentities() {
  std::vector<orv::platform::KeychainMatch> all;
  orv::platform::KeychainQuery q;
  // No access group is set, unlike in identityQuery(); the "accessGroup" attribute tells where an
  // identity was found, while accessGroup_ is the generic group that initWithItem() sets.
  q.itemClass = orv::platform::ItemClass::kIdentity;
  std::vector<OrvantaKeychainIdentity> out;
  if (keychain().copyAll(q, orv::platform::kReturnAttributes | orv::platform::kReturnPersistentRef, &all) != ks::kSuccess)
    return out;
  for (const auto& m : all) {
    OrvantaKeychainIdentity id;
    id.init().initWithItem({{}, {}, m.persistentRef});
    id.attributes_ = attributesOf(m.item);
    out.push_back(std::move(id));
  }
  return out;
}

int Keyspace_SaveIdentify(const unsigned char* pkcs12, uint32_t length, const char* passphrase) {
  if (!pkcs12 || length == 0 || !passphrase) return 5;
  // Written before the import is tried, so refused imports leave an audit record as well.
  hooks().writeWatchLog(5, "keyspace_client_certificate", length);
  const std::vector<uint8_t> data(pkcs12, pkcs12 + length);
  const std::map<std::string, std::string> options{{"passphrase", passphrase}};
  OrvantaKeychainIdentity identity;
  // Bytes that do not open leave the identity without an item; save() then returns false and the
  // caller gets KEYSPACE_ERR.
  identity.initWithData(&data, &options);
  return identity.save() ? 0 : KEYSPACE_ERR;  // a refused import is not reported as success
}

// Only a check: nothing is stored, so the operation lock is not taken.
int Keyspace_ReadIdentify(const unsigned char* pkcs12, uint32_t length, const char* passphrase) {
  if (!pkcs12 || length == 0 || !passphrase) return KEYSPACE_ERR;
  const int rc = orv::platform::Keychain::readIdentity({pkcs12, length}, passphrase);
  if (rc != ks::kSuccess) TLOG(DIAG_LEVEL_ERR, "the identity does not read as PKCS#12 (%d)", rc);
  return rc == ks::kSuccess ? 0 : KEYSPACE_ERR;
}
