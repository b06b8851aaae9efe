// Small helpers shared by the HTTP layer tests.
#pragma once

#include <string>

#include "tunnel/http/kvy_http.h"

namespace orv::test::httpt {

// Gathers what a transfer receives into strings. Transfer hooks AppendTo up for body and headers,
// and Get empties both first, so a repeated Get on one handle shows just its own answer while the
// connection can be reused. Pattern and Url supply the expected bytes and the address.
inline size_t AppendTo(char* ptr, size_t size, size_t nmemb, void* userdata) {
  static_cast<std::string*>(userdata)->append(ptr, size * nmemb);
  return size * nmemb;
}

// Owns a transfer handle; collects body and headers into strings.
struct Transfer {
  KVY_HTTP_HANDLE* h = kvy_http_initHandle();
  std::string body;
  std::string headers;
  char error[CURL_ERROR_SIZE] = {};

  Transfer() { Hook(); }
  ~Transfer() { kvy_http_cleanupHandle(h); }
  // The handle stores raw pointers to body, headers and error, so a copy would share the handle
  // and free it twice.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void Hook() {
    kvy_http_setopt(h, CURLOPT_WRITEFUNCTION, &AppendTo);
    kvy_http_setopt(h, CURLOPT_WRITEDATA, &body);
    kvy_http_setopt(h, CURLOPT_HEADERFUNCTION, &AppendTo);
    kvy_http_setopt(h, CURLOPT_HEADERDATA, &headers);
    kvy_http_setopt(h, CURLOPT_ERRORBUFFER, error);
  }
  int Get(const std::string& url) {
    body.clear();
    headers.clear();
    kvy_http_setopt(h, CURLOPT_URL, url.c_str());
    return kvy_http_perform(h);
  }
};

// The period 251 is prime: data displaced by 4096 bytes differs by 80 modulo 251 and cannot
// compare equal.
inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

inline std::string Url(int port, const std::string& path, bool tls = false,
                       const std::string& host = "127.0.0.1") {
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
}

}  // namespace orv::test::httpt
