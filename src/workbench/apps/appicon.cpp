// Navigation app icons: one plain file per icon in the home's icon folder,
// fetched from the gateway once.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "security/doclist/mavlen.h"
#include "workbench/apps/applist.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/gateway/conn.h"

namespace {

// The name becomes a file name and a URL segment: it must stay one segment,
// and must not name a file of the core's own in the icon folder (the app
// lists, the store's hidden journal files).
bool SafeIconName(const char* name) {
  if (name[0] == '\0' || name[0] == '.') return false;
  // The double-dot test covers the whole name, so "a..b" is refused too, not just a leading "..".
  if (std::strpbrk(name, "/\\") != nullptr || std::strstr(name, "..") != nullptr) return false;
  for (const char* own : {"applist", "gateapplist"}) {
    if (std::strcmp(name, own) == 0) return false;
  }
  return true;
}

// write may take only part of the data, so the rest is offered again until nothing is left; a zero
// or negative result gives up. A length of 0 succeeds without touching fd.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Answers 1 to 4 for the signatures tested here and 0 for the rest, a null head included. Each
// test checks the length first, so a short head is never read past its end.
uint32_t Mavlen_GetPicTypeByHead(const unsigned char* head, size_t length) {
  static const unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (head == nullptr) return 0;
  if (length >= 2 && head[0] == 0x42 && head[1] == 0x4D) return 1;
  if (length >= 2 && head[0] == 0xFF && head[1] == 0xD8) return 2;
  if (length >= sizeof kPng && std::memcmp(head, kPng, sizeof kPng) == 0) return 3;
  if (length >= 6 && std::memcmp(head, "GIF89a", 6) == 0) return 4;
  return 0;
}

uint32_t Mavlen_GetPicTypeByPath(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_GetPicTypeByPath path is NULL");
    return 0;
  }
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_GetPicTypeByPath open error");
    return 0;
  }
  // Eight bytes hold the longest signature tested. A shorter file passes its real count on, so the
  // zero filling is not taken for file content.
  unsigned char head[8] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  if (got < 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_GetPicTypeByPath read error");
    return 0;
  }
  const uint32_t type = Mavlen_GetPicTypeByHead(head, static_cast<size_t>(got));
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_GetPicTypeByPath end with ret %d", static_cast<int>(type));
  return type;
}

uint32_t Mavlen_GetAppIcon(const char* name, char* path) {
  return Mavlen_GetAppIconFenced(name, path, Mavlen_Cleanup_Generation());
}

// Returns 0 only when the icon file was already there or was fetched and recognised as a picture.
// path must hold 256 bytes. It can also be filled on failure, for instance after a failed request,
// so callers must go by the result.
uint32_t Mavlen_GetAppIconFenced(const char* name, char* path, uint64_t generation) {
  if (name == nullptr || path == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Connect to get app icon. Parameter is invalid!");
    return 1;
  }
  if (!SafeIconName(name)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Connect to get app icon. Icon name is refused!");
    return 1;
  }
  char file[1024];
  std::snprintf(file, sizeof file, "%s%s%c%s", Mavlen_get_home_dir(), "/Orvanta/Icon", '/', name);
  // A file already present is served without asking the gateway or testing its type again; that is
  // why a rejected download must not stay on disk.
  if (::access(file, R_OK) == 0) {
    MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_GetAppIcon icon is exist.");
    std::snprintf(path, 256, "%.255s", file);
    return 0;
  }
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen get app icon. Failed to create buffer!");
    return 1;
  }
  std::string page;
  {
    // The lock covers only the copy of acVtName; the request below runs without it.
    std::lock_guard lock(g_mtMavlenCTX);
    page = std::string("logo/") + g_stMavlenCTX.acVtName + "/icon/" + name;
  }
  uint32_t result = 1;
  if (Mavlen_Main_ConnectGWTime(page.c_str(), buffer, 30) != 0) {
    std::snprintf(path, 256, "%.255s", file);
  } else if (buffer->pcBody != nullptr &&
             memmem(buffer->pcBody, buffer->ulBodyLen, "<errorcode>", std::strlen("<errorcode>")) != nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen get app icon. Resp did contain %s!", "errorcode");
  } else {
    Mavlen_Cleanup_Fenced(generation, "Mavlen get app icon. The icon", [&] {
      const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) return;
      const char zero = '\0';
      // A zero byte follows the body, so 1200 bytes received make a file of 1201. An empty body
      // leaves that single byte, which matches no picture type and is removed below.
      const bool written = (buffer->ulBodyLen == 0 || WriteAll(fd, buffer->pcBody, buffer->ulBodyLen)) &&
                           WriteAll(fd, &zero, 1);
      ::close(fd);
      // result becomes 0 only here, so the call reports failure whenever this callback does not
      // run to this point.
      if (written && Mavlen_GetPicTypeByPath(file) != 0) {
        result = 0;
      } else {
        MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen get app error,not a image!");
        ::unlink(file);
      }
      std::snprintf(path, 256, "%.255s", file);
      MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen get app icon end!");
    });
  }
  Mavlen_Conn_ReleaseBuf(buffer);
  return result;
}

MAVLEN_GATEWAY_RULES_S Mavlen_GetGatewayRule(void) {
  return {g_stMavlenCTX.ulGatewayRuleNum.load(), g_stMavlenCTX.pstGatewayRules};
}
