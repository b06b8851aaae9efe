// HTTP proxy answers: status line, the headers a proxy exchange needs, and
// reading one answer without taking bytes that belong to the tunnel.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/vos/socket/vos_socket.h"
#include "tunnel/proxy/proxy_priv.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  // The size test comes first because a view is not terminated: strncasecmp could otherwise read
  // past the end of a short line.
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Next line of [pos, end) without its line break; pos moves past it.
std::string_view NextLine(std::string_view text, size_t* pos) {
  // With "A: 1\r\nB" and pos 0 this yields "A: 1" and moves pos to 6. A last line without a break
  // is returned as it is and pos lands on the text's size, which ends the caller's loop.
  size_t start = *pos;
  size_t nl = text.find('\n', start);
  size_t end = nl == std::string_view::npos ? text.size() : nl;
  *pos = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view line = text.substr(start, end - start);
  // Only one carriage return is dropped, so lines ending in CRLF and in a bare LF give the same
  // result.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// Fills acVersion and iStatus and leaves the other fields to CSWM_ParseHeaders. "HTTP/1.0 407
// Denied" gives version "1.0" and status 407. Nothing is written to result unless the whole line
// passes.
int CSWM_PaserStatusLine(const char* answer, size_t length, CSWM_HTTP_RESULT_S* result) {
  if (answer == nullptr || result == nullptr) return 1;
  size_t pos = 0;
  std::string_view line = NextLine(std::string_view(answer, length), &pos);
  size_t sp = line.find(' ');
  // "HTTP/1.1" puts the first space at index 8, so the limit of 11 tolerates at most three
  // characters in front of "HTTP/".
  if (sp == std::string_view::npos || sp > 11) return 1;
  std::string_view version = line.substr(0, sp);
  size_t h = version.find("HTTP/");
  if (h == std::string_view::npos) return 1;
  std::string_view number = version.substr(h + 5);
  // The exact comparison also guarantees that number has three characters, which the memcpy into
  // acVersion below relies on.
  if (number != "0.9" && number != "1.0" && number != "1.1") return 1;
  size_t codeStart = sp;
  while (codeStart < line.size() && line[codeStart] == ' ') ++codeStart;
  size_t codeEnd = codeStart;
  while (codeEnd < line.size() && line[codeEnd] != ' ') ++codeEnd;
  std::string_view code = line.substr(codeStart, codeEnd - codeStart);
  // At most three digits, so value cannot exceed 999 and the sum below cannot overflow.
  if (code.empty() || code.size() > 3) return 1;
  int value = 0;
  for (char c : code) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 1;
    value = value * 10 + (c - '0');
  }
  std::memcpy(result->acVersion, number.data(), 3);
  result->acVersion[3] = '\0';
  result->iStatus = value;
  return 0;
}

// Returns 0 and the trimmed value when line starts with name in any case, 1 otherwise. The name
// must include its colon, since the match is a plain prefix test. Value is left alone on a
// mismatch.
int CSWM_FetchHTTPHeaderValue(const char* line, size_t length, const char* name, char* value,
                              size_t size) {
  if (line == nullptr || name == nullptr || value == nullptr || size == 0) return 1;
  std::string_view l(line, length);
  size_t n = std::strlen(name);
  if (!StartsNoCase(l, std::string_view(name, n))) return 1;
  l.remove_prefix(n);
  while (!l.empty() && IsBlank(l.front())) l.remove_prefix(1);
  while (!l.empty() && (IsBlank(l.back()) || l.back() == '\r')) l.remove_suffix(1);
  // A value that is too long is cut to size - 1 characters, still counts as found and is always
  // terminated.
  size_t take = l.size() < size - 1 ? l.size() : size - 1;
  std::memcpy(value, l.data(), take);
  value[take] = '\0';
  return 0;
}

