#include "app/inbound/inbound.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/text.h"

namespace orv::app::inbound {
namespace {

// Whether `s` holds "pagename": a Horspool skip over the window's last byte.
// Launch URLs are full of 'p' and ':', so a search that stops at each first
// byte (std::string_view::find) compares far more often.
bool containsPageName(std::string_view s) {
  static constexpr char kName[] = "pagename";
  constexpr std::size_t kLength = sizeof kName - 1;
  struct Skips {
    unsigned char by[256];
    constexpr Skips() : by() {
      for (auto& b : by) b = static_cast<unsigned char>(kLength);
      for (std::size_t i = 0; i + 1 < kLength; ++i) {
        by[static_cast<unsigned char>(kName[i])] = static_cast<unsigned char>(kLength - 1 - i);
      }
    }
  };
  static constexpr Skips skips;
  if (s.size() < kLength) return false;
  const char* at = s.data();
  const char* const last = at + (s.size() - kLength);
  while (at <= last) {
    const auto end = static_cast<unsigned char>(at[kLength - 1]);
    if (end == static_cast<unsigned char>(kName[kLength - 1]) && std::memcmp(at, kName, kLength - 1) == 0) return true;
    at += skips.by[end];
  }
  return false;
}

}  // namespace

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

LaunchUrl readLaunchUrl(std::string_view url) {
  LaunchUrl out;
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return out;
  const std::string_view query = url.substr(question + 1);
  // Every value text lives in one block shared by the dictionary's entries:
  // one allocation per URL instead of one per entry.
  std::size_t pieces = 2;  // the last piece and a default page name
  for (std::size_t at = query.find('&'); at != std::string_view::npos; at = query.find('&', at + 1)) ++pieces;
  const auto texts = std::make_shared<std::string[]>(pieces);
  std::size_t used = 0;
  const auto text = [&](std::string_view s) {
    std::string& slot = texts[used++];
    slot = std::string(s);  // constructed and moved in: cheaper than assign's general replace
    return platform::Value::sharedString(std::shared_ptr<const std::string>(texts, &slot));
  };
  platform::Value::Dict dict;
  bool named = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = query.find('&', start);
    const std::string_view piece = query.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      ++out.piecesWithoutEquals;
    } else {
      std::string name = lowerAscii(piece.substr(0, eq));
      named = named || name == "pagename";
      dict.insert_or_assign(std::move(name), text(piece.substr(eq + 1)));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!named && !containsPageName(url)) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos && scheme < question) {
      dict.emplace("pagename", text(url.substr(scheme + 3, question - scheme - 3)));
    }
  }
  out.dict = platform::Value(std::move(dict));
  return out;
}

std::optional<std::string> decodeLaunchValue(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return platform::percentUnescape(spaced);
}

PushPayload readPushPayload(const platform::Value& payload) {
  PushPayload out;
  const platform::Value& aps = payload["aps"];
  // The gateway sends the alert as text; an alert of another kind (the
  // platform allows a dictionary) is never the empty text.
  const platform::Value& alert = aps["alert"];
  out.emptyAlert = alert.type() == platform::Value::Type::kString && alert.asString().empty();
  out.hasAps = aps.type() == platform::Value::Type::kDict && aps.count() > 0;
  const platform::Value& command = payload["zedu1"];
  if (!command.isNull()) {
    out.command = command.type() == platform::Value::Type::kString ? command.asString() : command.description();
  }
  out.openUrl = payload["openUrl"];
  return out;
}

std::optional<PushTarget> readPushTarget(const platform::Value& openUrl) {
  if (openUrl.type() != platform::Value::Type::kString) return std::nullopt;
  const std::string& text = openUrl.asString();
  const std::size_t first = text.find(';');
  if (first == std::string::npos) return std::nullopt;
  const std::size_t second = text.find(';', first + 1);
  PushTarget out;
  out.typeAsGiven = text.substr(0, first);
  out.type = lowerAscii(out.typeAsGiven);
  out.target = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return out;
}

}  // namespace orv::app::inbound
