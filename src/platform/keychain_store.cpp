/*
 * Loads, changes and replaces the group files, and turns item references into text and back. A
 * change goes through modifyGroup, which takes the group's lock, decodes the current file, lets
 * the caller's callback edit the records in memory, then encodes them and swaps the new file in.
 * readGroup takes no lock but shares the loader, so both refuse a damaged file with kDecode. An
 * absent file counts as an empty group, and the first change creates it. Between calls the only
 * state held in memory is the test hook.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/keychain_store.h"

namespace orv::platform::kcstore {
namespace ks = keychain_status;
namespace {

constexpr std::uint8_t kGroupMagic[4] = {'O', 'K', 'C', 'G'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kDigest = 32;

std::atomic<MidWriteHook> g_midWrite{nullptr};

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership and leaves -1, so the destructor won't close the descriptor a second time.
  // Used where the result of close matters.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes the highest byte first: 0x01020304 becomes 01 02 03 04.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void putBytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
  putU32(out, static_cast<std::uint32_t>(n));
  const auto* b = static_cast<const std::uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// A cursor over a byte span that checks the remaining length before each read. `pos_` never passes
// the end, so `in_.size() - pos_` can't wrap. After a false return the position may lie behind a
// length already read, so callers must give up.
class RecordReader {
 public:
  explicit RecordReader(std::span<const std::uint8_t> in) : in_(in) {}
  bool u8(std::uint8_t* v) {
    if (in_.size() - pos_ < 1) return false;
    *v = in_[pos_++];
    return true;
  }
  bool u32(std::uint32_t* v) {
    if (in_.size() - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v = (*v << 8) | in_[pos_++];
    return true;
  }
  bool u64(std::uint64_t* v) {
    std::uint32_t hi = 0, lo = 0;
    if (!u32(&hi) || !u32(&lo)) return false;
    *v = (std::uint64_t{hi} << 32) | lo;
    return true;
  }
  template <typename Container>
  bool field(Container* out) {
    std::uint32_t n = 0;
    // Compares the length with what remains instead of adding it to `pos_`, so a huge length can't
    // overflow and is refused before anything is allocated.
    if (!u32(&n) || in_.size() - pos_ < n) return false;
    const auto* p = in_.data() + pos_;
    out->assign(p, p + n);
    pos_ += n;
    return true;
  }
  bool done() const { return pos_ == in_.size(); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

bool sha256(std::span<const std::uint8_t> in, std::uint8_t* out) {
  unsigned len = 0;
  return EVP_Digest(in.data(), in.size(), out, &len, EVP_sha256(), nullptr) == 1 && len == kDigest;
}

// A file that doesn't exist is a success with `missing` set, which keeps it apart from a file that
// can't be read (kIO).
int readFileBytes(const std::string& path, std::vector<std::uint8_t>* out, bool* missing) {
  *missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return ks::kSuccess;
    }
    return ks::kIO;
  }
  out->clear();
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ks::kIO;
    if (n == 0) return ks::kSuccess;
    out->insert(out->end(), buf, buf + n);
  }
}

int loadGroup(const std::string& path, const std::string& group, GroupFile* out) {
  std::vector<std::uint8_t> bytes;
  bool missing = false;
  if (int rc = readFileBytes(path, &bytes, &missing); rc != ks::kSuccess) return rc;
  if (missing) {
    *out = GroupFile{group, {}};
    return ks::kSuccess;
  }
  if (int rc = decode(bytes, out); rc != ks::kSuccess) return rc;
  // A file carrying another group's name was put there by something else.
  return out->group == group ? ks::kSuccess : ks::kDecode;
}

// Cuts the first part at half the data so that the hook sees a partly written file. With 101
// bytes, up to 50 are written, the hook runs once, then the other 51 follow. Short writes just
// continue the loop.
bool writeAll(int fd, std::span<const std::uint8_t> data) {
  std::size_t off = 0;
  const std::size_t half = data.size() / 2;
  bool hooked = false;
  while (off < data.size()) {
    std::size_t chunk = data.size() - off;
    if (!hooked && off < half) chunk = half - off;
    ssize_t n = ::write(fd, data.data() + off, chunk);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, otherwise the loop could spin for ever.
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
    if (!hooked && off >= half) {
      hooked = true;
      if (MidWriteHook hook = g_midWrite.load()) hook();
    }
  }
  return true;
}

// mkdir -p; folders we create are 0700.
bool ensureFolder(const std::string& path) {
  struct stat st{};
  // The recursion stops at the nearest parent that exists. For "/a/b/c" with only "/a" present, it
  // makes "/a/b" and then "/a/b/c". A path that exists but is no folder gives false.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !ensureFolder(path.substr(0, slash))) return false;
  // EEXIST means another process made the folder between the stat and this call.
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// The order of the writes is the file format and must stay in step with the reads in decode.
std::vector<std::uint8_t> encode(const GroupFile& file) {
  std::vector<std::uint8_t> out(std::begin(kGroupMagic), std::end(kGroupMagic));
  out.push_back(kVersion);
  putBytes(out, file.group.data(), file.group.size());
  putU32(out, static_cast<std::uint32_t>(file.records.size()));
  // Each record is built here first because its length precedes it in the file.
  std::vector<std::uint8_t> body;
  for (const Record& r : file.records) {
    body.clear();
    body.push_back(static_cast<std::uint8_t>(r.itemClass));
    body.push_back(static_cast<std::uint8_t>(r.accessible));
    putU32(body, static_cast<std::uint32_t>(r.uid >> 32));
    putU32(body, static_cast<std::uint32_t>(r.uid));
    putBytes(body, r.account.data(), r.account.size());
    putBytes(body, r.service.data(), r.service.size());
    putBytes(body, r.label.data(), r.label.size());
    putBytes(body, r.generic.data(), r.generic.size());
    putBytes(body, r.value.data(), r.value.size());
    putBytes(body, r.certificate.data(), r.certificate.size());
    putBytes(out, body.data(), body.size());
  }
  std::uint8_t digest[kDigest] = {};
  sha256(out, digest);
  out.insert(out.end(), digest, digest + kDigest);
  return out;
}

int decode(std::span<const std::uint8_t> bytes, GroupFile* out) {
  // The smallest size let through is 4 + 1 + 32 = 37 bytes, which the subtraction below and the
  // read of `content[4]` rely on.
  if (bytes.size() < sizeof kGroupMagic + 1 + kDigest) return ks::kDecode;
  const auto content = bytes.first(bytes.size() - kDigest);
  std::uint8_t digest[kDigest];
  if (!sha256(content, digest) || std::memcmp(digest, bytes.data() + content.size(), kDigest) != 0) {
    return ks::kDecode;
  }
  if (std::memcmp(content.data(), kGroupMagic, sizeof kGroupMagic) != 0 || content[4] != kVersion) return ks::kDecode;
  RecordReader in(content.subspan(sizeof kGroupMagic + 1));
  // Filled locally and moved to `out` only at the end, so a failed decode leaves the caller's
  // object as it was.
  GroupFile file;
  std::uint32_t count = 0;
  if (!in.field(&file.group) || !in.u32(&count)) return ks::kDecode;
  // `count` is not used to reserve memory. One that is too large ends at the first record that
  // can't be read.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> body;
    if (!in.field(&body)) return ks::kDecode;
    RecordReader rb(body);
    Record r;
    std::uint8_t cls = 0, acc = 0;
    // Bytes left over in a body are refused too, so adding a field to the record needs a new
    // format version.
    if (!rb.u8(&cls) || !rb.u8(&acc) || !rb.u64(&r.uid) || !rb.field(&r.account) ||
        !rb.field(&r.service) || !rb.field(&r.label) || !rb.field(&r.generic) ||
        !rb.field(&r.value) || !rb.field(&r.certificate) || !rb.done()) {
      return ks::kDecode;
    }
    // Checked before the casts. A new item class or accessibility needs these bounds raised, or
    // files using it are refused.
    if (cls < 1 || cls > 2 || acc > 5) return ks::kDecode;
    r.itemClass = static_cast<ItemClass>(cls);
    r.accessible = static_cast<Accessibility>(acc);
    file.records.push_back(std::move(r));
  }
  if (!in.done()) return ks::kDecode;
  *out = std::move(file);
  return ks::kSuccess;
}

// Different groups get different names because '%' is itself escaped. "a/b" becomes "a%2Fb", which
// keeps the file inside the folder, and ".a" becomes "%2Ea".
std::string fileStem(std::string_view group) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto c = static_cast<unsigned char>(group[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string defaultRoot() {
  // A relative XDG_DATA_HOME is ignored and the HOME rule applies.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/orvanta-keychain";
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/orvanta-keychain";
}

int readGroup(const std::string& root, const std::string& group, GroupFile* out) {
  // Writers replace the file by rename, so a plain read sees one whole version.
  return loadGroup(root + "/" + fileStem(group) + ".kcg", group, out);
}

int modifyGroup(const std::string& root, const std::string& group, const Change& change) {
  if (!ensureFolder(root)) return ks::kIO;
  const std::string stem = root + "/" + fileStem(group);
  const std::string path = stem + ".kcg";
  const std::string tmp = stem + ".tmp";
  // The lock has its own file because the rename replaces the group file, and a lock on that would
  // stay with the old one. Closing the descriptor releases it on every return.
  Fd lock(::open((stem + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return ks::kIO;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ks::kIO;
  }
  GroupFile file;
  // Must come after the lock is held, or a change made by another process in between would be
  // lost.
  if (int rc = loadGroup(path, group, &file); rc != ks::kSuccess) return rc;
  bool changed = false;
  // The callback's status goes back to the caller as it is. Success without `changed` leaves the
  // disk untouched.
  if (int rc = change(file, changed); rc != ks::kSuccess || !changed) return rc;

  const std::vector<std::uint8_t> bytes = encode(file);
  // Only the lock holder writes the temporary file; a leftover from a writer
  // that died is simply overwritten.
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return ks::kIO;
  // The order matters: the content must be synced and closed without error before the rename makes
  // it visible. The fchmod is there because open's mode doesn't apply to a leftover file.
  const bool ok = ::fchmod(out.get(), 0600) == 0 && writeAll(out.get(), bytes) &&
                  ::fsync(out.get()) == 0 && ::close(out.release()) == 0 &&
                  ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return ks::kIO;
  }
  // The rename changes an entry of the folder, so the folder is synced too for the new name to
  // survive a crash.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return ks::kSuccess;
}

// Call it from inside a modifyGroup callback: only while the lock is held does the uid stay unique
// until it is written. Zero, the default in Record, is never given out.
std::uint64_t newUid(const GroupFile& file) {
  for (;;) {
    std::uint64_t uid = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&uid), sizeof uid) != 1) {
      uid = static_cast<std::uint64_t>(std::rand()) << 32 ^ static_cast<std::uint64_t>(std::rand());
    }
    if (uid == 0) continue;
    bool used = false;
    for (const Record& r : file.records) used = used || r.uid == uid;
    if (!used) return uid;
  }
}

std::string persistentRef(const std::string& group, std::uint64_t uid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "kcref1:";
  // Sixteen lowercase digits, highest first: uid 0x2a in group "A.b" gives
  // "kcref1:000000000000002a:A.b".
  for (int s = 60; s >= 0; s -= 4) out += kHex[(uid >> s) & 15];
  return out + ":" + group;
}

// Writes its outputs only on success. The group is all that follows the second colon, further
// colons included. Whether the process may use that group is not checked here.
bool parsePersistentRef(std::string_view ref, std::string* group, std::uint64_t* uid) {
  constexpr std::string_view kPrefix = "kcref1:";
  // 17 stands for the 16 digits and the colon, so the indexing below stays in range.
  if (ref.size() < kPrefix.size() + 17 || ref.substr(0, kPrefix.size()) != kPrefix) return false;
  ref.remove_prefix(kPrefix.size());
  std::uint64_t v = 0;
  for (int i = 0; i < 16; ++i) {
    const char c = ref[i];
    // Uppercase digits are refused, so each uid has one spelling.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  if (ref[16] != ':' || ref.size() == 17) return false;
  *uid = v;
  *group = std::string(ref.substr(17));
  return true;
}

void setMidWriteHook(MidWriteHook hook) { g_midWrite.store(hook); }

}  // namespace orv::platform::kcstore
