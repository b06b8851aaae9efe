// The keychain: small secrets and identities kept outside every app's data
// folder, shared between apps through access groups.
//
// Items. A generic-password item is keyed by (class, account, service, access
// group) and carries a generic attribute, an accessibility, a label and a byte
// value. An identity item holds a certificate and its private key; the key is
// used only inside this component (PKCS#1 v1.5 signing and the raw RSA private
// operation) and is never handed out.
//
// Entitlements. Each process (each Keychain instance) has an application-id
// seed, a bundle id and extra access groups. Its groups are "<seed>.<bundle
// id>" (the default, given to items added without a group) and the extras.
// Items of other groups are invisible (reads, and references into them, find
// nothing); naming such a group in a write gives kMissingEntitlement. Two apps
// listing the same extra group share its items.
//
// Storage. One file per access group in the keychain folder (default
// $XDG_DATA_HOME/orvanta-keychain, else $HOME/.local/share/orvanta-keychain),
// folder 0700, files 0600. Every change is a read-modify-write under an
// exclusive flock on "<name>.lock": the new content goes to "<name>.tmp",
// is fsynced, renamed over "<name>.kcg" and the folder fsynced, so concurrent
// processes lose no change and a crash leaves the old or the new file. <name>
// is the group with every byte outside [A-Za-z0-9._-] (and a leading '.')
// written as %XX. Item values, identity keys included, are kept in the clear
// inside these owner-only files; the folder's permissions are the protection.
//
// Group file format (all numbers big-endian):
//   "OKCG"                 magic
//   u8   1                 format version
//   u32  n, n bytes        access group name
//   u32  count             number of records
//   count records:         u32 body length, then the body:
//       u8   class         1 generic password, 2 identity
//       u8   accessibility (Accessibility below)
//       u64  uid           unique in the file; names the item in references
//       six fields, each u32 length + bytes, in this order:
//         account, service, label, generic attribute,
//         value (identity: the private key as PKCS#8 DER),
//         certificate (identity: DER; empty for generic passwords)
//   32 bytes               SHA-256 of everything before it
// A file that does not parse or whose digest differs is reported as
// kDecode and never overwritten.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

namespace keychain_status {
inline constexpr int kSuccess = 0;
inline constexpr int kParam = -50;
inline constexpr int kDuplicateItem = -25299;
inline constexpr int kItemNotFound = -25300;
inline constexpr int kAuthFailed = -25293;            // wrong PKCS#12 pass phrase
inline constexpr int kInteractionNotAllowed = -25308;  // device locked
inline constexpr int kDecode = -26275;                 // unreadable data or group file
inline constexpr int kIO = -36;                        // the keychain folder failed us
inline constexpr int kMissingEntitlement = -34018;
}  // namespace keychain_status

enum class ItemClass : std::uint8_t { kGenericPassword = 1, kIdentity = 2 };

enum class Accessibility : std::uint8_t {
  kWhenUnlocked = 0,
  kAfterFirstUnlock = 1,
  kAlways = 2,
  kWhenUnlockedThisDeviceOnly = 3,
  kAfterFirstUnlockThisDeviceOnly = 4,
  kAlwaysThisDeviceOnly = 5,
};

struct Entitlements {
  std::string seed;
  std::string bundleId;
  std::vector<std::string> extraGroups;  // full group names

  std::string defaultGroup() const { return seed + "." + bundleId; }
};

// Reads entitlements from "key = value" lines: "seed", "bundle-id" and any
// number of "group"; '#' starts a comment. nullopt when seed or bundle id is
// missing or a line is not understood.
std::optional<Entitlements> parseEntitlements(std::string_view text);

struct KeychainConfig {
  Entitlements entitlements;
  std::string root;  // keychain folder; empty: the default folder
};

struct KeychainItem {
  ItemClass itemClass = ItemClass::kGenericPassword;
  std::string account;
  std::string service;
  std::string accessGroup;  // empty on add: the default group
  std::string label;
  std::vector<std::uint8_t> generic;
  Accessibility accessible = Accessibility::kWhenUnlocked;
  std::vector<std::uint8_t> value;        // generic password data; never an identity's key
  std::vector<std::uint8_t> certificate;  // identity: certificate DER
};

