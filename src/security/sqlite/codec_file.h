// The file wrapper of the codec VFS: one object per file SQLite opens through
// a codec connection, placed by SQLite in memory of the VFS's szOsFile, with
// the underlying VFS's file right behind it.
#pragma once

#include <memory>

#include "security/sqlite/codec_priv.h"

namespace orv::sqlcodec {

enum class FileKind {
  kDatabase,  // main or attached database: pages at multiples of the page size
  kJournal,   // rollback journal: header, then {page number, page, checksum}
  kWal,       // write-ahead log: 32-byte header, then {24-byte header, page}
  kTemp,      // statement journals, temp databases, sorter files: stream cipher
  kPlain,     // super-journal (names only): passed through
};

struct CodecFile {
  sqlite3_file base;  // first: SQLite's handle
  sqlite3_file* real = nullptr;
  CodecVfs* vfs = nullptr;
  FileKind kind = FileKind::kPlain;
  CodecFile* db = nullptr;       // journal and WAL: their database file
  CodecFile* wal = nullptr;      // database: its open WAL, if any
  CodecFile* journal = nullptr;  // database: its open rollback journal, if any
  const char* name = nullptr;    // journal: its path, as SQLite gave it
  PageCipher cipher;             // database files
  std::unique_ptr<StreamCipher> stream;
  uint32_t page_size = 0;           // layout of this file; 0 until known
  int64_t last_header_offset = -1;  // journal/WAL: last record header written
  uint32_t last_header_pgno = 0;
  std::vector<unsigned char> scratch;
  std::vector<unsigned char> check;  // journals: a stored page decrypted to compare
  // Database files: the last page read whole from the WAL, in both forms.
  // A checkpoint writes exactly that page back; with a deterministic cipher
  // its stored form is the same, so it is written without a second pass.
  struct {
    uint32_t pgno = 0;
    std::vector<unsigned char> stored, plain;
  } wal_copy;
  // Database files: the encrypted part of page 1 as last read or written,
  // in both forms. Every commit rewrites page 1 for its change counter,
  // which sits in the clear header; the rest changes only with the schema,
  // so its stored form is reused instead of encrypted again. The cipher is
  // deterministic per page, so the pair stays true until the key changes.
  struct {
    std::vector<unsigned char> stored, plain;
  } page1;
  // Database files: other pages as last written whole, in both forms, up to
  // kKeptBytes (32 pages of 4 KiB). A transaction journals a page's old copy before it first
  // writes the page, and that copy is mostly what an earlier commit wrote:
  // its stored form is the journal's record, taken without a read or a
  // cipher pass. Same rule as page 1: true until the key changes.
  struct KeptPage {
    uint32_t pgno = 0;
    std::vector<unsigned char> stored, plain;
  };
  static constexpr size_t kKeptBytes = 256 * 1024;
  std::vector<KeptPage> kept;  // replaced in turn once full
  size_t kept_next = 0;
  // A key change makes every kept copy wrong.
  void ForgetStoredCopies() {
    wal_copy.pgno = 0;
    page1.plain.clear();
    kept.clear();
    kept_next = 0;
  }

  // WAL files: frames appended since the last flush, in plain form, to be
  // encrypted together and written with one call. They leave this buffer
  // - inside the write of a commit frame's page, so the commit is on disk
  //   (and a failure reported) before SQLite publishes it in the shared
  //   index;
  // - before any other operation on the file;
  // - before the database gives up the WAL write lock (or, in exclusive
  //   locking mode, its file lock), so frames of a transaction that rolled
  //   back never land on frames another connection wrote since.
  // Only frames appended past everything this file wrote since the write
  // transaction began (or the log restarted) are held: SQLite rewrites the
  // headers of earlier frames of a transaction after its commit frame, and
  // those must reach the file before the commit is published. Keys change
  // only with no write transaction open, so the buffer is empty then.
  struct {
    int64_t offset = 0;       // file offset of bytes[0]
    int64_t append_from = 0;  // end of the furthest write of this transaction
    std::vector<unsigned char> bytes;
    bool commit = false;                           // the last frame appended ends a transaction
    std::vector<std::span<unsigned char>> ranges;  // flush's work list
  } wal_pending;

  // Database files with an open rollback journal: whole pages written since
  // the last flush, in plain form, to be encrypted side by side (one CBC
  // chain per page, several chains at once) and written together. A
  // transaction's pages are written only after their old copies are in the
  // journal, and the journal ends the transaction only after the commit's
  // sync request (a file control SQLite sends even with synchronous=OFF),
  // and by a deletion, truncation or write of the journal: each of those
  // (and any other operation on the database or its journal) writes the
  // held pages first, so the journal outlives them and a failure is
  // reported where SQLite looks.
  struct {
    std::vector<unsigned char> bytes;  // pages, one after the other
    std::vector<uint32_t> pgnos;
    std::vector<unsigned char> out;  // their stored form
    std::vector<std::span<unsigned char>> ranges;
  } held;

  // Rekey in progress (database files): pages written since it began are
  // under `next` (plain when next_plain), every other page still under
  // `cipher`.
  std::unique_ptr<PageCipher> next;
  bool next_plain = false;
  std::vector<bool> rekeyed;
  bool rekeying() const { return next != nullptr || next_plain; }

  // The cipher that protects this file's pages (its own or its database's).
  PageCipher& pages() { return db != nullptr ? db->cipher : cipher; }
  bool encrypted() { return pages().has_key(); }
};

extern const sqlite3_io_methods kCodecIoMethods;

int DatabaseRead(CodecFile& f, unsigned char* buf, int n, int64_t off);
int DatabaseWrite(CodecFile& f, const unsigned char* buf, int n, int64_t off);
int JournalRead(CodecFile& f, unsigned char* buf, int n, int64_t off);
int JournalWrite(CodecFile& f, const unsigned char* buf, int n, int64_t off);
int WalRead(CodecFile& f, unsigned char* buf, int n, int64_t off);
int WalWrite(CodecFile& f, const unsigned char* buf, int n, int64_t off);
// Encrypts and writes the WAL frames held back in wal_pending; SQLITE_OK
// when there are none or for any other kind of file. The buffer is empty
// afterwards even on failure.
int FlushWal(CodecFile& f);
// Database with an open journal: takes a whole page into `held`.
int HoldPage(CodecFile& f, const unsigned char* buf, uint32_t p, uint32_t pgno);
// Writes what this file (a database) or its database (a journal) holds
// back: WAL frames and database pages. SQLITE_OK when nothing is held.
int FlushHeld(CodecFile& f);
// A write transaction begins on the database of this WAL.
void BeginWalWrites(CodecFile& f);

// Raw access to the underlying file.
int RawRead(CodecFile& f, void* buf, int n, int64_t off);
int RawWrite(CodecFile& f, const void* buf, int n, int64_t off);
// Bytes of [off, off+n) actually present after a read returned `rc`.
int64_t Available(CodecFile& f, int rc, int n, int64_t off);

}  // namespace orv::sqlcodec
