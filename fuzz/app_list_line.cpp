// App-list line reader and writer: the reader stays inside every field on
// any line, and a record the writer accepts reads back field for field (no
// value can reach another field); a record it refuses holds the separator.
// Input: bytes 0-1 the type and the three switches; then the six text values
// separated by 0x1F (name, path, icon path below the home, package name,
// icon name, device type). The whole input is also read as one line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "security/doclist/mavlen.h"
#include "workbench/apps/applist.h"

namespace {

constexpr const char* kHome = "/home/fuzz";

// CR and LF leave the values: one app, one line.
std::string OneLine(const std::string& value) {
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

void CheckTerminated(const char* field, size_t size) {
  if (strnlen(field, size) >= size) std::abort();
}

void CheckFields(const MAVLEN_APP_INFO_S& app) {
  CheckTerminated(app.aucName, sizeof app.aucName);
  CheckTerminated(app.aucPath, sizeof app.aucPath);
  CheckTerminated(app.aucIconPath, sizeof app.aucIconPath);
  CheckTerminated(app.aucPackageName, sizeof app.aucPackageName);
  CheckTerminated(app.aucIconName, sizeof app.aucIconName);
  CheckTerminated(app.aucDeviceType, sizeof app.aucDeviceType);
}

// The text as the file keeps it: C texts end at their first NUL, then cut.
std::string Field(const std::string& text, size_t size) {
  return text.substr(0, std::min(text.find('\0'), size - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 14) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Any line, as the list reader takes it from the file.
  {
    char line[MAVLEN_STRIP_BUFFER_LEN] = {};
    std::memcpy(line, input.data(), std::min(input.size(), sizeof line - 1));
    Mavlen_Strip_String(line);
    MAVLEN_APP_INFO_S app{};
    if (Mavlen_ParseAppInfoLine(line, kHome, &app) != 0) std::abort();
    CheckFields(app);
  }

  // A record through the writer and back.
  std::vector<std::string> values;
  size_t start = 2;
  for (size_t at; values.size() < 5 && (at = input.find('\x1f', start)) != std::string::npos; start = at + 1)
    values.push_back(input.substr(start, at - start));
  values.push_back(input.substr(start));
  values.resize(6);
  MAVLEN_APP_INFO_S app{};
  app.ulType = static_cast<int8_t>(data[0]);
  app.ulOpenType = data[1] & 3;
  app.ulMsgNumEnable = (data[1] >> 2) & 1;
  app.ulSsoEnable = (data[1] >> 3) & 1;
  std::snprintf(app.aucName, sizeof app.aucName, "%s", values[0].c_str());
  std::snprintf(app.aucPath, sizeof app.aucPath, "%s", values[1].c_str());
  std::snprintf(app.aucIconPath, sizeof app.aucIconPath, "%s%s", kHome, values[2].c_str());
  std::snprintf(app.aucPackageName, sizeof app.aucPackageName, "%s", values[3].c_str());
  std::snprintf(app.aucIconName, sizeof app.aucIconName, "%s", values[4].c_str());
  std::snprintf(app.aucDeviceType, sizeof app.aucDeviceType, "%s", values[5].c_str());
  const std::string stored[] = {OneLine(app.aucName),        OneLine(app.aucPath),
                                OneLine(app.aucIconPath + std::strlen(kHome)), OneLine(app.aucPackageName),
                                OneLine(app.aucIconName),    OneLine(std::string(app.aucDeviceType, strnlen(app.aucDeviceType, 127)))};
  bool separator = false;
  for (const std::string& v : stored) separator |= v.find(MAVLEN_APP_SEPARATOR) != std::string::npos;

  std::string line;
  const uint32_t rc = Mavlen_FormatAppInfoLine(&app, std::strlen(kHome), &line);
  if (rc == 2) {
    if (!separator) std::abort();
    return 0;
  }
  if (rc != 0 || separator) std::abort();
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  char buffer[MAVLEN_STRIP_BUFFER_LEN] = {};
  if (line.size() >= sizeof buffer) std::abort();  // every record fits the reader's line
  std::memcpy(buffer, line.data(), line.size());
  Mavlen_Strip_String(buffer);
  MAVLEN_APP_INFO_S back{};
  if (Mavlen_ParseAppInfoLine(buffer, kHome, &back) != 0) std::abort();
  CheckFields(back);
  // Leading and trailing blanks of the line go with the strip; the line
  // begins with a key and ends with a number, so no value loses any.
  if (Field(stored[0], sizeof back.aucName) != back.aucName) std::abort();
  if (Field(stored[1], sizeof back.aucPath) != back.aucPath) std::abort();
  if (std::string(kHome) + stored[2] != back.aucIconPath) std::abort();
  if (Field(stored[3], sizeof back.aucPackageName) != back.aucPackageName) std::abort();
  if (Field(stored[4], sizeof back.aucIconName) != back.aucIconName) std::abort();
  if (Field(stored[5], 128) != back.aucDeviceType) std::abort();
  if (back.ulType != app.ulType || back.ulOpenType != app.ulOpenType || back.ulMsgNumEnable != app.ulMsgNumEnable ||
      back.ulSsoEnable != app.ulSsoEnable)
    std::abort();
  return 0;
}
