// SQLite codec: an arbitrary file opened as an encrypted database (with or
// without a WAL beside it) never makes the codec read or write out of bounds;
// every failure surfaces as an SQLite result code.
//
// Seeds: ORV_FUZZ_WAL_SEEDS=<folder> fuzz_sqlite_codec_open -runs=0 <any folder>
// writes databases the codec made in WAL mode, each with its WAL as the
// codec left it after some commits (no checkpoint), in the input's layout.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes/byte_order.h"
#include "security/sqlite/codec_priv.h"
#include "security/sqlite/sqlite_codec.h"

namespace {

constexpr sqlite3_int64 kMaxCheckedPages = 1 << 16;

// Key of the seed corpus (bytes 0x00..0x3f).
const unsigned char* FuzzKey() {
  static unsigned char key[64];
  for (int i = 0; i < 64; ++i) key[i] = static_cast<unsigned char>(i);
  return key;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty part may come with no data pointer at all.
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Databases of a few page sizes and shapes, written through the codec in WAL
// mode; each commit's database and WAL become one seed, the last commit of
// each shape a few more.
void WriteWalSeeds(const char* folder) {
  const std::string path = std::string(folder) + "/.orv_wal_seed.db";
  struct Shape {
    int pageSize;
    const char* name;
    std::vector<const char*> steps;
  };
  const std::vector<Shape> shapes = {
      {512, "table", {"CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)", "INSERT INTO t(b) VALUES('one')",
                      "INSERT INTO t(b) SELECT b || b FROM t", "UPDATE t SET b = 'two' WHERE a = 1"}},
      {1024, "index", {"CREATE TABLE t(a, b)", "CREATE INDEX i ON t(b)",
                       "INSERT INTO t VALUES(1, randomblob(300)), (2, randomblob(700))", "DELETE FROM t WHERE a = 1"}},
      {4096, "blob", {"CREATE TABLE t(a BLOB)", "INSERT INTO t VALUES(zeroblob(5000))", "DROP TABLE t"}},
      {8192, "wide", {"CREATE TABLE t(a, b)", "INSERT INTO t VALUES(1, randomblob(9000))",
                      "UPDATE t SET b = randomblob(100)"}},
  };
  int count = 0;
  auto save = [&](const std::string& name, char flags, const std::string& main, const std::string& wal) {
    std::string seed(1, flags);
    seed += static_cast<char>(main.size() >> 8);
    seed += static_cast<char>(main.size() & 0xFF);
    seed += main + wal;
    WriteFile(std::string(folder) + "/seed-wal-" + name, reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    ++count;
  };
  for (const Shape& shape : shapes) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    sqlite3* db = nullptr;
    if (Orvanta_sqlite3_open_keyed(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr, FuzzKey(),
                                   64) != SQLITE_OK)
      continue;
    const std::string setup = "PRAGMA page_size=" + std::to_string(shape.pageSize) +
                              "; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;";
    sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    int step = 0;
    for (const char* sql : shape.steps) {
      ++step;
      if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) break;
      const std::string main = ReadFile(path), wal = ReadFile(path + "-wal");
      if (main.size() > 0xFFFF) break;
      const std::string name = std::to_string(shape.pageSize) + "-" + shape.name + "-" + std::to_string(step);
      save(name, 3, main, wal);
      if (step != static_cast<int>(shape.steps.size())) continue;
      // The last commit of each shape also as a database whose header names
      // a smaller page size than its WAL (SQLite reads the WAL's pages in
      // part until page 1 tells it better), opened with a key the cipher
      // cannot use, and with page 1's latest frame damaged past the clear
      // header (the frames' checksums made right by the harness).
      if (shape.pageSize > 512 && main.size() >= 100) {
        std::string small = main;
        small[16] = 2;
        small[17] = 0;
        save(name + "-db-page-size-512", 3, small, wal);
      }
      save(name + "-short-key", 3 | 8, main, wal);
      const size_t frame = 24 + static_cast<size_t>(shape.pageSize);
      std::string torn = wal;
      for (size_t at = 32; at + frame <= torn.size(); at += frame) {
        if (torn.compare(at, 4, std::string("\0\0\0\1", 4)) == 0) {
          for (size_t i = at + frame - 128; i < at + frame; ++i) torn[i] = static_cast<char>(torn[i] ^ 0x5a);
        }
      }
      save(name + "-page1-damaged", 3 | 4, main, torn);
    }
    sqlite3_close(db);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  std::fprintf(stderr, "sqlite_codec_open: %d seeds written to %s\n", count, folder);
}

// SQLite's WAL checksum: 32-bit words in the byte order the magic's low bit
// names (set: big-endian), summed in pairs into (s1, s2).
void WalChecksum(const uint8_t* magic, const uint8_t* p, size_t n, uint32_t& s1, uint32_t& s2) {
  const bool big = (magic[3] & 1) != 0;
  auto word = [big](const uint8_t* w) { return big ? orv::bytes::LoadBe32(w) : orv::bytes::LoadLe32(w); };
  for (size_t i = 0; i + 8 <= n; i += 8) {
    s1 += word(p + i) + s2;
    s2 += word(p + i + 4) + s1;
  }
}

// The WAL header's checksum over its first 24 bytes, stored big-endian at 24.
void FixWalHeaderChecksum(uint8_t* h) {
  uint32_t s1 = 0, s2 = 0;
  WalChecksum(h, h, 24, s1, s2);
  orv::bytes::StoreBe32(h + 24, s1);
  orv::bytes::StoreBe32(h + 28, s2);
}

// Makes every whole frame of the WAL one SQLite accepts, whatever its page
// holds: the header's salts copied into it and the checksum chain carried
// through it. The checksum covers the page as SQLite wrote it, before the
// codec encrypted it, so each page is decrypted with the codec's own page
// cipher under the seed key first. The frame's page number, commit size and
// page bytes stay as the input gives them.
void FixWalFrames(std::vector<uint8_t>& wal) {
  if (wal.size() < 32) return;
  uint8_t* h = wal.data();
  FixWalHeaderChecksum(h);
  const uint32_t p = orv::bytes::LoadBe32(h + 8);
  if (p < 512 || p > 65536 || (p & (p - 1)) != 0) return;
  static orv::sqlcodec::PageCipher cipher;
  static const bool keyed = cipher.SetKey(orv::sqlcodec::KeyBytes(FuzzKey(), 64));
  if (!keyed) std::abort();
  uint32_t s1 = orv::bytes::LoadBe32(h + 24), s2 = orv::bytes::LoadBe32(h + 28);
  std::vector<uint8_t> page(p);
  for (size_t at = 32; at + 24 + p <= wal.size(); at += 24 + p) {
    uint8_t* frame = wal.data() + at;
    std::memcpy(frame + 8, h + 16, 8);
    std::memcpy(page.data(), frame + 24, p);
    const uint32_t pgno = orv::bytes::LoadBe32(frame);
    if (!cipher.Decrypt(orv::sqlcodec::CipherRange(page.data(), p, pgno))) std::abort();
    WalChecksum(h, frame, 8, s1, s2);
    WalChecksum(h, page.data(), p, s1, s2);
    orv::bytes::StoreBe32(frame + 16, s1);
    orv::bytes::StoreBe32(frame + 20, s2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("ORV_FUZZ_WAL_SEEDS")) WriteWalSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/orv_fuzz_sqlite_codec_" + std::to_string(getpid()) + ".db";
  // Layout: a flag byte; with its low bit set, a 2-byte big-endian length
  // of the database part follows and the rest is the database's WAL. With
  // bit 1 also set, the WAL header's checksum is made to match its first 24
  // bytes, so that SQLite goes on to read the frames whatever the header says
  // (page size, salts, sequence); with bit 2, every whole frame's salts and
  // checksum are made to match too, so that SQLite takes in whatever pages
  // the frames hold. Bit 3 opens with a key too short for the cipher.
  if (size == 0) return 0;
  bool withWal = (data[0] & 1) != 0;
  const bool fixWalHeader = (data[0] & 2) != 0;
  const bool fixWalFrames = (data[0] & 4) != 0;
  const int keyLength = (data[0] & 8) != 0 ? 16 : 64;
  ++data;
  --size;
  size_t dbSize = size;
  if (withWal) {
    if (size < 2) return 0;
    dbSize = std::min<size_t>(size_t{data[0]} << 8 | data[1], size - 2);
    data += 2;
    size -= 2;
  }
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  std::remove((path + "-journal").c_str());
  if (!WriteFile(path, data, dbSize)) return 0;
  std::vector<uint8_t> wal(data + dbSize, data + size);
  if (fixWalFrames) {
    FixWalFrames(wal);
  } else if (fixWalHeader && wal.size() >= 32) {
    FixWalHeaderChecksum(wal.data());
  }
  if (withWal && !WriteFile(path + "-wal", wal.data(), wal.size())) return 0;
  sqlite3* db = nullptr;
  if (Orvanta_sqlite3_open_keyed(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr, FuzzKey(), keyLength) ==
      SQLITE_OK) {
    // The integrity check costs SQLite a bit per page the database claims,
    // and a WAL's commit frame may claim billions: check only a database
    // of a size the codec's tests write.
    sqlite3_int64 pages = -1;
    sqlite3_exec(
        db, "PRAGMA page_count",
        [](void* out, int, char** values, char**) {
          *static_cast<sqlite3_int64*>(out) = values[0] != nullptr ? std::atoll(values[0]) : -1;
          return 0;
        },
        &pages, nullptr);
    if (pages >= 0 && pages <= kMaxCheckedPages) {
      sqlite3_exec(db, "PRAGMA integrity_check", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "SELECT * FROM sqlite_schema", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::remove(path.c_str());
  return 0;
}
