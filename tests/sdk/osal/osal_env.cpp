/*
 * Gives each test two keychain objects over one temporary directory, one for the key space and one
 * for the app's own identifiers. SetUp lends them to the library as raw pointers, together with an
 * app id hook, a root key and a fixed vendor id, and TearDown withdraws the pointers while the
 * objects still exist. Because the objects are separate, a test can make one store fail while the
 * other keeps working. The remaining helpers write and read single items directly, so a test can
 * prepare and check stored copies without the identifier functions it is testing.
 */
#include "osal_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/device.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"

namespace orv::osaltest {
namespace {
char* appIdHook() {
  // Eight bytes: the seven characters of "a.b.app" and the terminator.
  char* out = static_cast<char*>(std::malloc(8));
  std::memcpy(out, "a.b.app", 8);
  return out;
}

std::optional<std::string> adopt(char* text) {
  std::optional<std::string> out;
  if (text != nullptr) out = text;
  std::free(text);
  return out;
}
}  // namespace

void OsalTest::SetUp() {
  const orv::platform::KeychainConfig config{{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}},
                                             dir.file("keychain")};
  keySpaceChain = std::make_unique<orv::platform::Keychain>(config);
  appChain = std::make_unique<orv::platform::Keychain>(config);
  orv::keyspace::setKeychain(keySpaceChain.get());
  orv::deviceid::setKeychain(appChain.get());
  KeySpace_Hooks hooks{};
  hooks.getAppId = appIdHook;
  KeySpace_SetHooks(&hooks);
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  KVY_SetInitState(KVY_INIT_READY);
  orv::platform::Device::setVendorIdOverride("11111111-2222-4333-8444-555555555555");
  // Discards what the setup logged, so a test starts with an empty log.
  takeLog();
}

void OsalTest::TearDown() {
  orv::platform::Device::setVendorIdOverride(std::nullopt);
  orv::keyspace::setKeychain(nullptr);
  orv::deviceid::setKeychain(nullptr);
  KeySpace_SetHooks(nullptr);
  KVY_SetInitState(KVY_INIT_NONE);
}

std::optional<std::string> OsalTest::keySpaceItem(const char* item) const {
  char* value = nullptr;
  if (Orvanta_KeySpace_API_ReadDeviceInfoGroupItem(item, &value) != 0) {
    // The read may have set value before failing; when it is still null, free does nothing.
    std::free(value);
    return std::nullopt;
  }
  return adopt(value);
}

std::optional<std::string> OsalTest::appItem(const char* item) const {
  char* value = nullptr;
  if (!DeviceInfoSupport::getKeychainIdentifier(item, &value)) return std::nullopt;
  return adopt(value);
}

void OsalTest::putKeySpace(const char* item, const std::string& value) {
  ASSERT_EQ(Orvanta_KeySpace_API_WriteDeviceInfoGroupItem(item, value.c_str()), 0);
}

void OsalTest::putApp(const char* item, const std::string& value) {
  ASSERT_TRUE(DeviceInfoSupport::setKeychainIdentifier(item, value.c_str()));
}

// Maps each file name to its inode number. A file that is replaced gets a new inode, so comparing
// two snapshots shows a rewrite even when the content is the same.
std::map<std::string, unsigned long> OsalTest::keychainFiles() const {
  std::map<std::string, unsigned long> out;
  std::error_code ec;
  // With the error code overload a missing directory gives an empty map instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir.file("keychain"), ec)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) out[e.path().filename().string()] = st.st_ino;
  }
  return out;
}

std::string OsalTest::takeLog() {
  std::string text;
  for (const std::string& line : logCapture.TakeAll()) text.append(line).append("\n");
  return text;
}

}  // namespace orv::osaltest
