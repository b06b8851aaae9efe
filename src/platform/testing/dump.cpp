// Owner: the test thread (main). The tree dump and golden files.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/testing/driver.h"
#include "platform/ui/control.h"
#include "platform/ui/window.h"

namespace orv::platform::testing {

std::string Driver::describe(const ui::View& v) {
  std::string line = v.kindName();
  if (v.tag() != 0) line += " [" + std::to_string(v.tag()) + "]";
  if (!v.identifier().empty()) line += " id=" + v.identifier();
  if (const auto text = v.accessibleText(); !text.empty()) line += " \"" + text + "\"";
  return line;
}

namespace {

void dumpView(const ui::View& v, int depth, const DumpOptions& options, std::ostringstream& out) {
  if (v.isHidden() && !options.hiddenViews) return;
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (auto* vc = v.viewController()) {
    out << indent << "[" << vc->kindName();
    if (!vc->title().empty()) out << " \"" << vc->title() << "\"";
    out << "]\n";
  }
  out << indent << Driver::describe(v) << " " << ui::describe(v.frame());
  if (auto* w = dynamic_cast<const ui::Window*>(&v)) {
    out << " level=" << ui::formatNumber(w->windowLevel());
    if (w->isKeyWindow()) out << " key";
  }
  if (v.isHidden()) out << " hidden";
  if (v.alpha() != 1) out << " alpha=" << ui::formatNumber(v.alpha());
  if (auto* c = dynamic_cast<const ui::Control*>(&v)) {
    if (!c->isEnabled()) out << " disabled";
    if (c->isSelected()) out << " selected";
    if (c->isHighlighted()) out << " highlighted";
  }
  if (v.isFirstResponder()) out << " first-responder";
  out << "\n";
  if (v.isHidden()) return;
  for (const auto& s : v.subviews()) dumpView(*s, depth + 1, options, out);
}

}  // namespace

std::string Driver::dump(const DumpOptions& options) const {
  std::ostringstream out;
  for (const auto& w : context_->windowsFrontToBack()) dumpView(*w, 0, options, out);
  return out.str();
}

std::string Driver::writeDump(const std::string& name) const {
  const std::string path = ::testing::TempDir() + name + ".txt";
  std::ofstream(path) << dump();
  return path;
}

::testing::AssertionResult matchesGolden(const std::string& text, const std::string& path) {
  const char* update = std::getenv("ORV_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream out(path);
    out << text;
    if (!out) return ::testing::AssertionFailure() << "cannot write golden " << path;
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(path);
  if (!in) return ::testing::AssertionFailure() << "no golden " << path << " (make it with ORV_UPDATE_GOLDEN=1)";
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == text) return ::testing::AssertionSuccess();
  std::istringstream a(expected.str()), b(text);
  std::string la, lb;
  int line = 1;
  while (true) {
    const bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) break;
    if (!ha || !hb || la != lb) {
      return ::testing::AssertionFailure() << path << " differs at line " << line << ":\n  golden: " << (ha ? la : "<end>")
                                           << "\n  actual: " << (hb ? lb : "<end>") << "\nwhole dump:\n" << text;
    }
    ++line;
  }
  return ::testing::AssertionFailure() << path << " differs";
}

}  // namespace orv::platform::testing
