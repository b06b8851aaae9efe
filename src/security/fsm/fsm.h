// Encrypted file store: every file of the client lives here. On disk a store
// file is AES-256-CBC of its plain bytes (one chain over the whole file, zero
// IV, zero fill to whole blocks) followed by an 88-byte tail holding the plain
// length and the digest of the key. File names are encrypted too (see
// FSM_Tool_Base64Encode). Callers only ever see plain offsets and plain names.
//
// Engine calls (FSM_OpenFile ...) return 0 or a negative FSM_ERR_* code, 2 for
// end of file or folder. The stdio-like (FSM_Libc*, kvy_*) and descriptor-like
// (FSM_Linux*, kvy_*_ex) calls follow stdio conventions and leave the code in
// the calling thread's last error (FSM_GetErrNo / kvy_file_geterrno).
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
  FSM_OK = 0,
  FSM_EOF = 2,
  FSM_ERR_NO_TAIL = -3,
  FSM_ERR_KEY_MISMATCH = -4,
  FSM_ERR_NOMEM = -5,
  FSM_ERR_PARAM = -7,
  FSM_ERR_HANDLE = -9,
  FSM_ERR_SHORT = -10,
  FSM_ERR_ALIGN = -11,
  FSM_ERR_BASE64 = -12,
  FSM_ERR_NO_CIPHER = -13,
  FSM_ERR_CIPHER_INIT = -16,
  FSM_ERR_CIPHER = -17,
  FSM_ERR_NO_CODING = -19,
  FSM_ERR_DEPTH = -22,
  FSM_ERR_NO_KEY = -25,
  FSM_ERR_NOT_INIT = -28,
  FSM_ERR_PLAIN_CREATE = -29,
  FSM_ERR_UPGRADE = -30,
  FSM_ERR_IS_DIR = -32,
  FSM_ERR_SEC_LEVEL = -33,
  FSM_ERR_SYSTEM = -1000,
};

inline constexpr uint32_t FSM_TAIL_LEN = 88;
inline constexpr uint32_t FSM_PATH_MAX = 512;

// ---- Shared records -------------------------------------------------------

struct FSM_FileContext;  // state of one open file (fsm_priv.h)

// Opaque: one back-end word followed by the file context.
struct FSM_FileHandle;

// Open mode for both back ends: stdio text for the stream back end, flags and
// permission bits for the descriptor back end.
typedef struct {
  char stdioMode[16];
  int32_t flags;
  uint32_t perms;
} FSM_OpenMode;

typedef struct {
  uint16_t mode;
  uint32_t ctime;
  uint32_t mtime;
  uint32_t atime;
  uint32_t size;  // 0 for 2 GiB or more
} FSM_FileStat;

enum : uint32_t { FSM_DIRENT_DIR = 0, FSM_DIRENT_FILE = 1, FSM_DIRENT_OTHER = 2 };

typedef struct {
  char name[512];
  uint32_t type;
} FSM_DirEntry;

// Raw I/O of a file back end. 0 success, -7 null argument, -1000 failed system
// call, 2 end of file (read).
typedef struct FSM_FileDriver {
  size_t (*handleSize)(void);
  FSM_FileContext* (*getFileContext)(FSM_FileHandle* h);
  int (*open)(FSM_FileHandle* h, const char* path, const FSM_OpenMode* mode);
  int (*close)(FSM_FileHandle* h);
  int (*translateAccessMode)(const FSM_OpenMode* in, FSM_OpenMode* out);
  int (*translateAppendMode)(FSM_FileHandle* h, const char* path, const FSM_OpenMode* mode);
  int (*tell)(FSM_FileHandle* h, uint64_t* offset);
  int (*seek)(FSM_FileHandle* h, int64_t offset, int whence);
  int (*write)(FSM_FileHandle* h, const void* data, size_t length, size_t* written);
  int (*read)(FSM_FileHandle* h, void* buffer, size_t length, size_t* got);
  uintptr_t (*backendHandle)(FSM_FileHandle* h);
  int (*fileSize)(FSM_FileHandle* h, uint64_t* size);
  int (*changeSize)(FSM_FileHandle* h, uint64_t size);
  int (*isCreateMode)(const FSM_OpenMode* mode);
  // Beyond the classic fourteen: durability and the request's operation class
  // (0 read/read-write, 1 append, 2 create or truncate).
  int (*sync)(FSM_FileHandle* h);
  int (*operationClass)(const FSM_OpenMode* mode);
} FSM_FileDriver;

struct FSM_DirHandle;  // opaque listing handle

typedef struct FSM_DirDriver {
  // Path table.
  int (*createDir)(const char* path);
  int (*rename)(const char* oldPath, const char* newPath);
  int (*remove)(const char* path);
  int (*access)(const char* path, int mode);
  int (*stat)(const char* path, FSM_FileStat* st);
  // Listing table.
  size_t (*handleSize)(void);
  void* (*listingContext)(FSM_DirHandle* h);
  int (*openDir)(FSM_DirHandle* h, const char* path);
  int (*readDir)(FSM_DirHandle* h, FSM_DirEntry* entry);
  int (*closeDir)(FSM_DirHandle* h);
} FSM_DirDriver;

