// Zip extraction into a folder of plain files, and the in-place GBK to UTF-8
// conversion of the gateway's answers. The zip itself lies in the encrypted
// store (the download writes it there), so minizip reads it through the
// store's file functions. The system's minizip is built without decryption:
// password-protected entries are read raw and opened here.
#include <fcntl.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "security/doclist/doclist.h"
#include "security/fsm/fsm.h"
#include "workbench/context/log.h"
#include "workbench/settings/adv.h"

namespace {

// Size of the buffer WriteEntry fills per read and of the input buffer a sealed entry decrypts
// into.
constexpr uint32_t kChunk = 65536;
// Includes the terminator, so the longest entry name accepted has 255 characters.
constexpr uint32_t kNameSize = 256;
// Includes the terminator: folder, slash and name may take 511 characters together.
constexpr uint32_t kPathSize = 512;

// ---- minizip over the store ----

voidpf StoreOpen(voidpf, const void* path, int mode) {
  // The package is only ever read.
  if (path == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  // The handle returned here is the stream minizip passes back to the other functions, which is
  // why they cast it to FSM_FileHandle.
  return kvy_fopen(static_cast<const char*>(path), "rb");
}
// With an element size of 1 the item count is the byte count, which is what minizip expects back.
// A short read shows as a smaller number.
uLong StoreRead(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<uLong>(kvy_fread(buffer, 1, size, static_cast<FSM_FileHandle*>(stream)));
}
// Reports nothing written; StoreOpen accepts read mode alone, so no stream is ever open for
// writing.
uLong StoreWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T StoreTell(voidpf, voidpf stream) {
  const long at = kvy_ftell(static_cast<FSM_FileHandle*>(stream));
  // A failed tell becomes the all-ones value, since the return type is unsigned and cannot carry a
  // negative position.
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}
// Maps minizip's origin codes to the C ones; a code that is neither current nor end counts from
// the start. Any non-zero result of the store becomes -1, the failure value minizip looks for.
long StoreSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  int whence = SEEK_SET;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
  if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
  return kvy_fseek(static_cast<FSM_FileHandle*>(stream), static_cast<long>(offset), whence) == 0 ? 0 : -1;
}
int StoreClose(voidpf, voidpf stream) { return kvy_fclose(static_cast<FSM_FileHandle*>(stream)); }
int StoreError(voidpf, voidpf) { return 0; }

// Builds the function table for unzOpen2_64. The opaque pointer stays null, which fits because the
// functions above ignore their first argument.
zlib_filefunc64_def StoreFunctions() {
  zlib_filefunc64_def f{};
  f.zopen64_file = StoreOpen;
  f.zread_file = StoreRead;
  f.zwrite_file = StoreWrite;
  f.ztell64_file = StoreTell;
  f.zseek64_file = StoreSeek;
  f.zclose_file = StoreClose;
  f.zerror_file = StoreError;
  return f;
}

// Reads an entry's data: minizip's own reading, or the opening below.
class EntryReader {
 public:
  // Virtual because WriteEntry and its caller work through the base type.
  virtual ~EntryReader() = default;
  // Bytes read, 0 at the end (the data checked), negative on an error.
  virtual int Read(char* out, unsigned size) = 0;
};

// Passes reads on to minizip, which inflates and keeps the check sum itself. The entry must
// already be open, and the result of that check arrives when the caller closes it.
class PlainEntry final : public EntryReader {
 public:
  explicit PlainEntry(unzFile archive) : archive_(archive) {}
  int Read(char* out, unsigned size) override { return unzReadCurrentFile(archive_, out, size); }

 private:
  unzFile archive_;
};

// A password-protected entry (traditional zip encryption) read raw: the
// 12-byte header checked against the password, the data decrypted, inflated
// when deflated, and checked against the entry's CRC and size at the end.
class SealedEntry final : public EntryReader {
 public:
  // The archive handle is borrowed: closing the entry and the archive remains the caller's task.
  explicit SealedEntry(unzFile archive) : archive_(archive) {}
  ~SealedEntry() override {
    // inflateEnd may run only on a stream that inflateInit2 set up, so the flag is raised after
    // that call succeeds.
    if (inflating_) inflateEnd(&z_);
  }
  // Copying is barred because two objects would end the same inflate state and advance separate
  // copies of the keys.
  SealedEntry(const SealedEntry&) = delete;
  SealedEntry& operator=(const SealedEntry&) = delete;

