// Secrets as they may appear in log lines: never whole, only a short head
// and the length, so two lines can still be told to carry the same value.
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "base/tools/string_tools.h"

namespace {

// Parameter names whose values are secrets (compared without letter case).
constexpr std::array<std::string_view, 10> kSecretKeys = {
    "userid", "sessionid", "password", "passwd", "pwd", "token", "webapptoken", "ticket", "authid", "sid"};

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool IsSecretKey(std::string_view key) {
  for (std::string_view k : kSecretKeys) {
    if (SameNoCase(key, k)) return true;
  }
  return false;
}

// A value ends at the next parameter, fragment, blank, quote or bracket.
bool EndsValue(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' ||
         c == '<' || c == '>' || c == ']' || c == ')';
}

bool StartsKey(std::string_view text, size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  if (before == '?' || before == '&' || before == ';' || before == ' ' || before == '[') return true;
  return at >= 5 && text.substr(at - 5, 5) == "&nxsp";
}

bool KeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

std::string Tools_String_MaskSecret(std::string_view secret) {
  const size_t n = secret.size();
  const size_t keep = n >= 12 ? 4 : n >= 6 ? 2 : 0;
  return std::string(secret.substr(0, keep)) + "...(" + std::to_string(n) + ")";
}

std::string Tools_String_MaskUrlSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // "/mdm/<user>/<session>/": the two segments after the service name.
    if (i + 5 <= text.size() && SameNoCase(text.substr(i, 5), "/mdm/")) {
      out.append(text.substr(i, 5));
      i += 5;
      for (int segment = 0; segment < 2; ++segment) {
        const size_t end = text.find('/', i);
        if (end == std::string_view::npos) break;
        out += Tools_String_MaskSecret(text.substr(i, end - i));
        out += '/';
        i = end + 1;
      }
      continue;
    }
    // "<sessionid>value<": an element of a secret's name.
    if (text[i] == '<') {
      const size_t close = text.find('>', i + 1);
      if (close != std::string_view::npos && IsSecretKey(text.substr(i + 1, close - i - 1))) {
        size_t end = close + 1;
        while (end < text.size() && text[end] != '<') ++end;
        out.append(text.substr(i, close + 1 - i));
        out += Tools_String_MaskSecret(text.substr(close + 1, end - close - 1));
        i = end;
        continue;
      }
    }
    if (StartsKey(text, i) && KeyChar(text[i])) {
      size_t eq = i;
      while (eq < text.size() && KeyChar(text[eq])) ++eq;
      if (eq < text.size() && text[eq] == '=' && IsSecretKey(text.substr(i, eq - i))) {
        size_t end = eq + 1;
        // "==" is how the screens' request texts join a key to its value.
        if (end < text.size() && text[end] == '=') ++end;
        const size_t valueStart = end;
        while (end < text.size() && !EndsValue(text[end])) ++end;
        out.append(text.substr(i, valueStart - i));
        out += Tools_String_MaskSecret(text.substr(valueStart, end - valueStart));
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string Tools_String_LogHead(std::string_view document, size_t head) {
  std::string out = Tools_String_MaskUrlSecrets(document.substr(0, head));
  return out + "...(" + std::to_string(document.size()) + " bytes)";
}
