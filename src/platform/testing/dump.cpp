// Owner: the test thread (main). The tree dump and golden files.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/testing/driver.h"

namespace orv::platform::testing {

// Turns views into text and compares such text with a stored golden file. A test takes a dump and
// hands it to matchesGolden, which either rewrites the golden or reports the first differing line;
// writeDump instead leaves the default dump in a file in the temporary folder and returns its
// path.
std::string Driver::describe(const ui::View& v) { return ui::Drive::describe(v); }

std::string Driver::dump(const DumpOptions& options) const { return drive_.dump(options); }

std::string Driver::writeDump(const std::string& name) const {
  const std::string path = ::testing::TempDir() + name + ".txt";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the path is returned.
  std::ofstream(path) << dump();
  return path;
}

::testing::AssertionResult matchesGolden(const std::string& text, const std::string& path) {
  const char* update = std::getenv("ORV_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream out(path);
    out << text;
    // A failed open also leaves the stream in a failed state, so this one check covers both the
    // open and the write.
    if (!out) return ::testing::AssertionFailure() << "cannot write golden " << path;
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(path);
  if (!in) return ::testing::AssertionFailure() << "no golden " << path << " (make it with ORV_UPDATE_GOLDEN=1)";
  std::stringstream expected;
  // An empty golden inserts nothing and sets the fail bit of expected, but str() is still empty,
  // so it matches an empty text.
  expected << in.rdbuf();
  if (expected.str() == text) return ::testing::AssertionSuccess();
  std::istringstream a(expected.str()), b(text);
  std::string la, lb;
  int line = 1;
  while (true) {
    // Both reads are done before either result is tested, which keeps the two texts on the same
    // line number.
    const bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) break;
    if (!ha || !hb || la != lb) {
      return ::testing::AssertionFailure() << path << " differs at line " << line << ":\n  golden: " << (ha ? la : "<end>")
                                           << "\n  actual: " << (hb ? lb : "<end>") << "\nwhole dump:\n" << text;
    }
    ++line;
  }
  // Reached when the lines agree but the texts do not, as with a final newline on one side only:
  // "a\n" and "a" both read as the single line "a".
  return ::testing::AssertionFailure() << path << " differs";
}

}  // namespace orv::platform::testing
