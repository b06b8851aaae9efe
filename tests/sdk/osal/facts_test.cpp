// Application identity, system facts, mutexes and the cipher forwarders.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/osal/osal.h"
#include "security/crypt/app_crypt.h"
#include "base/log/log_service.h"

namespace {
using orv::platform::DeviceProfile;
using orv::platform::Runtime;
using orv::platform::testing::ScopedRuntime;

// Takes ownership of a malloc'd string and frees it. Null becomes "<null>", so a missing value
// fails a comparison with readable text instead of building a std::string from null.
std::string take(char* text) {
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and is
// complete on return. The identifier goes in unescaped and must not contain XML markup characters.
void writeInfoPlist(ScopedRuntime& rt, const std::string& identifier) {
  std::ofstream(rt.runtime().sandbox().bundle() + "/Info.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)"
      << identifier << "</string></dict></plist>\n";
}

TEST(OsalFacts, SystemVersionAndFamilyFollowTheDeviceProfile) {
  struct Case {
    DeviceProfile profile;
    const char* version;
    const char* family;
    int number;
  } cases[] = {
      {DeviceProfile::phone(), "iOS10.3", "iphone", 1},
      {DeviceProfile::pad(), "iOS10.3", "ipad", 2},
  };
  for (auto& c : cases) {
    // Drops the three characters "iOS", so the profile holds "10.3" and the getter has to put the
    // prefix back to give "iOS10.3".
    c.profile.systemVersion = std::string(c.version).substr(3);
    ScopedRuntime rt(Runtime::Options{true, {}, c.profile});
    EXPECT_EQ(take(Orvanta_OS_API_GetSystemVersion()), c.version);
    EXPECT_EQ(take(Orvanta_OS_API_GetOsFamilyType()), c.family);
    EXPECT_EQ(Orvanta_OS_API_GetDeviceFamily(), c.number);
  }
  DeviceProfile other = DeviceProfile::phone();
  other.systemVersion = "6.1.3";
  ScopedRuntime rt(Runtime::Options{true, {}, other});
  EXPECT_EQ(take(Orvanta_OS_API_GetSystemVersion()), "iOS6.1.3");
}

TEST(OsalFacts, AppIdentityIsTheBundleIdentifier) {
  {
    ScopedRuntime rt;
    writeInfoPlist(rt, "com.example.wörk");
    EXPECT_EQ(take(Orvanta_OS_API_GetAppID()), "com.example.wörk");
    ORVANTA_APP_SIGNATURE_S* sig = nullptr;
    ASSERT_EQ(Orvanta_OS_API_GetAppSignature(&sig), 0);
    EXPECT_STREQ(sig->pcAppId, "com.example.wörk");
    EXPECT_STREQ(sig->pcAppPublicKey, "");
    // The structure and its two strings are separate allocations owned by the caller; the strings
    // go first because their pointers live in the structure.
    std::free(sig->pcAppId);
    std::free(sig->pcAppPublicKey);
    std::free(sig);
    EXPECT_EQ(Orvanta_OS_API_GetAppSignature(nullptr), 1);
  }
  ScopedRuntime rt;  // no Info.plist
  EXPECT_EQ(Orvanta_OS_API_GetAppID(), nullptr);
}

// Orvanta_CreateMutex returns 1 on success and 0 on failure, while the lock, unlock and destroy
// calls return 0 on success. Two locks need two unlocks before another thread can enter.
TEST(OsalMutex, RecursiveLockAcrossThreads) {
  pthread_mutex_t* m = nullptr;
  EXPECT_EQ(Orvanta_CreateMutex(nullptr), 0);
  ASSERT_EQ(Orvanta_CreateMutex(&m), 1);
  ASSERT_EQ(Orvanta_LockMutex(m), 0);
  ASSERT_EQ(Orvanta_LockMutex(m), 0);  // recursive: the owner enters again
  int other = -1;
  // The probe needs another thread, since the owner of a recursive mutex would simply get in
  // again. Joining at once makes it valid to read other on the next line.
  std::thread([&] { other = pthread_mutex_trylock(m); }).join();
  EXPECT_EQ(other, EBUSY);
  EXPECT_EQ(Orvanta_unLockMutex(m), 0);
  std::thread([&] { other = pthread_mutex_trylock(m); }).join();
  EXPECT_EQ(other, EBUSY);  // still held once
  EXPECT_EQ(Orvanta_unLockMutex(m), 0);
  std::thread([&] {
    other = pthread_mutex_trylock(m);
    // A successful probe owns the mutex and must release it on the same thread, or the mutex would
    // still be locked when it is destroyed.
    if (other == 0) pthread_mutex_unlock(m);
  }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(Orvanta_DestoryMutex(m), 0);
}

// Collects the lines written by mutexSink; the test searches it for substrings, so earlier lines
// do no harm.
std::string g_mutexLog;
void mutexSink(const char* tag, uint32_t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char text[256];
  // Longer messages are cut to 255 characters plus the terminator.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_mutexLog += std::string(tag) + ": " + text + "\n";
}

TEST(OsalMutex, LockErrorsReachTheMutexLogCallback) {
  mutex_set_log_callback(&mutexSink);
  pthread_mutex_t* m = nullptr;
  ASSERT_EQ(Orvanta_CreateMutex(&m), 1);
  ASSERT_EQ(Orvanta_LockMutex(m), 0);
#if !defined(__SANITIZE_THREAD__)  // the thread sanitizer reports the deliberate misuse itself
  int rc = 0;
  // A recursive mutex checks its owner, so the foreign unlock gets EPERM and changes nothing: the
  // main thread still holds the lock and its own unlock below succeeds.
  std::thread([&] { rc = Orvanta_unLockMutex(m); }).join();  // not the owner
  EXPECT_EQ(rc, EPERM);
  EXPECT_NE(g_mutexLog.find("MUTEX: Orvanta_unLockMutex failed, err " + std::to_string(EPERM)), std::string::npos)
      << g_mutexLog;
#endif
  // Null is reported as EINVAL, both as the return value and in the log.
  EXPECT_EQ(Orvanta_LockMutex(nullptr), EINVAL);
  EXPECT_NE(g_mutexLog.find("Orvanta_LockMutex failed, err " + std::to_string(EINVAL)), std::string::npos);
  EXPECT_EQ(Orvanta_unLockMutex(m), 0);
  EXPECT_EQ(Orvanta_DestoryMutex(m), 0);
}

TEST(OsalCipher, ForwardersMatchTheAppWideFunctions) {
  // Both pairs of functions work under the root key state set here, which makes their outputs
  // comparable.
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  char* ours = nullptr;
  char* theirs = nullptr;
  ASSERT_EQ(KVY_API_EncryptAndEncode("secret", 6, &ours), 0);
  ASSERT_EQ(Orvanta_EncryptAndEncode("secret", 6, &theirs), 0);
  // Equal text requires the encryption to be deterministic: the same input under the same key must
  // give the same output from either entry point.
  EXPECT_STREQ(ours, theirs);
  char* plain = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(KVY_API_DecodeAndDecrypt(ours, &plain, &length), 0);
  // Built from the returned length, so the check doesn't depend on a terminator after the plain
  // text.
  EXPECT_EQ(std::string(plain, length), "secret");
  EXPECT_NE(KVY_API_DecodeAndDecrypt("not base64 !", &plain, &length), 0);
  std::free(ours);
  std::free(theirs);
  std::free(plain);
}

}  // namespace
