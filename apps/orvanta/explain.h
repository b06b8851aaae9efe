// Tunnel failures told in the words a user acts on.
#pragma once

#include <string>

namespace orv::cli {

// strerror(err) as a reason inside a sentence ("no such file or directory").
std::string Reason(int err);

// Empty when the file holds at least one PEM certificate, else why not
// ("no PEM certificate", or the reason it cannot be read).
std::string CaFileProblem(const std::string& path);

// Connects once to host:port; empty when that works, else the reason
// ("connection refused").
std::string ConnectProblem(const std::string& host, int port, int timeoutMs);

// "subject S, issuer I" of the certificate the gateway shows; empty when it
// cannot be read.
std::string GatewayCertNames(const std::string& host, int port, int timeoutMs);

// What answered a TLS client hello at host:port when it was not TLS ("a
// plain HTTP server answered (\"HTTP/1.1 400 Bad Request\")", the first
// line of another text, "the connection was closed without an answer");
// empty when the answer is TLS or the place cannot be reached.
std::string NotTlsAnswer(const std::string& host, int port, int timeoutMs);

// What a tunnel error code means ("user name or password wrong"); null for
// a code without a meaning of its own.
const char* TunnelErrorText(int error);

}  // namespace orv::cli
