// The store's rollback journal read back at open: a store file the store
// wrote, beside a journal record of arbitrary bytes, opened and read through
// the store. Recovery either puts the saved bytes back, finds the write
// complete or drops the record; the journal is gone afterwards and nothing
// reads or writes out of bounds.
//
// A record passes its checksum and names the file's device and inode only if
// the harness makes it so, so the input says what to fix:
//   byte 0  bits 0-1: the store file beside it (empty, 100 bytes, 5000 bytes,
//                     none: then bit 6 has another writer hold the journal's
//                     lock and bit 7 puts a folder in the file's place);
//           bit 2: set device and inode to the file's;
//           bit 3: clamp the fingerprint and saved lengths to the record;
//           bit 4: set the checksum; bit 5: copy each fingerprint's bytes
//           from the file (the write looks complete); bit 6: open for
//           writing and write once more; bit 7: the file's size is cut to
//           the record's old size first (a write that died after growing it).
//   rest    the journal record: 72-byte header (magic, offset, saved count,
//           old size, device, inode, sequence, checksum, fingerprint size,
//           all 64-bit little-endian; a magic ending in 2 adds the stride of
//           the appends the record speaks for), fingerprint, saved bytes.
//
// Seeds: ORV_FUZZ_JOURNAL_SEEDS=<folder> fuzz_fsm_journal_recover -runs=0 <any folder>
// writes the records the store leaves while writing to each file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"
#include "security/fsm/fsm_priv.h"
#include "fsm_fuzz_store.h"

namespace {

constexpr size_t kHeader = 72;
constexpr char kChainedMagic[8] = {'F', 'S', 'M', 'J', 'R', 'N', 'L', 2};
constexpr size_t kSizes[3] = {0, 100, 5000};

void Check(bool ok) {
  if (!ok) std::abort();
}

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Pattern(size_t n, uint8_t salt) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + salt);
  return v;
}

struct Store {
  std::string file;  // the store's path
  std::string disk;  // where it lies on disk
  std::string journal;
  std::vector<uint8_t> images[3];  // the disk bytes of each store file

  Store() {
    file = fuzz_fsm::StartStore("/tmp/orv_fuzz_fsmj_XXXXXX");
    char out[FSM_PATH_MAX];
    int kind = 0;
    Check(FSM_Tool_TreatFolderEncEx(file.c_str(), out, sizeof out, &kind, 0, 2) == 0);
    disk = out;
    journal = FsmJournalPath(disk);
    for (int i = 0; i < 3; ++i) {
      ::unlink(disk.c_str());
      FSM_FileHandle* f = kvy_fopen(file.c_str(), "w");
      Check(f != nullptr);
      const std::vector<uint8_t> content = Pattern(kSizes[i], uint8_t(i));
      if (!content.empty()) Check(kvy_fwrite(content.data(), 1, content.size(), f) == content.size());
      Check(kvy_fclose(f) == 0);
      images[i] = ReadAll(disk);
    }
  }

  void Restore(int which) {
    ::unlink(journal.c_str());
    ::rmdir(disk.c_str());
    if (which == 3) {
      ::unlink(disk.c_str());
    } else {
      WriteAll(disk, images[which]);
    }
  }
};

Store& TheStore() {
  static Store s;
  return s;
}

