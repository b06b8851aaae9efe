// The host a transfer's certificate is checked against.
#pragma once

#include <curl/curl.h>

#include <string>

namespace orv::http {

// The host part of the transfer's effective URL, an IPv6 literal without its
// brackets; empty when the URL has none.
std::string TransferHost(CURL* curl);

// True for an IPv4 or IPv6 literal, which is matched against the
// certificate's addresses rather than its names.
bool IsIpLiteral(const std::string& host);

}  // namespace orv::http
