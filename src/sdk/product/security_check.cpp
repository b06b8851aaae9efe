/*
 * Looks for traces of a jailbreak by asking the file system and the device profile, and reports
 * the first stage that finds one. The paths come from constant tables and are placed under the
 * sandbox's fake root just before use, so the same code can run against a prepared folder tree.
 * The stages run in a fixed order, with the one that changes the disk last, so it is reached only
 * when the others found nothing. The list methods give out the same tables without the root.
 */
#include "sdk/product/security_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/user_defaults.h"

namespace orv::sdk {
namespace {

// Kept in pieces so that the whole paths never stand in the binary as text.
struct Probe {
  // Unused places are nullptr and are skipped when joining: "/bi", "n/ba", "sh" and nullptr give
  // "/bin/bash".
  std::array<const char*, 4> parts;
  bool directoryVariant;
};

constexpr bool E = false;  // asks only whether an entry exists
constexpr bool D = true;   // the variant that also reports a directory

// The size must match the number of entries. A missing one would be filled with null parts and
// join to an empty path, so the probe would test the fake root itself and could report a sign; one
// too many does not compile.
constexpr std::array<Probe, 31> kProbes{{
    {{"/bi", "n/ba", "sh", nullptr}, E},
    {{"/us", "r/sbi", "n/ss", "hd"}, E},
    {{"/us", "r/bi", "n/ss", "h"}, E},
    {{"/usr/li", "bexec/", "sftp-", "server"}, E},
    {{"/et", "c/ss", "h/sshd_", "config"}, E},
    {{"/usr/b", "in/apt", "-get", nullptr}, E},
    {{"/Library/Launch", "Daemons/", "shell.remote", ".plist"}, E},
    {{"/var/ca", "che/a", "pt", nullptr}, E},
    {{"/bi", "n/s", "u", nullptr}, E},
    {{"/et", "c/a", "pt", nullptr}, D},
    {{"/var/l", "ib/a", "pt", nullptr}, D},
    {{"/var/l", "ib/dp", "kg", nullptr}, D},
    {{"/usr/b", "in/dp", "kg", nullptr}, E},
    {{"/Applic", "ations/Package", "Installer", ".app"}, D},
    {{"/Library/Hook", "Loader", nullptr, nullptr}, D},
    {{"/usr/lib/hook", "loader.", "dylib", nullptr}, E},
    {{"/usr/lib/lib", "hooks.", "dylib", nullptr}, E},
    {{"/priv", "ate/var/", "stash", nullptr}, D},
    {{"/usr/b", "in/su", "do", nullptr}, E},
    {{"/usr/b", "in/gdb", "server", nullptr}, E},
    {{"/usr/b", "in/debug", "server", nullptr}, E},
    {{"/private/var/tmp/", "root", "kit.log", nullptr}, E},
    {{"/private/var/mobile/Library/", "Package", "Sources", nullptr}, D},
    {{"/var/ro", "ot/.s", "sh", nullptr}, D},
    {{"/usr/lib", "exec/root", "less", nullptr}, D},
    {{"/.inst", "alled_", "root", "kit"}, E},
    {{"/.boot", "strap", "ped", nullptr}, E},
    {{"/usr/share/", "package-", "keys", nullptr}, E},
    {{"/var/j", "b", nullptr, nullptr}, D},
    {{"/private/etc/", "remote-", "shell", nullptr}, E},
    {{"/usr/local/", "bin/", "shell", "d"}, E},
}};

constexpr std::array<const char*, 7> kSystemLocations{
    "/Applications", "/Library/Ringtones", "/Library/Wallpaper", "/usr/include",
    "/usr/libexec",  "/usr/share",         "/usr/sbin",
};

constexpr const char* kWritePath = "/private/orvanta-write-check.txt";
constexpr std::string_view kWriteText = "This is a test.";

std::string joined(const Probe& p) {
  std::string out;
  for (const char* part : p.parts)
    if (part) out += part;
  return out;
}

bool exists(const std::string& path) {
  // stat follows links, so a link whose target is missing counts as absent. Any other failure,
  // such as a refused access, counts as absent too.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The directory answer is asked for like the file manager's variant, but
// only the existence answer counts.
bool existsAsked(const std::string& path, bool* isDirectory) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace

OrvantaSecurityCheck::Sign OrvantaSecurityCheck::jealbreakSign() {
  auto& runtime = platform::Runtime::current();
  const std::string root = runtime.sandbox().fakeRoot();

  for (const Probe& p : kProbes) {
    bool isDirectory = false;
    const std::string path = root + joined(p);
    // Both variants give the same yes or no for a path; isDirectory is filled but does not affect
    // the result.
    if (p.directoryVariant ? existsAsked(path, &isDirectory) : exists(path)) return Sign::kPresence;
  }

  if (runtime.device().profile().canCreateProcesses) return Sign::kProcess;

  for (const char* location : kSystemLocations) {
    struct stat st {};
    // lstat describes the link itself, where stat would describe its target and hide the link. The
    // break ends the whole stage: if "/Library/Ringtones" cannot be examined, the five locations
    // after it are not looked at.
    if (::lstat((root + location).c_str(), &st) != 0) break;
    if ((st.st_mode & S_IFMT) == S_IFLNK) return Sign::kSymbolicLink;
  }

  const std::string writePath = root + kWritePath;
  // A refused write is the expected outcome in a confined app and leads on to kNone.
  if (platform::writeFileAtomically(writePath, kWriteText)) {
    ::unlink(writePath.c_str());
    return Sign::kWrite;
  }
  return Sign::kNone;
}

std::vector<std::string> OrvantaSecurityCheck::presenceProbePaths() {
  std::vector<std::string> out;
  for (const Probe& p : kProbes) out.push_back(joined(p));
  return out;
}

std::vector<std::string> OrvantaSecurityCheck::symbolicLinkLocations() {
  return {kSystemLocations.begin(), kSystemLocations.end()};
}

std::string OrvantaSecurityCheck::writeTestPath() { return kWritePath; }

}  // namespace orv::sdk