// Expects the whole answer head with the status line first. Call it after CSWM_PaserStatusLine,
// whose two fields it does not touch.
int CSWM_ParseHeaders(const char* answer, size_t length, CSWM_HTTP_RESULT_S* result) {
  if (answer == nullptr || result == nullptr) return 1;
  std::string_view text(answer, length);
  size_t pos = 0;
  NextLine(text, &pos);  // status line
  // The header fields are reset on each call because the NTLM exchange reuses one result for two
  // answers. A length of -1 means that no usable Content-Length was seen.
  result->ulSchemes = 0;
  result->ulProxyClose = 0;
  result->lContentLength = -1;
  result->ulChunked = 0;
  result->acChallenge[0] = '\0';
  bool haveChallenge = false;
  char value[CSWM_HTTP_CHALLENGE_MAX];
  while (pos < text.size()) {
    std::string_view line = NextLine(text, &pos);
    // The blank line ends the headers; whatever follows is body and must not be read as a header.
    if (line.empty()) break;
    if (CSWM_FetchHTTPHeaderValue(line.data(), line.size(), "Proxy-Authenticate:", value,
                                  sizeof value) == 0) {
      // Only the first challenge text is kept, while the scheme bits below add up over all
      // Proxy-Authenticate lines. A proxy offering NTLM and Basic on two lines sets both bits.
      if (!haveChallenge) {
        std::memcpy(result->acChallenge, value, sizeof value);
        haveChallenge = true;
      }
      if (strncasecmp(value, "Basic", 5) == 0) result->ulSchemes |= CSWM_HTTP_SCHEME_BASIC;
      if (strncasecmp(value, "NTLM", 4) == 0) result->ulSchemes |= CSWM_HTTP_SCHEME_NTLM;
    } else if (CSWM_FetchHTTPHeaderValue(line.data(), line.size(), "Proxy-Connection:", value,
                                         sizeof value) == 0 ||
               CSWM_FetchHTTPHeaderValue(line.data(), line.size(), "Connection:", value,
                                         sizeof value) == 0) {
      if (strncasecmp(value, "close", 5) == 0) result->ulProxyClose = 1;
    } else if (CSWM_FetchHTTPHeaderValue(line.data(), line.size(), "Content-Length:", value,
                                         sizeof value) == 0) {
      char* end = nullptr;
      long v = std::strtol(value, &end, 10);
      // An empty value, trailing text such as "12a" or a negative number leaves the length at -1,
      // so CSWM_SkipHttpBody refuses the connection rather than reading a wrong amount.
      if (end != value && *end == '\0' && v >= 0) result->lContentLength = v;
    } else if (CSWM_FetchHTTPHeaderValue(line.data(), line.size(), "Transfer-Encoding:", value,
                                         sizeof value) == 0) {
      if (strcasestr(value, "chunked") != nullptr) result->ulChunked = 1;
    }
  }
  return 0;
}

// Short form for the Basic exchange: 0 for status 200, 2 when the proxy still asks for
// authentication with 407, and 1 for everything else.
int CSWM_ParseHttpsResult(const char* answer, size_t length) {
  if (answer == nullptr) return 1;
  std::string_view a(answer, length);
  if (StartsNoCase(a, "HTTP/1.0 407") || StartsNoCase(a, "HTTP/1.1 407")) return 2;
  if (StartsNoCase(a, "HTTP/1.0 200") || StartsNoCase(a, "HTTP/1.1 200")) return 0;
  return 1;
}

// Byte by byte: after a 200 the very next byte belongs to the gateway.
int CSWM_RecvHttpHead(int sock, char* buffer, size_t max) {
  // One byte is kept for the terminator, so a buffer below two bytes could not take any data.
  if (buffer == nullptr || max < 2) return -1;
  size_t n = 0;
  // Returns the length of the head including its blank line, or -1 on a receive error, a close or
  // a head longer than max - 1 bytes. The second test accepts proxies that end lines with a bare
  // LF.
  while (n < max - 1) {
    long r = orv::proxy::RecvWaiting(sock, buffer + n, 1);
    if (r <= 0) return -1;
    ++n;
    buffer[n] = '\0';
    if ((n >= 4 && std::memcmp(buffer + n - 4, "\r\n\r\n", 4) == 0) ||
        (n >= 2 && std::memcmp(buffer + n - 2, "\n\n", 2) == 0))
      return static_cast<int>(n);
  }
  return -1;  // no blank line within the limit
}

// Reads off the body of a refused request so that the next answer starts at a status line. Returns
// 0 when the connection can be used again and 1 when it cannot. A length of 0 succeeds without a
// read.
int CSWM_SkipHttpBody(int sock, const CSWM_HTTP_RESULT_S* result) {
  if (result == nullptr || result->ulProxyClose || result->ulChunked) return 1;
  // Without a length the body ends at the close: the connection is spent.
  if (result->lContentLength < 0) return 1;
  long left = result->lContentLength;
  char scratch[1024];
  while (left > 0) {
    // Never asks for more than is left, since further bytes would belong to the next answer. A
    // body of 2500 bytes takes at least three reads: 1024, 1024 and 452.
    size_t want = left < static_cast<long>(sizeof scratch) ? static_cast<size_t>(left)
                                                            : sizeof scratch;
    long r = orv::proxy::RecvWaiting(sock, scratch, want);
    if (r <= 0) return 1;
    left -= r;
  }
  return 0;
}
