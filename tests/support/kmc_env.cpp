/*
 * Backs the library's file and lock callbacks with stdio and recursive mutexes, and lets a test
 * make chosen paths fail. Faults are registered by path, but later callbacks get only a handle, so
 * Open marks the handles of faulty paths and Close drops the marks. One mutex guards all these
 * tables. The helpers at the end handle files, hex text and commands.
 */
#include "support/kmc_env.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "support/hex.h"
#include "support/process.h"

namespace orv::kmc::test {
namespace {

// Paths match by exact text: "./a" and "a" are different keys.
struct Faults {
  std::mutex mu;
  std::map<std::string, int> openErr;
  std::set<std::string> readPaths;
  std::set<FILE*> readHandles;
  std::set<std::string> writePaths;
  std::set<FILE*> writeHandles;
};
Faults& F() {
  static Faults f;
  return f;
}

// Takes the fault mutex, which is not recursive, so a caller must not hold it already.
bool ReadFaulty(WSEC_HANDLE s) {
  std::lock_guard<std::mutex> g(F().mu);
  return F().readHandles.count(static_cast<FILE*>(s)) != 0;
}

WSEC_HANDLE Open(const char* path, const char* mode) {
  {
    std::lock_guard<std::mutex> g(F().mu);
    auto it = F().openErr.find(path);
    if (it != F().openErr.end()) {
      // The file is left untouched here: even mode "wb" creates or truncates nothing.
      errno = it->second;
      return nullptr;
    }
  }
  FILE* f = std::fopen(path, mode);
  if (f != nullptr) {
    std::lock_guard<std::mutex> g(F().mu);
    // Read and write faults bind at this point, so a test registers them before the library opens
    // the file.
    if (F().readPaths.count(path) != 0) F().readHandles.insert(f);
    if (F().writePaths.count(path) != 0) F().writeHandles.insert(f);
  }
  return f;
}
int Close(WSEC_HANDLE s) {
  {
    // The marks go before fclose, since the freed FILE address may be handed out again at once and
    // a new handle must not inherit or lose a mark.
    std::lock_guard<std::mutex> g(F().mu);
    F().readHandles.erase(static_cast<FILE*>(s));
    F().writeHandles.erase(static_cast<FILE*>(s));
  }
  return std::fclose(static_cast<FILE*>(s));
}
size_t Read(void* b, size_t n, size_t c, WSEC_HANDLE s) {
  if (ReadFaulty(s)) return 0;
  return std::fread(b, n, c, static_cast<FILE*>(s));
}
size_t Write(const void* b, size_t n, size_t c, WSEC_HANDLE s) {
  {
    std::lock_guard<std::mutex> g(F().mu);
    if (F().writeHandles.count(static_cast<FILE*>(s)) != 0) return 0;
  }
  return std::fwrite(b, n, c, static_cast<FILE*>(s));
}
int Flush(WSEC_HANDLE s) { return std::fflush(static_cast<FILE*>(s)); }
int Remove(const char* p) { return std::remove(p); }
int Getc(WSEC_HANDLE s) { return std::fgetc(static_cast<FILE*>(s)); }
char* Gets(char* b, int n, WSEC_HANDLE s) { return std::fgets(b, n, static_cast<FILE*>(s)); }
long Tell(WSEC_HANDLE s) { return std::ftell(static_cast<FILE*>(s)); }
int Seek(WSEC_HANDLE s, long o, int w) { return std::fseek(static_cast<FILE*>(s), o, w); }
// A faulty read of 0 must look like an error, not the end of the file, so Eof answers 0 while
// Error answers 1.
int Eof(WSEC_HANDLE s) { return ReadFaulty(s) ? 0 : std::feof(static_cast<FILE*>(s)); }
int Error(WSEC_HANDLE s) { return ReadFaulty(s) ? 1 : std::ferror(static_cast<FILE*>(s)); }

int CreateLock(uintptr_t* lock) {
  *lock = reinterpret_cast<uintptr_t>(std::make_unique<std::recursive_mutex>().release());
  return 1;
}
void DestroyLock(uintptr_t lock) {
  std::unique_ptr<std::recursive_mutex> owned(reinterpret_cast<std::recursive_mutex*>(lock));
}
// A thread may lock again while holding the lock, and must then unlock as many times.
void Lock(uintptr_t lock) { reinterpret_cast<std::recursive_mutex*>(lock)->lock(); }
void Unlock(uintptr_t lock) { reinterpret_cast<std::recursive_mutex*>(lock)->unlock(); }

}  // namespace

void RegisterTestCallbacks() {
  WSEC_REG_FUNC_S r{};
  // The entries are positional and must keep the member order of the callback structs.
  r.stFileCallbacks = {Open, Close, Read, Write, Flush, Remove, Getc, Gets, Tell, Seek, Eof, Error};
  r.stThreadLockCallbacks = {CreateLock, DestroyLock, Lock, Unlock};
  r.stProcLockCallbacks = {CreateLock, DestroyLock, Lock, Unlock};
  ASSERT_EQ(WSEC_RegFuncEx(&r), 0u);
}

void FailOpen(const std::string& path, int err) {
  std::lock_guard<std::mutex> g(F().mu);
  F().openErr[path] = err;
}
void FailReads(const std::string& path) {
  std::lock_guard<std::mutex> g(F().mu);
  F().readPaths.insert(path);
}
void FailWrites(const std::string& path) {
  std::lock_guard<std::mutex> g(F().mu);
  F().writePaths.insert(path);
}
void ClearFaults() {
  std::lock_guard<std::mutex> g(F().mu);
  F().openErr.clear();
  F().readPaths.clear();
  F().writePaths.clear();
}

std::string Hex(const uint8_t* p, size_t n) { return ::orv::test::Hex(p, n); }

// "01:aB" gives the bytes 0x01 and 0xab; "01:a" leaves three digits, which records a test failure
// and returns an empty vector.
std::vector<uint8_t> Unhex(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ':' && !std::isspace(static_cast<unsigned char>(c))) digits += c;
  auto bytes = ::orv::test::Unhex(digits);
  if (!bytes) {
    ADD_FAILURE() << "not hex: " << text;
    return {};
  }
  return *bytes;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that did not open yields an iterator already at its end, hence an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string Tool(const std::string& command, const std::string& input) {
  orv::test::CommandResult r = orv::test::RunCommand(command, input);
  // EXPECT does not stop the test, so the output is returned even after a failing command.
  EXPECT_EQ(r.status, 0) << command;
  return r.output;
}

}  // namespace orv::kmc::test