  // UNZ_OK, or an error code (UNZ_PARAMERROR for a password that does not fit).
  int Open(const unz_file_info64& info, const char* password) {
    info_ = info;
    int method = 0;
    int level = 0;
    // The last argument asks for raw reading, so minizip delivers the stored bytes without
    // inflating them; method tells which way Read must go.
    const int opened = unzOpenCurrentFile2(archive_, &method, &level, 1);
    if (opened != UNZ_OK) return opened;
    if (method != 0 && method != Z_DEFLATED) return UNZ_BADZIPFILE;
    for (const char* p = password; *p != '\0'; ++p) Update(static_cast<unsigned char>(*p));
    unsigned char head[12];
    // The header precedes the data and is no part of the file's content. It is decrypted to move
    // the keys forward and to obtain the check byte, but is not counted in the CRC or size.
    if (unzReadCurrentFile(archive_, head, sizeof head) != static_cast<int>(sizeof head)) return UNZ_BADZIPFILE;
    Decrypt(head, sizeof head);
    // With a data descriptor the check byte comes from the modification time.
    const unsigned check = (info.flag & 8) != 0 ? (info.dosDate >> 8) & 0xFF : (info.crc >> 24) & 0xFF;
    // A single byte is compared. With CRC 0xCBF43926 and flag bit 3 clear it must be 0xCB; with
    // the bit set and dosDate 0x5A218C40 it must be 0x8C. One wrong password in about 256 matches
    // by chance, so the CRC test at the end is needed too.
    if (head[11] != check) return UNZ_PARAMERROR;
    if (method == Z_DEFLATED) {
      // Negative window bits select raw deflate: zip data carries no zlib header or trailer.
      if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return UNZ_INTERNALERROR;
      inflating_ = true;
    }
    return UNZ_OK;
  }

  // Stored data is decrypted in the caller's own buffer. Deflated data goes through in_, and the
  // loop runs until it has output, reaches the end or fails. It must not return 0 merely because
  // inflate produced nothing yet, since WriteEntry takes 0 as the checked end.
  int Read(char* out, unsigned size) override {
    if (!inflating_) {
      const int got = unzReadCurrentFile(archive_, out, size);
      // End of the raw data is where the stored entry gets checked, so 0 is returned only when CRC
      // and size agree.
      if (got <= 0) return got < 0 ? got : Finish();
      Decrypt(reinterpret_cast<unsigned char*>(out), static_cast<unsigned>(got));
      return Count(out, static_cast<unsigned>(got));
    }
    for (;;) {
      // Refilled only once inflate has used up the previous input, because the new bytes overwrite
      // the same buffer.
      if (z_.avail_in == 0 && !inputEnded_) {
        const int got = unzReadCurrentFile(archive_, in_.data(), kChunk);
        if (got < 0) return got;
        inputEnded_ = got == 0;
        Decrypt(in_.data(), static_cast<unsigned>(got));
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      // Reached on the call after the one that delivered the last bytes: streamEnded_ carries the
      // end over, so inflate is not called again on a finished stream.
      if (streamEnded_) return Finish();
      z_.next_out = reinterpret_cast<Bytef*>(out);
      z_.avail_out = size;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // Z_BUF_ERROR means that no progress was possible with the present input and is not fatal;
      // the loop fetches more, and the test at its end catches data that has run out.
      if (rc == Z_STREAM_END) {
        streamEnded_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return UNZ_BADZIPFILE;
      }
      const unsigned produced = size - z_.avail_out;
      // Output comes before the end test, so bytes produced together with Z_STREAM_END are handed
      // over first and the verdict follows on the next call.
      if (produced > 0) return Count(out, produced);
      if (streamEnded_) return Finish();
      if (inputEnded_ && z_.avail_in == 0) return UNZ_BADZIPFILE;  // cut short
    }
  }

 private:
  // Advances the three keys by one plain-text byte. Each key depends on the one updated just
  // before it, so the three lines must stay in this order. The unsigned arithmetic is meant to
  // wrap at 32 bits.
  void Update(unsigned char c) {
    const z_crc_t* table = get_crc_table();
    keys_[0] = table[(keys_[0] ^ c) & 0xFF] ^ (keys_[0] >> 8);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = table[(keys_[2] ^ (keys_[1] >> 24)) & 0xFF] ^ (keys_[2] >> 8);
  }
  void Decrypt(unsigned char* data, unsigned length) {
    for (unsigned i = 0; i < length; ++i) {
      // The mask byte comes from the third key before the update. Update is then given the
      // decrypted byte, not the encrypted one, as the cipher is keyed by plain text.
      const uint32_t t = (keys_[2] & 0xFFFF) | 2;
      data[i] = static_cast<unsigned char>(data[i] ^ (((t * (t ^ 1)) >> 8) & 0xFF));
      Update(data[i]);
    }
  }
  // Must see decrypted, inflated bytes: the directory's CRC and size describe the final content.
  int Count(const char* data, unsigned length) {
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), length);
    size_ += length;
    return static_cast<int>(length);
  }
  int Finish() const { return crc_ == info_.crc && size_ == info_.uncompressed_size ? 0 : UNZ_CRCERROR; }

