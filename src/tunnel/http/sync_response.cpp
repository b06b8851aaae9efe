// Request URLs and the response record of the synchronous interface.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tunnel/http/kvy_http_sync.h"

namespace orv::httpsync {
namespace {

// The copy comes from malloc because kvy_http_releasesynrsp gives it back with free; a view
// carries no ending zero byte, so one is added.
char* CopyText(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

}  // namespace

int BuildUrl(std::string_view url, uint32_t tlsMode, std::string_view sessionHost,
             std::string_view sessionPort, std::string* out) {
  std::string_view rest = url;
  if (size_t at = url.find("://"); at != std::string_view::npos) rest = url.substr(at + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return HTTP_ERR_URL;
  const std::string_view hostPart = rest.substr(0, slash);
  const std::string_view path = rest.substr(slash);
  std::string full = tlsMode == HTTP_TLS_NONE ? "http://" : "https://";
  if (!hostPart.empty()) {
    full += hostPart;
  } else {
    if (sessionHost.empty()) return HTTP_ERR_URL;
    full += sessionHost;
    if (!sessionPort.empty()) {
      full += ':';
      full += sessionPort;
    }
  }
  full += path;
  *out = std::move(full);
  return HTTP_OK;
}

// Skipped lines still return their full length, since libcurl ends the transfer on any other
// count. "Server : a\r\n" is stored as name "Server", value "a".
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* rsp = static_cast<HTTP_SYN_RSP_S*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  if (line.empty() || line == "\r\n" || line == "\n") return total;
  if (line.size() >= 6 && line.starts_with("HTTP/")) return total;  // status line
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return total;

  std::string_view name = line.substr(0, colon);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (value.ends_with("\r\n")) {
    value.remove_suffix(2);
  } else if (value.ends_with("\n")) {
    value.remove_suffix(1);
  }

  // The zeroed node already has a null pstNext, which ends the list, and null texts that may be
  // freed if a copy fails.
  auto* node = static_cast<HTTP_HEAD_NODE_S*>(std::calloc(1, sizeof(HTTP_HEAD_NODE_S)));
  if (node == nullptr) return 0;
  node->pcName = CopyText(name);
  node->pcValue = CopyText(value);
  if (node->pcName == nullptr || node->pcValue == nullptr) {
    std::free(node->pcName);
    std::free(node->pcValue);
    std::free(node);
    return 0;
  }
  HTTP_HEAD_NODE_S** tail = &rsp->pstHeadList;
  while (*tail != nullptr) tail = &(*tail)->pstNext;
  *tail = node;
  return total;
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* rsp = static_cast<HTTP_SYN_RSP_S*>(user);
  const size_t total = size * count;
  if (total == 0) return 0;
  // The record counts the body in 32 bits: a longer body fails the transfer
  // rather than wrap the length.
  if (total > std::numeric_limits<uint32_t>::max() - 1 - rsp->ulBodyLen) return 0;
  const size_t length = rsp->ulBodyLen + total;
  // The result goes to pcBody only once it is known to be non-null; after a failure the old block
  // still belongs to the record. The extra byte holds the ending zero, which ulBodyLen does not
  // count.
  char* grown = static_cast<char*>(std::realloc(rsp->pcBody, length + 1));
  if (grown == nullptr) return 0;
  std::memcpy(grown + rsp->ulBodyLen, data, total);
  grown[length] = '\0';
  rsp->pcBody = grown;
  rsp->ulBodyLen = static_cast<uint32_t>(length);
  return total;
}

}  // namespace orv::httpsync

// Frees the whole record, for the caller as well as for failed sends; each node's pstNext is read
// before the node goes.
int kvy_http_releasesynrsp(HTTP_SYN_RSP_S* response) {
  if (response == nullptr) return HTTP_ERR_PARA;
  HTTP_HEAD_NODE_S* node = response->pstHeadList;
  while (node != nullptr) {
    HTTP_HEAD_NODE_S* next = node->pstNext;
    std::free(node->pcName);
    std::free(node->pcValue);
    std::free(node);
    node = next;
  }
  std::free(response->pcBody);
  std::free(response);
  return HTTP_OK;
}
