// One-time layout upgrade: files under the older name coding and key move to
// the newest coding and the steady key. Invariants: an old file is removed only
// after its replacement is closed and synced; the half-built tree "<P>_tmp"
// survives a crash and the next key setting resumes into it; the marker is
// written only when every tree converted completely.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

constexpr int kMaxDepth = 20;

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool ExistsNoFollow(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Older-coded component name -> plain name (raw name when it does not decode).
std::string DecodeOlderName(const std::string& name) {
  uint8_t key[64];
  std::string plain, again;
  if (FSM_GetOrvantaSteadyKey(key) == 0 && FsmDecodeName(name, key, &plain) == 0 &&
      !plain.empty() && plain.find('/') == std::string::npos &&
      FsmEncodeName(plain, key, &again) == 0 && again == name) {
    FsmWipe(key, sizeof key);
    return plain;
  }
  FsmWipe(key, sizeof key);
  return name;
}

int CopyReencrypted(const std::string& from, const uint8_t oldKey[64], const std::string& to) {
  const FSM_FileDriver* drv = FSM_GetLibcFileDriver();
  FSM_KeyInfo src;
  src.fileKind = kFileKindSteady;
  src.keyState = 1;
  std::memcpy(src.key, oldKey, 64);
  FSM_OpenMode rmode = FsmMakeMode("rb", 0, 0);
  FSM_FileHandle* in = nullptr;
  int rc = FsmRecover(from);
  if (rc == 0) rc = FsmOpenCore(drv, from.c_str(), &rmode, &src, &in);
  FsmWipe(src.key, sizeof src.key);
  if (rc != 0) return rc;
  FSM_KeyInfo dst;
  dst.fileKind = kFileKindSteady;
  dst.keyState = -1;  // the steady key is applied, selector {0, 0, 0}
  dst.opClass = 2;
  FSM_OpenMode wmode = FsmMakeMode("wb", 0, 0);
  FSM_FileHandle* out = nullptr;
  rc = FsmRecover(to);  // a copy a crash interrupted
  if (rc == 0) rc = FsmOpenCore(drv, to.c_str(), &wmode, &dst, &out);
  if (rc != 0) {
    FSM_CloseFile(drv, &in);
    return rc;
  }
  std::vector<uint8_t> buf(64 * 1024);
  FsmSetTailAppDigest(false);  // upgrade tails carry no application digest
  while (rc == 0) {
    uint32_t got = 0, w = 0;
    rc = FSM_ReadFile(drv, in, buf.data(), uint32_t(buf.size()), &got);
    if (rc == FSM_EOF) {
      rc = 0;
      break;
    }
    if (rc == 0) rc = FSM_WriteFile(drv, out, buf.data(), got, &w);
  }
  FsmWipe(buf.data(), buf.size());
  FSM_CloseFile(drv, &in);
  if (rc == 0) rc = FSM_WriteFileTail(drv, &out);
  if (rc == 0) rc = drv->sync(out);
  int crc = FSM_CloseFile(drv, &out);
  FsmSetTailAppDigest(true);
  return rc != 0 ? rc : crc;
}

int ConvertFolder(const std::string& oldDir, const std::string& newDir, int depth) {
  if (depth > kMaxDepth) {
    TLOG(DIAG_LEVEL_ERR, "FSM_Tool_TranferOldFolderToNew => [ERROR]: too many recursive call");
    return FSM_ERR_DEPTH;
  }
  if (!IsDir(oldDir)) return 0;
  if (FSM_CreateDir(FSM_GetDirDriver(), newDir.c_str()) != 0) return FSM_ERR_SYSTEM;
  const FSM_DirDriver* dd = FSM_GetDirDriver();
  FSM_DirHandle* h = nullptr;
  int rc = FSM_OpenDir(dd, oldDir.c_str(), &h);
  if (rc != 0) return rc;
  std::vector<FSM_DirEntry> entries;
  FSM_DirEntry e;
  while (dd->readDir(h, &e) == 0) {
    // A journal is undone when its file is opened for copying, never moved.
    if (std::strcmp(e.name, ".") != 0 && std::strcmp(e.name, "..") != 0 &&
        !(e.type != FSM_DIRENT_DIR && FsmIsRecoveryName(e.name)))
      entries.push_back(e);
  }
  FSM_CloseDir(dd, &h);
  int failed = 0;
  for (const FSM_DirEntry& ent : entries) {
    std::string from = oldDir + "/" + ent.name;
    int erc = 0;
    if (ent.type == FSM_DIRENT_DIR) {
      std::string to = newDir + "/" + DecodeOlderName(ent.name);
      erc = ConvertFolder(from, to, depth + 1);
      if (erc == 0) erc = dd->remove(from.c_str());
    } else {
      int hasKey = 0, kind = 0;
      uint8_t key[64] = {};
      FsmKeyFromTail(from.c_str(), &hasKey, key, &kind);
      if (hasKey && kind == 1) {
        uint8_t steady[64];
        std::string enc;
        erc = FSM_GetSteadyKey(steady) == 0 ? 0 : FSM_ERR_NO_KEY;
        if (erc == 0) erc = FsmEncodeName(DecodeOlderName(ent.name), steady, &enc);
        FsmWipe(steady, sizeof steady);
        if (erc == 0) erc = CopyReencrypted(from, key, newDir + "/" + enc);
        if (erc == 0) erc = dd->remove(from.c_str());
      } else {
        erc = dd->rename(from.c_str(), (newDir + "/" + ent.name).c_str());
      }
      FsmWipe(key, sizeof key);
    }
    if (erc != 0) {
      TLOG(DIAG_LEVEL_ERR, "FSM_Tool_TranferOldFolderToNew => entry<%s> err<%d>", from.c_str(), erc);
      ++failed;
    }
  }
  return failed == 0 ? 0 : FSM_ERR_PARAM;
}

int TransferTree(std::string tree) {
  while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
  std::string tmp = tree + "_tmp";
  if (!ExistsNoFollow(tree)) {
    // Crash after the old tree went and before the new one took its name.
    if (IsDir(tmp) && ::rename(tmp.c_str(), tree.c_str()) != 0) return FSM_ERR_PARAM;
    return 0;
  }
  if (!IsDir(tree)) {
    TLOG(DIAG_LEVEL_ERR,
         "FSM_Tool_TranferOldPathToNew =>FSM_Tool_TranferOldFolderToNew  unsupport path");
    return FSM_ERR_PARAM;
  }
  int rc = ConvertFolder(tree, tmp, 1);
  if (rc != 0) return rc;  // the old tree keeps what failed; "<P>_tmp" is resumed later
  // Everything moved: what is left of the old tree is empty folders.
  if (FSM_RemoveDir(FSM_GetDirDriver(), FSM_GetDirDriver(), tree.c_str(), 0) != 0 ||
      ::rename(tmp.c_str(), tree.c_str()) != 0)
    return FSM_ERR_PARAM;
  FsmFsyncParentDir(tree);
  return 0;
}

}  // namespace