  unzFile archive_;
  unz_file_info64 info_{};
  // Starting values fixed by the zip format; the password is mixed into them in Open, so one
  // object serves a single entry.
  uint32_t keys_[3] = {305419896u, 591751049u, 878082192u};
  z_stream z_{};
  bool inflating_ = false;
  bool inputEnded_ = false;
  bool streamEnded_ = false;
  std::vector<unsigned char> in_ = std::vector<unsigned char>(kChunk);
  // 0 is the start value crc32 expects.
  uLong crc_ = 0;
  ZPOS64_T size_ = 0;
};

// Writes the entry's data, at most `budget` bytes of it; *written counts
// what was written.
uint32_t WriteEntry(EntryReader& reader, const char* target, uint64_t budget, uint64_t* written) {
  char* buffer = static_cast<char*>(std::malloc(kChunk));
  if (buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractUncompressTo not enough memory to malloc! <%d>",
               static_cast<int>(kChunk));
    return 1;
  }
  // An existing file is emptied and reused, but a symbolic link as the last path part makes the
  // open fail, so data is not written through it. New files are readable and writable by the owner
  // alone.
  const int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractUncompressTo open file to unzip failed!");
    std::free(buffer);
    return 1;
  }
  uint32_t rc = 0;
  uint64_t total = 0;
  for (;;) {
    const int got = reader.Read(buffer, kChunk);
    if (got < 0) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractUncompressTo unz read current file failed! <%d>", got);
      rc = 1;
      break;
    }
    if (got == 0) break;
    // The directory's sizes are the sender's word: the data itself is counted.
    if (static_cast<uint64_t>(got) > budget - total) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractUncompressTo entry unpacks beyond %llu bytes, refused",
                 static_cast<unsigned long long>(budget));
      rc = 1;
      break;
    }
    const ssize_t put = ::write(fd, buffer, static_cast<size_t>(got));
    if (put != got) {
      // A short write sets no errno, so it is reported as a full disk.
      const int error = put < 0 ? errno : ENOSPC;
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractUncompressTo write data to unzip file failed! <%d, %s>",
                 error, std::strerror(error));
      rc = 1;
      break;
    }
    total += static_cast<uint64_t>(got);
  }
  // Set on failure too, with the bytes written in full chunks. It is left untouched if the buffer
  // or the file could not be had, so callers start it at 0.
  if (written != nullptr) *written = total;
  // A write error may surface only at the close, so a failed close fails the entry.
  if (::close(fd) != 0) rc = 1;
  std::free(buffer);
  return rc;
}

uint32_t ExtractEntry(unzFile archive, const char* folder, const char* password, uint64_t budget,
                      uint64_t* written);

}  // namespace

// An entry becomes one file directly in the folder: no folder part, no way
// out of it ("..", an absolute name, a backslash some archivers use), and
// nothing hidden beside the pictures.
uint32_t Mavlen_API_IsFlatName(const char* name) {
  // "a.png" gives 1; ".a.png", "b/a.png" and "..\a.png" give 0. So does a folder entry such as
  // "img/", which makes the extraction of a package that holds one fail.
  return name != nullptr && name[0] != '\0' && name[0] != '.' && std::strpbrk(name, "/\\") == nullptr ? 1 : 0;
}

uint32_t Mavlen_API_ExtractUncompressTo(void* archive, const char* target) {
  if (archive == nullptr || target == nullptr) return 1;
  // Reads the archive's current entry, which the caller must have opened and has to close
  // afterwards.
  PlainEntry reader(archive);
  return WriteEntry(reader, target, MAVLEN_ADV_MAX_ENTRY_BYTES, nullptr);
}

uint32_t Mavlen_API_ExtractCurrentFile(void* archive, const char* folder, const char* password) {
  if (archive == nullptr || folder == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractCurrentFile null input!");
    return 1;
  }
  // The archive must be positioned on the wanted entry; it is opened, extracted and closed from
  // there.
  return ExtractEntry(archive, folder, password, MAVLEN_ADV_MAX_ENTRY_BYTES, nullptr);
}

