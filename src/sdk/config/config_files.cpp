// Whole-file reads and writes of the configuration files. Writers go through
// a temporary sibling and a rename, so a reader (or a restart after a crash)
// sees either the old file or the new one, never a cut one.
#include "sdk/config/config_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "sdk/config/config.h"
#include "security/crypt/app_crypt.h"
#include "security/doclist/doclist.h"

namespace orv::sdk::config {
namespace {

// Serialises the configuration writers: two writers of one file would
// share its temporary sibling.
std::mutex g_writeLock;

void WipeFree(char* text) {
  if (text == nullptr) return;
  // Clears up to the terminator, so the text must be nul-terminated.
  memset_s(text, strlen(text), 0, strlen(text));
  free(text);
}

int FsyncDir(const std::string& path) {
  // The directory part keeps its slash: "/a/b/UserName" gives "/a/b/", and a bare name gives ".".
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  ::fsync(fd);
  ::close(fd);
  return 0;
}

}  // namespace

void Wipe(std::string* text) {
  if (text != nullptr && !text->empty()) memset_s(text->data(), text->size(), 0, text->size());
}

ReadResult ReadStoreFile(const std::string& path, std::string* out) {
  out->clear();
  FSM_FileHandle* h = FSM_API_OpenFile(path.c_str(), "r");
  if (h == nullptr) {
    TLOG(DIAG_LEVEL_NOTICE, "Config file not exist: first use! %s", path.c_str());
    return ReadResult::kAbsent;
  }
  // The result starts as an error and turns to kOk only when the seeks, the size and the full read
  // have all succeeded; a short read stays an error.
  ReadResult result = ReadResult::kError;
  if (FSM_API_SeekFile(h, 0, SEEK_END) == 1) {
    const long size = FSM_API_TellFile(h);
    if (size >= 0 && FSM_API_SeekFile(h, 0, SEEK_SET) == 1) {
      out->assign(static_cast<size_t>(size), '\0');
      const size_t got = size == 0 ? 0 : FSM_API_ReadFile(out->data(), out->size(), h);
      if (got == static_cast<size_t>(size)) result = ReadResult::kOk;
    }
  }
  FSM_API_CloseFile(h);
  if (result != ReadResult::kOk) {
    TLOG(DIAG_LEVEL_ERR, "failed to read config file %s", path.c_str());
    // A partial read may already hold decrypted text, so it is wiped, and the caller gets an empty
    // string.
    Wipe(out);
    out->clear();
  }
  return result;
}

int WriteStoreFile(const std::string& path, std::string_view bytes) {
  // Held from the opening of the temporary file to the rename, so no other writer here can
  // truncate or replace the sibling in between.
  std::lock_guard guard(g_writeLock);
  const std::string tmp = path + ".tmp";
  FSM_FileHandle* h = FSM_API_OpenFile(tmp.c_str(), "w");
  if (h == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "failed to open %s", tmp.c_str());
    return 1;
  }
  bool ok = bytes.empty() || FSM_API_WriteFile(bytes.data(), bytes.size(), h) == bytes.size();
  // Closing seals the file (its tail); a failed close is a failed write.
  ok = FSM_API_CloseFile(h) == 1 && ok;
  // The rename comes only after a successful close, so an unsealed file never replaces the old
  // one.
  if (ok && FSM_LibcRename(tmp.c_str(), path.c_str()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to rename %s", tmp.c_str());
    ok = false;
  }
  if (!ok) {
    FSM_API_RemoveEx(tmp.c_str());
    TLOG(DIAG_LEVEL_ERR, "failed to write config file %s", path.c_str());
    return 1;
  }
  return 0;
}

ReadResult ReadPlainFile(const std::string& path, std::string* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as absent; any other open failure, such as missing permission, is an error.
  if (fd < 0) return errno == ENOENT ? ReadResult::kAbsent : ReadResult::kError;
  char buffer[4096];
  ReadResult result = ReadResult::kOk;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is simply repeated.
      if (errno == EINTR) continue;
      result = ReadResult::kError;
      break;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The stack buffer still holds the last chunks read, so it is cleared before returning.
  memset_s(buffer, sizeof buffer, 0, sizeof buffer);
  return result;
}

int WritePlainFile(const std::string& path, std::string_view bytes) {
  std::lock_guard guard(g_writeLock);
  const std::string tmp = path + ".tmp";
  // Mode 0600 limits a newly created file to its owner, and the rename carries that mode over to
  // the final name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to open %s, errno %d", tmp.c_str(), errno);
    return 1;
  }
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    // write() may take fewer bytes than asked: if 4096 of 10000 are taken, the next round starts
    // at offset 4096 with 5904 left.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that after a power loss the final name does not
  // point at contents that were never written out.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    TLOG(DIAG_LEVEL_ERR, "failed to write %s", path.c_str());
    return 1;
  }
  // Flushes the directory entry that the rename changed. Its result is not passed on, since the
  // new file is already in place.
  FsyncDir(path);
  return 0;
}

