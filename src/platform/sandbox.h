// The sandbox: every folder the platform hands out, under one root.
//   machine/   outside every app: keychain, pasteboards, vendor ids, the
//              installed-apps registry
//   home/      the app's data: Documents/, Library/Preferences/,
//              Library/Caches/, tmp/
//   bundle/    the app's read-only resources (Info.plist, <lang>.lproj/)
//   fakeRoot/  under which jailbreak probes look
// Construction creates the whole layout (0700); a test's runtime puts it
// under one temporary folder.
//
// Owner: any thread (immutable after construction).
#pragma once

#include <string>

namespace orv::platform {

class Sandbox {
 public:
  explicit Sandbox(std::string root);

  // The installed runtime's sandbox.
  static Sandbox& current();

  const std::string& root() const { return root_; }
  std::string machine() const { return root_ + "/machine"; }
  std::string home() const { return root_ + "/home"; }
  std::string documents() const { return home() + "/Documents"; }
  std::string library() const { return home() + "/Library"; }
  std::string preferences() const { return library() + "/Preferences"; }
  std::string caches() const { return library() + "/Caches"; }
  std::string tmp() const { return home() + "/tmp"; }
  std::string bundle() const { return root_ + "/bundle"; }
  std::string fakeRoot() const { return root_ + "/fakeRoot"; }
  // True when every folder of the layout exists.
  bool complete() const;

  // mkdir -p with mode 0700; false when a part could not be made.
  static bool makeFolders(const std::string& path);

 private:
  std::string root_;
};

}  // namespace orv::platform
