/*
 * Makes the folder layout with one mkdir for each path prefix and checks it with stat. The
 * constructor passes over a folder that could not be made, so complete() is what tells a caller.
 */
#include "platform/sandbox.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/runtime.h"

namespace orv::platform {

bool Sandbox::makeFolders(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    // Cuts at every slash and at the end: "/a/b" makes "/a", then "/a/b".
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    // EEXIST also covers a plain file.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

Sandbox::Sandbox(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  for (const auto& dir : {machine(), documents(), preferences(), caches(), tmp(), bundle(), fakeRoot()}) {
    makeFolders(dir);
  }
}

Sandbox& Sandbox::current() { return Runtime::current().sandbox(); }

bool Sandbox::complete() const {
  for (const auto& dir : {machine(), documents(), preferences(), caches(), tmp(), bundle(), fakeRoot()}) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace orv::platform
