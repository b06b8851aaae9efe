/*
 * Prepares the file store once per process and gives tests ways to write, read and check what it
 * keeps. WorkPath installs hooks that serve keychain and device items from two in-memory maps,
 * then sets the user's key; FreshDir calls it, so a test that begins there has the store ready.
 * StoreWrite and StoreRead go through the store's own file calls, while ReadRaw, WriteRaw and
 * OpensslCbc handle bytes directly, so a test can compare both views.
 */
#include <filesystem>
#include "support/store_env.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "security/crypt/app_crypt.h"
#include "support/hex.h"

namespace fsmtest {
namespace {

// Held by the hooks around each map access; Keychain() and DeviceInfo() return their references
// without taking it.
std::mutex g_lock;

char* Dup(const std::string& s) { return strdup(s.c_str()); }

int KcSet(const char* item, const char* text) {
  std::lock_guard g(g_lock);
  Keychain()[item] = text;
  return 0;
}
char* KcGet(const char* item) {
  std::lock_guard g(g_lock);
  auto it = Keychain().find(item);
  // An empty item reads as absent here, whereas DiRead hands back an empty value as found. The
  // copy is made under the lock and comes from strdup.
  return it == Keychain().end() || it->second.empty() ? nullptr : Dup(it->second);
}
int DiWrite(const char* item, const char* value) {
  std::lock_guard g(g_lock);
  DeviceInfo()[item] = value;
  return 0;
}
int DiRead(const char* item, char** value) {
  std::lock_guard g(g_lock);
  auto it = DeviceInfo().find(item);
  *value = it == DeviceInfo().end() ? nullptr : Dup(it->second);
  return *value ? 0 : 1;
}
char* AppId() { return strdup("com.example.fsmtest"); }

}  // namespace

std::map<std::string, std::string>& Keychain() {
  static std::map<std::string, std::string> m;
  return m;
}
std::map<std::string, std::string>& DeviceInfo() {
  static std::map<std::string, std::string> m;
  return m;
}

const std::string& WorkPath() {
  static orv::test::TempDir dir;
  static std::string work = [] {
    std::string w = dir.path() + "/work/";
    ::mkdir(w.c_str(), 0700);
    Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
    FSM_Hooks h{};
    h.keychainSet = KcSet;
    h.keychainGet = KcGet;
    h.getAppId = AppId;
    FSM_SetHooks(&h);
    KVY_API_SetCallbackWriteDeviceInfoGroupItem(DiWrite);
    KVY_API_SetCallbackReadDeviceInfoGroupItem(DiRead);
    KVY_API_FileEncInitEnv(w.c_str());
    KVY_API_SetSteadyKey("alice", "seed-0123456789");
    return w;
  }();
  return work;
}

std::string FreshDir(const std::string& name) {
  std::string d = WorkPath() + name;
  KVY_API_FileCleanDir(d.c_str());
  // A parameterised test's name holds a "/": its folder sits in another.
  std::error_code ec;
  // For "Suite/0" this makes "Suite", since mkdir below creates only the last level.
  std::filesystem::create_directories(std::filesystem::path(d).parent_path(), ec);
  ::mkdir(d.c_str(), 0700);
  return d;
}

std::string Hex(const uint8_t* p, size_t n) { return orv::test::Hex(p, n); }

std::string SteadyKeyHex() {
  uint8_t key[64];
  if (FSM_GetSteadyKey(key) != 0) return {};
  return Hex(key, 32);
}

std::string ReadRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteRaw(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string DiskPath(const std::string& plainPath) {
  char buf[FSM_PATH_MAX];
  int kind = 0;
  if (FSM_Tool_TreatFolderEncEx(plainPath.c_str(), buf, sizeof buf, &kind, 0, 2) < 0) return {};
  return buf;
}

// The same n and seed give the same bytes, and a longer n extends a shorter one. Unsigned
// arithmetic wraps by definition. Bits 16 to 23 are taken because the lowest bits of such a
// generator repeat quickly; seed 0 starts with byte 0xC6.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

bool StoreWrite(const std::string& path, const std::string& bytes, const char* mode) {
  FSM_FileHandle* h = kvy_fopen(path.c_str(), mode);
  if (h == nullptr) return false;
  bool ok = bytes.empty() || kvy_fwrite(bytes.data(), 1, bytes.size(), h) == bytes.size();
  // The handle is closed even after a short write, and success needs both the full count and a
  // clean close.
  return kvy_fclose(h) == 0 && ok;
}

bool StoreRead(const std::string& path, std::string* out) {
  FSM_FileHandle* h = kvy_fopen(path.c_str(), "r");
  if (h == nullptr) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = kvy_fread(buf, 1, sizeof buf, h)) > 0) out->append(buf, n);
  // A zero count ends the loop on failure as well as at the end, so the error code tells them
  // apart; it is read before the close.
  bool atEnd = kvy_file_geterrno() == FSM_EOF;
  return kvy_fclose(h) == 0 && atEnd;
}

// Without padding the input length must be a multiple of 16, and the key must be 64 hex digits, as
// SteadyKeyHex gives. A failed run returns a marker text instead of an empty result.
std::string OpensslCbc(bool encrypt, const std::string& keyHex, const std::string& bytes) {
  std::string cmd = std::string("openssl enc ") + (encrypt ? "-e" : "-d") +
                    " -aes-256-cbc -nopad -K " + keyHex + " -iv " + std::string(32, '0');
  auto r = orv::test::RunCommand(cmd, bytes);
  return r.status == 0 ? r.output : std::string("<openssl failed>");
}

}  // namespace fsmtest
