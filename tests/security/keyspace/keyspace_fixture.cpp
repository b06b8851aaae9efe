/*
 * Gives the key space tests a fresh keychain file and a ready library for every test, and reads
 * results back by two routes. SetUp installs process-wide state (app id, keychain pointer, hooks,
 * root key, init state) and TearDown takes the pointers and the ready state away again. storedText
 * fetches the raw item, decodeStored has Python and openssl decode it, and readGroup goes through
 * the key space itself, so a mistake shared by our writer and reader still shows.
 */
#include "keyspace_fixture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "security/crypt/app_crypt.h"
#include "security/crypt/app_crypt_priv.h"
#include "support/hex.h"
#include "tunnel/api/kvy_api.h"

namespace orv::keyspace::test {
namespace {

// Guards the app id because the hook can run on several threads at once, as in the concurrent
// write test.
std::mutex g_appIdMu;
std::string g_appId = "a.b.app";

// Hands out a malloc'd copy including the NUL, made while the lock is held, so a later setAppId
// cannot change a string already given out.
char* appIdHook() {
  std::lock_guard lk(g_appIdMu);
  char* out = static_cast<char*>(std::malloc(g_appId.size() + 1));
  std::memcpy(out, g_appId.c_str(), g_appId.size() + 1);
  return out;
}

std::string hex(const unsigned char* p, std::size_t n) { return orv::test::Hex(p, n); }

}  // namespace

void setAppId(std::string id) {
  std::lock_guard lk(g_appIdMu);
  g_appId = std::move(id);
}

// The app id must match the bundle of the keychain, since the shared group's name is derived from
// it. The ready state is needed for the MD5 behind user-scoped group names.
void KeySpaceTest::SetUp() {
  setAppId("a.b.app");
  kc = std::make_unique<platform::Keychain>(configFor("a.b.app", {kSharedGroup, kIdentityGroup}));
  setKeychain(kc.get());
  KeySpace_Hooks hooks{};
  hooks.getAppId = appIdHook;
  KeySpace_SetHooks(&hooks);
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  KVY_SetInitState(KVY_INIT_READY);
}

// The keychain object is a member and is destroyed after this, so the global pointer to it has to
// be cleared first.
void KeySpaceTest::TearDown() {
  setKeychain(nullptr);
  KeySpace_SetHooks(nullptr);
  KVY_SetInitState(KVY_INIT_NONE);
}

// The file is the same whatever the bundle, so a second keychain built from this config sees the
// items of the first.
platform::KeychainConfig KeySpaceTest::configFor(const std::string& bundle, std::vector<std::string> groups) const {
  return {{kSeed, bundle, std::move(groups)}, dir.file("keychain")};
}

// Looks in the shared group only. Any status but success gives "<missing>", while an item that
// exists with no content gives "", so the two stay distinguishable.
std::string KeySpaceTest::storedText(const std::string& itemName, platform::Keychain* from) const {
  platform::KeychainQuery q;
  q.account = itemName;
  q.accessGroup = kSharedGroup;
  platform::KeychainMatch m;
  if ((from ? from : kc.get())->copyOne(q, platform::kReturnData, &m) != platform::keychain_status::kSuccess)
    return "<missing>";
  return {m.item.value.begin(), m.item.value.end()};
}

std::map<std::string, std::string> KeySpaceTest::decodeStored(const std::string& itemName) const {
  Orvanta_CipherKey key{};
  Orvanta_GetOldKey(&key);  // the app key; the cipher below is openssl's
  // A line is base64(key NUL) @ base64(value NUL) CRLF. The value is itself Base64 of the cipher
  // blocks plus one byte that counts the fill: the two bytes "1\0" give one 16-byte block and a
  // fill of 14, 17 bytes in all, and 16 - 14 restores the 2. Results are printed in hex so that
  // NULs and newlines survive the line-based output.
  const std::string program = R"(
import base64, subprocess, sys
key, iv = ")" + hex(key.key, 32) + R"(", ")" + hex(key.iv, 16) + R"("
text = sys.stdin.read()
assert text.endswith("\r\n") or text == ""
for line in text.split("\r\n")[:-1]:
    k64, v64 = line.split("@")
    k = base64.b64decode(k64, validate=True)
    v = base64.b64decode(v64, validate=True)
    assert k.endswith(b"\0") and v.endswith(b"\0")
    binary = base64.b64decode(v[:-1], validate=True)
    fill = binary[-1]
    assert (len(binary) - 1) % 16 == 0 and fill < 16
    plain = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-nopad", "-K", key, "-iv", iv],
                           input=binary[:-1], capture_output=True, check=True).stdout
    plain = plain[:len(plain) - fill]
    print(k[:-1].hex(), plain.hex())
)";
  const std::string text = storedText(itemName);
  std::map<std::string, std::string> out;
  if (text == "<missing>") {
    ADD_FAILURE() << "no item " << itemName;
    return out;
  }
  const auto r = orv::test::RunPython(program, text);
  EXPECT_EQ(r.status, 0) << text;
  // Turns digit pairs into bytes, so "3100" becomes '1' and NUL.
  auto unhex = [](const std::string& h) {
    std::string s;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
  };
  std::size_t pos = 0;
  while (pos < r.output.size()) {
    // Without a final newline nl is npos; substr then clamps to the end of the output and pos is
    // set to stop the loop.
    const std::size_t nl = r.output.find('\n', pos);
    const std::string line = r.output.substr(pos, nl - pos);
    pos = nl == std::string::npos ? r.output.size() : nl + 1;
    const std::size_t sp = line.find(' ');
    out[unhex(line.substr(0, sp))] = unhex(line.substr(sp + 1));
  }
  return out;
}

// Keys and values are copied as C strings, so a value is cut at its first NUL. The table belongs
// to the caller of the read and is freed here after the copy.
std::map<std::string, std::string> KeySpaceTest::readGroup(const char* group, const char* user) const {
  std::map<std::string, std::string> out;
  TOOLS_HASH_S* table = nullptr;
  EXPECT_EQ(KeySpace_API_ReadGroup(group, &table, user), 0);
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table); n; n = Tools_API_Hash_Next(table, n))
    out[static_cast<const char*>(n->key.data)] = static_cast<const char*>(n->value);
  Tools_API_Hash_Free(table);
  return out;
}

// Computed by Python so that the expected group names do not rest on the library's own digest.
// end='' matters, as a newline would become part of the name.
std::string KeySpaceTest::md5Hex(const std::string& text) const {
  const auto r = orv::test::RunPython("import hashlib,sys; print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(), end='')",
                                      text);
  return r.output;
}

}  // namespace orv::keyspace::test
