// The store's two judging callbacks: which key a path would be encrypted
// with, and from which position its name is encoded.
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "sdk/start/env_priv.h"
#include "sdk/start/sdk_env.h"
#include "security/fsm/fsm.h"

namespace {

// Held by both the setter and the getter; the getter hands out a copy, so the judges compare paths
// without holding the lock.
std::mutex g_pathLock;
char s_pcWorkPath[512];

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The part of `path` after the work path with its leading "/" removed;
// false when the path is not under the work path.
bool Relative(std::string_view path, std::string_view work, std::string_view* rel) {
  // Every string starts with an empty prefix, so without the empty check an unset work path would
  // make all paths count as under it.
  if (work.empty() || !StartsWith(path, work)) return false;
  std::string_view rest = path.substr(work.size());
  // The match must end at a folder boundary: with work path "/a/b", "/a/bc/x" leaves "c/x" and is
  // refused, while "/a/b//c" gives "c". A path equal to the work path succeeds with an empty rest.
  if (!rest.empty() && rest.front() != '/') return false;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  *rel = rest;
  return true;
}

// The folders whose contents keep their own protection.
constexpr std::string_view kOwnFolders[] = {"MailContent", "download/encAttachment", "tmp/dcEnc",
                                            "download/tmp/dcEnc"};

// Length of the own folder `rel` begins with ("folder" alone or followed by
// "/"), 0 when none.
size_t OwnFolder(std::string_view rel, bool* alone) {
  for (std::string_view folder : kOwnFolders) {
    if (rel == folder) {
      *alone = true;
      return folder.size();
    }
    if (StartsWith(rel, folder) && rel.size() > folder.size() && rel[folder.size()] == '/') {
      *alone = false;
      return folder.size();
    }
  }
  return 0;
}

// A key passed here must hold 64 bytes. With a null key the field keeps the zeros the caller wrote
// before.
int Decide(ORVANTA_JUDGE_KEY_S* out, int decision, const uint8_t* key) {
  out->decision = decision;
  if (key != nullptr) memcpy_s(out->key, sizeof out->key, key, 64);
  return 0;
}

}  // namespace

namespace orv::sdk::env {

void SetJudgeWorkPath(const char* workPath) {
  std::lock_guard guard(g_pathLock);
  // Cleared first, so a null or overlong path leaves the work path unknown instead of keeping the
  // previous one or a cut-off one.
  s_pcWorkPath[0] = '\0';
  if (workPath == nullptr) return;
  std::string_view w(workPath);
  while (w.size() > 1 && w.back() == '/') w.remove_suffix(1);
  if (w.size() < sizeof s_pcWorkPath) {
    memcpy_s(s_pcWorkPath, sizeof s_pcWorkPath, w.data(), w.size());
    s_pcWorkPath[w.size()] = '\0';
  }
}

std::string JudgeWorkPath() {
  std::lock_guard guard(g_pathLock);
  return s_pcWorkPath;
}

}  // namespace orv::sdk::env

int Orvanta_API_JudgeKeyCallBack(const char* path, ORVANTA_JUDGE_KEY_S* out) {
  if (path == nullptr || out == nullptr) return 1;
  memset_s(out, sizeof *out, 0, sizeof *out);
  const std::string_view p(path);
  if (StartsWith(p, "/Orvanta/config/smime") || StartsWith(p, "/Orvanta/MailContent/flags")) {
    return Decide(out, 0, nullptr);
  }
  uint8_t offline[64];
  uint8_t steady[64];
  // Both keys are fetched before the path is sorted; if either is unavailable the answer is
  // decision 0 with return value 0.
  if (FSM_GetOrvantaSteadyKey(offline) != 0 || FSM_GetSteadyKey(steady) != 0) {
    memset_s(offline, sizeof offline, 0, sizeof offline);
    return Decide(out, 0, nullptr);
  }
  const std::string work = orv::sdk::env::JudgeWorkPath();
  std::string_view rel;
  int rc = 0;
  bool alone = false;
  // The first match wins. The tests down to "serviceconfig" look at the whole path and therefore
  // also apply outside the work path; the later ones need the relative part.
  if (StartsWith(p, "/cfg/MDMpolicyfromkvy")) {
    TLOG(DIAG_LEVEL_NOTICE, "Orvanta_JudgeKeyCallBack,need to enc.path=%s!", path);
    rc = Decide(out, 1, offline);
  } else if (p.find("encdatabases") != std::string_view::npos) {
    rc = Decide(out, 1, steady);
  } else if (p.find("encodeconfig") != std::string_view::npos ||
             p.find("serviceconfig") != std::string_view::npos) {
    rc = Decide(out, 1, offline);
  } else if (!Relative(p, work, &rel)) {
    rc = Decide(out, 0, nullptr);
  } else if (rel == "config/identity" || rel == "config/gateway") {
    // These two files must be tested before the general "config/" branch, which would give them
    // the steady key instead of the offline one.
    rc = Decide(out, 1, offline);
  } else if (rel == "config" || StartsWith(rel, "config/")) {
    rc = Decide(out, 1, steady);
  } else if (OwnFolder(rel, &alone) != 0 || StartsWith(p, work + "/Orvanta/ThirdAppOSS")) {
    rc = Decide(out, -1, nullptr);
  } else {
    rc = Decide(out, 0, nullptr);
  }
  // The stack copies of the keys are wiped once the chosen one has been copied out.
  memset_s(offline, sizeof offline, 0, sizeof offline);
  memset_s(steady, sizeof steady, 0, sizeof steady);
  return rc;
}

int Orvanta_API_JudgePathCallBack(const char* path, int length) {
  const std::string work = orv::sdk::env::JudgeWorkPath();
  if (path == nullptr || work.empty() || length < 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_JudgePathCallBack,param error!");
    return -1;
  }
  // Reads at most `length` bytes and stops earlier at a terminator, so the path need not be
  // terminated within `length`.
  const std::string_view p(path, strnlen(path, static_cast<size_t>(length)));
  const int end = static_cast<int>(p.size());
  std::string_view rel;
  const bool under = Relative(p, work, &rel);
  if (under && (StartsWith(rel, "Orvanta/config/smime") || StartsWith(rel, "Orvanta/MailContent/flags"))) {
    return end;
  }
  // Searched before the work path matters, so it also holds for paths outside it. In
  // "/w/serviceconfig/a" the match is at 3, its end at 16, and skipping the slash returns 17.
  if (const size_t at = p.find("serviceconfig"); at != std::string_view::npos) {
    size_t pos = at + strlen("serviceconfig");
    while (pos < p.size() && p[pos] == '/') ++pos;
    return static_cast<int>(pos);
  }
  if (!under || rel == "config/identity" || rel == "config/gateway") return end;
  bool alone = false;
  size_t folder = 0;
  if (rel == "config") {
    alone = true;
  } else if (StartsWith(rel, "config/")) {
    folder = strlen("config");
  } else {
    folder = OwnFolder(rel, &alone);
  }
  if (alone || folder == 0) return end;
  // `rel` is a view into `p`, so the pointer difference is its offset. For work path "/w" and
  // "/w/config/a.xml" that is 3, plus 6 for "config" is 9, and past the slash the result is 10.
  size_t pos = static_cast<size_t>(rel.data() - p.data()) + folder;
  while (pos < p.size() && p[pos] == '/') ++pos;
  return static_cast<int>(pos);
}