// Every present field must match. Without an access group the query spans
// every group of the process.
struct KeychainQuery {
  ItemClass itemClass = ItemClass::kGenericPassword;
  std::optional<std::string> account;
  std::optional<std::string> service;
  std::optional<std::string> accessGroup;
  std::optional<std::vector<std::uint8_t>> generic;
  std::optional<Accessibility> accessible;
  std::optional<std::string> persistentRef;
};

struct KeychainChanges {
  std::optional<std::vector<std::uint8_t>> value;
  std::optional<std::vector<std::uint8_t>> generic;
  std::optional<Accessibility> accessible;
  std::optional<std::string> label;
};

enum ReturnFlags : unsigned {
  kReturnAttributes = 1,  // class, account, service, group, label, generic, accessibility, certificate
  kReturnData = 2,        // the value (generic passwords only)
  kReturnPersistentRef = 4,
};

struct KeychainMatch {
  KeychainItem item;          // fields filled as the flags asked
  std::string persistentRef;  // with kReturnPersistentRef
};

class Keychain {
 public:
  explicit Keychain(KeychainConfig config);
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // The process's keychain: configured by configureShared() before first
  // use, else from the file named by $ORV_ENTITLEMENTS, else the defaults of
  // a program without a file (app_defaults.h: seed "LOCAL", the main
  // bundle's identifier, the key space's groups). configureShared() is
  // false once it exists.
  static Keychain& shared();
  static bool configureShared(KeychainConfig config);

  const Entitlements& entitlements() const { return config_.entitlements; }
  const std::string& root() const { return root_; }

  // Adds a generic password. `stored` receives the item as kept (its access
  // group filled in) and its persistent reference.
  int add(const KeychainItem& item, KeychainMatch* stored = nullptr);
  // Changes every matching item; kItemNotFound when none matches.
  int update(const KeychainQuery& query, const KeychainChanges& changes);
  // Deletes every matching item (generic passwords or identities).
  int remove(const KeychainQuery& query);
  int copyOne(const KeychainQuery& query, unsigned flags, KeychainMatch* out);
  // Matches in group order (default group first, then the extras), each
  // group in the order its items were added.
  int copyAll(const KeychainQuery& query, unsigned flags, std::vector<KeychainMatch>* out);

  // Imports the first identity of a PKCS#12 file into `accessGroup` (empty:
  // the default group). kAuthFailed for a wrong pass phrase, kDecode for bytes
  // that are not PKCS#12 or hold no key and certificate, kDuplicateItem when
  // the group already holds this certificate.
  int addIdentity(std::span<const std::uint8_t> pkcs12, std::string_view passphrase,
                  const std::string& accessGroup, KeychainMatch* added = nullptr);
  // What addIdentity makes of the file, without importing it: kSuccess,
  // kAuthFailed, kDecode, or kParam for no bytes or too many.
  static int readIdentity(std::span<const std::uint8_t> pkcs12, std::string_view passphrase);
  // PKCS#1 v1.5 signature with an identity's RSA key. `digestNid` is the
  // OpenSSL NID of the digest (a DigestInfo is added), NID_md5_sha1 or
  // NID_undef (the bytes are padded as they are, no DigestInfo).
  int signPkcs1(std::string_view persistentRef, int digestNid, std::span<const std::uint8_t> digest,
                std::vector<std::uint8_t>* signature);
  // The RSA private operation without padding: `block` must be as long as
  // the modulus and below it (callers pad, e.g. PSS in TLS).
  int rawPrivate(std::string_view persistentRef, std::span<const std::uint8_t> block,
                 std::vector<std::uint8_t>* out);

  // Test hooks: the next `count` operations fail with `status` and change
  // nothing; while locked every operation gives kInteractionNotAllowed.
  void failNext(int count, int status);
  void setLocked(bool locked);

 private:
  int hook();
  int privateKeyDer(std::string_view persistentRef, std::vector<std::uint8_t>* der);
  std::vector<std::string> groupsFor(const std::optional<std::string>& group) const;
  bool entitled(const std::string& group) const;

  KeychainConfig config_;
  std::string root_;
  std::atomic<int> failCount_{0};
  std::atomic<int> failStatus_{0};
  std::atomic<bool> locked_{false};
};

}  // namespace orv::platform
