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
  CodecFile* db = nullptr;  // journal and WAL: their database file
  PageCipher cipher;        // database files
  std::unique_ptr<StreamCipher> stream;
  uint32_t page_size = 0;  // layout of this file; 0 until known
  int64_t last_header_offset = -1;  // journal/WAL: last record header written
  uint32_t last_header_pgno = 0;
  std::vector<unsigned char> scratch;
  // Database files: the last page read whole from the WAL, in both forms.
  // A checkpoint writes exactly that page back; with a deterministic cipher
  // its stored form is the same, so it is written without a second pass.
  struct {
    uint32_t pgno = 0;
    std::vector<unsigned char> stored, plain;
  } wal_copy;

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

// Raw access to the underlying file.
int RawRead(CodecFile& f, void* buf, int n, int64_t off);
int RawWrite(CodecFile& f, const void* buf, int n, int64_t off);
// Bytes of [off, off+n) actually present after a read returned `rc`.
int64_t Available(CodecFile& f, int rc, int n, int64_t off);

}  // namespace orv::sqlcodec