int ReadRecordFile(const char* name, HashPtr* table) {
  table->reset();
  std::string text;
  const ReadResult read = ReadStoreFile(FilePath(name), &text);
  // An absent file returns 0 with a null table, so callers must test the table as well as the
  // result.
  if (read != ReadResult::kOk) return read == ReadResult::kAbsent ? 0 : 1;
  *table = TextTable(text);
  Wipe(&text);
  return *table ? 0 : 1;
}

int WriteRecordFile(const char* name, const TOOLS_HASH_S* table) {
  auto text = TableText(table);
  if (!text) return 1;
  const int rc = WriteStoreFile(FilePath(name), *text);
  Wipe(&*text);
  return rc;
}

HashPtr NewTable() {
  // Keys and values are copied into the table, which lets callers wipe or free their own buffers
  // straight after an add.
  return HashPtr(Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS,
                                    TOOLS_HASH_FLAG_COPY_KEYS | TOOLS_HASH_FLAG_COPY_VALUES));
}

std::optional<std::string> TableText(const TOOLS_HASH_S* table) {
  char* text = nullptr;
  if (Tools_HashStream_FromHash(table, &text) != 0) return std::nullopt;
  std::string result = text == nullptr ? std::string() : std::string(text);
  WipeFree(text);
  return result;
}

HashPtr TextTable(const std::string& text) {
  TOOLS_HASH_S* table = nullptr;
  // Empty text is a valid stream without entries and gives an empty table; null is left to mean
  // failure.
  if (text.empty()) return NewTable();
  if (Tools_HashStream_ToHash(text.c_str(), &table) != 0 || table == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failure to convert hash stream to hash");
    Tools_API_Hash_FreeSafe(table);
    return nullptr;
  }
  return HashPtr(table);
}

std::optional<std::string> TableText(const TOOLS_HASH_S* table, const char* key) {
  // The key length includes the terminator: "username" is looked up with 9 bytes.
  const TOOLS_HASH_DATA_S k{const_cast<char*>(key), static_cast<int32_t>(strlen(key) + 1)};
  TOOLS_HASH_DATA_S v{};
  if (Tools_API_Hash_Get(table, &k, &v) != 0 || v.data == nullptr) return std::nullopt;
  const char* p = static_cast<const char*>(v.data);
  // Stops at the terminator but reads no more than the stored length, so a value without a
  // terminator is not overrun.
  return std::string(p, strnlen(p, static_cast<size_t>(v.len)));
}

std::optional<uint32_t> TableNumber(const TOOLS_HASH_S* table, const char* key) {
  auto text = TableText(table, key);
  if (!text) return std::nullopt;
  // Text without leading digits gives 0, and "12x" gives 12; nullopt is returned only when the key
  // is missing.
  return static_cast<uint32_t>(strtoul(text->c_str(), nullptr, 10));
}

bool AddText(TOOLS_HASH_S* table, const char* key, const std::optional<std::string>& value) {
  if (!value) return true;
  return Tools_API_Hash_AddKeyValue(table, key, value->c_str()) == 0;
}

// A missing, unreadable or empty file returns 1, and a file without the key returns 0 with *value
// null. Otherwise the result is the decryption's code, and on 0 the caller owns the plain text.
int ReadPlainSecret(const char* fileName, const char* key, char** value) {
  *value = nullptr;
  std::string text;
  if (ReadPlainFile(FilePath(fileName), &text) != ReadResult::kOk || text.empty()) return 1;
  HashPtr table = TextTable(text);
  Wipe(&text);
  if (!table) return 1;
  auto cipher = TableText(table.get(), key);
  if (!cipher) return 0;
  char* plain = nullptr;
  uint32_t length = 0;
  const int rc = Orvanta_DecodeAndDecrypt(cipher->c_str(), &plain, &length);
  if (rc == 0) *value = plain;
  return rc;
}

// Encrypts the value, puts it into a one-entry table and writes that as a plain file; plain must
// not be null, as its length is taken at once.
int WritePlainSecret(const char* fileName, const char* key, const char* plain) {
  char* cipher = nullptr;
  if (Orvanta_EncryptAndEncode(plain, static_cast<uint32_t>(strlen(plain)), &cipher) != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to encrypt %s", key);
    return 1;
  }
  HashPtr table = NewTable();
  const bool added = table && Tools_API_Hash_AddKeyValue(table.get(), key, cipher) == 0;
  // Released before the result is tested, so the cipher text is freed on the failure path too.
  WipeFree(cipher);
  if (!added) return 1;
  auto text = TableText(table.get());
  if (!text) return 1;
  const int rc = WritePlainFile(FilePath(fileName), *text);
  Wipe(&*text);
  return rc;
}

}  // namespace orv::sdk::config