const FSM_FileDriver* FSM_GetLibcFileDriver(void);
const FSM_FileDriver* FSM_GetLinuxFileDriver(void);
const FSM_DirDriver* FSM_GetDirDriver(void);

// ---- Engine ---------------------------------------------------------------

int FSM_OpenFile(const FSM_FileDriver* drv, const char* path, const FSM_OpenMode* mode,
                 FSM_FileHandle** out);
int FSM_ReadFile(const FSM_FileDriver* drv, FSM_FileHandle* h, void* buffer, uint32_t length,
                 uint32_t* got);
int FSM_WriteFile(const FSM_FileDriver* drv, FSM_FileHandle* h, const void* data,
                  uint32_t length, uint32_t* written);
int FSM_SeekFile(const FSM_FileDriver* drv, FSM_FileHandle* h, int whence, int64_t offset);
int FSM_TellFile(const FSM_FileDriver* drv, FSM_FileHandle* h, uint32_t* position);
int FSM_GetFileSize(const FSM_FileDriver* drv, FSM_FileHandle* h, uint32_t* size);
int FSM_CloseFile(const FSM_FileDriver* drv, FSM_FileHandle** h);
int FSM_WriteFileTail(const FSM_FileDriver* drv, FSM_FileHandle** h);

// fsync of written files at close (on by default). Lists, markers and key
// files are always synced.
void FSM_SetSyncOnClose(int on);
// Every write goes through a rollback journal, so a killed process never
// leaves a file damaged. Off by default; on, the journal and the data are
// also ordered with fsync, so that a power loss cannot damage a file either.
void FSM_SetJournalSync(int on);

// ---- Directories and names -------------------------------------------------

int FSM_CreateDir(const FSM_DirDriver* drv, const char* path);
int FSM_CreateDirEx(const FSM_DirDriver* drv, const char* path);
int FSM_Rename(const FSM_DirDriver* drv, const char* oldPath, const char* newPath);
int FSM_Remove(const FSM_DirDriver* drv, const char* path, int audit);
int FSM_RemoveDir(const FSM_DirDriver* drv, const FSM_DirDriver* listDrv, const char* path,
                  int audit);
int FSM_Access(const FSM_DirDriver* drv, const char* path, int mode);
int FSM_GetStat(const FSM_DirDriver* drv, const char* path, FSM_FileStat* st);
int FSM_OpenDir(const FSM_DirDriver* drv, const char* path, FSM_DirHandle** out);
int FSM_ReadDir(const FSM_DirDriver* drv, FSM_DirHandle* h, FSM_DirEntry* entry);
int FSM_CloseDir(const FSM_DirDriver* drv, FSM_DirHandle** h);

// Store Base64 ("+" 62, "-" 63, "=" padding). Encode: 0 or -7 when out (with
// its terminator) is too small. Decode: 0 or -12; *outLength the byte count.
uint32_t FSM_Tool_Base64EncodeLen(uint32_t length);
uint32_t FSM_Tool_Base64DecodeLen(uint32_t length);
int FSM_Tool_Base64Encode(const uint8_t* in, uint32_t length, char* out, uint32_t outSize);
int FSM_Tool_Base64Decode(const char* in, uint32_t length, uint8_t* out, uint32_t outSize,
                          uint32_t* outLength);

// File path -> disk path with the name encrypted under the steady key (folder
// flag 1: a folder path, used as given). 0, 5 (folder or no name), 6 (coding
// not active yet: path used as given), or a negative code.
int FSM_Tool_TreatFolderEncEx(const char* path, char* out, uint32_t outSize, int* fileKind,
                              int folder, int keyType);
int FSM_Tool_TreatFolderDecEx(const char* diskPath, char* out, uint32_t outSize, int keyType);

int FSM_HLP_DoUpGradeJob(void);
int KVY_API_FileCleanDir(const char* path);
int KVY_API_HandleupgradeExcludePath(const char* oldRoot, const char* newRoot);

// ---- Keys ------------------------------------------------------------------

// Key selector of a file; {0, 0, 0} for the steady keys.
typedef struct {
  uint32_t index;
  int32_t cycle;
  int32_t centre;
} FSM_KeySelector;

int KVY_API_SetSteadyKey(const char* user, const char* seed);
int FSM_GetNewestKeyType(void);                // 2
int FSM_GetKeyTypeBehind(int keyType);         // t - 1 for t > 0, else -1
// Key for writing (cycle and centre become 0) or reading, by key type
// (2 steady, 1 legacy). 0 or 1.
int FSM_GetEncodeKey(FSM_KeySelector* sel, uint8_t key[64], int keyType);
int FSM_GetDecodeKey(const FSM_KeySelector* sel, uint8_t key[64], int keyType);
// Which key encrypted a file on disk: *hasKey, *kind 1 legacy or offline,
// 2 steady, -1 no match (-1000), 0 no tail. Reads the file by its disk path.
int FSM_Tool_GetKeyInfoFromFileTail(const FSM_FileDriver* drv, const char* diskPath, int* hasKey,
                                    uint8_t key[64], int* kind);
