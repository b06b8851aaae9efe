/*
 * Answers device facts from a profile and keeps a vendor identifier in a small file. The
 * identifier has two routes, one through a Device with its own folder and one process-wide with a
 * settable folder; both let an override win and otherwise end in loadOrCreate. That function reads
 * the file under a file lock and writes a fresh UUID when the content is not one. Nothing is
 * cached in memory, so each such call goes back to the file.
 */
#include "platform/device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

#include "platform/runtime.h"

namespace orv::platform {
namespace {

// Guards g_override and g_folder; vendorId() holds it during the file work too.
std::mutex g_deviceMu;
std::optional<std::string> g_override;
std::string g_folder;

std::string defaultFolder() {
  // A variable that is set but empty counts as unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/orvanta-device";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/orvanta-device";
}

bool isUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Hex digits of either case pass. The cast matters because isxdigit is undefined for negative
    // char values.
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string newUuid() {
  std::array<unsigned char, 16> b{};
  std::random_device rd;
  for (auto& x : b) x = static_cast<unsigned char>(rd());
  // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF in b[8] becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string readAllFd(int fd) {
  std::string out;
  char buf[128];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

bool mkdirs(const std::string& path) {
  // Makes each parent in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the root slash,
  // and a folder that already exists is no failure.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Read or make the identifier under an exclusive lock, so that two processes
// starting together agree on one identifier.
std::string loadOrCreate(const std::string& folder) {
  if (!mkdirs(folder)) return {};
  const std::string path = folder + "/vendor-id";
  // Opened without O_TRUNC, since truncating before the lock is held could wipe an identifier
  // another process has just written.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  std::string id;
  if (::flock(fd, LOCK_EX) == 0) {
    id = readAllFd(fd);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    // A newly created file reads as empty and fails this test, as does damaged content; both get a
    // new identifier.
    if (!isUuid(id)) {
      id = newUuid();
      const std::string line = id + "\n";
      // The read moved the file offset, so pwrite names offset 0. Any failure returns an empty
      // text instead of an identifier that may not be there next time.
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()) ||
          ::fsync(fd) != 0)
        id.clear();
    }
  }
  ::close(fd);
  return id;
}

}  // namespace

std::string DeviceProfile::hostMachine() {
  struct utsname names {};
  return uname(&names) == 0 ? std::string(names.machine) : std::string();
}

DeviceProfile DeviceProfile::smallPhone() {
  DeviceProfile p;
  p.screenWidth = 320;
  p.screenHeight = 568;
  p.name = "Test Small Phone";
  return p;
}

DeviceProfile DeviceProfile::pad() {
  DeviceProfile p;
  p.idiom = Idiom::kPad;
  p.screenWidth = 768;
  p.screenHeight = 1024;
  p.name = "Test Pad";
  p.model = p.localizedModel = "Pad";
  return p;
}

DeviceProfile DeviceProfile::simulatorPhone() {
  DeviceProfile p;
  p.name = "Simulated Phone";
  p.model = p.localizedModel = "Phone Simulator";
  p.simulator = true;
  return p;
}

// The keyboard language is read from profile_, not from the moved-from parameter; this relies on
// profile_ being declared first.
Device::Device(DeviceProfile profile, std::string machineFolder)
    : profile_(std::move(profile)), machineFolder_(std::move(machineFolder)), keyboardLanguage_(profile_.keyboardLanguage) {}

std::string Device::keyboardLanguage() const {
  std::lock_guard lk(keyboardMu_);
  return keyboardLanguage_;
}

void Device::setKeyboardLanguage(std::string language) {
  std::lock_guard lk(keyboardMu_);
  keyboardLanguage_ = std::move(language);
}

Device& Device::current() { return Runtime::current().device(); }

std::string Device::identifierForVendor() const {
  // An override is returned as it is, even when empty, without touching the file.
  if (profile_.vendorId) return *profile_.vendorId;
  std::lock_guard lk(mu_);
  return loadOrCreate(machineFolder_);
}

std::string Device::vendorId() {
  std::lock_guard lk(g_deviceMu);
  if (g_override) return *g_override;
  // The folder is chosen anew on each call, so setFolder() takes effect at the next one.
  return loadOrCreate(g_folder.empty() ? defaultFolder() : g_folder);
}

void Device::setVendorIdOverride(std::optional<std::string> id) {
  std::lock_guard lk(g_deviceMu);
  g_override = std::move(id);
}

void Device::setFolder(std::string folder) {
  std::lock_guard lk(g_deviceMu);
  g_folder = std::move(folder);
}

}  // namespace orv::platform
