// SQLite codec: an arbitrary file opened as an encrypted database (with or
// without a WAL beside it) never makes the codec read or write out of bounds;
// every failure surfaces as an SQLite result code.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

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
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/orv_fuzz_sqlite_codec_" + std::to_string(getpid()) + ".db";
  // Layout: a flag byte; with its low bit set, a 2-byte big-endian length
  // of the database part follows and the rest is the database's WAL.
  if (size == 0) return 0;
  bool withWal = (data[0] & 1) != 0;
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
  if (withWal && !WriteFile(path + "-wal", data + dbSize, size - dbSize)) return 0;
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
