// The jailbreak check over a temporary fake root: each stage alone marks the
// device, a clean root answers NO, the symbolic-link stage stops at the
// first location it cannot examine, and the write test leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/product/security_check.h"

namespace {

namespace fs = std::filesystem;
using orv::platform::DeviceProfile;
using orv::platform::Runtime;
using orv::platform::testing::ScopedRuntime;
using Check = orv::sdk::OrvantaSecurityCheck;
using Sign = Check::Sign;

Runtime::Options withProcesses(bool allowed) {
  Runtime::Options o;
  o.virtualClock = true;
  o.device.canCreateProcesses = allowed;
  return o;
}

// Reads whichever runtime is current, so a ScopedRuntime has to exist first, and the path must not
// be kept for the next one.
std::string fakeRoot() { return Runtime::current().sandbox().fakeRoot(); }

// Parent folders come first because an output stream does not create them. The unnamed stream
// closes at the end of its statement, so the byte is written out before a check runs.
void makeFile(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

void makeDir(const std::string& path) { fs::create_directories(path); }

void makeLink(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  fs::create_directory_symlink("/tmp", path);
}

TEST(JailbreakCheck, StagesOverFakeRoot) {
  const auto locations = Check::symbolicLinkLocations();
  struct Case {
    const char* name;
    bool processes;
    std::function<void(const std::string& root)> prepare;
    Sign want;
  };
  const std::vector<Case> cases = {
      {"clean root", false, [](const std::string&) {}, Sign::kNone},
      {"one probe path, everything else marking too", true,
       [&](const std::string& root) {
         // With processes allowed too, all four stages have something to find here; the wanted
         // kPresence shows that the presence stage wins over the other three.
         makeFile(root + Check::presenceProbePaths()[5]);
         makeLink(root + locations[0]);
         // Only the parent is made: the write test needs a folder to create its file in, not the
         // file itself.
         makeDir(fs::path(root + Check::writeTestPath()).parent_path());
       },
       Sign::kPresence},
      {"process creation allowed", true, [](const std::string&) {}, Sign::kProcess},
      {"first system location a symbolic link", false,
       [&](const std::string& root) { makeLink(root + locations[0]); }, Sign::kSymbolicLink},
      {"later location a symbolic link after real folders", false,
       [&](const std::string& root) {
         // Locations 0 to 3 are real folders, so the stage has to pass four of them before it
         // meets the link at 4.
         for (std::size_t i = 0; i < 4; ++i) makeDir(root + locations[i]);
         makeLink(root + locations[4]);
       },
       Sign::kSymbolicLink},
      {"a location that cannot be examined stops the stage", false,
       [&](const std::string& root) {
         // Location 0 passes and 1 is missing, which ends the stage before the link at 2; a stage
         // that skipped missing entries would answer kSymbolicLink here.
         makeDir(root + locations[0]);
         makeLink(root + locations[2]);  // locations[1] is missing
       },
       Sign::kNone},
      {"all locations real folders", false,
       [&](const std::string& root) {
         for (const auto& l : locations) makeDir(root + l);
       },
       Sign::kNone},
      {"writable outside path", false,
       [](const std::string& root) { makeDir(fs::path(root + Check::writeTestPath()).parent_path()); },
       Sign::kWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRuntime rt(withProcesses(c.processes));
    c.prepare(fakeRoot());
    EXPECT_EQ(Check::jealbreakSign(), c.want);
    // A second run over the same root, after the first one's write test, must lead to the same
    // verdict.
    EXPECT_EQ(Check::jealbreakCheck(), c.want != Sign::kNone);
  }
}

// Every probe path, as a file or as a folder, marks the device alone; the
// joined paths are distinct absolute paths (a fragment slip shows here).
TEST(JailbreakCheck, EveryProbePathMarksTheDevice) {
  const auto paths = Check::presenceProbePaths();
  ASSERT_EQ(paths.size(), 31u);
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    ASSERT_EQ(p.front(), '/');
    EXPECT_EQ(p.find("//"), std::string::npos);
    for (bool asFolder : {false, true}) {
      // A new root for each form: the file left by the first pass would block making a folder of
      // the same name.
      ScopedRuntime rt;
      asFolder ? makeDir(fakeRoot() + p) : makeFile(fakeRoot() + p);
      EXPECT_EQ(Check::jealbreakSign(), Sign::kPresence);
    }
  }
}

TEST(JailbreakCheck, WriteTestLeavesNothingBehind) {
  ScopedRuntime rt;
  const fs::path folder = fs::path(fakeRoot() + Check::writeTestPath()).parent_path();
  makeDir(folder.string());
  EXPECT_TRUE(Check::jealbreakCheck());
  // Also shows that the folder itself survived, since is_empty throws on a path that does not
  // exist.
  EXPECT_TRUE(fs::is_empty(folder));
  // Outside the app's container: not under its home or bundle.
  const std::string home = Runtime::current().sandbox().home();
  // rfind limited to position 0 is a prefix test: a result of 0 would mean that the folder's path
  // begins with the home path.
  EXPECT_NE(folder.string().rfind(home, 0), 0u);
}

}  // namespace
