// Rollback journal of store files. Before a write overwrites any byte of the
// cipher area or the tail, the bytes it replaces (from the first rewritten
// block to the end of the file) and the old file size go to a hidden sibling.
// The next open of the file, by any process and back end, puts those bytes
// back and cuts the file to its old size before it looks for the tail, unless
// the write is found complete, so a crash at any byte leaves the file as it was
// before or after the interrupted call.
//
// Journal record: a 72-byte header (magic, offset, count, old size, device,
// inode, sequence, checksum, fingerprint size), the fingerprint (the last bytes
// each piece of the write leaves: at most 104 of the last piece, 16 of any
// other) and the saved bytes. A record whose checksum fails was being written
// when the process stopped: the file is untouched and the record is dropped. A
// valid record whose fingerprint is on disk belongs to a write that completed:
// a piece lands as a prefix, and a changed block changes every cipher block
// after it, so its last bytes are new only once it is whole. Such a record is
// left in place after the write (the next write replaces it, the close removes
// the file), which spares a second journal write per call. With the durability
// switch the record is voided once the data is synced instead, since a power
// loss does not keep writes in order.
//
// Appends of the same size after such a write go without records of their
// own. The record of that write is of a second kind (its magic's last byte is
// 2, its header 8 bytes longer for the stride D): the write was one piece that
// ends the file, so its fingerprint is its last cipher block and its tail T,
// which ends the file at E with plain length L. It speaks for the appends of D
// bytes through the handle after it, as long as they keep coming: the m-th of
// them starts at E + (m-1)D, overwrites the tail there and nothing before it,
// and leaves the tail T with plain length L + mD at E + mD. Any other write
// writes a record first. When recovery finds the cipher block on disk but not
// T, that write is whole but for its tail, and so is every append of the chain
// before the one that stopped; a file of size S stopped inside the append
// after m = (S - E - 88) / D whole ones (rounded down). Recovery puts back T
// with plain length L + mD at E + mD and cuts the file after it, the state
// before the append that stopped; a file whose end is that very tail was
// appended to completely and is left alone.
//
// The writer holds flock() on the journal for the handle's life, so an open
// through another handle never rolls back a write still in progress.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

struct FsmJournal {
  FSM_FileHandle* handle = nullptr;  // the journal, through the file's back end
  int lockFd = -1;
  std::string path;
  uint64_t dev = 0, ino = 0;
  uint64_t sequence = 0;  // tells records of equal content apart
  // The record on disk is of the second kind and speaks for the file as it
  // is: its last tail lies at chainAt and ends the file; the next append of
  // `stride` bytes there, whose tail must be `nextTail`, needs no record.
  bool chained = false;
  uint64_t chainAt = 0, stride = 0;
  std::array<uint8_t, FSM_TAIL_LEN> nextTail{};
};

namespace {

constexpr char kMagic[8] = {'F', 'S', 'M', 'J', 'R', 'N', 'L', 1};
// The second kind: the one piece ends the file with its tail (see above).
constexpr char kMagicChained[8] = {'F', 'S', 'M', 'J', 'R', 'N', 'L', 2};
constexpr size_t kHeader = 72;
constexpr size_t kHeaderChained = kHeader + 8;    // and the stride
constexpr size_t kLastPrint = 16 + FSM_TAIL_LEN;  // last cipher block and the tail
constexpr uint8_t kVoid[8] = {};

std::atomic<int> g_sync{0};

void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Detects a torn or stale record, nothing more: four independent lanes of a
// multiply-rotate mix, fast enough to cover 64 KiB per small overwrite. Fed
// in pieces (the record's header and the bytes it saves lie apart), with the
// same result as over the joined bytes.
class Summer {
 public:
  explicit Summer(size_t total) : lane_{k1, k2, k1 ^ k2, total} {}
  void Feed(const uint8_t* p, size_t n) {
    if (pending_ > 0) {
      size_t take = std::min(n, sizeof buf_ - pending_);
      std::memcpy(buf_ + pending_, p, take);
      pending_ += take;
      p += take;
      n -= take;
      if (pending_ < sizeof buf_) return;
      Block(buf_);
      pending_ = 0;
    }
    for (; n >= 32; p += 32, n -= 32) Block(p);
    std::memcpy(buf_, p, n);
    pending_ = n;
  }
  uint64_t Final() const {
    uint64_t h = lane_[0] ^ (lane_[1] << 1) ^ (lane_[2] << 2) ^ (lane_[3] << 3);
    for (size_t i = 0; i < pending_; ++i) h = Mix(h, buf_[i] + 1);
    h ^= h >> 29;
    return h * k2;
  }