namespace {

// Checks name, size and path before the output file is created, then opens the entry, picks the
// reader and writes. The position in the archive is not moved, and on failure no partial file is
// left.
uint32_t ExtractEntry(unzFile archive, const char* folder, const char* password, uint64_t budget,
                      uint64_t* written) {
  char name[kNameSize] = {};
  unz_file_info64 info{};
  const int got = unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
  if (got != UNZ_OK) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractCurrentFile unz get current file info failed! <%d>", got);
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_API_ExtractCurrentFile acFileNameInZip:%s", name);
  // A longer name would arrive cut (and unterminated): never a file of it.
  if (info.size_filename >= kNameSize || Mavlen_API_IsFlatName(name) != 1) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractCurrentFile refused entry name:%s", name);
    return 1;
  }
  // The tighter limit applies: what the package may still unpack, or the bound for one entry.
  budget = std::min(budget, MAVLEN_ADV_MAX_ENTRY_BYTES);
  // An early refusal by the declared size; WriteEntry enforces the same budget on the real bytes.
  if (info.uncompressed_size > budget) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractCurrentFile entry %s of %llu bytes over the bound %llu", name,
               static_cast<unsigned long long>(info.uncompressed_size), static_cast<unsigned long long>(budget));
    return 1;
  }
  char full[kPathSize] = {};
  const int length = std::snprintf(full, sizeof full, "%s/%s", folder, name);
  // snprintf returns the length without the terminator, so 511 fits and 512 is already cut.
  if (length < 0 || static_cast<uint32_t>(length) >= sizeof full) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractCurrentFile path too long:%s", name);
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_API_ExtractCurrentFile acFullFile:%s", full);
  // Encrypted entries need the password; a password is no reason to refuse a
  // plain entry.
  const bool sealed = (info.flag & 1) != 0;
  SealedEntry sealedReader(archive);
  const int opened = !sealed               ? unzOpenCurrentFile(archive)
                     : password == nullptr ? UNZ_PARAMERROR
                                           : sealedReader.Open(info, password);
  if (opened != UNZ_OK) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractCurrentFile unz open current file with password faild! <%d>",
               opened);
    // Open can fail after minizip has opened the entry, for instance on a wrong check byte, so the
    // entry is closed here as well.
    unzCloseCurrentFile(archive);
    return 1;
  }
  PlainEntry plainReader(archive);
  // The cast gives both branches the common base type; without it the conditional has two
  // unrelated classes and does not compile.
  uint32_t rc = WriteEntry(sealed ? static_cast<EntryReader&>(sealedReader) : plainReader, full, budget, written);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractCurrentFile current file uncompress failed! <%s>", full);
  }
  // The check sum of a plain entry is only known at the close.
  if (unzCloseCurrentFile(archive) != UNZ_OK && rc == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_ExtractCurrentFile check of %s failed", full);
    rc = 1;
  }
  // Runs after the close check, so a file whose check sum proves wrong is removed as well.
  if (rc != 0) ::unlink(full);
  return rc;
}

// The package's directory against the bounds, before anything is written:
// true when it stays within them.
bool WithinBounds(unzFile archive) {
  uint64_t entries = 0;
  uint64_t total = 0;
  int at = unzGoToFirstFile(archive);
  for (; at == UNZ_OK; at = unzGoToNextFile(archive)) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    // Counts the entries actually met while walking, independently of the number the archive
    // states about itself.
    if (++entries > MAVLEN_ADV_MAX_ENTRIES) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Tool_UncompressZip more than %llu entries, refused",
                 static_cast<unsigned long long>(MAVLEN_ADV_MAX_ENTRIES));
      return false;
    }
    if (info.uncompressed_size > MAVLEN_ADV_MAX_ENTRY_BYTES) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Tool_UncompressZip an entry of %llu bytes, refused",
                 static_cast<unsigned long long>(info.uncompressed_size));
      return false;
    }
    // Tested after each addition, so the sum passes the bound by one entry at most before the walk
    // stops.
    total += info.uncompressed_size;
    if (total > MAVLEN_ADV_MAX_TOTAL_BYTES) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Tool_UncompressZip entries beyond %llu bytes together, refused",
                 static_cast<unsigned long long>(MAVLEN_ADV_MAX_TOTAL_BYTES));
      return false;
    }
  }
  // Any other code means the walk broke off early, so part of the directory went unchecked.
  if (at != UNZ_END_OF_LIST_OF_FILE) return false;
  // Back to the first entry: the extraction loop starts at the current position and would
  // otherwise begin at the end.
  at = unzGoToFirstFile(archive);
  return at == UNZ_OK || at == UNZ_END_OF_LIST_OF_FILE;
}

}  // namespace

