// URL access decisions for the secure browser over the policy's URL rules,
// and the URL splitting the rule conversion at parse time shares.
#pragma once

#include <cstdint>
#include <string>

struct ORVANTA_SDK_CTX_S;

struct ORVANTA_URL_PARSE_S {
  const char* pcUrlStart = nullptr;
  const char* pcUrlEnd = nullptr;  // last character before "#" or "?"
  const char* pcPortStart = nullptr;  // first and last digit of an explicit port
  const char* pcPortEnd = nullptr;
  uint32_t ulDefaultPort = 80;
};

struct ORVANTA_URL_PARTS_S {
  char* pcAddress = nullptr;  // malloc'ed; the caller frees
  uint64_t ulPort = 0;
};

// 0 permit, 1 deny; a matching rule's other permit values are returned as is.
int Orvanta_SDK_URLAccessFilter(const char* url);
// 0 for a static resource (not checked), 1 otherwise.
int Orvanta_SDK_URLshouldCheckWithACL(const char* url);
// 0 when the URL and the context exist (the filter checks the policy).
int Orvanta_SDK_URLFilterInputCheck(const char* url, const ORVANTA_SDK_CTX_S* ctx);

void Orvanta_ParseUrl(const char* text, ORVANTA_URL_PARSE_S* parsed);
// 0 and the parts, or 1.
int Orvanta_CreateUrlByParsedParam(const ORVANTA_URL_PARSE_S* parsed, ORVANTA_URL_PARTS_S* parts);

// 0 match, 1 no match (also on a rule format error).
int Orvanta_UtilUrlAndPortMatch(const char* address, uint64_t port, const char* rule);
int Orvanta_UtilURLCharMatch(const char* text, const char* pattern);
int Orvanta_UtilPortMatch(uint64_t port, uint64_t start, uint64_t end);
// New normalised text (caller frees), null without memory.
char* Orvanta_CompleteUrl(const char* text);
// 0 ok, 1 format error; the address is new text the caller frees.
int Orvanta_FilterAddressFromGateWayAclPolicy(const char* rule, char** address);
int Orvanta_FilterPortFromGateWayAclPolicy(const char* rule, uint64_t* start, uint64_t* end);

namespace orv::sdk::config {
// Orvanta_ParseUrl and Orvanta_CreateUrlByParsedParam into the caller's
// buffer (no allocation once it has grown); false where the latter fails.
bool SplitUrl(const char* url, std::string* address, uint64_t* port);
}  // namespace orv::sdk::config
