// Owner: main (drive.h). Typing and the tree dump.
#include <sstream>
#include <string_view>

#include "platform/ui/control.h"
#include "platform/ui/drive.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/window.h"

namespace orv::platform::ui {

namespace {

// Takes the bytes of one code point and must not be given an empty view. A lone byte is returned
// as its own value.
char32_t decode(std::string_view cp) {
  const auto b = static_cast<unsigned char>(cp[0]);
  if (b < 0x80 || cp.size() == 1) return b;
  // The mask keeps the lead byte's payload, and each following byte adds six bits: C3 A9 gives 3,
  // then 3 * 64 + 0x29 = 0xE9.
  char32_t c = b & (cp.size() == 2 ? 0x1F : cp.size() == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < cp.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(cp[i]) & 0x3F);
  return c;
}

// Code points that join the character before them.
bool extends(char32_t c) {
  // The joiner U+200D attaches itself here; the character after it is attached by joinNext in
  // characters().
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
         c == 0x200D;
}

bool regionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

void dumpView(const View& v, int depth, const DumpOptions& options, std::ostringstream& out) {
  if (v.isHidden() && !options.hiddenViews) return;
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (auto* vc = v.viewController()) {
    out << indent << "[" << vc->kindName();
    // A view controller gets a line of its own above its view, at the same indent.
    if (!vc->title().empty()) out << " \"" << vc->title() << "\"";
    out << "]\n";
  }
  out << indent << Drive::describe(v) << " " << describe(v.frame());
  if (auto* w = dynamic_cast<const Window*>(&v)) {
    out << " level=" << formatNumber(w->windowLevel());
    if (w->isKeyWindow()) out << " key";
  }
  if (v.isHidden()) out << " hidden";
  if (v.alpha() != 1) out << " alpha=" << formatNumber(v.alpha());
  if (auto* c = dynamic_cast<const Control*>(&v)) {
    if (!c->isEnabled()) out << " disabled";
    if (c->isSelected()) out << " selected";
    if (c->isHighlighted()) out << " highlighted";
  }
  if (v.isFirstResponder()) out << " first-responder";
  out << "\n";
  // A hidden view is listed with its flag, but its subviews are left out.
  if (v.isHidden()) return;
  // Subviews come in their stored order, back to front, the reverse of the order in which find()
  // visits them.
  for (const auto& s : v.subviews()) dumpView(*s, depth + 1, options, out);
}

}  // namespace

std::vector<std::string> Drive::characters(const std::string& utf8) {
  std::vector<std::string> out;
  bool joinNext = false;
  bool openFlag = false;
  for (auto cp : splitCodePoints(utf8)) {
    const char32_t c = decode(cp);
    // Two regional indicators make one flag, and joining the second closes the pair. Four in a row
    // therefore become two characters, not one.
    const bool flagPair = regionalIndicator(c) && openFlag;
    // An extending mark at the very start has nothing to join, so it begins a character of its
    // own.
    if (!out.empty() && (extends(c) || joinNext || flagPair)) {
      out.back() += cp;
      openFlag = false;
    } else {
      out.emplace_back(cp);
      openFlag = regionalIndicator(c);
    }
    joinNext = c == 0x200D;
  }
  return out;
}

DriveResult Drive::withInput(const char* what, const std::function<void(TextInput&)>& fn) {
  auto first = context_->firstResponder();
  auto* input = dynamic_cast<TextInput*>(first.get());
  if (!input) return DriveResult::failed(std::string(what) + ": the first responder takes no text");
  // Holding `first` keeps the responder alive while the item runs, since `input` points into the
  // same object. `fn` can go by reference because onMain drains the queue before it returns.
  onMain([first, input, &fn] { fn(*input); });
  // Typing is one step for the whole text, not one per character.
  if (std::string_view(what) != "type") step(what);
  return DriveResult::done();
}

DriveResult Drive::type(const ViewQuery& q, const std::string& utf8) {
  auto target = find(q);
  if (!target) return DriveResult::failed("no view matches " + q.description());
  // A view that already has the focus is not tapped again, so typing into it sends no touch.
  if (!target->isFirstResponder()) {
    if (auto tapped = tap(q); !tapped) return tapped;
  }
  // Checked again because a delivered tap does not ensure focus: the view may not take it.
  if (!target->isFirstResponder()) return DriveResult::failed(describe(*target) + " did not become first responder");
  for (const auto& ch : characters(utf8)) {
    // A character may move the focus (the return key): it goes where the
    // focus is now.
    if (auto r = withInput("type", [&ch](TextInput& in) { in.insertText(ch); }); !r) return r;
  }
  step("type \"" + utf8 + "\"");
  return DriveResult::done();
}

// Tag 0 counts as no tag and is left out. Failure messages and the dump share this text, so a view
// named in a failure can be found in the dump.
std::string Drive::describe(const View& v) {
  std::string line = v.kindName();
  if (v.tag() != 0) line += " [" + std::to_string(v.tag()) + "]";
  if (!v.identifier().empty()) line += " id=" + v.identifier();
  if (const auto text = v.accessibleText(); !text.empty()) line += " \"" + text + "\"";
  return line;
}

std::string Drive::dump(const DumpOptions& options) const {
  std::ostringstream out;
  for (const auto& w : context_->windowsFrontToBack()) dumpView(*w, 0, options, out);
  return out.str();
}

}  // namespace orv::platform::ui
