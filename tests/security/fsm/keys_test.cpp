// Store keys from seeds, users and randoms against a Python reference of the
// derivation, and what a wrong key does to an open.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "support/store_env.h"

using namespace fsmtest;

namespace {

// For each case "user seed random" (one per line): the random's item name
// (store Base64 of MD5("<user>_rdata")), the steady key SHA-1(seed, user,
// random) and the legacy key SHA-1(S, U, T), each key zero-filled to 64 bytes
// and shown by its first 32 bytes.
struct Reference {
  std::string item, steady, legacy;
};
std::vector<Reference> References(const std::string& lines) {
  auto r = orv::test::RunPython(
      "import sys,hashlib,base64\n"
      "k=lambda b:(hashlib.sha1(b).digest()+bytes(44))[:32].hex()\n"
      "for line in sys.stdin.read().splitlines():\n"
      "  u,s,r=[x.encode() for x in line.split(' ')]\n"
      "  t=u[:len(s)] if len(s)<=len(u) else s\n"
      "  d=hashlib.md5(u+b'_rdata').digest()\n"
      "  print(base64.b64encode(d).decode().replace('/','-'),k(s+u+r),k(s+u+t))\n",
      lines);
  std::vector<Reference> out;
  std::istringstream in(r.output);
  Reference ref;
  while (in >> ref.item >> ref.steady >> ref.legacy) out.push_back(ref);
  return out;
}

std::string KeyHex(int (*get)(uint8_t*)) {
  uint8_t k[64];
  if (get(k) != 0) return "<none>";
  for (int i = 20; i < 64; ++i)
    if (k[i] != 0) return "<not zero-filled>";
  return Hex(k, 32);
}

class StoreKeys : public ::testing::Test {
 protected:
  void SetUp() override { WorkPath(); }
  void TearDown() override { KVY_API_SetSteadyKey("alice", "seed-0123456789"); }
};

TEST_F(StoreKeys, DerivedKeysMatchReferenceForTableOfSeedsUsersAndRandoms) {
  struct Case {
    std::string user, seed, random;
  };
  const Case cases[] = {
      {"bob", "device-seed-long", "12345"},     // seed longer than user: legacy S, U, S
      {"carol.smith@corp", "abc", "-2147483648"},  // shorter: S, U, first |S| of U
      {"dave", "exactly-fourteen", "0"},        // 16 > 14: offline S, K, S
      {"erin", "short", "987654321"},           // 5 <= 14: offline S, K, first 5 of K
  };
  std::string lines;
  for (const Case& c : cases) lines += c.user + " " + c.seed + " " + c.random + "\n";
  std::vector<Reference> refs = References(lines);
  ASSERT_EQ(refs.size(), std::size(cases));
  for (size_t i = 0; i < refs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.user);
    Keychain()[refs[i].item] = c.random;
    DeviceInfo()[refs[i].item] = c.random;
    ASSERT_EQ(KVY_API_SetSteadyKey(c.user.c_str(), c.seed.c_str()), 0);
    EXPECT_EQ(KeyHex(FSM_GetSteadyKey), refs[i].steady);
    EXPECT_EQ(KeyHex(FSM_GetOrvantaSteadyKey), refs[i].legacy);
  }
}

TEST_F(StoreKeys, NewRandomIsStoredInBothPlacesAndReusedNextTime) {
  std::string item = References("frank s1 0\n").at(0).item;
  Keychain().erase(item);
  DeviceInfo().erase(item);
  ASSERT_EQ(KVY_API_SetSteadyKey("frank", "s1"), 0);
  ASSERT_EQ(DeviceInfo().count(item), 1u);
  std::string random = DeviceInfo()[item];
  EXPECT_EQ(Keychain()[item], random);
  EXPECT_EQ(std::to_string(std::stol(random)), random);  // decimal "%d" text
  std::string first = KeyHex(FSM_GetSteadyKey);
  EXPECT_EQ(first, References("frank s1 " + random + "\n").at(0).steady);
  // Only the keychain copy left: it is copied back into the key space.
  DeviceInfo().erase(item);
  ASSERT_EQ(KVY_API_SetSteadyKey("frank", "s1"), 0);
  EXPECT_EQ(KeyHex(FSM_GetSteadyKey), first);
  EXPECT_EQ(DeviceInfo()[item], random);
  ASSERT_EQ(KVY_API_SetSteadyKey("frank", "s2"), 0);
  EXPECT_NE(KeyHex(FSM_GetSteadyKey), first);
}

