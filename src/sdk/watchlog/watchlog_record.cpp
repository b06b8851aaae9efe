// The watch log's record line and the escaping of its texts.
#include <cstdio>

#include "platform/text.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"

namespace {
// Turns one set of record fields into a single line of the watch log. FormatRecord cuts the file
// name out of the path, sends it and the process name through the escaping, and prints the line
// into a fixed buffer. It yields either a whole line or nothing.
constexpr size_t kEscapeBelow = 512;
constexpr size_t kRecordMax = 1023;
}  // namespace

std::string WatchLog_TransferSpecialSymbols(const std::string& text) {
  // The size is taken before escaping, which can lengthen the text: 511 "&" become 2555
  // characters, and FormatRecord then gives no record.
  if (text.size() >= kEscapeBelow) return text;
  return orv::sdk::watchlog::EscapeMarkup(text);
}

std::string orv::sdk::watchlog::EscapeMarkup(const std::string& text) { return orv::platform::markupEscape(text); }

namespace orv::sdk::watchlog {

std::optional<std::string> FormatRecord(const RecordFields& f) {
  // "/a/b.txt" gives "b.txt", and a path ending in "/" gives an empty name.
  const size_t slash = f.path.rfind('/');
  const std::string name = WatchLog_TransferSpecialSymbols(slash == std::string::npos ? f.path : f.path.substr(slash + 1));
  const std::string process = f.processName.empty() ? "(null)" : WatchLog_TransferSpecialSymbols(f.processName);
  char line[kRecordMax + 1];
  const int n = snprintf(line, sizeof line,
                         "<dict><key>operateType</key><value>%lu</value> <key>fileName</key><value>%s</value>"
                         "<key>fileSize</key><value>%lu</value> <key>processName</key><value>%s</value> "
                         "<key>deviceID</key><value>%s</value><key>userName</key><value>%s</value>"
                         "<key>netWorkStatus</key><value>%d</value> <key>operateTime</key> "
                         "<value>%d-%02d-%02d %02d:%02d:%02d</value></dict>\n",
                         static_cast<unsigned long>(f.type), name.c_str(), static_cast<unsigned long>(f.size),
                         process.c_str(), f.deviceId.c_str(), f.userName.c_str(), f.netStatus, f.year, f.month, f.day,
                         f.hour, f.minute, f.second);
  // snprintf returns the length the full text needs, so 1024 or more, line feed included, means
  // the buffer holds a cut line.
  if (n < 0 || static_cast<size_t>(n) > kRecordMax) return std::nullopt;
  return std::string(line, static_cast<size_t>(n));
}

}  // namespace orv::sdk::watchlog