// Writes through the store to each file, as an application does, and saves
// the record the store leaves in the journal after each write as a seed.
void WriteSeeds(const char* folder) {
  Store& s = TheStore();
  struct Write {
    long at;
    size_t n;
  };
  const std::vector<Write> writes[3] = {
      {{0, 10}, {10, 30}, {0, 5}},
      {{0, 100}, {50, 10}, {95, 40}, {200, 16}},
      {{0, 1}, {4000, 2000}, {16, 16}, {4990, 10}},
  };
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    for (const bool finished : {false, true}) {
      s.Restore(i);
      FSM_FileHandle* f = kvy_fopen(s.file.c_str(), "r+");
      Check(f != nullptr);
      int step = 0;
      for (const Write& w : writes[i]) {
        ++step;
        const std::vector<uint8_t> data = Pattern(w.n, uint8_t(w.at));
        Check(kvy_fseek(f, w.at, SEEK_SET) == 0);
        Check(kvy_fwrite(data.data(), 1, data.size(), f) == data.size());
        std::vector<uint8_t> record = ReadAll(s.journal);
        if (record.size() < kHeader) continue;
        // Beside the file as it was before the write: the open rolls it back;
        // beside the finished file (bit 5 copies the new bytes in): it keeps it.
        std::vector<uint8_t> seed = {uint8_t(i | 0x04 | 0x10 | (finished ? 0x20 : 0))};
        seed.insert(seed.end(), record.begin(), record.end());
        char name[64];
        std::snprintf(name, sizeof name, "/seed-store-%zu-write%d-%s", kSizes[i], step, finished ? "done" : "undo");
        WriteAll(std::string(folder) + name, seed);
        ++count;
      }
      kvy_fclose(f);
    }
  }
  std::fprintf(stderr, "fsm_journal_recover: %d seeds written to %s\n", count, folder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("ORV_FUZZ_JOURNAL_SEEDS")) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  Store& s = TheStore();
  const uint8_t control = data[0];
  const int which = control & 3;
  s.Restore(which);
  if (which == 3 && (control & 0x80) != 0) ::mkdir(s.disk.c_str(), 0700);
  std::vector<uint8_t> rec(data + 1, data + size);
  const size_t head = rec.size() >= 8 && std::memcmp(rec.data(), kChainedMagic, 8) == 0 ? kHeader + 8 : kHeader;
  if (rec.size() >= head) {
    uint8_t* t = rec.data();
    struct stat st{};
    if ((control & 0x04) != 0 && ::stat(s.disk.c_str(), &st) == 0) {
      Put64(t + 32, uint64_t(st.st_dev));
      Put64(t + 40, uint64_t(st.st_ino));
    }
    if ((control & 0x08) != 0) {
      const uint64_t room = rec.size() - head;
      const uint64_t fp = std::min(Get64(t + 64), room);
      Put64(t + 64, fp);
      Put64(t + 16, std::min(Get64(t + 16), room - fp));
    }
    const uint64_t fpSize = Get64(t + 64);
    if ((control & 0x20) != 0 && fpSize <= rec.size() - head && which != 3) {
      // Each fingerprint entry: offset, length, then the bytes it expects.
      const std::vector<uint8_t>& image = s.images[which];
      std::vector<uint8_t> now = image;
      uint8_t* fp = t + head;
      for (uint64_t at = 0; at + 16 <= fpSize;) {
        const uint64_t off = Get64(fp + at), len = Get64(fp + at + 8);
        if (len > fpSize - at - 16) break;
        if (off <= (1u << 20) && len <= (1u << 16)) {
          if (now.size() < off + len) now.resize(off + len);
          std::memcpy(now.data() + off, fp + at + 16, len);
        }
        at += 16 + len;
      }
      WriteAll(s.disk, now);
      if ((control & 0x04) != 0 && ::stat(s.disk.c_str(), &st) == 0) {
        Put64(t + 32, uint64_t(st.st_dev));
        Put64(t + 40, uint64_t(st.st_ino));
      }
    }
    if ((control & 0x80) != 0 && which != 3 && Get64(t + 24) <= (1u << 20)) {
      Check(::truncate(s.disk.c_str(), off_t(Get64(t + 24))) == 0);
    }
    if ((control & 0x10) != 0 && Get64(t + 64) <= rec.size() - head &&
        Get64(t + 16) <= rec.size() - head - Get64(t + 64)) {
      // A valid record is obeyed: keep the file it rebuilds small (sparse
      // terabytes would only make the read after it slow).
      Put64(t + 8, Get64(t + 8) % (1u << 20));
      Put64(t + 24, Get64(t + 24) % (1u << 20));
      Put64(t + 56, 0);
      Put64(t + 56, FsmJournalChecksum(t, head + Get64(t + 64) + Get64(t + 16)));
    }
  }
  WriteAll(s.journal, rec);
  int writer = -1;  // another handle's writer, holding the journal's lock
  if (which == 3 && (control & 0x40) != 0) {
    writer = ::open(s.journal.c_str(), O_RDWR | O_CLOEXEC);
    if (writer >= 0) ::flock(writer, LOCK_EX);
  }

  FSM_FileHandle* h = kvy_fopen(s.file.c_str(), (control & 0x40) != 0 ? "r+" : "r");
  if (h != nullptr) {
    char buf[4096];
    while (kvy_fread(buf, 1, sizeof buf, h) > 0) {
    }
    if ((control & 0x40) != 0) {
      kvy_fseek(h, 3, SEEK_SET);
      kvy_fwrite("journal", 1, 7, h);
    }
    kvy_fclose(h);
  }
  if (writer >= 0) ::close(writer);
  // Whatever the record said, an open that succeeded leaves no journal behind.
  struct stat st{};
  if (which != 3 && ::stat(s.journal.c_str(), &st) == 0 && h != nullptr) std::abort();
  return 0;
}