int KVY_API_SetCallbackWriteDeviceInfoGroupItem(int (*fn)(const char* item, const char* value));
int KVY_API_SetCallbackReadDeviceInfoGroupItem(int (*fn)(const char* item, char** value));
int KVY_API_SetCallbackGetKeySeedFromKeychain(char* (*fn)(void));
int KVY_API_SetJudgeKeyCallBack(void* fn);
int FSM_ClearRadom(const char* user);
int FSM_KMC_init(void);
int FSM_GetSteadyKey(uint8_t key[64]);
int FSM_GetOrvantaSteadyKey(uint8_t key[64]);
// Names a key-management file: <config root>/<store Base64 of MD5("O_I")>.
int FSM_GetSdkFilePath(const char* owner, const char* item, char* out, uint32_t outSize);

// ---- Initialisation and last error ------------------------------------------

int KVY_API_FileEncInitEnv(const char* workPath);
int KVY_API_SetJudgePathCallBack(int (*fn)(const char* path, int length));
int FSM_GetErrNo(void);
void FSM_SetErrNo(int code);
int kvy_file_geterrno(void);

// ---- stdio-like calls ------------------------------------------------------

FSM_FileHandle* FSM_LibcOpenFile(const char* path, const char* mode);
size_t FSM_LibcFread(void* buffer, size_t itemSize, size_t count, FSM_FileHandle* h);
size_t FSM_LibcFwrite(const void* buffer, size_t itemSize, size_t count, FSM_FileHandle* h);
int FSM_LibcReadline(char* buffer, int size, FSM_FileHandle* h);
int FSM_LibcFseek(FSM_FileHandle* h, long offset, int whence);
long FSM_LibcFtell(FSM_FileHandle* h);
int FSM_LibcCloseFile(FSM_FileHandle* h);
int FSM_LibcMkdir(const char* path);
int FSM_LibcRename(const char* oldPath, const char* newPath);
int FSM_LibcRemove(const char* path, int audit);
int FSM_LibcAccess(const char* path, int mode);
long FSM_LibcGetSize(const char* path);
int FSM_LibcStat(const char* path, FSM_FileStat* st);

// ---- descriptor-like calls ---------------------------------------------------

FSM_FileHandle* FSM_LinuxOpenFile(const char* path, int flags, uint32_t perms);
size_t FSM_LinuxFread(FSM_FileHandle* h, void* buffer, size_t length);
size_t FSM_LinuxFwrite(FSM_FileHandle* h, const void* buffer, size_t length);
int FSM_LinuxCloseFile(FSM_FileHandle* h);
int FSM_LinuxMkdir(const char* path);
int FSM_LinuxRemove(const char* path, int audit);
FSM_DirHandle* FSM_LinuxOpendir(const char* path);
// The entry lives in a per-thread buffer, overwritten by the thread's next call.
FSM_DirEntry* FSM_LinuxReaddir(FSM_DirHandle* h);
int FSM_CloseLinuxDir(FSM_DirHandle* h);

// ---- public file interface of the SDK ------------------------------------------

FSM_FileHandle* kvy_fopen(const char* path, const char* mode);
FSM_FileHandle* kvy_fopen_ex(const char* path, int flags, uint32_t perms);
int kvy_fclose(FSM_FileHandle* h);
int kvy_fclose_ex(FSM_FileHandle* h);
size_t kvy_fread(void* buffer, size_t itemSize, size_t count, FSM_FileHandle* h);
size_t kvy_fread_ex(FSM_FileHandle* h, void* buffer, size_t length);
size_t kvy_fwrite(const void* buffer, size_t itemSize, size_t count, FSM_FileHandle* h);
size_t kvy_fwrite_ex(FSM_FileHandle* h, const void* buffer, size_t length);
int kvy_readline(char* buffer, int size, FSM_FileHandle* h);
int kvy_fseek(FSM_FileHandle* h, long offset, int whence);
long kvy_ftell(FSM_FileHandle* h);
int kvy_mkdir(const char* path);
int kvy_mkdir_ex(const char* path);
int kvy_rename(const char* oldPath, const char* newPath);
int kvy_remove(const char* path);
int kvy_remove_ex(const char* path);
int kvy_access(const char* path, int mode);
long kvy_getsize(const char* path);
int kvy_stat(const char* path, FSM_FileStat* st);
// What the path names on disk, a symbolic link in its place not followed:
// FSM_DIRENT_DIR, FSM_DIRENT_FILE, FSM_DIRENT_OTHER (a link, a device), or -1
// when nothing is there.
int kvy_lkind(const char* path);
FSM_DirHandle* kvy_opendir(const char* path);
FSM_DirEntry* kvy_readdir(FSM_DirHandle* h);
int kvy_closedir(FSM_DirHandle* h);

// ---- markers and plain folders ------------------------------------------------

int FSM_SyncConfigRead(const char* path, const char* key, int* value);
int FSM_SyncConfigWrite(const char* path, const char* key, int value);
int Tools_File_Mkdir(const char* path);
