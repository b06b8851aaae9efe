// Internals shared by the parts of the key-management library (not for hosts).
#pragma once

#include "security/kmc/wsec.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include <openssl/crypto.h>

namespace orv::kmc {

// The library writes every multi-byte number big-endian; the host flag of
// the original design is the compile-time byte order here.
constexpr uint32_t HostToFile32(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}
constexpr uint16_t HostToFile16(uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
  return v;
}
constexpr uint32_t FileToHost32(uint32_t v) { return HostToFile32(v); }
constexpr uint16_t FileToHost16(uint16_t v) { return HostToFile16(v); }

inline void Wipe(void* p, size_t n) {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

// Wipes a fixed buffer when it leaves scope (keys and derived material).
template <size_t N>
struct SecretBytes {
  uint8_t data[N] = {};
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(data, N); }
  static constexpr size_t size() { return N; }
};

// Holds a thread lock of the library for a scope (does nothing when the
// locks were not created).
class ScopedLock {
 public:
  explicit ScopedLock(WSEC_UINT32 index, bool enabled = true) : index_(index), on_(enabled) {
    if (on_) WSEC_Lock(index_);
  }
  ~ScopedLock() {
    if (on_) WSEC_Unlock(index_);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  WSEC_UINT32 index_;
  bool on_;
};

class ScopedProcLock {
 public:
  explicit ScopedProcLock(WSEC_UINT32 index) : index_(index) { WSEC_ProcLock(index_); }
  ~ScopedProcLock() { WSEC_ProcUnlock(index_); }
  ScopedProcLock(const ScopedProcLock&) = delete;
  ScopedProcLock& operator=(const ScopedProcLock&) = delete;

 private:
  WSEC_UINT32 index_;
};

// Closes a file handle of the callbacks when it leaves scope.
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(WSEC_HANDLE h) : h_(h) {}
  ~ScopedFile() { reset(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  WSEC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  int reset() {
    int rc = 0;
    if (h_ != nullptr) rc = WSEC_Fclose(h_);
    h_ = nullptr;
    return rc;
  }

 private:
  WSEC_HANDLE h_ = nullptr;
};

bool WsecIsRegistered();

}  // namespace orv::kmc