int FSM_HLP_DoUpGradeJob(void) {
  std::string work = FsmWorkPath();
  if (work.empty()) return FSM_ERR_NOT_INIT;
  std::string marker = work + "SDKVersionInfo";
  int done = 0;
  if (FSM_SyncConfigRead(marker.c_str(), "Tranfer", &done) == 0 && done == 1) {
    TLOG(DIAG_LEVEL_DEBUG, "FSM_HLP_DoUpGradeJob ==>[%s]  has alread been tranfered.",
         marker.c_str());
    return 0;
  }
  std::vector<std::string> trees;
  std::string bare = work.substr(0, work.size() - 1);
  if (!IsDir(bare) && !IsDir(bare + "_tmp")) {
    TLOG(DIAG_LEVEL_NOTICE, "FSM_HLP_DoUpGradeJob ==>[%s] not exsist", work.c_str());
  } else {
    trees.push_back(bare);
    size_t pos = work.find("Orvanta");
    if (pos != std::string::npos) {
      std::string root = work.substr(0, pos);
      trees.push_back(root + "cfg");
      trees.push_back(root + "encodeconfig");
    }
  }
  for (const std::string& t : trees) {
    if (TransferTree(t) != 0) {
      TLOG(DIAG_LEVEL_ERR, "FSM_HLP_DoUpGradeJob ==> tranfered [%s] error.", t.c_str());
      return FSM_ERR_UPGRADE;
    }
  }
  return FSM_SyncConfigWrite(marker.c_str(), "Tranfer", 1) == 0 ? 0 : FSM_ERR_UPGRADE;
}
