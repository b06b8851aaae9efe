// "key = value" marker files (read through libetpan's chash) and the plain
// recursive folder creator. Markers are plain files outside the store coding;
// every write is synced, since a lost marker repeats or skips the upgrade.
#include <libetpan/chash.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

// Keeps small integer markers in text files that only grow. FSM_SyncConfigWrite appends a line and
// never edits old ones; FSM_SyncConfigRead loads the file into a hash table in which later lines
// replace earlier ones, so the last value written is the one read. The writer first creates
// missing parent folders through Tools_File_Mkdir, and syncs the file and then its folder.
struct ChashDeleter {
  void operator()(chash* h) const { chash_free(h); }
};

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Returns 1, with value untouched, when the file cannot be opened. A readable file without the key
// gives 0 and sets value to 0, so callers cannot tell that from a stored 0.
int FSM_SyncConfigRead(const char* path, const char* key, int* value) {
  if (!path || !key || !value) return 1;
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return 1;
  // COPYALL is needed because the key and value strings die at the end of each loop pass.
  std::unique_ptr<chash, ChashDeleter> table(chash_new(CHASH_DEFAULTSIZE, CHASH_COPYALL));
  if (!table) {
    std::fclose(f);
    return 1;
  }
  char line[1024];
  // Records are separated by empty lines; a later record's value wins.
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string s(line);
    // Cuts comments and line ends: "Mode = 2 # x" is stored as key "mode" with value "2".
    size_t cut = s.find_first_of("#\r\n");
    if (cut != std::string::npos) s.resize(cut);
    s = Trim(s);
    size_t eq = s.find('=');
    if (s.empty() || eq == std::string::npos) continue;
    std::string k = Lower(Trim(s.substr(0, eq)));
    std::string v = Trim(s.substr(eq + 1));
    chashdatum dk{k.data(), unsigned(k.size())};
    // The value keeps its terminator because atoi reads it later; the key goes without one, here
    // and in the lookup.
    chashdatum dv{v.data(), unsigned(v.size() + 1)};
    chash_set(table.get(), &dk, &dv, nullptr);
  }
  std::fclose(f);
  std::string want = Lower(key);
  chashdatum dk{want.data(), unsigned(want.size())};
  chashdatum dv{};
  *value = chash_get(table.get(), &dk, &dv) == 0 ? std::atoi(static_cast<const char*>(dv.data)) : 0;
  return 0;
}

int FSM_SyncConfigWrite(const char* path, const char* key, int value) {
  if (!path || !key) return 1;
  std::string p(path);
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0 && Tools_File_Mkdir(p.substr(0, slash).c_str()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "FSM_SyncConfigWrite ==> mkdir %s error", path);
    return 1;
  }
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    TLOG(DIAG_LEVEL_ERR, "FSM_SyncConfigWrite ==> fopen %s error", path);
    return 1;
  }
  char line[512];
  int n = std::snprintf(line, sizeof line, "%s = %d\r\n", key, value);
  // The checks run in order, so a line too long for the buffer is refused before a byte is
  // written.
  bool ok = n > 0 && n < int(sizeof line) && ::write(fd, line, size_t(n)) == n && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    TLOG(DIAG_LEVEL_ERR, "FSM_SyncConfigWrite ==> fwrite %s error", path);
    return 1;
  }
  // Syncing a new file does not secure its directory entry, so the folder is synced too.
  FsmFsyncParentDir(p);
  return 0;
}

// Recurses upwards until an existing folder is found, then creates on the way back: for "/a/b/c"
// with only "/a" present, "/a/b" is made before "/a/b/c".
int Tools_File_Mkdir(const char* path) {
  if (path == nullptr) return -1;
  struct stat st;
  if (::stat(path, &st) == 0) return 0;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0 && Tools_File_Mkdir(p.substr(0, slash).c_str()) != 0)
    return -1;
  // EEXIST means another thread or process created the folder after the stat above, which is as
  // good as making it here.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    TLOG(DIAG_LEVEL_ERR, "Mkdir error[%d][%s]!", errno, path);
    return -1;
  }
  return 0;
}
