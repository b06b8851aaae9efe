/*
 * Builds the surroundings a configuration test runs in, plus helpers that look at the results from
 * outside the SDK. SetUp points the key space and device id hooks at a keychain the fixture owns,
 * so TearDown has to clear them before that keychain dies with the fixture object. The store
 * helpers work on files below the test's own folder, while DecodeStream and EncodeStream run
 * Python so that the stream format is checked by a second implementation. Param::Build hands out
 * pointers into the Param itself, which must therefore outlive their use.
 */
#include "config_fixture.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "security/cipher/cipher.h"
#include "security/deviceid/device_id.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/store_env.h"

namespace orv::sdk::test {

void ConfigTest::SetUp() {
  // Numbers the work folders across the tests of one process (sdkcfg0, sdkcfg1, ...), because they
  // share one store and must not meet each other's files.
  static std::atomic<int> counter{0};
  fsmtest::WorkPath();  // the store, once per process
  runtime = std::make_unique<platform::testing::ScopedRuntime>();
  kc = std::make_unique<platform::Keychain>(platform::KeychainConfig{
      {"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, keychainDir.file("keychain")});
  // Both hooks get the raw pointer; ownership stays with kc.
  orv::keyspace::setKeychain(kc.get());
  orv::deviceid::setKeychain(kc.get());
  std::filesystem::create_directories(runtime->root() + "/bundle");
  std::ofstream(runtime->root() + "/bundle/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
  KVY_SetInitState(KVY_INIT_READY);
  work = fsmtest::FreshDir("sdkcfg" + std::to_string(counter++));
  ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
  ASSERT_TRUE(CreateCtx());
}

void ConfigTest::TearDown() {
  Orvanta_SDK_Config_Uninit();
  DestroyCtx();
  orv::keyspace::setKeychain(nullptr);
  orv::deviceid::setKeychain(nullptr);
  KVY_SetInitState(KVY_INIT_NONE);
  runtime.reset();
}

std::string ConfigTest::File(const char* name) const { return work + "/OrvantaSDK/" + name; }

std::string ConfigTest::StoreText(const char* name) const {
  std::string out;
  return fsmtest::StoreRead(File(name), &out) ? out : "<missing>";
}

void ConfigTest::StorePut(const char* name, const std::string& text) const {
  // A failed assertion here returns from this helper only, so the calling test runs on although it
  // is marked as failed.
  ASSERT_TRUE(fsmtest::StoreWrite(File(name), text));
}

bool ConfigTest::StoreHas(const char* name) const {
  std::string out;
  return fsmtest::StoreRead(File(name), &out);
}

std::map<std::string, std::string> DecodeStream(const std::string& text) {
  const auto r = orv::test::RunPython(R"(
import base64, sys
text = sys.stdin.buffer.read()
assert text == b"" or text.endswith(b"\r\n"), text
for line in text.split(b"\r\n")[:-1]:
    k, v = line.split(b"@", 1)
    k = base64.b64decode(k, validate=True)
    v = base64.b64decode(v, validate=True)
    assert k.endswith(b"\0") and v.endswith(b"\0"), line
    sys.stdout.buffer.write(k[:-1] + b"\t" + v[:-1] + b"\n")
)",
                                      text);
  EXPECT_EQ(r.status, 0) << text;
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < r.output.size()) {
    const size_t end = r.output.find('\n', start);
    const std::string line = r.output.substr(start, end - start);
    const size_t tab = line.find('\t');
    // The first tab splits the line, so "username\talice" gives out["username"] = "alice" and a
    // value may itself hold tabs. When a key comes twice, the later line wins.
    out[line.substr(0, tab)] = line.substr(tab + 1);
    start = end + 1;
  }
  return out;
}

std::string EncodeStream(const std::map<std::string, std::string>& entries) {
  std::string input;
  // The map's order makes the lines come out sorted by key. A key "ab" is encoded with its NUL, as
  // "YWIA".
  for (const auto& [k, v] : entries) input += k + "\t" + v + "\n";
  const auto r = orv::test::RunPython(R"(
import base64, sys
out = b""
for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    k, v = line.split(b"\t", 1)
    out += base64.b64encode(k + b"\0") + b"@" + base64.b64encode(v + b"\0") + b"\r\n"
sys.stdout.buffer.write(out)
)",
                                      input);
  EXPECT_EQ(r.status, 0);
  return r.output;
}

std::string Decrypt(const std::string& text) {
  char* plain = nullptr;
  uint32_t length = 0;
  if (Orvanta_DecodeAndDecrypt(text.c_str(), &plain, &length) != 0) return "<undecryptable>";
  std::string out(plain, length);
  free(plain);
  return out;
}

ORVANTA_LOGIN_PARAM_S* Param::Build() {
  // Clearing all three structs lets Build be called again after a field was changed. Each call
  // returns the same address, so a later call rewrites what an earlier one returned.
  param_ = {};
  userInfo_ = {};
  gateway_ = {};
  param_.pcServiceType = serviceType.data();
  param_.pcAppName = appName.data();
  param_.ulUseSecureTransfer = secure;
  param_.ulAutoLogin = autoLogin;
  param_.ulConnectType = connect;
  param_.ulAuthGateway = authGateway;
  // An empty suffix becomes a null pointer, whereas an empty password stays a pointer to "" unless
  // withPassword is false.
  param_.pcUserNameSuffix = suffix.empty() ? nullptr : suffix.data();
  userInfo_.pcDomain = domain.data();
  userInfo_.pcUserName = user.data();
  userInfo_.pcPassword = withPassword ? password.data() : nullptr;
  param_.pstUserInfo = &userInfo_;
  gateway_.pcInternetAddress = internet.data();
  gateway_.ulInternetPort = internetPort;
  gateway_.pcIntranetAddress = intranet.data();
  gateway_.ulIntranetPort = intranetPort;
  param_.pstGatewayInfo = withGateway ? &gateway_ : nullptr;
  return &param_;
}

}  // namespace orv::sdk::test
