// Credentials, gateway addresses, ticket, token and the login record.
#include <cstdio>
#include <cstring>

#include "base/diagnose/log.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;

namespace {

// These names become part of the keychain item names; changing one makes data saved under the old
// name unreachable.
constexpr const char* kUserInfoGroup = "gatewayUserInfo";
constexpr const char* kGatewayGroup = "gatewayConfig";
constexpr const char* kTicketGroup = "ticketInfo";
constexpr const char* kSsoGroup = "ssoInfo";

// Copy of one item into *out (left untouched when absent); the read code.
int readCopy(const char* group, const char* key, const char* user, char** out) {
  std::optional<std::string> text;
  const int rc = readText(group, key, user, &text);
  if (rc != 0 || !text) return rc;
  char* copy = dupText(*text);
  if (!copy) return KEYSPACE_ERR;
  *out = copy;
  return 0;
}

// strtoul stops at the first character that is not a digit: "8443" gives 8443, "443x" gives 443,
// and text without leading digits gives 0, the same as a missing entry.
uint32_t toPort(const std::optional<std::string>& text) {
  return text ? static_cast<uint32_t>(std::strtoul(text->c_str(), nullptr, 10)) : 0;
}

std::string portText(uint32_t port) {
  // The largest 32-bit value, 4294967295, takes 10 digits and a NUL, so 24 bytes are ample.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(port));
  return buf;
}

}  // namespace

// Replaces the whole group, and replaceGroup() skips null values: saving with a null password
// therefore removes a password stored earlier instead of keeping it.
int KeySpace_API_SaveUserInfo(const char* user, const char* password, const char* domain) {
  if (!user) return KEYSPACE_ERR_PARAM;
  return replaceGroup(kUserInfoGroup, user, {{"username", user}, {"password", password}, {"domain", domain}});
}

// `password` is required, while `domain` may be null when the caller does not want it. Missing
// groups and entries return 0 with the outputs untouched.
int KeySpace_API_GetUserInfo(const char* user, char** password, char** domain) {
  if (!user || !password) return KEYSPACE_ERR;
  Table table;
  const int rc = readGroup(kUserInfoGroup, user, &table);
  if (rc != 0 || !table) return rc;
  const std::optional<std::string> pwd = tableGet(table.get(), "password");
  const std::optional<std::string> dom = tableGet(table.get(), "domain");
  char* p = pwd ? dupText(*pwd) : nullptr;
  char* d = dom && domain ? dupText(*dom) : nullptr;
  // Both copies are checked before either output is written, so running out of memory never hands
  // the caller half a result.
  if ((pwd && !p) || (dom && domain && !d)) {
    std::free(p);
    std::free(d);
    return KEYSPACE_ERR;
  }
  if (p) *password = p;
  if (d) *domain = d;
  return 0;
}

int KeySpace_API_DeleteUserInfo(const char* user) {
  if (!user) return KEYSPACE_ERR_PARAM;
  return deleteGroup(kUserInfoGroup, user);
}

// Stored without a user, so there is one gateway configuration for all users, and each save
// replaces the previous one.
int KeySpace_API_SaveGatewayInfo(const ORVANTA_GATEWAY_INFO_S* info) {
  if (!info) return KEYSPACE_ERR_PARAM;
  // The port texts need names of their own because the item list holds bare pointers, which must
  // stay valid until replaceGroup() returns.
  const std::string inPort = portText(info->ulInternetPort);
  const std::string outPort = portText(info->ulIntranetPort);
  return replaceGroup(kGatewayGroup, nullptr,
                      {{"internetAddress", info->pcInternetAddress},
                       {"intranetAddress", info->pcIntranetAddress},
                       {"internetPort", inPort.c_str()},
                       {"intranetPort", outPort.c_str()}});
}

int KeySpace_API_GetGatewayInfo(ORVANTA_GATEWAY_INFO_S** info) {
  if (!info) return KEYSPACE_ERR_PARAM;
  Table table;
  const int rc = readGroup(kGatewayGroup, nullptr, &table);
  // No stored gateway returns 0 with *info untouched, so the return code alone does not tell
  // whether a record was made.
  if (rc != 0 || !table) return rc;
  auto* record = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
  if (!record) return KEYSPACE_ERR;
  const auto inAddr = tableGet(table.get(), "internetAddress");
  const auto outAddr = tableGet(table.get(), "intranetAddress");
  // An absent address stays null here, whereas KeySpace_API_GetPubGatewayInfo gives an empty text.
  record->pcInternetAddress = inAddr ? dupText(*inAddr) : nullptr;
  record->pcIntranetAddress = outAddr ? dupText(*outAddr) : nullptr;
  record->ulInternetPort = toPort(tableGet(table.get(), "internetPort"));
  record->ulIntranetPort = toPort(tableGet(table.get(), "intranetPort"));
  // A null address alone may just mean the entry is absent; it is a memory failure only when the
  // entry was found.
  if ((inAddr && !record->pcInternetAddress) || (outAddr && !record->pcIntranetAddress)) {
    KeySpace_FreeGatewayInfo(record);
    return KEYSPACE_ERR;
  }
  *info = record;
  return 0;
}

int KeySpace_API_DeleteGatewayInfo(void) { return deleteGroup(kGatewayGroup, nullptr); }

// Null arguments give KEYSPACE_ERR here and in the token functions, not the KEYSPACE_ERR_PARAM of
// KeySpace_API_SaveUserInfo.
int KeySpace_API_SaveTicketInfo(const char* user, const char* ticket) {
  if (!user || !ticket) return KEYSPACE_ERR;
  return replaceGroup(kTicketGroup, user, {{"ticket", ticket}});
}
int KeySpace_API_GetTicketInfo(const char* user, char** ticket) {
  if (!user || !ticket) return KEYSPACE_ERR;
  return readCopy(kTicketGroup, "ticket", user, ticket);
}
int KeySpace_API_DeleteTicketInfo(const char* user) {
  if (!user) return KEYSPACE_ERR;
  return deleteGroup(kTicketGroup, user);
}