 private:
  static constexpr uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full;
  static uint64_t Mix(uint64_t h, uint64_t w) {
    h += w * k2;
    h = (h << 31) | (h >> 33);
    return h * k1;
  }
  void Block(const uint8_t* p) {
    for (int l = 0; l < 4; ++l) {
      uint64_t w;
      std::memcpy(&w, p + 8 * l, 8);
      lane_[l] = Mix(lane_[l], w);
    }
  }
  uint64_t lane_[4];
  uint8_t buf_[32];
  size_t pending_ = 0;
};

uint64_t Checksum(const uint8_t* p, size_t n) {
  Summer s(n);
  s.Feed(p, n);
  return s.Final();
}

std::string Sibling(const std::string& diskPath, const char* prefix) {
  size_t slash = diskPath.rfind('/');
  std::string dir = slash == std::string::npos ? "" : diskPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? diskPath : diskPath.substr(slash + 1);
  uint8_t md[16];
  FsmMd5(name.data(), name.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = dir + prefix;
  for (uint8_t b : md) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

constexpr char kJournalPrefix[] = ".fsmj-";
constexpr char kConvertPrefix[] = ".fsmc-";

int SyncDirOf(const std::string& path) { return FsmFsyncParentDir(path); }

// A new journal that is locked before its name appears: an opener that found
// it between a plain create and the lock would take it for a stale one, drop
// it and hold the lock the writer then fails to get. Made unnamed, locked and
// then linked in; -1 when the file system cannot, or a journal is there
// already (a stale one, taken over under its own lock as before).
int LockedNewJournal(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  char self[32];
  (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Creates the journal of an open file: lock first, so that no opener takes
// the new, still empty journal for a stale one. The back end opens it without
// truncation: its record carries its own lengths and checksum, so bytes after
// it never matter, and on ext4 truncating a file to zero makes its close start
// write-back, which the unlink at close then waits for.
int CreateJournal(const FSM_FileDriver* drv, FSM_FileHandle* h) {
  auto j = std::make_unique<FsmJournal>();
  j->path = FsmJournalPath(h->disk.path);
  struct stat st;
  if (::stat(h->disk.path.c_str(), &st) != 0) return FSM_ERR_SYSTEM;
  j->dev = uint64_t(st.st_dev);
  j->ino = uint64_t(st.st_ino);
  j->lockFd = LockedNewJournal(j->path);
  if (j->lockFd < 0) j->lockFd = ::open(j->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (j->lockFd < 0) return FSM_ERR_SYSTEM;
  if (::flock(j->lockFd, LOCK_EX | LOCK_NB) != 0) {
    TLOG(DIAG_LEVEL_ERR, "FSM_WriteFile => file is being written through another handle");
    ::close(j->lockFd);
    return FSM_ERR_SYSTEM;
  }
  j->handle = FsmNewHandle(drv);
  if (j->handle == nullptr) {
    ::close(j->lockFd);
    return FSM_ERR_NOMEM;
  }
  FSM_OpenMode m = FsmMakeMode("rb+", O_RDWR, 0600);
  int rc = drv->open(j->handle, j->path.c_str(), &m);
  if (rc != 0) {
    FsmFreeHandle(drv, j->handle);
    ::unlink(j->path.c_str());
    ::close(j->lockFd);
    return rc;
  }
  if (FsmJournalSync()) SyncDirOf(j->path);
  h->disk.journal = j.release();
  return 0;
}

// The fingerprint of a write: per piece the offset, length and bytes of its
// end, into `fp` (at most FingerprintMax(pieces) bytes); returns its size.
size_t FingerprintMax(std::span<const FsmPiece> pieces) { return pieces.size() * (16 + kLastPrint); }
size_t Fingerprint(std::span<const FsmPiece> pieces, uint8_t* fp) {
  size_t at = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    size_t keep = std::min<size_t>(pieces[i].n, i + 1 == pieces.size() ? kLastPrint : kFsmBlock);
    Put64(fp + at, pieces[i].at + pieces[i].n - keep);
    Put64(fp + at + 8, keep);
    std::memcpy(fp + at + 16, pieces[i].bytes + pieces[i].n - keep, keep);
    at += 16 + keep;
  }
  return at;
}

// Records are written with a call, never through a shared mapping: a store
// into a mapping that needs a block (a copy-on-write file system, a full
// disk) ends the process with SIGBUS where a call returns an error.
int PutRecord(const FSM_FileDriver* drv, FsmJournal* j, std::span<const iovec> parts) {
  return FsmWriteV(drv, j->handle, 0, parts);
}

// Whether a write's record is of the second kind: one piece that ends the
// file, long enough for its fingerprint to hold a cipher block and the tail.
bool Chainable(std::span<const FsmPiece> pieces, uint64_t newSize) {
  return !FsmJournalSync() && pieces.size() == 1 && pieces[0].n >= kLastPrint && pieces[0].at + pieces[0].n == newSize;
}

// The tail `t` with the plain length `length`.
void SetTailLength(uint8_t* t, uint64_t length) {
  for (int i = 0; i < 4; ++i) t[72 + i] = uint8_t(length >> (8 * i));
}
uint64_t TailLength(const uint8_t* t) {
  return uint64_t(t[72]) | uint64_t(t[73]) << 8 | uint64_t(t[74]) << 16 | uint64_t(t[75]) << 24;
}

int Begin(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t from, const uint8_t* saved, size_t n,
          std::span<const FsmPiece> pieces, uint64_t stride) {
  const bool chainable = stride != 0;
  const size_t head = chainable ? kHeaderChained : kHeader;
  if (h->disk.journal == nullptr) {
    int rc = CreateJournal(drv, h);
    if (rc != 0) return rc;
  }
  FsmJournal* j = h->disk.journal;
  // Header and fingerprint in one buffer (on the stack for a write of one or
  // two pieces); the saved bytes are written from where they lie, in the
  // same call.
  uint8_t local[kHeaderChained + 2 * (16 + kLastPrint)];
  std::vector<uint8_t> large;
  uint8_t* t = local;
  if (head + FingerprintMax(pieces) > sizeof local) {
    large.resize(head + FingerprintMax(pieces));
    t = large.data();
  }
  size_t fpN = Fingerprint(pieces, t + head);
  size_t headN = head + fpN;
  std::memcpy(t, chainable ? kMagicChained : kMagic, 8);
  Put64(t + 8, from);
  Put64(t + 16, n);
  Put64(t + 24, h->disk.size);
  Put64(t + 32, j->dev);
  Put64(t + 40, j->ino);
  Put64(t + 48, ++j->sequence);
  Put64(t + 56, 0);
  Put64(t + 64, fpN);
  if (chainable) Put64(t + kHeader, stride);
  Summer sum(headN + n);
  sum.Feed(t, headN);
  if (n) sum.Feed(saved, n);
  Put64(t + 56, sum.Final());
  iovec parts[2] = {{t, headN}, {const_cast<uint8_t*>(saved), n}};
  int rc = PutRecord(drv, j, std::span(parts, n ? 2 : 1));
  FsmWipe(t + head, fpN);  // cipher text only, but it is file content
  if (rc == 0 && FsmJournalSync()) rc = drv->sync(j->handle);
  return rc;
}

// Voids the record: its magic is overwritten.
int Void(const FSM_FileDriver* drv, FSM_FileHandle* h) {
  iovec part{const_cast<uint8_t*>(kVoid), sizeof kVoid};
  int rc = PutRecord(drv, h->disk.journal, std::span(&part, 1));
  if (rc == 0 && FsmJournalSync()) rc = drv->sync(h->disk.journal->handle);
  return rc;
}

// Whether every fingerprint of a record is on disk in the file `fd`; with
// `butTail`, the last FSM_TAIL_LEN bytes of the last one are not compared.
bool WriteCompleted(int fd, const uint8_t* fp, uint64_t size, bool butTail = false) {
  std::vector<uint8_t> got;
  for (uint64_t at = 0; at + 16 <= size;) {
    uint64_t off = Get64(fp + at), len = Get64(fp + at + 8);
    if (len > kLastPrint || at + 16 + len > size) return false;
    uint64_t compared = len;
    if (butTail && at + 16 + len == size) {
      if (len < kLastPrint) return false;
      compared = len - FSM_TAIL_LEN;
    }
    if (len == 0) {  // nothing to compare (and no buffer to compare with)
      at += 16;
      continue;
    }
    got.resize(compared);
    if (::pread(fd, got.data(), compared, off_t(off)) != ssize_t(compared) ||
        std::memcmp(got.data(), fp + at + 16, compared) != 0)
      return false;
    at += 16 + len;
  }
  return true;
}

// A record of the second kind whose write is on disk but for its tail
// (`tail`, at `at`), with the appends of `stride` bytes after it: 1 when the
// file ends in the tail of the last of them, whole; 0 when the tail before
// the append that stopped was put back and the file cut after it; -1 on
// failure.
int FinishChained(int fd, const uint8_t* tail, uint64_t at, uint64_t stride) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || stride == 0) return -1;
  const uint64_t size = uint64_t(st.st_size);
  const uint64_t m = size >= at + FSM_TAIL_LEN ? (size - at - FSM_TAIL_LEN) / stride : 0;
  const uint64_t end = at + m * stride;
  uint8_t want[FSM_TAIL_LEN];
  std::memcpy(want, tail, FSM_TAIL_LEN);
  SetTailLength(want, TailLength(tail) + m * stride);
  uint8_t got[FSM_TAIL_LEN];
  if (size == end + FSM_TAIL_LEN && ::pread(fd, got, FSM_TAIL_LEN, off_t(end)) == ssize_t(FSM_TAIL_LEN) &&
      std::memcmp(got, want, FSM_TAIL_LEN) == 0)
    return 1;
  bool ok = ::pwrite(fd, want, FSM_TAIL_LEN, off_t(end)) == ssize_t(FSM_TAIL_LEN) &&
            ::ftruncate(fd, off_t(end + FSM_TAIL_LEN)) == 0;
  return ok ? 0 : -1;
}

}  // namespace

uint64_t FsmJournalChecksum(const uint8_t* p, size_t n) { return Checksum(p, n); }

void FSM_SetJournalSync(int on) { g_sync.store(on ? 1 : 0, std::memory_order_relaxed); }
bool FsmJournalSync() { return g_sync.load(std::memory_order_relaxed) != 0; }

std::string FsmJournalPath(const std::string& diskPath) { return Sibling(diskPath, kJournalPrefix); }
std::string FsmConvertPath(const std::string& diskPath) { return Sibling(diskPath, kConvertPrefix); }

bool FsmIsRecoveryName(const char* name) {
  if (std::strlen(name) != 6 + 32) return false;
  if (std::strncmp(name, kJournalPrefix, 6) != 0 && std::strncmp(name, kConvertPrefix, 6) != 0)
    return false;
  for (const char* p = name + 6; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

int FsmRecover(const std::string& diskPath) {
  std::string jpath = FsmJournalPath(diskPath);
  int lfd = ::open(jpath.c_str(), O_RDWR | O_CLOEXEC);
  if (lfd < 0) return 0;  // the usual case: no journal
  if (::flock(lfd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lfd);  // a live writer owns it
    return 0;
  }
  struct stat js, again;
  if (::fstat(lfd, &js) != 0 || ::stat(jpath.c_str(), &again) != 0 || js.st_ino != again.st_ino) {
    ::close(lfd);  // replaced or removed meanwhile by its writer
    return 0;
  }
  int rc = 0;
  std::vector<uint8_t> rec;
  if (js.st_size >= off_t(kHeader)) {
    rec.resize(size_t(js.st_size));
    if (::pread(lfd, rec.data(), rec.size(), 0) != ssize_t(rec.size())) rec.clear();
  }
  uint8_t* t = rec.data();
  const bool chained = rec.size() >= kHeaderChained && std::memcmp(t, kMagicChained, 8) == 0;
  const size_t head = chained ? kHeaderChained : kHeader;
  bool valid = rec.size() >= kHeader && (chained || std::memcmp(t, kMagic, 8) == 0) &&
               Get64(t + 64) <= rec.size() - head && Get64(t + 16) <= rec.size() - head - Get64(t + 64);
  if (valid) {
    uint64_t sum = Get64(t + 56);
    Put64(t + 56, 0);
    valid = sum == Checksum(t, head + Get64(t + 64) + Get64(t + 16));
  }
  struct stat ds;
  if (valid && ::stat(diskPath.c_str(), &ds) == 0 && uint64_t(ds.st_dev) == Get64(t + 32) &&
      uint64_t(ds.st_ino) == Get64(t + 40)) {
    uint64_t from = Get64(t + 8), n = Get64(t + 16), oldSize = Get64(t + 24);
    const uint8_t* fp = t + head;
    const uint8_t* saved = fp + Get64(t + 64);
    int fd = ::open(diskPath.c_str(), O_RDWR | O_CLOEXEC);
    const uint64_t fpN = Get64(t + 64);
    bool done = fd >= 0 && WriteCompleted(fd, fp, fpN);
    bool ok = done;
    if (!done && fd >= 0 && chained && WriteCompleted(fd, fp, fpN, true)) {
      // Whole but for its tail: the fingerprint's last bytes are that tail.
      const uint8_t* tail = fp + fpN - FSM_TAIL_LEN;
      const uint64_t at = Get64(fp + fpN - kLastPrint - 16) + kLastPrint - FSM_TAIL_LEN;
      const int f = FinishChained(fd, tail, at, Get64(t + kHeader));
      done = f == 1;
      ok = f >= 0;
      if (f == 0) {
        TLOG(DIAG_LEVEL_NOTICE, "FSM_OpenFile => put back the tail of an interrupted append");
        done = true;  // nothing left to roll back
      }
    } else if (!done) {
      ok = fd >= 0 && (n == 0 || ::pwrite(fd, saved, n, off_t(from)) == ssize_t(n)) &&
           ::ftruncate(fd, off_t(oldSize)) == 0 && (!FsmJournalSync() || ::fdatasync(fd) == 0);
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
      TLOG(DIAG_LEVEL_ERR, "FSM_OpenFile => rollback of an interrupted write failed[%d]", errno);
      rc = FSM_ERR_SYSTEM;
    } else if (!done) {
      TLOG(DIAG_LEVEL_NOTICE, "FSM_OpenFile => rolled back an interrupted write: size<%llu>",
           static_cast<unsigned long long>(oldSize));
    }
  }
  if (rc == 0) ::unlink(jpath.c_str());
  ::close(lfd);
  return rc;
}

void FsmDropJournal(const std::string& diskPath) { ::unlink(FsmJournalPath(diskPath).c_str()); }

int FsmJournaledWrite(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t from,
                      const uint8_t* saved, size_t n, std::span<const FsmPiece> pieces,
                      uint64_t newSize) {
  if (h->disk.broken) return FSM_ERR_SHORT;
  bool journal = !h->disk.noJournal && !h->disk.path.empty();
  bool sync = journal && FsmJournalSync();
  FsmJournal* j = h->disk.journal;
  // The next append of the chain the record on disk speaks for: that record
  // already brings the file back to the state before this call.
  const bool covered = journal && !sync && j != nullptr && j->chained && pieces.size() == 1 && from == j->chainAt &&
                       pieces[0].at == from && n == FSM_TAIL_LEN && h->disk.size == from + FSM_TAIL_LEN &&
                       pieces[0].n == j->stride + FSM_TAIL_LEN && pieces[0].at + pieces[0].n == newSize &&
                       std::memcmp(pieces[0].bytes + j->stride, j->nextTail.data(), FSM_TAIL_LEN) == 0;
  // A new record speaks for appends of the size of this write's cipher text.
  const uint64_t stride = journal && !covered && Chainable(pieces, newSize) ? pieces[0].n - FSM_TAIL_LEN : 0;
  if (j != nullptr && !covered) j->chained = false;
  if (journal && !covered) {
    int rc = Begin(drv, h, from, saved, n, pieces, stride);
    if (rc != 0) {
      // Nothing of the file was touched; a torn record is dropped at the next open.
      if (h->disk.journal && Void(drv, h) != 0) h->disk.broken = true;
      return rc;
    }
  }
  int rc = 0;
  for (const FsmPiece& p : pieces) {
    iovec part{const_cast<uint8_t*>(p.bytes), p.n};
    rc = FsmWriteV(drv, h, p.at, std::span(&part, 1));
    if (rc != 0) break;
  }
  if (rc == 0 && sync) rc = drv->sync(h);
  if (rc == 0 && sync) rc = Void(drv, h);
  if (rc == 0) {
    h->disk.size = newSize;
    FsmJournal* k = h->disk.journal;
    if (stride != 0 || covered) {
      const uint8_t* tail = pieces[0].bytes + pieces[0].n - FSM_TAIL_LEN;
      if (stride != 0) k->stride = stride;
      k->chained = true;
      k->chainAt = newSize - FSM_TAIL_LEN;
      std::memcpy(k->nextTail.data(), tail, FSM_TAIL_LEN);
      SetTailLength(k->nextTail.data(), TailLength(tail) + k->stride);
    }
    return 0;
  }
  if (j != nullptr) j->chained = false;
  // Put the old bytes back now; if that fails the journal does it at the next open.
  bool undone = (n == 0 || FsmWriteAt(drv, h, from, saved, n) == 0) &&
                drv->changeSize(h, h->disk.size) == 0 && (!sync || drv->sync(h) == 0) &&
                (!journal || Void(drv, h) == 0);
  if (!undone) {
    h->disk.broken = true;
    TLOG(DIAG_LEVEL_ERR, "FSM_WriteFile => failed write could not be undone; the next open rolls it back");
  }
  return rc;
}

void FsmCloseJournal(const FSM_FileDriver* drv, FSM_FileHandle* h) {
  FsmJournal* j = h->disk.journal;
  if (j == nullptr) return;
  h->disk.journal = nullptr;
  drv->close(j->handle);
  FsmFreeHandle(drv, j->handle);
  // A broken handle leaves its record for the next open.
  if (!h->disk.broken) ::unlink(j->path.c_str());
  ::close(j->lockFd);
  delete j;
}
