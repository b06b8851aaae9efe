// A key space over a keychain in a temporary folder, with the app key ready
// and the tunnel library's digest usable; stored items are decoded by Python
// and openssl, not by our own decoder.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/keychain.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/process.h"

namespace orv::keyspace::test {

inline constexpr const char* kSeed = "SEED1";
inline constexpr const char* kSharedGroup = "SEED1.a.b.orvanta.keyspace";
inline constexpr const char* kIdentityGroup = "SEED1.a.b.orvanta.GenericKeychain";

// Sets the app id the key space sees (the SDK's hook).
void setAppId(std::string id);

class KeySpaceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  platform::KeychainConfig configFor(const std::string& bundle, std::vector<std::string> groups) const;
  // Raw value of a group's keychain item; "<missing>" when there is none.
  std::string storedText(const std::string& itemName, platform::Keychain* kc = nullptr) const;
  // Decodes a stored group independently: key (without NUL) -> plain value
  // bytes as stored (with NUL). Fails the test when it does not decode.
  std::map<std::string, std::string> decodeStored(const std::string& itemName) const;
  // Decrypted group through the key space, key and value without NULs.
  std::map<std::string, std::string> readGroup(const char* group, const char* user = nullptr) const;
  std::string md5Hex(const std::string& text) const;

  orv::test::TempDir dir;
  std::unique_ptr<platform::Keychain> kc;
};

}  // namespace orv::keyspace::test
