// Internals of the encrypted file store shared between its files.
#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes/byte_order.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"

inline constexpr uint32_t kFsmBlock = 16;
inline constexpr int kKeyTypeSteady = 2;
inline constexpr int kKeyTypeLegacy = 1;
inline constexpr int kKeyTypeNone = 0;
inline constexpr int kFileKindSteady = 1;
inline constexpr int kFileKindPlain = 2;
inline constexpr int kEntryNone = 0;
inline constexpr int kEntryFile = 1;
inline constexpr int kEntryDir = 2;

struct FSM_KeySlot {
  int32_t cycle = -1;
  uint32_t index = 0xFFFFFFFFu;
  int32_t centre = -1;
  int32_t keyType = 0;
  uint8_t key[64] = {};
};

struct FSM_FileContext {
  uint32_t position = 0;
  uint32_t cipherEnd = 0;
  uint32_t plainLength = 0;
  int32_t append = 0;
  int32_t encrypted = 0;
  int32_t dirty = 0;
  FSM_KeySlot active;
  FSM_KeySlot pending;
};

struct FsmJournal;  // rollback record of an open file (fsm_journal.cpp)

// The cipher contexts of one open file, keyed once: a call only resets the
// IV. (fsm_cipher.cpp)
struct FsmCipherCache {
  struct evp_cipher_ctx_st* enc = nullptr;
  struct evp_cipher_ctx_st* dec = nullptr;
  uint8_t key[32] = {};  // the key the contexts hold
  bool keyed = false;
};
void FsmCipherCacheFree(FsmCipherCache* c);

// What the handle knows of the file on disk, kept beside the context: the
// engine writes only through a rollback journal, so it must know the bytes it
// overwrites and the size to cut back to.
struct FsmDiskState {
  std::string path;          // disk path; empty for a file without a journal
  uint64_t size = 0;         // file size as this handle left it
  bool tailKnown = false;    // `tail` lies at the cipher end and ends the file
  std::array<uint8_t, FSM_TAIL_LEN> tail{};
  bool unreadable = false;   // the tail's plain length runs past the cipher end
  bool broken = false;       // a failed write could not be undone in place
  bool noJournal = false;    // a scratch file that is thrown away after a crash
  FsmJournal* journal = nullptr;
  // The last cipher blocks as this handle wrote them: [lastAt, cipherEnd),
  // at most two blocks, so that an append needs no read of the old end.
  bool lastKnown = false;
  uint32_t lastAt = 0, lastEnd = 0;
  std::array<uint8_t, 32> last{};
  FsmCipherCache ciphers;
  // The tail this handle writes, but for the plain length (the key's digest
  // and the writer's): made at its first write.
  bool tailTemplateKnown = false;
  std::array<uint8_t, FSM_TAIL_LEN> tailTemplate{};
  // A write's buffers of the old end and of its output, kept for the next
  // write up to a bound. They hold cipher text between calls.
  std::unique_ptr<uint8_t[]> oldBuf, outBuf;
  size_t oldCap = 0, outCap = 0;
};

struct FSM_FileHandle {
  uintptr_t backend;
  FSM_FileContext ctx;
  FsmDiskState disk;
};

// Driver entries that every file back end answers alike.
inline size_t FsmFileHandleSize() { return sizeof(FSM_FileHandle); }
inline FSM_FileContext* FsmFileContext(FSM_FileHandle* h) { return h ? &h->ctx : nullptr; }
inline uintptr_t FsmFileBackend(FSM_FileHandle* h) { return h ? h->backend : 0; }

struct FSM_KeyInfo {
  int32_t keyType = kKeyTypeSteady;
  int32_t fileKind = kFileKindPlain;
  int32_t entryKind = kEntryNone;
  int32_t keyState = -1;
  uint8_t key[64] = {};
  uint8_t opClass = 0;
};

// Tail record as it lies on disk.
struct FsmTail {
  std::array<uint8_t, FSM_TAIL_LEN> bytes{};
  uint32_t u32(size_t off) const {
    return orv::bytes::LoadLe32(bytes.data() + off);
  }
};

// ---- tail format (fsm_tail.cpp) ---------------------------------------------
// Searches the window at the end of a file of `size` bytes whose last bytes
// are `window` (size - window.size() must be the window start).
bool FsmFindTail(std::span<const uint8_t> window, FsmTail* tail);
inline uint32_t FsmTailWindow(uint64_t size) { return 88 + uint32_t((size - 88) % 16); }
FsmTail FsmBuildTail(const FSM_KeySlot& slot, uint32_t plainLength, bool withAppDigest);
// Reads the tail of a file on disk by path (no store coding). 0, or -3.
int FsmReadTailAt(const char* diskPath, FsmTail* tail, uint64_t* cipherEnd);

