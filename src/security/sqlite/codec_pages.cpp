// Page I/O of database, journal and WAL files. SQLite reads and writes whole
// pages at page boundaries, except a few reads of the header area and the
// first read of a database, which may cover several pages or a part of one
// before the page size is known; every access is therefore split on page
// boundaries. A page whose layout cannot be settled is never written plain:
// the write fails instead.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/bytes/byte_order.h"
#include "security/sqlite/codec_file.h"
#include "security/sqlite/sqlite_codec.h"

namespace orv::sqlcodec {
namespace {

using orv::bytes::LoadBe32;

// The lock-byte page never holds data; its number marks a super-journal
// name record in a rollback journal.
uint32_t LockBytePage(uint32_t pageSize) { return 0x40000000u / pageSize + 1; }

bool ValidPageSize(uint32_t p) { return p >= 512 && p <= 65536 && (p & (p - 1)) == 0; }

// Page size of a database file from its clear header.
uint32_t DatabasePageSize(CodecFile& f) {
  if (f.page_size != 0) return f.page_size;
  unsigned char header[100];
  if (RawRead(f, header, sizeof header, 0) == SQLITE_OK) f.page_size = HeaderPageSize(header);
  return f.page_size;
}

// Page size recorded in a journal (offset 24) or WAL header (offset 8).
uint32_t LogPageSize(CodecFile& f, int64_t fieldOffset) {
  if (f.page_size != 0) return f.page_size;
  unsigned char field[4];
  if (RawRead(f, field, 4, fieldOffset) == SQLITE_OK) {
    uint32_t p = LoadBe32(field);
    if (ValidPageSize(p)) f.page_size = p;
  }
  return f.page_size;
}

// Page number stored in the 4 bytes at `off` (record or frame header).
uint32_t HeaderPgno(CodecFile& f, int64_t off) {
  if (off == f.last_header_offset) return f.last_header_pgno;
  unsigned char field[4];
  if (RawRead(f, field, 4, off) != SQLITE_OK) return 0;
  return LoadBe32(field);
}

// Decrypts one page of database or log content into `page` (page size
// bytes); false on a cipher failure.
bool DecryptPage(CodecFile& f, unsigned char* page, uint32_t pageSize, uint32_t pgno) {
  return f.pages().Decrypt(CipherRange(page, pageSize, pgno));
}

std::atomic<int> g_fail_write_countdown{0};

// True for the one write the test hook picked.
bool InjectedWriteFault() {
  int left = g_fail_write_countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (g_fail_write_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

// Page 1 in stored form from the kept copy of its encrypted part, into
// `out`; false when the kept copy is not this page's.
bool KeptFirstPage(CodecFile& db, const unsigned char* plain, uint32_t p, std::vector<unsigned char>& out) {
  const auto& one = db.page1;
  if (db.rekeying() || p <= kClearHeaderBytes || one.plain.size() != p - kClearHeaderBytes ||
      one.stored.size() != one.plain.size() ||
      std::memcmp(one.plain.data(), plain + kClearHeaderBytes, one.plain.size()) != 0) {
    return false;
  }
  out.assign(plain, plain + kClearHeaderBytes);
  out.insert(out.end(), one.stored.begin(), one.stored.end());
  return true;
}

// Keeps a page just written whole in both forms (page 1 has its own copy).
void KeepPage(CodecFile& db, uint32_t pgno, const unsigned char* plain, const unsigned char* stored, uint32_t p) {
  if (pgno <= 1 || db.rekeying()) return;
  const size_t most = std::max<size_t>(1, CodecFile::kKeptBytes / (2 * size_t{p}));
  if (db.kept.size() > most) db.kept.resize(most);  // the page size grew
  CodecFile::KeptPage* slot = nullptr;
  for (auto& k : db.kept) {
    if (k.pgno == pgno) slot = &k;
  }
  if (slot == nullptr && db.kept.size() < most) slot = &db.kept.emplace_back();
  if (slot == nullptr) {
    db.kept_next %= db.kept.size();
    slot = &db.kept[db.kept_next++];
  }
  slot->pgno = pgno;
  slot->stored.assign(stored, stored + p);
  slot->plain.assign(plain, plain + p);
}

// The stored form of page `pgno` when the kept copy holds exactly `plain`.
const unsigned char* KeptStored(CodecFile& db, uint32_t pgno, const unsigned char* plain, uint32_t p) {
  if (db.rekeying()) return nullptr;
  for (const auto& k : db.kept) {
    if (k.pgno == pgno && k.plain.size() == p && k.stored.size() == p && std::memcmp(k.plain.data(), plain, p) == 0) {
      return k.stored.data();
    }
  }
  return nullptr;
}

}  // namespace

bool DecryptDatabasePage(CodecFile& f, unsigned char* page, uint32_t pageSize, uint32_t pgno) {
  if (f.rekeying() && pgno < f.rekeyed.size() && f.rekeyed[pgno]) {
    return f.next_plain || f.next->Decrypt(CipherRange(page, pageSize, pgno));
  }
  return f.cipher.Decrypt(CipherRange(page, pageSize, pgno));
}

bool EncryptDatabasePage(CodecFile& f, unsigned char* page, uint32_t pageSize, uint32_t pgno) {
  if (f.rekeying()) return f.next_plain || f.next->Encrypt(CipherRange(page, pageSize, pgno));
  return f.cipher.Encrypt(CipherRange(page, pageSize, pgno));
}

int64_t Available(CodecFile& f, int rc, int n, int64_t off) {
  if (rc == SQLITE_OK) return n;
  sqlite3_int64 size = 0;
  if (f.real->pMethods->xFileSize(f.real, &size) != SQLITE_OK) return 0;
  return std::clamp<int64_t>(size - off, 0, n);
}

namespace {

// Pages held back beyond this are written even before the journal ends.
constexpr size_t kHeldLimit = 256 * 1024;

int WriteHeldPages(CodecFile& f) {
  auto& h = f.held;
  if (h.pgnos.empty()) return SQLITE_OK;
  const uint32_t p = static_cast<uint32_t>(h.bytes.size() / h.pgnos.size());
  h.out.assign(h.bytes.begin(), h.bytes.end());
  h.ranges.clear();
  int rc = SQLITE_OK;
  for (size_t i = 0; i < h.pgnos.size() && rc == SQLITE_OK; ++i) {
    unsigned char* page = h.out.data() + i * p;
    if (h.pgnos[i] != 1) {
      h.ranges.push_back(CipherRange(page, p, h.pgnos[i]));
    } else if (KeptFirstPage(f, page, p, f.scratch)) {
      std::memcpy(page, f.scratch.data(), p);
    } else if (!f.cipher.Encrypt(CipherRange(page, p, 1))) {  // shorter range: alone
      rc = SQLITE_IOERR_WRITE;
    }
  }
  if (rc == SQLITE_OK && !f.cipher.EncryptPages(h.ranges)) rc = SQLITE_IOERR_WRITE;
  for (size_t i = 0; i < h.pgnos.size() && rc == SQLITE_OK; ++i) {
    const uint32_t pgno = h.pgnos[i];
    const unsigned char* plain = h.bytes.data() + i * p;
    const unsigned char* stored = h.out.data() + i * p;
    rc = InjectedWriteFault() ? SQLITE_IOERR_WRITE : RawWrite(f, stored, static_cast<int>(p), int64_t{pgno - 1} * p);
    if (rc != SQLITE_OK) break;
    if (pgno == 1) {
      f.page1.stored.assign(stored + kClearHeaderBytes, stored + p);
      f.page1.plain.assign(plain + kClearHeaderBytes, plain + p);
    } else {
      KeepPage(f, pgno, plain, stored, p);
    }
  }
  h.bytes.clear();
  h.pgnos.clear();
  h.ranges.clear();
  return rc;
}

}  // namespace

int HoldPage(CodecFile& f, const unsigned char* buf, uint32_t p, uint32_t pgno) {
  auto& h = f.held;
  if (!h.pgnos.empty() && h.bytes.size() != h.pgnos.size() * p) {  // the page size changed
    if (int rc = WriteHeldPages(f); rc != SQLITE_OK) return rc;
  }
  for (size_t i = 0; i < h.pgnos.size(); ++i) {
    if (h.pgnos[i] == pgno) {
      std::memcpy(h.bytes.data() + i * p, buf, p);
      return SQLITE_OK;
    }
  }
  if (!h.pgnos.empty() && (h.pgnos.size() + 1) * p > kHeldLimit) {
    if (int rc = WriteHeldPages(f); rc != SQLITE_OK) return rc;
  }
  h.bytes.insert(h.bytes.end(), buf, buf + p);
  h.pgnos.push_back(pgno);
  return SQLITE_OK;
}

int FlushHeld(CodecFile& f) {
  int rc = FlushWal(f);
  CodecFile* db = f.kind == FileKind::kDatabase ? &f : f.kind == FileKind::kJournal ? f.db : nullptr;
  int pages = db != nullptr ? WriteHeldPages(*db) : SQLITE_OK;
  return rc != SQLITE_OK ? rc : pages;
}

int DatabaseRead(CodecFile& f, unsigned char* buf, int n, int64_t off) {
  if (int held = FlushHeld(f); held != SQLITE_OK) return held;
  int rc = RawRead(f, buf, n, off);
  if ((rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) || !f.encrypted()) return rc;
  int64_t avail = Available(f, rc, n, off);
  // A read that starts at the header carries the page size in clear.
  uint32_t p = (off == 0 && avail >= 18) ? HeaderPageSize(buf) : 0;
  if (p != 0) f.page_size = p;
  p = DatabasePageSize(f);
  if (p == 0) return rc;  // not a database: SQLite rejects the header itself
  int64_t end = off + avail;
  for (int64_t start = off - off % p; start < end; start += p) {
    uint32_t pgno = static_cast<uint32_t>(start / p + 1);
    int64_t lo = std::max(start, off), hi = std::min<int64_t>(start + p, end);
    if (pgno == 1 && hi <= static_cast<int64_t>(kClearHeaderBytes)) continue;  // clear part
    unsigned char* page = nullptr;
    if (lo == start && hi == start + p) {
      page = buf + (start - off);
    } else {
      f.scratch.resize(p);
      int prc = RawRead(f, f.scratch.data(), static_cast<int>(p), start);
      if (prc != SQLITE_OK) {  // torn last page: never show raw bytes
        std::memset(buf + (lo - off), 0, static_cast<size_t>(hi - lo));
        continue;
      }
      page = f.scratch.data();
    }
    const bool keep = pgno == 1 && !f.rekeying();
    if (keep) {
      f.page1.plain.clear();  // the pair holds only once both halves are in
      f.page1.stored.assign(page + kClearHeaderBytes, page + p);
    }
    if (!DecryptDatabasePage(f, page, p, pgno)) return SQLITE_IOERR_READ;
    if (pgno == 1 && !SchemaPageLooksValid(page, p)) return SQLITE_NOTADB;
    if (keep) f.page1.plain.assign(page + kClearHeaderBytes, page + p);
    if (page == f.scratch.data()) std::memcpy(buf + (lo - off), page + (lo - start), hi - lo);
  }
  // Bytes past the end of the file stay zero, as SQLite expects.
  return rc;
}

int DatabaseWrite(CodecFile& f, const unsigned char* buf, int n, int64_t off) {
  if (!f.encrypted()) return InjectedWriteFault() ? SQLITE_IOERR_WRITE : RawWrite(f, buf, n, off);
  uint32_t p = (off == 0 && n >= 18) ? HeaderPageSize(buf) : 0;
  if (p != 0) {
    f.page_size = p;  // page 1 written with a (possibly new) page size
  } else {
    p = DatabasePageSize(f);
  }
  if (p == 0) return SQLITE_IOERR_WRITE;
  if (f.journal != nullptr && !f.rekeying() && static_cast<uint32_t>(n) == p && off % p == 0) {
    return HoldPage(f, buf, p, static_cast<uint32_t>(off / p + 1));
  }
  if (int rc = FlushHeld(f); rc != SQLITE_OK) return rc;
  if (InjectedWriteFault()) return SQLITE_IOERR_WRITE;
  auto& copy = f.wal_copy;
  if (!f.rekeying() && static_cast<uint32_t>(n) == p && off % p == 0 && copy.pgno == off / p + 1 &&
      copy.plain.size() == p && std::memcmp(copy.plain.data(), buf, p) == 0) {
    return RawWrite(f, copy.stored.data(), n, off);  // checkpoint of a WAL page
  }
  const bool wholeFirst = off == 0 && static_cast<uint32_t>(n) == p && !f.rekeying();
  if (wholeFirst && KeptFirstPage(f, buf, p, f.scratch)) return RawWrite(f, f.scratch.data(), n, off);
  int64_t first = off - off % p;
  int64_t last = ((off + n + p - 1) / p) * p;
  // Every byte of the buffer is filled below: pages read back, the rest copied.
  std::vector<unsigned char>& out = f.scratch;
  out.resize(static_cast<size_t>(last - first));
  // Pages only partly covered by this write are read, decrypted and patched.
  for (int64_t start = first; start < last; start += p) {
    if (start >= off && start + p <= off + n) continue;
    unsigned char* page = out.data() + (start - first);
    int prc = RawRead(f, page, static_cast<int>(p), start);
    if (prc == SQLITE_OK) {
      if (!DecryptDatabasePage(f, page, p, static_cast<uint32_t>(start / p + 1))) {
        return SQLITE_IOERR_WRITE;
      }
    } else if (prc == SQLITE_IOERR_SHORT_READ) {
      std::memset(page, 0, p);
    } else {
      return prc;
    }
  }
  std::memcpy(out.data() + (off - first), buf, static_cast<size_t>(n));
  for (int64_t start = first; start < last; start += p) {
    unsigned char* page = out.data() + (start - first);
    if (!EncryptDatabasePage(f, page, p, static_cast<uint32_t>(start / p + 1))) {
      return SQLITE_IOERR_WRITE;
    }
  }
  int rc = RawWrite(f, out.data(), static_cast<int>(out.size()), first);
  if (rc == SQLITE_OK && static_cast<uint32_t>(n) == p && off % p == 0 && !wholeFirst) {
    KeepPage(f, static_cast<uint32_t>(off / p + 1), buf, out.data(), p);
  }
  if (rc == SQLITE_OK && wholeFirst) {
    f.page1.stored.assign(out.begin() + kClearHeaderBytes, out.end());
    f.page1.plain.assign(buf + kClearHeaderBytes, buf + n);
  }
  if (rc == SQLITE_OK && f.rekeying()) {
    for (int64_t start = first; start < last; start += p) {
      size_t pgno = static_cast<size_t>(start / p + 1);
      if (f.rekeyed.size() <= pgno) f.rekeyed.resize(pgno + 1);
      f.rekeyed[pgno] = true;
    }
  }
  return rc;
}

// Rollback journal: a page copy is the page-size write or read that follows
// its 4-byte page number; headers sit on sector boundaries, so a page copy
// is the only page-size access at an offset of 4 modulo 8.
namespace {
bool IsJournalPage(CodecFile& f, int n, int64_t off) {
  if (off % 8 != 4) return false;
  uint32_t p = LogPageSize(f, 24);
  return p != 0 && static_cast<uint32_t>(n) == p;
}
}  // namespace

namespace {
// A page is journalled before this transaction first writes it, so the
// database file still holds its old copy under the key the journal uses:
// that stored form is taken (the cipher is deterministic per page), after a
// decryption shows it is this very page. CBC decrypts all blocks of a page
// at once, while encrypting them is one block after the other. Into
// f.scratch; false when the copy is not there as it is (then it is encrypted).
bool StoredCopy(CodecFile& f, const unsigned char* plain, uint32_t p, uint32_t pgno) {
  CodecFile* db = f.db;
  if (db == nullptr || db->rekeying() || db->page_size != p || !db->encrypted()) return false;
  f.scratch.resize(p);
  if (RawRead(*db, f.scratch.data(), static_cast<int>(p), int64_t{pgno - 1} * p) != SQLITE_OK) return false;
  f.check.assign(f.scratch.begin(), f.scratch.end());
  return f.pages().Decrypt(CipherRange(f.check.data(), p, pgno)) && std::memcmp(f.check.data(), plain, p) == 0;
}
}  // namespace

int JournalRead(CodecFile& f, unsigned char* buf, int n, int64_t off) {
  int rc = RawRead(f, buf, n, off);
  if (rc != SQLITE_OK || !f.encrypted() || !IsJournalPage(f, n, off)) return rc;
  uint32_t pgno = HeaderPgno(f, off - 4);
  if (pgno == 0 || pgno == LockBytePage(f.page_size)) return rc;
  return DecryptPage(f, buf, f.page_size, pgno) ? rc : SQLITE_IOERR_READ;
}

int JournalWrite(CodecFile& f, const unsigned char* buf, int n, int64_t off) {
  if (!f.encrypted()) return RawWrite(f, buf, n, off);
  if (off == 0 && n >= 28) {
    uint32_t p = LoadBe32(buf + 24);
    if (ValidPageSize(p)) f.page_size = p;
  }
  if (n == 4) {
    f.last_header_offset = off;
    f.last_header_pgno = LoadBe32(buf);
    return RawWrite(f, buf, n, off);
  }
  if (!IsJournalPage(f, n, off)) return RawWrite(f, buf, n, off);
  uint32_t pgno = HeaderPgno(f, off - 4);
  if (pgno == 0 || pgno == LockBytePage(f.page_size)) return RawWrite(f, buf, n, off);
  if (pgno == 1 && f.db != nullptr && f.db->page_size == f.page_size &&
      KeptFirstPage(*f.db, buf, f.page_size, f.scratch)) {
    return RawWrite(f, f.scratch.data(), n, off);
  }
  if (f.db != nullptr && f.db->page_size == f.page_size) {
    if (const unsigned char* kept = KeptStored(*f.db, pgno, buf, f.page_size)) return RawWrite(f, kept, n, off);
  }
  if (StoredCopy(f, buf, f.page_size, pgno)) return RawWrite(f, f.scratch.data(), n, off);
  f.scratch.assign(buf, buf + n);
  if (!f.pages().Encrypt(CipherRange(f.scratch.data(), f.page_size, pgno))) return SQLITE_IOERR_WRITE;
  return RawWrite(f, f.scratch.data(), n, off);
}

// WAL: frame i starts at 32 + i * (24 + P); its page follows its header.
namespace {
constexpr int64_t kWalHeader = 32;
constexpr int64_t kFrameHeader = 24;
}  // namespace

int WalRead(CodecFile& f, unsigned char* buf, int n, int64_t off) {
  int rc = FlushWal(f);
  if (rc != SQLITE_OK) return rc;
  rc = RawRead(f, buf, n, off);
  if ((rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) || !f.encrypted()) return rc;
  int64_t avail = Available(f, rc, n, off);
  if (off + avail <= kWalHeader) return rc;
  uint32_t p = LogPageSize(f, 8);
  if (p == 0) return rc;
  int64_t frame = kFrameHeader + p;
  int64_t end = off + avail;
  int64_t i = std::max<int64_t>(0, (off - kWalHeader) / frame);
  for (;; ++i) {
    int64_t hdr = kWalHeader + i * frame;
    int64_t start = hdr + kFrameHeader;
    if (hdr >= end) break;
    int64_t lo = std::max(start, off), hi = std::min(start + p, end);
    if (lo >= hi) continue;
    uint32_t pgno = hdr >= off ? LoadBe32(buf + (hdr - off)) : HeaderPgno(f, hdr);
    unsigned char* page = nullptr;
    if (lo == start && hi == start + p) {
      page = buf + (start - off);
    } else {
      f.scratch.resize(p);
      if (RawRead(f, f.scratch.data(), static_cast<int>(p), start) != SQLITE_OK) {
        std::memset(buf + (lo - off), 0, static_cast<size_t>(hi - lo));
        continue;
      }
      page = f.scratch.data();
    }
    bool single = n == static_cast<int>(p) && page == buf;
    if (single) f.db->wal_copy.stored.assign(page, page + p);
    if (!DecryptPage(f, page, p, pgno)) return SQLITE_IOERR_READ;
    if (single) {
      f.db->wal_copy.plain.assign(page, page + p);
      f.db->wal_copy.pgno = pgno;
    }
    // A page fetched on its own is committed content: check page 1 there.
    // Recovery reads whole frames, torn ones included, and skips this.
    if (pgno == 1 && n == static_cast<int>(p) && !SchemaPageLooksValid(page, p)) {
      return SQLITE_NOTADB;
    }
    if (page == f.scratch.data()) std::memcpy(buf + (lo - off), page + (lo - start), hi - lo);
  }
  return rc;
}

namespace {

// Frames held back beyond this are flushed even without a commit.
constexpr size_t kPendingLimit = 256 * 1024;

// Takes a write that appends the next frame header, or the page right after
// a held-back header, into wal_pending. SQLite writes each frame as its
// 24-byte header and then its page; anything else is not taken.
bool HoldBack(CodecFile& f, const unsigned char* buf, int n, int64_t off, uint32_t p) {
  auto& w = f.wal_pending;
  int64_t frame = kFrameHeader + p;
  if (off < kWalHeader) return false;
  if (!w.bytes.empty() && off != w.offset + static_cast<int64_t>(w.bytes.size())) return false;
  int64_t at = (off - kWalHeader) % frame;
  if (n == kFrameHeader && at == 0 && off >= w.append_from) {
    if (w.bytes.empty()) {
      w.offset = off;
      w.bytes.reserve(kPendingLimit + static_cast<size_t>(frame));
    }
    w.commit = LoadBe32(buf + 4) != 0;  // database size after commit, 0 otherwise
    f.last_header_offset = off;
    f.last_header_pgno = LoadBe32(buf);
  } else if (static_cast<uint32_t>(n) != p || at != kFrameHeader || w.bytes.empty()) {
    return false;
  }
  w.bytes.insert(w.bytes.end(), buf, buf + n);
  return true;
}

}  // namespace

int FlushWal(CodecFile& f) {
  auto& w = f.wal_pending;
  if (w.bytes.empty()) return SQLITE_OK;
  const uint32_t p = f.page_size;  // set while frames were taken
  const size_t frame = kFrameHeader + p;
  for (size_t at = 0; p != 0 && at + frame <= w.bytes.size(); at += frame) {
    w.ranges.push_back(CipherRange(w.bytes.data() + at + kFrameHeader, p, LoadBe32(w.bytes.data() + at)));
  }
  int rc = SQLITE_IOERR_WRITE;
  if (p != 0 && f.pages().EncryptPages(w.ranges)) {
    // The unix VFS takes at most 128 KiB - 1 per write call.
    constexpr size_t kChunk = 64 * 1024;
    rc = SQLITE_OK;
    for (size_t at = 0; rc == SQLITE_OK && at < w.bytes.size(); at += kChunk) {
      size_t len = std::min(kChunk, w.bytes.size() - at);
      rc = RawWrite(f, w.bytes.data() + at, static_cast<int>(len), w.offset + static_cast<int64_t>(at));
    }
  }
  w.bytes.clear();
  w.ranges.clear();
  w.commit = false;
  return rc;
}

void BeginWalWrites(CodecFile& f) { f.wal_pending.append_from = 0; }

int WalWrite(CodecFile& f, const unsigned char* buf, int n, int64_t off) {
  if (!f.encrypted()) return RawWrite(f, buf, n, off);
  auto& w = f.wal_pending;
  if (off == 0) w.append_from = 0;  // a new log header: every frame after it is new
  bool held = off >= kWalHeader && f.page_size != 0 && HoldBack(f, buf, n, off, f.page_size);
  w.append_from = std::max(w.append_from, off + n);
  if (held) {
    bool pageDone = (w.bytes.size() % (kFrameHeader + f.page_size)) == 0;
    if (pageDone && (w.commit || w.bytes.size() >= kPendingLimit)) return FlushWal(f);
    return SQLITE_OK;
  }
  if (int rc = FlushWal(f); rc != SQLITE_OK) return rc;
  if (off == 0 && n >= 12) {
    uint32_t p = LoadBe32(buf + 8);
    if (ValidPageSize(p)) f.page_size = p;
  }
  uint32_t p = LogPageSize(f, 8);
  if (off + n <= kWalHeader) return RawWrite(f, buf, n, off);
  if (p == 0) return SQLITE_IOERR_WRITE;
  int64_t frame = kFrameHeader + p;
  if (n == kFrameHeader && (off - kWalHeader) % frame == 0) {
    f.last_header_offset = off;
    f.last_header_pgno = LoadBe32(buf);
    return RawWrite(f, buf, n, off);
  }
  f.scratch.assign(buf, buf + n);
  int64_t end = off + n;
  for (int64_t i = std::max<int64_t>(0, (off - kWalHeader) / frame);; ++i) {
    int64_t hdr = kWalHeader + i * frame;
    int64_t start = hdr + kFrameHeader;
    if (hdr >= end) break;
    int64_t lo = std::max(start, off), hi = std::min(start + p, end);
    if (lo >= hi) continue;
    // A page split across writes cannot be encrypted alone: refuse it
    // rather than write any of it plain.
    if (lo != start || hi != start + p) return SQLITE_IOERR_WRITE;
    uint32_t pgno = hdr >= off ? LoadBe32(buf + (hdr - off)) : HeaderPgno(f, hdr);
    if (!f.pages().Encrypt(CipherRange(f.scratch.data() + (start - off), p, pgno))) {
      return SQLITE_IOERR_WRITE;
    }
  }
  return RawWrite(f, f.scratch.data(), n, off);
}

}  // namespace orv::sqlcodec

extern "C" void Orvanta_sqlite3_FailDatabaseWrite(int nth) {
  orv::sqlcodec::g_fail_write_countdown.store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}