int KeySpace_API_SaveSSOInfo(const char* user, const char* token) {
  if (!user || !token) return KEYSPACE_ERR;
  return replaceGroup(kSsoGroup, user, {{"token", token}});
}
// Returns 0 with *token untouched when no token is stored, which KeySpace_API_GetLoginParam relies
// on to build a record without one.
int KeySpace_API_GetSSOInfo(const char* user, char** token) {
  if (!user || !token) return KEYSPACE_ERR;
  return readCopy(kSsoGroup, "token", user, token);
}
int KeySpace_API_DeleteSSOInfo(const char* user) {
  if (!user) return KEYSPACE_ERR;
  return deleteGroup(kSsoGroup, user);
}

// ---- unified account and package ------------------------------------------

namespace {
// One group holds the shared account, its password and its gateway entries, so writers here change
// single items instead of replacing the group. KeySpace_API_SaveLoginParam spells the same name
// out as a literal.
constexpr const char* kPubGroup = "pubAccount";
}

int KeySpace_API_GetPubAccount(char** account) {
  if (!account) return KEYSPACE_ERR;
  return readCopy(kPubGroup, "pAccount", nullptr, account);
}
int KeySpace_API_GetPubPassword(char** password) {
  if (!password) return KEYSPACE_ERR;
  return readCopy(kPubGroup, "pPassword", nullptr, password);
}
// Writes one item, so the account name and gateway entries beside it are kept.
int KeySpace_API_SetPubPassword(const char* password) {
  return KeySpace_API_WriteGroupItem(kPubGroup, "pPassword", password, nullptr);
}

int KeySpace_API_SavePubGatewayInfo(const ORVANTA_GATEWAY_INFO_S* info) {
  if (!info) return KEYSPACE_ERR_PARAM;
  const std::string inPort = portText(info->ulInternetPort);
  const std::string outPort = portText(info->ulIntranetPort);
  // The keys carry a "p" prefix, unlike those of the ordinary gateway group, and
  // KeySpace_API_GetPubGatewayInfo must use the same spelling.
  const std::pair<const char*, const char*> items[] = {{"pInternetAddress", info->pcInternetAddress},
                                                       {"pIntranetAddress", info->pcIntranetAddress},
                                                       {"pInternetPort", inPort.c_str()},
                                                       {"pIntranetPort", outPort.c_str()}};
  int result = 0;
  // Goes on after a failed write, so one bad item does not keep the others from being stored; the
  // result is 1 if at least one failed, and items already written stay.
  for (const auto& [key, value] : items) {
    if (KeySpace_API_WriteGroupItem(kPubGroup, key, value, nullptr) != 0) {
      TLOG(DIAG_LEVEL_ERR, "KeySpace_API_SavePubGatewayInfo : Failed to save %s", key);
      result = 1;
    }
  }
  return result;
}

// Unlike KeySpace_API_GetGatewayInfo, a return of 0 always comes with a record. A missing group or
// a failed read gives empty addresses and ports of 0.
int KeySpace_API_GetPubGatewayInfo(ORVANTA_GATEWAY_INFO_S** info) {
  if (!info) return 1;
  auto* record = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
  if (!record) return KEYSPACE_ERR;
  Table table;
  if (readGroup(kPubGroup, nullptr, &table) == 0 && table) {
    const auto inAddr = tableGet(table.get(), "pInternetAddress");
    const auto outAddr = tableGet(table.get(), "pIntranetAddress");
    record->pcInternetAddress = dupText(inAddr.value_or(""));
    record->pcIntranetAddress = dupText(outAddr.value_or(""));
    record->ulInternetPort = toPort(tableGet(table.get(), "pInternetPort"));
    record->ulIntranetPort = toPort(tableGet(table.get(), "pIntranetPort"));
  } else {
    record->pcInternetAddress = dupText("");
    record->pcIntranetAddress = dupText("");
  }
  // Absent entries were replaced by "", so a null pointer at this point can only mean that memory
  // ran out.
  if (!record->pcInternetAddress || !record->pcIntranetAddress) {
    KeySpace_FreeGatewayInfo(record);
    return KEYSPACE_ERR;
  }
  *info = record;
  return 0;
}

// Removes the account and the password but leaves the gateway entries in the group. The password
// is deleted even when the first removal failed; that first code is logged, and the second one is
// returned.
int KeySpace_API_DeleteUnifiedAccount(void) {
  const int first = KeySpace_API_DeleteGroupItem(kPubGroup, "pAccount", nullptr);
  if (first != 0) TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to delete Unified Acc with error code %d", first);
  return KeySpace_API_DeleteGroupItem(kPubGroup, "pPassword", nullptr);
}

// The shared account belongs to no single user: `user` appears only in the log line and does not
// select what is deleted. A non-zero code from below is turned into KEYSPACE_ERR.
int KeySpace_API_DeletePubAccount(const char* user) {
  const int rc = KeySpace_API_DeleteUnifiedAccount();
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "KeySpace : failed to delete Unified Acc[%s] and Pwd with error code %d", user ? user : "",
         rc);
    return KEYSPACE_ERR;
  }
  return 0;
}

// Drops the group in which KeySpace_API_SaveLoginParam stores the SDK work path.
int KeySpace_API_DelPackageName(void) { return deleteGroup("packagename", nullptr); }