// ---- rollback journal (fsm_journal.cpp) ------------------------------------------
// Hidden sibling files: the journal of a file and the scratch copy of a plain
// file being converted. Never listed.
std::string FsmJournalPath(const std::string& diskPath);
// The checksum a journal record carries over its bytes (with the sum field zero).
uint64_t FsmJournalChecksum(const uint8_t* p, size_t n);
std::string FsmConvertPath(const std::string& diskPath);
bool FsmIsRecoveryName(const char* name);
// Rolls back an interrupted write of diskPath, if any: 0, or -1000 when the
// rollback itself failed (the journal is kept for the next open).
int FsmRecover(const std::string& diskPath);
// Removes the journal of a file that is being removed.
void FsmDropJournal(const std::string& diskPath);
struct FsmPiece {
  uint64_t at;
  const uint8_t* bytes;
  size_t n;
};
// Overwrites the file with `pieces` after saving its old bytes [from, size)
// (`saved`, n bytes) where recovery finds them. On failure the old bytes are
// put back; when that fails too the handle is marked broken.
int FsmJournaledWrite(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t from,
                      const uint8_t* saved, size_t n, std::span<const FsmPiece> pieces,
                      uint64_t newSize);
// At close: removes the journal unless the handle is broken.
void FsmCloseJournal(const FSM_FileDriver* drv, FSM_FileHandle* h);
bool FsmJournalSync();

// ---- gateway-issued keys (fsm_file_io.cpp) ----------------------------------------
// This system never issues them; tests stand a source in through this seam to
// reach the re-encryption at close. For a selector with a non-zero index the
// source fills `slot` (cycle and key) with the newest key of the index when
// `newest`, else with the key whose digest (MD5 of its first 32 bytes) is
// `digest`. 0 when found. Null (the default): files keep the key they have.
using FsmIssuedKeyFn = int (*)(FSM_KeySlot* slot, bool newest, const uint8_t digest[16]);
void FsmSetIssuedKeySource(FsmIssuedKeyFn fn);
FsmIssuedKeyFn FsmIssuedKeySource();

// ---- cipher (fsm_cipher.cpp) ------------------------------------------------
int FsmCbc(bool encrypt, const uint8_t* key32, const uint8_t* iv16, const uint8_t* in,
           uint8_t* out, size_t length);
// One CBC chain over consecutive segments (each a whole number of blocks,
// in place or not), through the file's own contexts.
class FsmCbcRun {
 public:
  FsmCbcRun(FsmCipherCache* cache, bool encrypt, const uint8_t* key32, const uint8_t* iv16);
  int Update(const uint8_t* in, uint8_t* out, size_t length);
  int status() const { return rc_; }

 private:
  struct evp_cipher_ctx_st* ctx_ = nullptr;
  int rc_ = 0;
};
void FsmMd5(const void* data, size_t length, uint8_t out[16]);
void FsmSha1(std::span<const std::string_view> parts, uint8_t out[20]);
void FsmWipe(void* p, size_t n);

// ---- state (fsm_state.cpp) ----------------------------------------------------
bool FsmInitialised();
std::string FsmWorkPath();
bool FsmPathCodingOn();
void FsmSetPathCoding(bool on);
bool FsmSyncOnClose();
int (*FsmJudgePath())(const char*, int);
FSM_Hooks FsmHooks();
// Per-thread entry buffer of the listing calls.
FSM_DirEntry* FsmThreadDirEntry();

// ---- the stdio-like and descriptor-like calls (fsm_api_libc.cpp, fsm_api_linux.cpp)
// Their guard: false, with the last error set, before the store is initialised.
inline bool FsmReady() {
  if (FsmInitialised()) return true;
  FSM_SetErrNo(FSM_ERR_NOT_INIT);
  return false;
}
// Leaves a failure code in the calling thread's last error; returns rc.
inline int FsmFail(int rc) {
  if (rc != 0) FSM_SetErrNo(rc);
  return rc;
}
// Closes a handle of either back end: 0, or -1 with the last error set.
inline int FsmCloseWith(const FSM_FileDriver* drv, FSM_FileHandle* h) {
  if (!FsmReady()) return -1;
  if (h == nullptr) return FsmFail(FSM_ERR_PARAM), -1;
  return FsmFail(FSM_CloseFile(drv, &h)) == 0 ? 0 : -1;
}

