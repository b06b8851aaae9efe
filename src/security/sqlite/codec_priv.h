// Internals of the SQLite codec: the page cipher, the per-connection VFS and
// the file wrapper. Threading: a file object is used by one connection, which
// SQLite serialises; the VFS object is shared by that connection's files and
// only its reference count is touched from several places.
#pragma once

#include <openssl/evp.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace orv::sqlcodec {

inline constexpr size_t kAesKeyBytes = 32;
inline constexpr size_t kClearHeaderBytes = 128;  // clear prefix of page 1

// Key bytes that are wiped when dropped.
class KeyBytes {
 public:
  KeyBytes() = default;
  KeyBytes(const void* data, size_t n);
  KeyBytes(const KeyBytes& other) : KeyBytes(other.bytes_.data(), other.bytes_.size()) {}
  KeyBytes& operator=(const KeyBytes& other);
  ~KeyBytes();
  bool empty() const { return bytes_.empty(); }
  size_t size() const { return bytes_.size(); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};

// AES-256-CBC with a zero IV over whole 16-byte blocks, one context per
// direction, keyed once. A key under 32 bytes leaves it unusable: every
// call then fails, which the VFS turns into an I/O error.
class PageCipher {
 public:
  PageCipher() = default;
  ~PageCipher();
  PageCipher(const PageCipher&) = delete;
  PageCipher& operator=(const PageCipher&) = delete;

  // Installs a key; false when it is too short or the cipher cannot start.
  bool SetKey(const KeyBytes& key);
  void Clear();
  bool keyed() const { return keyed_; }
  bool has_key() const { return has_key_; }  // a key was given, even a bad one
  // In place; `data` must be a multiple of 16 bytes.
  bool Encrypt(std::span<unsigned char> data);
  bool Decrypt(std::span<unsigned char> data);
  // Encrypts several independent ranges (each one page's cipher range, each
  // from the zero IV); the result is that of Encrypt on each. On failure
  // the ranges hold garbage and must not be written.
  bool EncryptPages(std::span<const std::span<unsigned char>> pages);

  static constexpr size_t kLanes = 8;  // pages encrypted side by side

 private:
  bool Run(EVP_CIPHER_CTX* ctx, std::span<unsigned char> data);
  bool EncryptLanes(std::span<const std::span<unsigned char>> lanes);
  EVP_CIPHER_CTX* enc_ = nullptr;
  // The key's round keys for the processor's AES instructions, when it has
  // them: pages of one length then run side by side without a library call
  // per block. Wiped with the key.
  unsigned char round_keys_[15 * 16] = {};  // unaligned: files live in SQLite's memory
  bool rounds_ = false;
  EVP_CIPHER_CTX* dec_ = nullptr;
  EVP_CIPHER_CTX* ecb_ = nullptr;  // same key, single blocks: feeds the lanes
  bool keyed_ = false;
  bool has_key_ = false;
};

// AES-256-CTR at any byte offset under a random key made at construction;
// for temporary files only.
class StreamCipher {
 public:
  StreamCipher();
  ~StreamCipher();
  StreamCipher(const StreamCipher&) = delete;
  StreamCipher& operator=(const StreamCipher&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  // XORs the key stream for file offset `offset` into data.
  bool Apply(std::span<unsigned char> data, int64_t offset);

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  unsigned char key_[kAesKeyBytes] = {};
  std::vector<unsigned char> scratch_;
};

// Page helpers shared by the database, journal and WAL paths.
// Encrypted part of page `pgno` (1-based) of a page of `pageSize` bytes.
inline std::span<unsigned char> CipherRange(unsigned char* page, uint32_t pageSize, uint32_t pgno) {
  size_t start = pgno == 1 ? kClearHeaderBytes : 0;
  return {page + start, pageSize - start};
}
// Page size field of a database header (bytes 16-17; 1 means 65536); 0 when
// it is not a valid size.
uint32_t HeaderPageSize(const unsigned char* header);
// True when decrypted page 1 holds a schema whose first record parses; used
// to tell a wrong key from a damaged file.
bool SchemaPageLooksValid(const unsigned char* page, uint32_t pageSize);

// One per codec connection; registered under a unique name and freed when
// the last of its files and the connection's own reference are gone.
struct CodecVfs {
  sqlite3_vfs base;  // pAppData points back here
  sqlite3_vfs* root = nullptr;
  std::string name;
  KeyBytes key;  // the connection's key; attached databases start with it
  std::atomic<int> refs{1};
  // A journal closed while its database's held pages could not be written:
  // its deletion is refused once, so it stays hot and rolls them back.
  std::string kept_journal;
};

CodecVfs* CreateCodecVfs(const char* rootName, const KeyBytes& key);
void ReleaseCodecVfs(CodecVfs* vfs);
// The codec VFS of a connection, or null when the connection is not ours.
CodecVfs* ConnectionVfs(sqlite3* db, const char* dbName);
// Keys an open database file of a codec connection; false when the file is
// not a codec database file.
bool SetFileKey(sqlite3_file* file, const KeyBytes& key);
// Rekey of a keyed database file: from BeginRekey on, pages are written
// under `next` (plain when empty) and read under whichever key wrote them.
// EndRekey keeps the new key after a commit; after a failure it puts the
// pages written under the new key back under the old one.
bool BeginRekey(sqlite3_file* file, const KeyBytes& next);
bool EndRekey(sqlite3_file* file, bool committed, const KeyBytes& next);

}  // namespace orv::sqlcodec