TEST_F(StoreKeys, InvalidUsersAndSeedsAreRefused) {
  EXPECT_EQ(KVY_API_SetSteadyKey("", "seed"), -11);
  EXPECT_EQ(KVY_API_SetSteadyKey("user", nullptr), -11);
  EXPECT_EQ(KVY_API_SetSteadyKey(std::string(288, 'u').c_str(), "seed"), 1);
  EXPECT_EQ(KVY_API_SetSteadyKey(std::string(287, 'u').c_str(), "seed"), 0);
  EXPECT_EQ(KVY_API_SetSteadyKey("user", std::string(64, 's').c_str()), 1);
}

TEST_F(StoreKeys, WrongKeyFailsWithDigestMismatchAndLeavesFileUnchanged) {
  std::string dir = FreshDir("wrongkey");
  ASSERT_EQ(KVY_API_SetSteadyKey("gina", "seed-g"), 0);
  std::string path = dir + "/f";
  ASSERT_TRUE(StoreWrite(path, Pattern(100)));
  std::string disk = DiskPath(path);
  std::string before = ReadRaw(disk);
  // Same name coding is needed to reach the file: keep the disk name, change the key
  // by clearing the user's random (a new random gives a new steady key).
  ASSERT_EQ(FSM_ClearRadom("gina"), 0);
  ASSERT_EQ(KVY_API_SetSteadyKey("gina", "seed-g"), 0);
  WriteRaw(DiskPath(path), before);
  for (const char* mode : {"r", "r+", "a"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(kvy_fopen(path.c_str(), mode), nullptr);
    EXPECT_EQ(kvy_file_geterrno(), FSM_ERR_KEY_MISMATCH);
    EXPECT_TRUE(ReadRaw(DiskPath(path)) == before);
  }
}

}  // namespace

namespace {

TEST_F(StoreKeys, TailTellsWhichKeyEncryptedAFile) {
  std::string dir = FreshDir("tailkey");
  std::string path = dir + "/f";
  ASSERT_TRUE(StoreWrite(path, "abc"));
  std::string disk = DiskPath(path);
  int hasKey = 0, kind = 0;
  uint8_t key[64];
  ASSERT_EQ(FSM_Tool_GetKeyInfoFromFileTail(FSM_GetLibcFileDriver(), disk.c_str(), &hasKey, key, &kind), 0);
  EXPECT_EQ(hasKey, 1);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(Hex(key, 32), SteadyKeyHex());
  std::string raw = ReadRaw(disk);
  raw[16 + 52] ^= 1;  // key digest of none of the three keys
  WriteRaw(disk, raw);
  EXPECT_EQ(FSM_Tool_GetKeyInfoFromFileTail(FSM_GetLibcFileDriver(), disk.c_str(), &hasKey, key, &kind), -1000);
  EXPECT_EQ(kind, -1);
  WriteRaw(disk, "short plain");
  ASSERT_EQ(FSM_Tool_GetKeyInfoFromFileTail(FSM_GetLibcFileDriver(), disk.c_str(), &hasKey, key, &kind), 0);
  EXPECT_EQ(hasKey, 0);
  EXPECT_EQ(kind, 0);
}

}  // namespace

namespace {

std::string g_configRoot;
const char* ConfigRoot() { return g_configRoot.c_str(); }

TEST_F(StoreKeys, KeyLibraryStartMirrorsKeyStoreFilesIntoKeychain) {
  g_configRoot = FreshDir("config");
  FSM_Hooks saved = FSM_GetHooks();
  FSM_Hooks h = saved;
  h.configRoot = ConfigRoot;
  FSM_SetHooks(&h);
  char primary[512], backup[512];
  ASSERT_EQ(FSM_GetSdkFilePath("OrvantaSDK", "keyStroy", primary, sizeof primary), 0);
  ASSERT_EQ(FSM_GetSdkFilePath("OrvantaSDK", "keyStroyBak", backup, sizeof backup), 0);
  auto names = orv::test::RunPython(
      "import hashlib,base64\n"
      "for i in ('keyStroy','keyStroyBak'):\n"
      "  print(base64.b64encode(hashlib.md5(b'OrvantaSDK_'+i.encode()).digest()).decode().replace('/','-'))\n");
  EXPECT_EQ(names.output, std::string(primary).substr(g_configRoot.size() + 1) + "\n" +
                              std::string(backup).substr(g_configRoot.size() + 1) + "\n");
  ASSERT_EQ(FSM_KMC_init(), 0);
  EXPECT_EQ(FSM_KMC_init(), 0);  // once per process
  FSM_SetHooks(&saved);
  for (const char* file : {primary, backup}) {
    SCOPED_TRACE(file);
    std::string bytes = ReadRaw(file);
    ASSERT_FALSE(bytes.empty());
    std::string item = std::string(file).substr(g_configRoot.size() + 1);
    EXPECT_EQ(Keychain()[item], orv::test::RunCommand("base64 -w0", bytes).output);
  }
}

}  // namespace
