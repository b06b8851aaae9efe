// The split of a message action "type;scheme|key;value|..." into the target
// application's URL scheme and its query options.
#include <string_view>

#include "app/msgcenter/message_manager.h"
#include "app/shell/hook_log.h"

namespace orv::app {

namespace {

// The second piece of `text` split at ";" (the text between its first and
// second ";"); `text` holds at least one ";".
std::string secondPiece(std::string_view text) {
  const auto first = text.find(';');
  const auto rest = text.substr(first + 1);
  return std::string(rest.substr(0, rest.find(';')));
}

void replaceAll(std::string& text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
}

}  // namespace

std::string MessageManager::parseUrlScheme(const std::string& text) {
  const auto bar = text.find('|');
  // With a "|", only the part before it names the scheme.
  const std::string_view head = bar != std::string::npos ? std::string_view(text).substr(0, bar) : text;
  if (head.find(';') == std::string_view::npos) {
    ORV_NATIVE_LOG(1, "parse url scheme error");
    return {};
  }
  return secondPiece(head);
}

std::string MessageManager::parseUrlOptions(const std::string& text) {
  const auto bar = text.find('|');
  if (bar == std::string::npos) {
    ORV_NATIVE_LOG(1, "no options");
    return {};
  }
  std::string options = text.substr(bar + 1);
  replaceAll(options, ';', '=');
  replaceAll(options, '|', '&');
  return options;
}

}  // namespace orv::app
