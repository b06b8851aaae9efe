// Owner: parsing on any thread; running on main (control_channel.h).
#include "app/entry/control_channel.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "platform/json.h"
#include "platform/ui/render/renderer.h"

namespace orv::app {

using platform::ui::DriveResult;

platform::ui::ViewQuery ViewRef::query() const {
  return byText ? platform::ui::ViewQuery::text(value) : platform::ui::ViewQuery::id(value);
}

namespace {

bool space(char c) { return c == ' ' || c == '\t'; }

// Reads one line left to right; the first failure is kept.
class Lexer {
 public:
  explicit Lexer(std::string_view line) : s_(line) {
    while (!s_.empty() && (space(s_.back()) || s_.back() == '\r' || s_.back() == '\n')) s_.remove_suffix(1);
  }

  bool atEnd() {
    skipSpaces();
    return pos_ >= s_.size();
  }
  // Up to the next space; empty at the end.
  std::string_view bareWord() {
    skipSpaces();
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !space(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  // An identifier, or a user's text in double quotes.
  std::optional<ViewRef> viewRef() {
    if (atEnd()) return std::nullopt;
    if (s_[pos_] == '"') {
      auto text = quoted();
      if (!text) return std::nullopt;
      if (text->empty()) {
        quoteError_ = "an empty text names no view";
        return std::nullopt;
      }
      return ViewRef{true, std::move(*text)};
    }
    return ViewRef{false, std::string(bareWord())};
  }
  // One quoted string, or the rest of the line.
  std::optional<std::string> text() {
    if (atEnd()) return std::nullopt;
    if (s_[pos_] == '"') return quoted();
    std::string rest(s_.substr(pos_));
    pos_ = s_.size();
    return rest;
  }
  std::string_view rest() {
    skipSpaces();
    auto r = s_.substr(pos_);
    pos_ = s_.size();
    return r;
  }
  // Set when quoting (or a quoted ID) was bad.
  const std::string& quoteError() const { return quoteError_; }

 private:
  void skipSpaces() {
    while (pos_ < s_.size() && space(s_[pos_])) ++pos_;
  }
  // At a '"': the string up to its closing quote, which must end a word.
  std::optional<std::string> quoted() {
    std::string out;
    for (std::size_t i = pos_ + 1; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '"') {
        if (i + 1 < s_.size() && !space(s_[i + 1])) {
          quoteError_ = "text follows a closing quote";
          return std::nullopt;
        }
        pos_ = i + 1;
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i == s_.size()) break;
      switch (s_[i]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        default:
          quoteError_ = std::string("unknown escape \\") + s_[i];
          return std::nullopt;
      }
    }
    quoteError_ = "no closing quote";
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string quoteError_;
};

ControlParse failure(std::string why) { return {std::nullopt, std::move(why)}; }

// What is missing, or the quoting that failed.
ControlParse missing(const Lexer& lex, const std::string& command, const char* what) {
  if (!lex.quoteError().empty()) return failure(command + ": " + lex.quoteError());
  return failure(command + ": missing " + what);
}

// The command, unless the line goes on.
ControlParse ended(Lexer& lex, const std::string& command, ControlCommand cmd) {
  if (!lex.atEnd()) return failure(command + ": unexpected \"" + std::string(lex.rest()) + "\"");
  return {std::move(cmd), {}};
}

std::optional<double> seconds(std::string_view word) {
  double v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

std::string oneLine(std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

ControlParse parseControlLine(std::string_view line) {
  Lexer lex(line);
  if (lex.atEnd()) return failure("empty line");
  const std::string name(lex.bareWord());
  if (name == "bg") return ended(lex, name, control::Background{});
  if (name == "fg") return ended(lex, name, control::Foreground{});
  if (name == "dump") return ended(lex, name, control::Dump{});
  if (name == "quit") return ended(lex, name, control::Quit{});
  if (name == "url") {
    auto url = lex.text();
    if (!url || url->empty()) return missing(lex, name, "URL");
    return ended(lex, name, control::OpenUrl{std::move(*url)});
  }
  if (name == "shot") {
    auto file = lex.text();
    if (!file || file->empty()) return missing(lex, name, "file");
    return ended(lex, name, control::Shot{std::move(*file)});
  }
  if (name == "push") {
    const auto json = lex.rest();
    if (json.empty()) return failure("push: missing JSON");
    platform::JsonError error;
    auto payload = platform::readJson(json, {}, &error);
    if (!payload) return failure("push: bad JSON: " + error.message);
    if (payload->type() != platform::Value::Type::kDict) return failure("push: the payload is not a JSON object");
    return {control::Push{std::move(*payload)}, {}};
  }
  if (name == "net") {
    const std::string kind(lex.bareWord());
    if (kind == "wwan") return ended(lex, "net wwan", control::Network{platform::ReachableViaWWAN, {}});
    if (kind == "none") return ended(lex, "net none", control::Network{platform::NotReachable, {}});
    if (kind != "wifi")
      return failure(kind.empty() ? "net: missing wifi, wwan or none"
                                  : "net: \"" + kind + "\" is not wifi, wwan or none");
    auto ssid = lex.text();
    if (!ssid || ssid->empty()) return missing(lex, "net wifi", "SSID");
    return ended(lex, "net wifi", control::Network{platform::ReachableViaWiFi, std::move(*ssid)});
  }
  if (name == "tap") {
    auto target = lex.viewRef();
    if (!target) return missing(lex, name, "ID");
    return ended(lex, name, control::Tap{std::move(*target)});
  }
  if (name == "type") {
    auto target = lex.viewRef();
    if (!target) return missing(lex, name, "ID");
    auto text = lex.text();
    if (!text) return missing(lex, name, "text");
    return ended(lex, name, control::Type{std::move(*target), std::move(*text)});
  }
  if (name == "wait") {
    auto target = lex.viewRef();
    if (!target) return missing(lex, name, "ID");
    control::Wait wait{std::move(*target)};
    if (!lex.atEnd()) {
      const auto word = lex.bareWord();
      const auto s = seconds(word);
      if (!s) return failure("wait: bad number \"" + std::string(word) + "\"");
      wait.seconds = *s;
    }
    return ended(lex, name, std::move(wait));
  }
  return failure("unknown command \"" + name + "\"");
}

std::string runControlCommand(const ControlCommand& command, ControlExecutor& executor) {
  std::string dumped;
  const DriveResult result = std::visit(
      [&](const auto& c) -> DriveResult {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, control::Background>) {
          return executor.background();
        } else if constexpr (std::is_same_v<T, control::Foreground>) {
          return executor.foreground();
        } else if constexpr (std::is_same_v<T, control::OpenUrl>) {
          return executor.openUrl(c.url);
        } else if constexpr (std::is_same_v<T, control::Push>) {
          return executor.push(c.payload);
        } else if constexpr (std::is_same_v<T, control::Network>) {
          return executor.setNetwork(c.status, c.ssid);
        } else if constexpr (std::is_same_v<T, control::Tap>) {
          return executor.tap(c.target.query());
        } else if constexpr (std::is_same_v<T, control::Type>) {
          return executor.type(c.target.query(), c.text);
        } else if constexpr (std::is_same_v<T, control::Dump>) {
          return executor.dump(dumped);
        } else if constexpr (std::is_same_v<T, control::Shot>) {
          return executor.shot(c.file);
        } else if constexpr (std::is_same_v<T, control::Wait>) {
          return executor.wait(c.target.query(), c.seconds);
        } else {
          static_assert(std::is_same_v<T, control::Quit>);
          return executor.quit();
        }
      },
      command);
  if (!result) return "error: " + oneLine(result.failure()) + "\n";
  if (!dumped.empty() && dumped.back() != '\n') dumped += '\n';
  return dumped + "ok\n";
}

std::string answerControlLine(std::string_view line, ControlExecutor& executor) {
  auto parsed = parseControlLine(line);
  if (!parsed.command) return "error: " + oneLine(parsed.error) + "\n";
  return runControlCommand(*parsed.command, executor);
}

DriveExecutor::DriveExecutor(std::shared_ptr<platform::ui::UiContext> context) : drive_(std::move(context)) {}

DriveResult DriveExecutor::tap(const platform::ui::ViewQuery& q) { return drive_.tap(q); }

DriveResult DriveExecutor::type(const platform::ui::ViewQuery& q, const std::string& text) {
  return drive_.type(q, text);
}

DriveResult DriveExecutor::dump(std::string& out) {
  out = drive_.dump();
  return DriveResult::done();
}

DriveResult DriveExecutor::shot(const std::string& file) {
  if (!platform::ui::render::Renderer::writeScreenPng(file)) return DriveResult::failed("cannot write " + file);
  return DriveResult::done();
}

DriveResult DriveExecutor::wait(const platform::ui::ViewQuery& q, double seconds) {
  auto& main = drive_.context().main();
  const auto deadline = main.clock().now() + platform::ui::uiSeconds(seconds);
  for (;;) {
    // Nested items end no turn, and the turn's end is where views are laid
    // out: a screen that appeared during the wait has its frames only once
    // the pass ran here.
    drive_.context().layoutPass();
    platform::ui::Point centre;
    auto shown = drive_.visibleCentre(q, centre);
    if (shown) return shown;
    if (main.clock().now() >= deadline) {
      return DriveResult::failed(shown.failure() + " after " + platform::ui::formatNumber(seconds) + " s");
    }
    main.runOnceBefore(deadline);
  }
}

}  // namespace orv::app
