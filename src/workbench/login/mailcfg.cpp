// Copy of the core's configuration files into the key-space groups the mail
// client reads, after every login that got a reply. Runs on the login
// thread; the mail flag is also read and set by the app layer.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/tools/hash_table.h"
#include "base/tools/string_tools.h"
#include "security/doclist/doclist.h"
#include "security/keyspace/keyspace.h"
#include "workbench/context/config.h"
#include "workbench/context/log.h"
#include "workbench/login/session.h"

// Turns files of key=value lines into hash tables and writes each table as one named key-space
// group. Mavlen_Pelmora_Upgrade walks the row table and calls Mavlen_Pelmora_Upgrade_Config per
// row, which picks the line separator by group, has the file split, hands the table to the key
// space and frees it. A failed row is logged and the walk goes on. Last comes the account file: if
// it exists, the atomic mail flag is raised and the file is removed, so that a later run normally
// skips its row.
std::atomic<int32_t> g_iMailFlag{0};

namespace {

struct UpgradeRow {
  const char* file;
  const char* group;
};

// Order matters: Mavlen_Pelmora_Upgrade takes the account file as index 6, so a row inserted
// before it would make that code flag and delete a different file.
constexpr UpgradeRow kUpgradeRows[] = {
    {"/Orvanta/config/base", "mailBaseInfo"},
    {"/Orvanta/config/policysave", "mailPolicyInfo"},
    {"/Orvanta/encodeconfig/login", "mailInfo"},
    {"/Orvanta/config/gateway", "gatewayCfgInfo"},
    {"/Orvanta/config/sync", "mailSyncInfo"},
    {"/Orvanta/config/remind", "mailRemindInfo"},
    {"/Orvanta/encodeconfig/AccountConfig", "mailAccountConfigInfo"},
};
constexpr const char* kAccountGroup = "mailAccountConfigInfo";
constexpr size_t kPathMax = 255;
constexpr size_t kPieceMax = 2047;

std::string AbsolutePath(const char* relative) {
  std::string path = std::string(Mavlen_get_home_dir()) + relative;
  // A longer path is cut to 255 bytes, not refused; the existence test then looks for the
  // shortened name.
  if (path.size() > kPathMax) path.resize(kPathMax);
  return path;
}

// The whole store file into *hash, its lines split at `separator`.
uint32_t ReadSplit(const char* path, const char* separator, TOOLS_HASH_S** hash) {
  if (path == nullptr || hash == nullptr) return 1;
  FSM_FileHandle* file = FSM_API_OpenFile(path, "r");
  if (file == nullptr) return 1;
  long size = 0;
  if (FSM_API_SeekFile(file, 0, SEEK_END) == 1) size = FSM_API_TellFile(file);
  (void)FSM_API_SeekFile(file, 0, SEEK_SET);
  if (size < 0) size = 0;
  // The spare byte keeps text[got] in range after a full read. With size 0 the text is empty, and
  // the function still returns 0 but leaves *hash null.
  std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
  const size_t got = size > 0 ? FSM_API_ReadFile(text.data(), static_cast<size_t>(size), file) : 0;
  (void)FSM_API_CloseFile(file);
  text[got] = '\0';
  Mavlen_Pelmora_TransBufToHash(text.data(), separator, hash);
  // The files hold passwords and keys.
  explicit_bzero(text.data(), text.size());
  return 0;
}

}  // namespace

void Mavlen_Pelmora_SetMailFlag(int32_t value) { g_iMailFlag.store(value); }
int32_t Mavlen_Pelmora_GetMailFlag(void) { return g_iMailFlag.load(); }