uint32_t Mavlen_Tool_UncompressZip(const char* zipPath, const char* folder, const char* password) {
  if (zipPath == nullptr || folder == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Tool_UncompressZip null input!");
    return 1;
  }
  // The table's functions make zipPath a path in the encrypted store, while the extracted files
  // are written with plain system calls.
  zlib_filefunc64_def functions = StoreFunctions();
  unzFile archive = unzOpen2_64(zipPath, &functions);
  if (archive == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Tool_UncompressZip unz open zip filed or file not exist<%s>", zipPath);
    return 1;
  }
  unz_global_info64 global{};
  const int got = unzGetGlobalInfo64(archive, &global);
  if (got != UNZ_OK) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Tool_UncompressZip get zip file info failed! <%d>", got);
    unzClose(archive);
    return 1;
  }
  // The stated count drives the loop below, so it is bounded too, besides the walk over the
  // directory.
  if (global.number_entry > MAVLEN_ADV_MAX_ENTRIES || !WithinBounds(archive)) {
    unzClose(archive);
    return 1;
  }
  uint64_t unpacked = 0;
  for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
    uint64_t written = 0;
    // The rest of the total budget is passed on. An entry never writes more than it was given, so
    // unpacked stays within the total and the subtraction cannot wrap.
    const uint32_t failed = ExtractEntry(archive, folder, password, MAVLEN_ADV_MAX_TOTAL_BYTES - unpacked, &written);
    unpacked += written;
    if (failed != 0) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Tool_UncompressZip extract file failed!");
      unzClose(archive);
      // Stops at the first failure; files of earlier entries stay in the folder.
      return 1;
    }
    // No step after the last entry: minizip would answer with its end-of-list code, which this
    // test would take for a failure.
    if (i + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Tool_UncompressZip go to next file failed!");
      unzClose(archive);
      return 1;
    }
  }
  unzClose(archive);
  return 0;
}

uint32_t Mavlen_API_UncompressZip(const char* zipPath, const char* folder, const char* password, uint32_t removeZip) {
  if (zipPath == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_UncompressZip null input!");
    return 1;
  }
  // Starts as failure, so a path without a slash or an empty folder returns 1 with no extraction
  // tried.
  uint32_t rc = 1;
  std::string target;
  if (folder != nullptr) {
    target = folder;
  } else if (const char* slash = std::strrchr(zipPath, '/'); slash != nullptr) {
    // Keeps the slash: "/data/adv/p.zip" gives "/data/adv/". The second slash added when file
    // paths are built does no harm on a POSIX system.
    target.assign(zipPath, static_cast<size_t>(slash - zipPath) + 1);
  } else {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<PHOTO> invalid zip filepath!");
  }
  if (!target.empty()) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_API_UncompressZip acFolder:%s", target.c_str());
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_API_UncompressZip uncompress file to folder!");
    rc = Mavlen_Tool_UncompressZip(zipPath, target.c_str(), password);
    if (rc != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_UncompressZip uncompress zip file failed!");
  }
  // Independent of rc: with removeZip 1 the package goes after a failed extraction too, so a retry
  // has to fetch it again. The removal goes through the store, where the package lies.
  if (removeZip == 1) FSM_API_RemoveEx(zipPath);
  return rc;
}

// Converts in place, so text must point to a buffer of MAVLEN_ADV_TEXT_SIZE bytes: all of it is
// cleared and refilled. When the conversion fails, the text is left as it was.
void Mavlen_GBK_To_UTF8(char* text) {
  if (text == nullptr) return;
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "<adv> Mavlen_GBK_To_UTF8 start ,input:%s", text);
  char* utf8 = nullptr;
  if (Tools_String_GBKToUtf8(text, MAVLEN_ADV_TEXT_SIZE - 1, &utf8) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> pusUnicodeBuf is NULL! ");
    return;
  }
  size_t length = std::strlen(utf8);
  // The result can outgrow the buffer, as a two-byte GBK character commonly takes three bytes in
  // UTF-8.
  if (length > MAVLEN_ADV_TEXT_SIZE - 1) {
    // Back to the first byte of the character that no longer fits whole.
    length = MAVLEN_ADV_TEXT_SIZE - 1;
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  }
  // Clearing the whole buffer also supplies the terminator, since length is at most
  // MAVLEN_ADV_TEXT_SIZE - 1.
  std::memset(text, 0, MAVLEN_ADV_TEXT_SIZE);
  std::memcpy(text, utf8, length);
  std::free(utf8);
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "<adv> Mavlen_GBK_To_UTF8 end ,output:%s", text);
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "<adv> Mavlen_GBK_To_UTF8 ok");
}
