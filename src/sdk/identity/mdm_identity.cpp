// VorbyMDMIdentity: the shared group's identity, its trust against the
// built-in anchor, and PKCS#1 v1.5 encryption with it.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "base/diagnose/log.h"
#include "sdk/identity/identity.h"

namespace orv::sdk {

// Finds the device's identity in the keychain and encrypts and decrypts with it. currentIdentity
// wraps the keychain match in an object; its certificate and the anchor form a Trust, which
// isTrusted evaluates, and encrypt and decrypt both refuse unless that succeeds. Encryption runs
// through OpenSSL with the certificate's public key, while decryption passes a reference to the
// keychain, so the private key is not loaded here. Certificate, anchor, trust and account are
// computed on first use and then kept in the object.
extern const std::uint8_t kAnchorCertificate[];
extern const std::size_t kAnchorCertificateSize;

namespace {

namespace ks = platform::keychain_status;

// The SDK's lines go under its module number.
#define SDK_LOG(level, ...) WriteLog(DIAG_MODULE_DEFAULT, (level), __func__, __LINE__, __VA_ARGS__)

// Two header bytes, at least eight padding bytes and one zero separator: 2 + 8 + 1 = 11. A
// 2048-bit key has 256-byte blocks and so carries 256 - 11 = 245 bytes in each.
constexpr std::size_t kPkcs1Overhead = 11;

// Found once, kept for the life of the process.
std::shared_ptr<VorbyMDMIdentity> g_mdmUser;

// One deleter serves both OpenSSL types; the overload picks the matching free function.
struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// d2i_X509 moves the pointer it is given, so it gets a local copy. Bytes that do not parse give a
// null result and leave entries in OpenSSL's error queue for the caller to clear.
std::unique_ptr<X509, Free> parse(const platform::CertificateData& der) {
  const unsigned char* p = der.data();
  return std::unique_ptr<X509, Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Both reference keys hold the persistent reference, so identity() returns something the
// keychain's private operation can be given.
platform::Value::Dict attributesOf(const platform::KeychainMatch& m) {
  const auto& it = m.item;
  return {{kSecAttrLabel, it.label},
          {kSecAttrAccount, it.account},
          {kSecAttrService, it.service},
          {kSecAttrAccessGroup, it.accessGroup},
          {kSecValueRef, m.persistentRef},
          {kSecValuePersistentRef, m.persistentRef}};
}

// The message of one PKCS#1 v1.5 encryption block (00 02 PS 00 M, PS at
// least 8 non-zero bytes); nullopt when the block is not one.
std::optional<Bytes> unpadType2(const Bytes& block) {
  if (block.size() < kPkcs1Overhead || block[0] != 0x00 || block[1] != 0x02) return std::nullopt;
  std::size_t i = 2;
  while (i < block.size() && block[i] != 0x00) ++i;
  // Refuses a block with no separator or with too little padding. With 256 bytes and a 245-byte
  // message the separator is at index 10, so i - 2 is 8 and just passes. The search stops at the
  // first zero, so zeros inside the message survive.
  if (i == block.size() || i - 2 < 8) return std::nullopt;
  return Bytes(block.begin() + static_cast<long>(i) + 1, block.end());
}

}  // namespace

int Trust::evaluate() const {
  return platform::TrustStore::shared().evaluate(certificates, policy, anchors);
}

// The keychain is borrowed, so one passed in must outlive this object.
VorbyMDMIdentity::VorbyMDMIdentity(platform::KeychainMatch item, platform::Keychain* keychain)
    : item_(std::move(item)), keychain_(keychain ? keychain : &platform::Keychain::shared()) {}

// The constructor is private, which rules out std::make_shared. Attributes stay empty until
// setAttributes is called; decrypt then falls back to the item's own reference.
std::shared_ptr<VorbyMDMIdentity> VorbyMDMIdentity::initWithItem(platform::KeychainMatch item,
                                                                 platform::Keychain* keychain) {
  return std::shared_ptr<VorbyMDMIdentity>(new VorbyMDMIdentity(std::move(item), keychain));
}

std::string VorbyMDMIdentity::sharedAccessGroup() {
  return platform::Keychain::shared().entitlements().seed + "." + kSharedIdentityGroupName;
}

// Only a found identity is stored in g_mdmUser. After a miss the next call queries the keychain
// again, so an identity installed later is picked up.
std::shared_ptr<VorbyMDMIdentity> VorbyMDMIdentity::currentIdentity() {
  if (g_mdmUser) return g_mdmUser;
  platform::KeychainQuery query;
  query.itemClass = platform::ItemClass::kIdentity;
  query.accessGroup = sharedAccessGroup();
  platform::KeychainMatch match;
  const int status = platform::Keychain::shared().copyOne(
      query, platform::kReturnAttributes | platform::kReturnPersistentRef, &match);
  if (status != ks::kSuccess) {
    SDK_LOG(DIAG_LEVEL_ERR, "IDentity not found:%d", status);
    return nullptr;
  }
  auto identity = initWithItem(match);
  identity->setAttributes(attributesOf(match));
  g_mdmUser = identity;
  return identity;
}

std::string VorbyMDMIdentity::identity() const {
  return valueForAttribute(kSecValueRef).asString();
}

platform::Value VorbyMDMIdentity::valueForAttribute(std::string_view key) const {
  auto it = attributes_.find(key);
  return it == attributes_.end() ? platform::Value() : it->second;
}

// The label is copied on the first call; attributes set afterwards do not change the answer.
const std::string& VorbyMDMIdentity::userAccount() {
  if (!userAccount_) userAccount_ = valueForAttribute(kSecAttrLabel).asString();
  return *userAccount_;
}

const std::optional<platform::CertificateData>& VorbyMDMIdentity::certificate() {
  if (!certificate_) {
    if (item_.item.itemClass != platform::ItemClass::kIdentity || item_.item.certificate.empty()) {
      SDK_LOG(DIAG_LEVEL_ERR, "Error retrieving Identity Certificate");
      // The outer optional records that the lookup was done, the inner one its result. Emplacing
      // an empty inner value remembers the failure, so it is logged once and not tried again.
      certificate_.emplace(std::nullopt);
    } else {
      certificate_.emplace(item_.item.certificate);
    }
  }
  return *certificate_;
}

Bytes VorbyMDMIdentity::anchorCertificateData() {
  return Bytes(kAnchorCertificate, kAnchorCertificate + kAnchorCertificateSize);
}

const std::optional<platform::CertificateData>& VorbyMDMIdentity::anchorCertificate() {
  if (!anchor_) anchor_.emplace(anchorCertificateData());
  return *anchor_;
}

// Passing nullopt stores "no anchor" and does not bring the built-in one back. Call it before the
// first trust(), which copies the anchor into the chain it keeps.
void VorbyMDMIdentity::setAnchorCertificate(std::optional<platform::CertificateData> anchor) {
  anchor_.emplace(std::move(anchor));
}

const Trust* VorbyMDMIdentity::trust() {
  if (!trust_) {
    const auto& cert = certificate();
    if (!cert || !parse(*cert)) {
      ERR_clear_error();
      SDK_LOG(DIAG_LEVEL_ERR, "Error Creating Trust from Certificate");
      trust_.emplace(nullptr);
    } else {
      auto t = std::make_unique<Trust>();
      // The identity's certificate must come first: encrypt and decrypt take the key from
      // certificates.front().
      t->certificates.push_back(*cert);
      // Here the anchor is only a chain member; it becomes a trusted root in recoverTrust alone.
      if (const auto& anchor = anchorCertificate()) t->certificates.push_back(*anchor);
      t->policy = platform::TrustPolicy::basic();
      trust_.emplace(std::move(t));
    }
  }
  return trust_->get();
}

bool VorbyMDMIdentity::isTrusted() {
  if (trust_) return trusted_;
  const Trust* t = trust();
  if (t == nullptr) {
    trusted_ = false;
    return trusted_;
  }
  switch (t->evaluate()) {
    case platform::kTrustResultProceed:
    // Unspecified means the chain is valid and no explicit user setting applies, so it counts as
    // success like proceed.
    case platform::kTrustResultUnspecified:
      trusted_ = true;
      break;
    case platform::kTrustResultRecoverableTrustFailure:
      // recoverTrust gets the Trust already built above, so only the evaluation is repeated.
      trusted_ = recoverTrust();
      break;
    case platform::kTrustResultInvalid:
    case 3:  // deny
    case 6:  // fatal failure
    case 7:  // other error
      trusted_ = false;
      break;
    default:  // confirm and the rest leave it as it was
      break;
  }
  return trusted_;
}

bool VorbyMDMIdentity::recoverTrust() {
  const auto& anchor = anchorCertificate();
  const Trust* t = trust();
  if (!anchor || t == nullptr) return false;
  // The anchor as the only added one; the system's anchors stay trusted.
  Trust again = *t;
  // Set on a copy, so the kept Trust stays without added anchors.
  again.anchors = {*anchor};
  const int result = again.evaluate();
  return result == platform::kTrustResultProceed || result == platform::kTrustResultUnspecified;
}

std::optional<Bytes> VorbyMDMIdentity::encrypt(std::span<const std::uint8_t> data) {
  // Past this check trust() cannot be null, since trusted_ becomes true only after a Trust was
  // built and evaluated. That is why it is dereferenced below without a test.
  if (!isTrusted()) return std::nullopt;
  auto cert = parse(trust()->certificates.front());
  // The key belongs to cert, which must stay alive for as long as key is used.
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  const int size = key ? EVP_PKEY_get_size(key) : 0;
  // Also guards the subtraction below: a size of 11 would give a chunk of 0 and an endless loop,
  // and a smaller one would wrap around.
  if (size <= static_cast<int>(kPkcs1Overhead)) {
    ERR_clear_error();
    SDK_LOG(DIAG_LEVEL_ERR, "Error Encrypting Data");
    return std::nullopt;
  }
  const std::size_t block = static_cast<std::size_t>(size);
  const std::size_t chunk = block - kPkcs1Overhead;
  std::unique_ptr<EVP_PKEY_CTX, Free> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    ERR_clear_error();
    SDK_LOG(DIAG_LEVEL_ERR, "Error Encrypting Data");
    return std::nullopt;
  }
  Bytes out;
  // Rounds up to whole blocks: 300 bytes with chunks of 245 give 544 / 245 = 2 blocks, so 512
  // bytes.
  out.reserve((data.size() + chunk - 1) / chunk * block);
  // Reused for each chunk, so the zero fill also wipes what the previous chunk left. The true
  // length is not recorded: 300 bytes come back from decrypt as 490, and the caller has to know
  // where the data ends.
  Bytes plain(chunk);
  for (std::size_t off = 0; off < data.size(); off += chunk) {
    const std::size_t n = std::min(chunk, data.size() - off);
    std::copy_n(data.begin() + static_cast<long>(off), n, plain.begin());
    std::fill(plain.begin() + static_cast<long>(n), plain.end(), 0);  // the last chunk is filled up
    const std::size_t at = out.size();
    out.resize(at + block);
    // Goes in as the room available and comes back as the bytes written, so it is reset for each
    // block.
    std::size_t len = block;
    if (EVP_PKEY_encrypt(ctx.get(), out.data() + at, &len, plain.data(), plain.size()) != 1 || len != block) {
      ERR_clear_error();
      SDK_LOG(DIAG_LEVEL_ERR, "Error Encrypting Data");
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Bytes> VorbyMDMIdentity::decrypt(std::span<const std::uint8_t> data) {
  if (!isTrusted()) return std::nullopt;
  const std::string ref = identity().empty() ? item_.persistentRef : identity();
  auto cert = parse(trust()->certificates.front());
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  if (ref.empty() || key == nullptr) return std::nullopt;
  const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  Bytes out;
  for (std::size_t off = 0; off < data.size(); off += block) {
    Bytes raw;
    std::optional<Bytes> plain;
    // An incomplete last block fails the whole call: of 600 bytes with 256-byte blocks, 88 remain
    // in the third round and nothing is returned.
    if (data.size() - off >= block &&
        keychain_->rawPrivate(ref, data.subspan(off, block), &raw) == ks::kSuccess) {
      // If the keychain returns 255 bytes for a 256-byte block, one zero goes in front, so
      // unpadType2 finds its header in place. The min keeps the count from wrapping when raw is
      // longer than a block.
      raw.insert(raw.begin(), block - std::min(block, raw.size()), 0);  // leading zeros kept
      plain = unpadType2(raw);
    }
    if (!plain) {
      SDK_LOG(DIAG_LEVEL_ERR, "Error Decrypting Data");
      return std::nullopt;
    }
    out.insert(out.end(), plain->begin(), plain->end());
  }
  return out;
}

}  // namespace orv::sdk
