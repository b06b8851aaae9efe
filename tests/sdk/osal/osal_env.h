// The OS layer over a keychain in a temporary folder: the key space and the
// app's device-id items reach the same folder through two keychain objects,
// so a test can make one side's operations fail alone.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keychain.h"
#include "platform/testing/scoped_runtime.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace orv::osaltest {

class OsalTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stored copies, read through the existing item functions.
  std::optional<std::string> keySpaceItem(const char* item) const;
  std::optional<std::string> appItem(const char* item) const;
  void putKeySpace(const char* item, const std::string& value);
  void putApp(const char* item, const std::string& value);
  // File name -> inode of the keychain folder: every change renames a new
  // file over the old one, so an unchanged map means nothing was written.
  std::map<std::string, unsigned long> keychainFiles() const;

  // Lines the tunnel logger wrote since the last call.
  std::string takeLog();

  orv::platform::testing::ScopedRuntime rt;
  orv::test::LogCapture logCapture;
  orv::test::TempDir dir;
  std::unique_ptr<orv::platform::Keychain> keySpaceChain;
  std::unique_ptr<orv::platform::Keychain> appChain;
};

}  // namespace orv::osaltest
