// The SDK's certificate objects: VorbyMDMIdentity, the device's MDM client
// identity found in the keychain group the enterprise's workspace apps
// share, judged against a built-in anchor, encrypting with its certificate's
// key and decrypting with the keychain's private operation; and Utils, the
// SDK bundle's resource paths, PEM to DER, a certificate's names and dates,
// and the verification of a server chain.
//
// Certificates travel as DER bytes (platform::CertificateData), as the
// platform's certificate objects are made from them.
//
// Owner: VorbyMDMIdentity objects and the process-wide mdmUser are not
// locked (one caller thread at a time; two first calls of currentIdentity at
// once may both query the keychain). Utils has no state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain.h"
#include "platform/trust_store.h"
#include "platform/value.h"

namespace orv::sdk {

using Bytes = std::vector<std::uint8_t>;

// Keys of the identity's attribute dictionary, the platform's literal ones.
inline constexpr const char* kSecAttrLabel = "labl";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecAttrAccessGroup = "agrp";
inline constexpr const char* kSecValueRef = "v_Ref";
inline constexpr const char* kSecValuePersistentRef = "v_PersistentRef";

// The group shared by the enterprise's workspace apps: "<team seed>." and
// this name.
inline constexpr const char* kSharedIdentityGroupName = "com.orvanta.shared.mdmidentity";

// A trust object: certificates (leaf first), a policy, and the anchors
// added beside the system's.
struct Trust {
  std::vector<platform::CertificateData> certificates;
  platform::TrustPolicy policy;
  std::vector<platform::CertificateData> anchors;
  // The installed runtime's store's answer (platform::TrustResult).
  int evaluate() const;
};

class VorbyMDMIdentity {
 public:
  // The identity of the shared group: mdmUser once found (kept for the life
  // of the process), else a keychain query; nullptr (logged) when none.
  static std::shared_ptr<VorbyMDMIdentity> currentIdentity();
  // An identity object is made only from a keychain item.
  static std::shared_ptr<VorbyMDMIdentity> init() { return nullptr; }
  // `keychain`: where the item lives and its private key works (the shared
  // keychain when null).
  static std::shared_ptr<VorbyMDMIdentity> initWithItem(platform::KeychainMatch item,
                                                        platform::Keychain* keychain = nullptr);
  // The shared group's full name for this process's keychain.
  static std::string sharedAccessGroup();

  // The identity reference: the value reference of the attributes.
  std::string identity() const;
  // The identity's certificate; nullopt (logged) when it has none.
  const std::optional<platform::CertificateData>& certificate();
  // Built on first use from the certificate (and the anchor) with the basic
  // policy; nullptr (logged) when it cannot be made.
  const Trust* trust();
  bool isTrusted();
  bool recoverTrust();
  // PKCS#1 v1.5 blocks under the certificate's key: chunks of B - 11 bytes,
  // the last one filled with zero bytes. nullopt when not trusted or a block
  // fails; empty data gives empty data.
  std::optional<Bytes> encrypt(std::span<const std::uint8_t> data);
  // Block by block with the identity's private key in the keychain.
  std::optional<Bytes> decrypt(std::span<const std::uint8_t> data);
  // The built-in anchor certificate (DER).
  static Bytes anchorCertificateData();

  // The label attribute.
  const std::string& userAccount();
  platform::Value valueForAttribute(std::string_view key) const;
  const platform::KeychainMatch& item() const { return item_; }
  const platform::Value::Dict& attributes() const { return attributes_; }
  void setAttributes(platform::Value::Dict attributes) { attributes_ = std::move(attributes); }
  // The built-in anchor unless set; nullopt: no anchor.
  const std::optional<platform::CertificateData>& anchorCertificate();
  void setAnchorCertificate(std::optional<platform::CertificateData> anchor);

 private:
  VorbyMDMIdentity(platform::KeychainMatch item, platform::Keychain* keychain);

  platform::KeychainMatch item_;
  platform::Keychain* keychain_;
  platform::Value::Dict attributes_;
  std::optional<std::optional<platform::CertificateData>> certificate_;
  std::optional<std::optional<platform::CertificateData>> anchor_;
  std::optional<std::unique_ptr<Trust>> trust_;
  std::optional<std::string> userAccount_;
  bool trusted_ = false;
};

class Utils {
 public:
  static Utils& sharedInstance();

  // "<main bundle>/orvantasdkBundle.bundle/<name>" when that bundle exists
  // and a name is given.
  std::optional<std::string> getMyBundlePath(const char* name) const;
  // The Base64 between certificate markers (CR and LF dropped) as bytes.
  static std::optional<Bytes> pem2der(const char* text);
  // "O", "OU", "CN" (issuer), "TO_O", "TO_OU", "TO_CN" (subject), missing
  // ones empty; "BeginTime" and "EndTime" as "yyyy-MM-dd HH:mm:ss zzz" in the
  // device's time zone. The first argument is not read.
  static platform::Value::Dict getCertDetailInfo(const void* unused, const char* pem);
  // 1 when the chain (PEM texts, leaf first; texts that do not convert are
  // skipped) is trusted for `host` (null: any host) by the system anchors
  // and the given issuers; else 0.
  static int verifyCertificates(const char* const* certs, int certLen, const char* const* issuers, int issuerLen,
                                const char* host);

 private:
  Utils() = default;
};

}  // namespace orv::sdk
