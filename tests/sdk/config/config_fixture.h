// A fresh configuration folder per test over the real encrypted store, a
// key space over a keychain in a temporary folder and a new SDK context.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/keychain.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "support/process.h"

namespace orv::sdk::test {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Path of a file in the "OrvantaSDK" folder.
  std::string File(const char* name) const;
  // Plain content of a store file; "<missing>" when it cannot be read.
  std::string StoreText(const char* name) const;
  void StorePut(const char* name, const std::string& text) const;
  bool StoreHas(const char* name) const;

  std::string work;
  std::unique_ptr<platform::testing::ScopedRuntime> runtime;
  orv::test::TempDir keychainDir;
  std::unique_ptr<platform::Keychain> kc;
};

// Decodes hash-stream text with Python's base64: key -> value, the stored
// terminators removed. Fails the test when a line does not decode.
std::map<std::string, std::string> DecodeStream(const std::string& text);
// Hash-stream text made by Python from key -> value (each stored with its NUL).
std::string EncodeStream(const std::map<std::string, std::string>& entries);
// Decrypts app-wide encrypted text.
std::string Decrypt(const std::string& text);

// A login param whose texts the test owns.
struct Param {
  std::string serviceType = "SDK", appName = "notes", domain = "corp", user = "alice",
              password = "s3cret", suffix, internet = "gw.example.net", intranet = "10.0.0.5";
  uint32_t internetPort = 443, intranetPort = 8443, autoLogin = 1, secure = 1, connect = 0,
           authGateway = 1;
  bool withGateway = true, withPassword = true;

  ORVANTA_LOGIN_PARAM_S* Build();

 private:
  ORVANTA_LOGIN_PARAM_S param_{};
  ORVANTA_USER_INFO_S userInfo_{};
  ORVANTA_GATEWAY_INFO_S gateway_{};
};

}  // namespace orv::sdk::test