// Cuts the text at the separator and each piece at its first '='. With "\n", "a=1\nnote\nb=x=y"
// gives a = "1" and b = "x=y", while "note" is dropped. *hash stays null when no pair is found;
// otherwise the caller owns the table and frees it.
void Mavlen_Pelmora_TransBufToHash(const char* text, const char* separator, TOOLS_HASH_S** hash) {
  if (hash == nullptr) return;
  *hash = nullptr;
  if (text == nullptr || separator == nullptr || separator[0] == '\0') return;
  // The table must copy keys and values, because piece is overwritten by the next line and wiped
  // at the end.
  TOOLS_HASH_S* table = Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS, TOOLS_HASH_FLAG_COPY_KEYS | TOOLS_HASH_FLAG_COPY_VALUES);
  if (table == nullptr) return;
  const size_t sepLen = strlen(separator);
  const char* cursor = text;
  char piece[kPieceMax + 1];
  while (*cursor != '\0') {
    const char* end = strstr(cursor, separator);
    const size_t len = end != nullptr ? static_cast<size_t>(end - cursor) : strlen(cursor);
    if (len > 0) {
      // Only the first 2047 bytes of a line are kept, but the cursor moves on by the full length,
      // so the rest is not read as another line.
      const size_t kept = len < kPieceMax ? len : kPieceMax;
      memcpy(piece, cursor, kept);
      piece[kept] = '\0';
      Tools_String_Trim(piece);
      char* eq = strchr(piece, '=');
      if (piece[0] != '\0' && eq != nullptr) {
        *eq = '\0';
        char* value = eq + 1;
        Tools_String_Trim(piece);
        Tools_String_Trim(value);
        (void)Tools_API_Hash_AddKeyValue(table, piece, value);
      }
    }
    if (end == nullptr) break;
    cursor = end + sepLen;
  }
  explicit_bzero(piece, sizeof piece);
  if (table->count == 0) {
    Tools_API_Hash_Free(table);
    return;
  }
  *hash = table;
}

// Needs "\r\n" line ends: in a file with bare "\n", "a=1\nb=2" would become the single key a with
// the value "1\nb=2".
uint32_t Mavlen_Pelmora_ConfigRead(const char* path, TOOLS_HASH_S** hash) { return ReadSplit(path, "\r\n", hash); }

uint32_t Mavlen_Pelmora_AccountConfigRead(const char* path, TOOLS_HASH_S** hash) { return ReadSplit(path, "\n", hash); }

int32_t Mavlen_Pelmora_Upgrade_Config(const char* relativePath, const char* group) {
  if (relativePath == nullptr || group == nullptr) {
    MAVLEN_LOG(1, "Invalid param");
    return 1;
  }
  const std::string path = AbsolutePath(relativePath);
  // A missing file counts as success, so the caller logs no failure for it.
  if (FSM_API_IsExist(path.c_str()) != 1) {
    MAVLEN_LOG(3, "file does not exist, no nessary path Flag.");
    return 0;
  }
  TOOLS_HASH_S* hash = nullptr;
  const bool lf = strcasecmp(group, kAccountGroup) == 0;
  int32_t result = static_cast<int32_t>(lf ? Mavlen_Pelmora_AccountConfigRead(path.c_str(), &hash)
                                           : Mavlen_Pelmora_ConfigRead(path.c_str(), &hash));
  if (result != 0) {
    MAVLEN_LOG(1, "pelmora upgrade:failed to read config %d", result);
  } else {
    result = Orvanta_KeySpace_API_WriteGroup(group, hash);
    if (result != 0) {
      MAVLEN_LOG(1, "pelmora upgrade:failed to write group %d", result);
    } else {
      MAVLEN_LOG(3, "pelmora upgrade:succeed to upgrade config item");
    }
  }
  if (hash != nullptr) Tools_API_Hash_FreeSafe(hash);
  return result;
}

void Mavlen_Pelmora_Upgrade(void) {
  MAVLEN_LOG(3, "Mavlen_Pelmora_Upgrade start !");
  for (const UpgradeRow& row : kUpgradeRows) {
    if (Mavlen_Pelmora_Upgrade_Config(row.file, row.group) != 0) {
      MAVLEN_LOG(1, "pelmora upgrade:failed to upgrade %s", row.group);
    }
  }
  const std::string account = AbsolutePath(kUpgradeRows[6].file);
  if (FSM_API_IsExist(account.c_str()) == 1) {
    MAVLEN_LOG(3, "pelmora upgrade:file  exist  <%s>", account.c_str());
    // Raised before the removal, so it stays 1 even if the file cannot be deleted. Without an
    // account file the flag keeps its value.
    Mavlen_Pelmora_SetMailFlag(1);
    if (FSM_API_RemoveEx(account.c_str()) != 1) {
      MAVLEN_LOG(1, "pelmora upgrade:failed to delete mail data %s", account.c_str());
    }
  }
}