// ---- keys (fsm_keys.cpp) --------------------------------------------------------
// Changes whenever the steady key does: what was derived from the key (coded
// names, its digest) is kept only for the generation it was made under.
uint64_t FsmSteadyKeyGeneration();
int FsmGetKeyOfType(int keyType, uint8_t key[64]);
int FSM_GetOfflineKey(uint8_t key[64]);
std::string FsmUserName();
// Recognises the key of a file from its tail: 0 with *hasKey, *kind
// (1 legacy/offline, 2 steady, -1 no match, 0 no tail).
int FsmKeyFromTail(const char* diskPath, int* hasKey, uint8_t key[64], int* kind);

// ---- names (fsm_names.cpp) --------------------------------------------------------
int FsmEncodeName(std::string_view name, const uint8_t key[64], std::string* out);
int FsmDecodeName(std::string_view encoded, const uint8_t key[64], std::string* out);
int FsmEncodeOlder(const char* path, std::string* out, int* fileKind);
// Open-path resolution: disk path and key information for a request.
int FsmResolveOpenPath(const char* path, FSM_KeyInfo* info, std::string* diskPath);
// Path coded as a file with the newest coding when that file exists, else as
// given (folder). *isFile tells which.
int FsmResolveExisting(const char* path, std::string* diskPath, bool* isFile);
uint32_t FsmEncodedNameLength(uint32_t nameLength);
// Remembered codings of file names under the steady key (a listing decodes
// the same names again and again, and each is looked up by its plain name
// afterwards). Lookups give false when the name is not known for the
// current key.
bool FsmCachedEncoding(std::string_view plain, std::string* encoded);
bool FsmCachedDecoding(std::string_view encoded, std::string* plain, bool* isStoreName);
void FsmRememberCoding(uint64_t generation, std::string_view plain, std::string_view encoded);
void FsmRememberNotCoded(uint64_t generation, std::string_view name);
// stat of a store file from its tail alone, when nothing but the tail is
// needed: 0 done, 1 when the full open must decide (a folder, a plain or
// damaged file, another key, another application's file).
int FsmQuickStat(const char* path, FSM_FileStat* st);

// ---- engine helpers (fsm_file_io.cpp) ---------------------------------------------
// Converts an open tail-less file in place through a temporary sibling.
int FsmConvertPlain(const FSM_FileDriver* drv, FSM_FileHandle* h, const char* diskPath,
                    uint64_t size);
// Seek and write of n bytes: 0, a back-end code, or -10 for a short write.
int FsmWriteAt(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t off, const void* data,
               size_t n);
// Writes the parts (at most 8) one after the other from `off`: one pwritev on
// the store's own back ends, else the driver's seek and one write. 0, a
// back-end code, or -10.
int FsmWriteV(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t off,
              std::span<const iovec> parts);
// Reads into the parts (at most 8) from `off`, up to the end of the file;
// *got is the count.
int FsmReadV(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t off,
             std::span<const iovec> parts, size_t* got);
int FsmDecryptRange(const FSM_FileDriver* drv, FSM_FileHandle* h, uint32_t a, uint32_t b,
                    uint8_t* out);
// Run FsmRecover(diskPath) first.
int FsmOpenCore(const FSM_FileDriver* drv, const char* diskPath, const FSM_OpenMode* mode,
                FSM_KeyInfo* info, FSM_FileHandle** out);
// Zeroed handle of the driver's size; freed with FsmFreeHandle.
FSM_FileHandle* FsmNewHandle(const FSM_FileDriver* drv);
void FsmFreeHandle(const FSM_FileDriver* drv, FSM_FileHandle* h);
int FsmFsyncParentDir(const std::string& path);
FSM_OpenMode FsmMakeMode(const char* stdioMode, int flags, uint32_t perms);

// ---- audit (fsm_api_kvy.cpp) ---------------------------------------------------------
void FsmAudit(int kind, const char* name, long size);

// ---- listing handles (fsm_dir_driver.cpp) -------------------------------------------
FSM_DirHandle* FsmNewDirHandle();
void FsmDeleteDirHandle(FSM_DirHandle* h);
void FsmSetDirDecode(FSM_DirHandle* h, int on);
int FsmDirDecode(const FSM_DirHandle* h);
void FsmSetTailAppDigest(bool on);
