/*
 * Turns connection, certificate and tunnel failures into short phrases that fit inside an error
 * message. The probes open their own connection to the host, separate from the tunnel's, and close
 * it before they return. Both TLS probes build on the same timed connect: one finishes a handshake
 * to read the certificate, the other sends a client hello and sorts whatever comes back. An empty
 * result means there is nothing to report, so callers print their own text without a detail.
 */
#include "explain.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orv::cli {
namespace {

// Only the first letter changes, so "Connection refused" becomes "connection refused" while later
// capitals stay. The unsigned char cast matters because tolower is undefined for negative values.
std::string Lower(const char* text) {
  std::string s = text;
  if (!s.empty()) s[0] = static_cast<char>(tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// A connected socket, or -1 with *why set.
int Connect(const std::string& host, int port, int timeoutMs, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    *why = Lower(gai_strerror(rc));
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Non-blocking, so connect returns at once with EINPROGRESS and poll can limit the wait.
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *why = Lower(strerror(errno));
      continue;
    }
    int err = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int n = poll(&p, 1, timeoutMs);
        socklen_t len = sizeof err;
        // A writable socket only means the attempt has ended. SO_ERROR then replaces EINPROGRESS
        // in err with the outcome, 0 when connected.
        if (n == 0)
          err = ETIMEDOUT;
        else if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
          err = errno;
      }
    }
    if (err == 0) break;
    *why = Lower(strerror(err));
    close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  // Back to blocking mode: the callers' handshake, send and recv rely on waiting, and the socket
  // time-outs have no effect on a non-blocking descriptor.
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A connected socket whose reads and writes give up after timeoutMs too, or -1.
int ConnectTimed(const std::string& host, int port, int timeoutMs) {
  std::string why;
  const int fd = Connect(host, port, timeoutMs, &why);
  if (fd < 0) return -1;
  // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

std::string Name(X509_NAME* name) {
  if (name == nullptr) return "?";
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // Dropping the MSB escape keeps non-ASCII letters readable instead of as hex escapes.
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0) return "?";
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO and has no terminating NUL, so it is copied by length before the
  // BIO is freed.
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

std::string Reason(int err) { return Lower(strerror(err)); }

std::string CaFileProblem(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return Lower(strerror(errno));
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  // A failed parse leaves entries in the thread's OpenSSL error queue, where later TLS calls could
  // mistake them for their own.
  ERR_clear_error();
  if (cert == nullptr) return "no PEM certificate";
  X509_free(cert);
  return {};
}

std::string ConnectProblem(const std::string& host, int port, int timeoutMs) {
  std::string why;
  int fd = Connect(host, port, timeoutMs, &why);
  // An empty string means success here, so a failure without a recorded reason still needs words.
  if (fd < 0) return why.empty() ? "no address" : why;
  close(fd);
  return {};
}

std::string GatewayCertNames(const std::string& host, int port, int timeoutMs) {
  const int fd = ConnectTimed(host, port, timeoutMs);
  if (fd < 0) return {};
  std::string names;
  // Only to read the certificate: nothing is verified or sent after the handshake.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1) {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    // The result is not checked: a handshake that fails late may already have delivered the
    // certificate.
    SSL_connect(ssl);
    if (X509* cert = SSL_get1_peer_certificate(ssl); cert != nullptr) {
      names = "subject " + Name(X509_get_subject_name(cert)) + ", issuer " + Name(X509_get_issuer_name(cert));
      X509_free(cert);
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
  close(fd);
  return names;
}

std::string NotTlsAnswer(const std::string& host, int port, int timeoutMs) {
  const int fd = ConnectTimed(host, port, timeoutMs);
  if (fd < 0) return {};
  // OpenSSL writes its client hello into memory; it goes out as it is, and
  // the end of our side makes a server that waits for a line answer.
  std::string hello;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
  if (ssl != nullptr) {
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The SSL object owns both BIOs from here; out stays readable until SSL_free, which is why
    // hello is copied first.
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    // Stops after writing the hello, since the input BIO is empty; that is the expected end.
    SSL_do_handshake(ssl);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    if (n > 0) hello.assign(data, static_cast<size_t>(n));
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  std::string answer;
  bool silent = false;  // the receive time-out passed with the connection open
  if (!hello.empty() && send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size())) {
    shutdown(fd, SHUT_WR);
    char buf[512];
    ssize_t n = 0;
    // Collects at most 512 bytes across reads: after 200 bytes, the next asks for no more than
    // 312.
    while (answer.size() < sizeof buf && (n = recv(fd, buf, sizeof buf - answer.size(), 0)) > 0)
      answer.append(buf, static_cast<size_t>(n));
    // EAGAIN here is the receive time-out; a close gives 0 and a reset another errno.
    silent = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  close(fd);
  if (hello.empty()) return {};
  // Handshake (22) or alert (21) records: the place speaks TLS.
  if (!answer.empty() && (answer[0] == 0x16 || answer[0] == 0x15)) return {};
  if (answer.empty() && silent)
    return "it took the connection and never answered the TLS handshake (" + std::to_string(timeoutMs / 1000) +
           " s)";
  if (answer.empty()) return "the connection was closed without an answer";
  // Its first line: an HTTP status line (whose reason may quote our bytes),
  // or another text.
  std::string line = answer.substr(0, std::min(answer.find_first_of("\r\n"), size_t{80}));
  const bool text = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  if (line.compare(0, 5, "HTTP/") == 0) {
    for (char& c : line) c = c >= 0x20 && c < 0x7f ? c : '?';
    return "a plain HTTP server answered (\"" + line + "\")";
  }
  if (!text || line.empty()) return "the answer is not TLS";
  return "the answer is plain text, not TLS (\"" + line + "\")";
}

// Returns string literals, which callers must not free; for null, main.cpp puts in its own
// wording. IsRefusal there sorts the same codes by range, so a new code needs checking in both
// places.
const char* TunnelErrorText(int error) {
  switch (error) {
    case -1: return "TCP connection to the gateway failed";
    case -2: return "proxy connection failed";
    case -3: return "proxy settings wrong";
    case -4: return "TLS handshake with the gateway failed";
    case -5: return "user name or password wrong";
    case -6: return "no virtual IP address left";
    case -7: return "user limit reached";
    case -8: return "address restricted";
    case -9: return "tunnel disabled";
    case -10: return "user invalid";
    case -11: return "closed by the gateway";
    case -12: return "UDP path detection failed";
    case -13: return "gateway certificate not trusted";
    case -14: return "client certificate refused";
    case -15: return "user locked";
    case -16: return "authentication id wrong";
    case -19: return "device not approved";
    case -20: return "device limit reached";
    case -21: return "application authentication failed";
    case -30: return "user account format wrong";
    case -31: return "account signed in on another device";
    case -99: return "gateway error";
    case -100: return "system error";
    default: return nullptr;
  }
}

}  // namespace orv::cli
