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
#include <string>
#include <vector>

#include "security/sqlite/sqlite_codec.h"

namespace {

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
// mode; each commit's database and WAL become one seed.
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
  };
  int count = 0;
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
      std::string seed(1, '\3');
      seed += static_cast<char>(main.size() >> 8);
      seed += static_cast<char>(main.size() & 0xFF);
      seed += main + wal;
      const std::string out = std::string(folder) + "/seed-wal-" + std::to_string(shape.pageSize) + "-" +
                              shape.name + "-" + std::to_string(step);
      WriteFile(out, reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
      ++count;
    }
    sqlite3_close(db);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  std::fprintf(stderr, "sqlite_codec_open: %d seeds written to %s\n", count, folder);
}

// SQLite's WAL header checksum over its first 24 bytes: words in the byte
// order the magic's low bit names, stored big-endian at 24.
void FixWalHeaderChecksum(uint8_t* h) {
  const bool big = (h[3] & 1) != 0;
  uint32_t s1 = 0, s2 = 0;
  auto word = [&](const uint8_t* p) {
    return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
               : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  };
  for (int i = 0; i < 24; i += 8) {
    s1 += word(h + i) + s2;
    s2 += word(h + i + 4) + s1;
  }
  for (int i = 0; i < 4; ++i) {
    h[24 + i] = static_cast<uint8_t>(s1 >> (24 - 8 * i));
    h[28 + i] = static_cast<uint8_t>(s2 >> (24 - 8 * i));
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
  // (page size, salts, sequence).
  if (size == 0) return 0;
  bool withWal = (data[0] & 1) != 0;
  const bool fixWalHeader = (data[0] & 2) != 0;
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
  if (fixWalHeader && wal.size() >= 32) FixWalHeaderChecksum(wal.data());
  if (withWal && !WriteFile(path + "-wal", wal.data(), wal.size())) return 0;
  sqlite3* db = nullptr;
  if (Orvanta_sqlite3_open_keyed(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr, FuzzKey(), 64) ==
      SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA integrity_check; SELECT * FROM sqlite_schema;", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
  }
  std::remove(path.c_str());
  return 0;
}
