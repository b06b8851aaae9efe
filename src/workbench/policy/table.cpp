// The policy document walk, the element table and the handlers of the plain
// settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/record_priv.h"
#include "workbench/policy/policy.h"
#include "workbench/policy/policy_priv.h"

// Applies an XML policy to the program's settings. Mavlen_API_ParsePolicy takes the parse lock,
// PARSE_XML builds the document, and Mavlen_Get_PolicyByXml visits the elements in document order,
// looks up their names in g_stMavlenChildPolicyFunc and calls the row's handler with the text.
// Handlers write the live policy P, the saved record S or the login context, many of them through
// shared helpers that read marks, width and text mode from the row. A handler that returns 1 stops
// the walk, and what was stored before stays. Mavlen_API_PolicyCfgInit clears the live policy
// under the same lock.
MAVLEN_POLICY_CFG_S g_stMavlenPolicyCfg;
// Held for a whole parse, and in Orvanta_API_ParseAndSavePolicy for the save as well. Where
// Mavlen_API_PolicyCfgInit nests locks, the order is this one, then P.stAppMutex, then
// g_mtMavlenCTX; handlers take the context lock while the parse lock is held. The mutex is not
// recursive, so a handler may not start another parse.
std::mutex g_mtMavlenPolicyParse;
// Set to 1 when Callback_RESP_THIRD_PARTY_MAIL_ENABLE holds back a new value. That handler does
// not set it back to 0 when it accepts a later one.
std::atomic<uint32_t> g_ulMailEncryptPolicyChanged{0};

using orv::mavlen::policy::P;
using orv::mavlen::policy::S;

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
// Equals the largest width among the decoded rows of the table (orvanta_navigation_url). A wider
// decoded row needs this raised too, because Orvanta_Transfer turns a value of 592 bytes or more
// into an empty text.
constexpr uint32_t kTransferBufferLen = 592;

// Replaces every `from` by `to` left to right, going on behind the written
// character.
void Replace(char* text, const char* from, char to) {
  const size_t n = std::strlen(from);
  char* hit = std::strstr(text, from);
  if (hit == nullptr) return;
  // Works in place with two pointers; out stays at or behind in, as one character replaces a
  // longer text. For "a&amp;b&amp;c" the first round writes & at 1 and sets in to 6, the second
  // moves b to 2, writes & at 3 and sets in to 12, and the tail c lands at 4: "a&b&c".
  char* out = hit;
  char* in = hit;
  while (hit != nullptr) {
    const size_t keep = static_cast<size_t>(hit - in);
    std::memmove(out, in, keep);
    out += keep;
    *out++ = to;
    in = hit + n;
    // The search goes on in unread text, so a new & is not joined with what follows it:
    // "&amp;amp;" ends as "&amp;".
    hit = std::strstr(in, from);
  }
  std::memmove(out, in, std::strlen(in) + 1);
}

// The common path of the number rows: the member, the saved member of an S
// row and, for the keep-alive, the context's word.
uint32_t StoreNumber(MAVLEN_POLICY_HANDLER self, const char* handler, const char* member, const char* value,
                     uint32_t length, uint32_t* field, uint32_t* saved) {
  const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowOf(self);
  // A skipped value counts as success and leaves the earlier number in place, so an empty element
  // does not stop the walk.
  if (orv::mavlen::policy::Skip(row, value, length)) return 0;
  const uint32_t number = orv::mavlen::policy::Number(value, length);
  *field = number;
  // The saved copy needs both a saved member passed by the handler and the saved mark in its row;
  // adding just one of them does nothing.
  if (saved != nullptr && row != nullptr && (row->ulMarks & MAVLEN_ROW_SAVED) != 0) *saved = number;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen %s,pcValue:%.*s,%s:%d\n", handler, static_cast<int>(length), value, member,
             static_cast<int>(number));
  return 0;
}

// The common path of the text rows of the live policy.
uint32_t StorePolicyText(MAVLEN_POLICY_HANDLER self, const char* value, uint32_t length, char* field,
                         uint32_t size, char* saved, uint32_t savedSize) {
  const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowOf(self);
  if (orv::mavlen::policy::Skip(row, value, length)) return 0;
  // A refused text returns here, before the saved copy is made, so both fields keep their earlier
  // contents.
  if (orv::mavlen::policy::StoreText(row, value, length, field, size) != 0) return 1;
  // A handler that passes saved must have a table row, because the marks are read from it.
  if (saved != nullptr && (row->ulMarks & MAVLEN_ROW_SAVED) != 0) {
    // Copied from field, not from value, so the saved text is the decoded, cut or emptied one:
    // "a%26b" in a decoded row is saved as "a&b".
    orv::mavlen::CopyCut(saved, savedSize, field);
  }
  return 0;
}

// A text of the login context, written under its lock.
template <size_t N>
uint32_t StoreContextText(MAVLEN_POLICY_HANDLER self, const char* value, uint32_t length, char (&field)[N]) {
  const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowOf(self);
  if (orv::mavlen::policy::Skip(row, value, length)) return 0;
  std::lock_guard lk(g_mtMavlenCTX);
  return orv::mavlen::policy::StoreText(row, value, length, field, N);
}

}  // namespace

namespace orv::mavlen::policy {

// Lets a handler find its own marks, width and mode although the walk hands it only the text. The
// map is built on the first call, which C++ makes thread-safe for a local static, and is not
// deleted. If two rows share a handler, emplace keeps the first, so the marks of the second would
// have no effect. Null means the handler has no row.
const MAVLEN_POLICY_FUNC_S* RowOf(MAVLEN_POLICY_HANDLER handler) {
  static const auto* rows = [] {
    auto* map = new std::unordered_map<MAVLEN_POLICY_HANDLER, const MAVLEN_POLICY_FUNC_S*>();
    for (const MAVLEN_POLICY_FUNC_S& row : g_stMavlenChildPolicyFunc) map->emplace(row.pfnFunc, &row);
    return map;
  }();
  const auto it = rows->find(handler);
  return it != rows->end() ? it->second : nullptr;
}

// The first row of the element's name (the table is searched in order).
const MAVLEN_POLICY_FUNC_S* RowNamed(const char* name) {
  // Keys are views of the names in the constant table, so no text is copied. Names compare by
  // content and case: "Email_addr" matches, "email_addr" does not. emplace keeps the first of two
  // equal names, so a repeated name added further down would not be reached.
  static const auto* rows = [] {
    auto* map = new std::unordered_map<std::string_view, const MAVLEN_POLICY_FUNC_S*>();
    for (const MAVLEN_POLICY_FUNC_S& row : g_stMavlenChildPolicyFunc) map->emplace(row.pcName, &row);
    return map;
  }();
  const auto it = rows->find(name);
  return it != rows->end() ? it->second : nullptr;
}

// True tells the handler to leave its fields alone. That holds for a null or empty value, and for
// rows marked H while g_ulMavlenPolicyHoldFlag is 1. With the flag at 1, "vpn" is skipped and
// "flowreduce" is still stored, as its row has only SV. Without a row, the value alone decides.
bool Skip(const MAVLEN_POLICY_FUNC_S* row, const char* value, uint32_t length) {
  if (value == nullptr || length == 0 || value[0] == '\0') return true;
  return row != nullptr && (row->ulMarks & MAVLEN_ROW_HOLD) != 0 && g_ulMavlenPolicyHoldFlag.load() == 1;
}

// Reads a decimal number and reports no errors: "12abc" gives 12, "abc" gives 0 and "-1" gives
// 4294967295. Callers have to rule out a null value first, which the handlers here do through
// Skip.
uint32_t Number(const char* value, uint32_t length) {
  // The tokenizer ends every value, but a handler may be given a longer text.
  char buffer[32];
  const uint32_t n = length < sizeof(buffer) - 1 ? length : sizeof(buffer) - 1;
  std::memcpy(buffer, value, n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(std::strtol(buffer, nullptr, 10));
}

// Stores one text under the rules of its row: it settles the size limit, then decodes, copies,
// cuts, empties or refuses. A cut or emptied text still returns 0; 1 means no memory, a failed
// decode or a refusal, and a handler that passes it on ends the parse. destSize must be at least
// 1, and value must be readable for length bytes.
uint32_t StoreText(const MAVLEN_POLICY_FUNC_S* row, const char* value, uint32_t length, char* dest,
                   uint32_t destSize) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "VOS_MALLOC ERR.");
    return 1;
  }
  // The copy adds the terminator that value may lack at length, which lets the plain branch copy
  // length + 1 bytes.
  std::memcpy(copy, value, length);
  copy[length] = '\0';
  const uint32_t mode = row != nullptr ? row->ulTextMode : MAVLEN_TEXT_CUT;
  // The row's width binds; a field is never written beyond its own size.
  if (row != nullptr && row->ulWidth != 0 && row->ulWidth < destSize) destSize = row->ulWidth;
  uint32_t rc = 0;
  if (row != nullptr && (row->ulMarks & MAVLEN_ROW_DECODE) != 0) {
    // Decoded rows do not consult the text mode. Orvanta_Transfer empties dest when the decoded
    // text is too long and still returns 0.
    rc = Orvanta_Transfer(copy, length, dest, destSize) == 0 ? 0 : 1;
  } else if (length < destSize) {
    std::memcpy(dest, copy, length + 1);
  } else if (mode == MAVLEN_TEXT_CUT) {
    std::memcpy(dest, copy, destSize - 1);
    dest[destSize - 1] = '\0';
  } else if (mode == MAVLEN_TEXT_EMPTIED) {
    dest[0] = '\0';
  } else {
    // dest is not touched, so the earlier text survives a refusal, whereas the emptying mode above
    // loses it and returns 0.
    rc = 1;
    if (row->pfnFunc == Callback_RESP_SEND_MAILSERVER_DOMAIN) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "SMTP domain length too long");
    } else if (row->pfnFunc == Callback_RESP_RECEIVE_MAILSERVER_DOMAIN) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "IMAP domain length too long");
    } else {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "%s value length %u is refused", row->pcName, static_cast<unsigned>(length));
    }
  }
  std::free(copy);
  return rc;
}

}  // namespace orv::mavlen::policy

// Brings the policy back to its defaults and frees its lists. It must not be called by a thread
// that holds one of the three locks it takes, and pointers taken earlier from the freed lists are
// dangling afterwards.
void Mavlen_API_PolicyCfgInit(void) {
  // Waits for a running parse to finish, so no handler writes to a list while it is freed.
  std::lock_guard parse(g_mtMavlenPolicyParse);
  std::lock_guard app(P.stAppMutex);
  ++P.ulAppTableVersion;
  std::free(P.pstAppArrayTmp);
  std::free(P.pstAppArray);
  std::free(P.pstSsidArray);
  std::free(P.pstMailServerArray);
  std::free(P.pstUrlArray);
  std::free(P.pstURLAccessList);
  std::free(P.pstGatewayIP);
  std::free(P.pcWebAppToken);
  // Only the data part is assigned. P as a whole also holds stAppMutex, which cannot be assigned
  // and is locked at this point.
  static_cast<MAVLEN_POLICY_DATA_S&>(P) = MAVLEN_POLICY_DATA_S{};
  P.lAppPoint = P.lSsidPoint = P.lMailServerPoint = P.lUrlPoint = P.lURLAccessPoint = P.lGatewayIpPoint = -1;
  // The mail-server rules the policy keeps in the login context go with it.
  std::lock_guard ctx(g_mtMavlenCTX);
  std::free(g_stMavlenCTX.pstGatewayRules);
  // Pointer and count change under one lock, so a reader holding g_mtMavlenCTX cannot find the old
  // count beside a freed array.
  g_stMavlenCTX.pstGatewayRules = nullptr;
  g_stMavlenCTX.ulGatewayRuleNum.store(0);
}

// Decodes four sequences, &amp; and %26 to &, %3c to < and %3e to >, so "a%3cb%26c" becomes
// "a<b&c". The match is case-sensitive: %3C stays as it is. 1 is returned only for a null pointer
// or a zero destSize; a value too long for the work buffer or for dest gives an empty dest and 0.
uint32_t Orvanta_Transfer(const char* value, uint32_t length, char* dest, uint32_t destSize) {
  if (value == nullptr || dest == nullptr || destSize == 0) return 1;
  char work[kTransferBufferLen];
  work[0] = '\0';
  if (length < sizeof(work)) {
    std::memcpy(work, value, length);
    work[length] = '\0';
  }
  if (std::strstr(work, "&amp;") != nullptr || std::strstr(work, "%26") != nullptr ||
      std::strstr(work, "%3c") != nullptr || std::strstr(work, "%3e") != nullptr) {
    // The order matters: "%26amp;" holds no &amp; yet, becomes "&amp;" in the second call and
    // stays so. With %26 first it would be decoded twice, down to "&".
    Replace(work, "&amp;", '&');
    Replace(work, "%26", '&');
    Replace(work, "%3c", '<');
    Replace(work, "%3e", '>');
  }
  // Measured after decoding, so "a&amp;b" counts as 3 characters, not 7, and fits a destSize of 4.
  const size_t n = std::strlen(work);
  if (n >= destSize) {
    dest[0] = '\0';
  } else {
    std::memcpy(dest, work, n + 1);
  }
  return 0;
}

// ---- Handlers of the login context ----

uint32_t Callback_UserId(const char* value, uint32_t length) {
  // The row's width of 36 allows at most 35 characters. A longer id empties the field instead of
  // leaving a cut one, and an empty element keeps the id already there.
  return StoreContextText(Callback_UserId, value, length, g_stMavlenCTX.acUserID);
}

uint32_t Callback_SessionOnID(const char* value, uint32_t length) {
  return StoreContextText(Callback_SessionOnID, value, length, g_stMavlenCTX.acSessionID);
}

uint32_t Callback_KeepAlive(const char* value, uint32_t length) {
  if (StoreNumber(Callback_KeepAlive, "Callback_KeepAlive", "ulKeepAlive", value, length, &P.ulKeepAlive,
                  nullptr) != 0) {
    return 1;
  }
  // StoreNumber returns 0 for a skipped value as well, so Skip is asked again; without this a held
  // or empty element would write the old number to ulKeepAliveTimer.
  if (!orv::mavlen::policy::Skip(orv::mavlen::policy::RowOf(Callback_KeepAlive), value, length)) {
    g_stMavlenCTX.ulKeepAliveTimer.store(P.ulKeepAlive);
  }
  return 0;
}

uint32_t Callback_UNCHECK_ENABLE(const char* value, uint32_t length) {
  if (orv::mavlen::policy::Skip(orv::mavlen::policy::RowOf(Callback_UNCHECK_ENABLE), value, length)) return 0;
  g_stMavlenCTX.ulUncheckCertEnable.store(orv::mavlen::policy::Number(value, length));
  return 0;
}

uint32_t Callback_CERTIFICATION_NAME(const char* value, uint32_t length) {
  return StoreContextText(Callback_CERTIFICATION_NAME, value, length, g_stMavlenCTX.acCertName);
}

uint32_t Callback_RESP_VT_NAME(const char* value, uint32_t length) {
  return StoreContextText(Callback_RESP_VT_NAME, value, length, g_stMavlenCTX.acVtName);
}

// Keeps two copies of the address, one in P and one in the login context, and takes an empty text
// as a value that clears both. StorePolicyText would skip an empty text, so it does not fit here.
uint32_t Callback_POLICY_EMAIL_ADDR(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowOf(Callback_POLICY_EMAIL_ADDR);
  if (value == nullptr) return 0;
  // An empty address is stored too, so only the hold is checked here.
  if (orv::mavlen::policy::Skip(row, " ", 1)) return 0;
  if (length == 0 || value[0] == '\0') {
    P.acEmailAddr[0] = '\0';
    std::lock_guard lk(g_mtMavlenCTX);
    g_stMavlenCTX.acEmailAddr[0] = '\0';
    return 0;
  }
  if (orv::mavlen::policy::StoreText(row, value, length, P.acEmailAddr, sizeof(P.acEmailAddr)) != 0) return 1;
  std::lock_guard lk(g_mtMavlenCTX);
  // The context field is limited by its own size; n is at most that size minus 1, which leaves a
  // place for the terminator.
  const uint32_t n = length < sizeof(g_stMavlenCTX.acEmailAddr) ? length : sizeof(g_stMavlenCTX.acEmailAddr) - 1;
  std::memcpy(g_stMavlenCTX.acEmailAddr, value, n);
  g_stMavlenCTX.acEmailAddr[n] = '\0';
  return 0;
}

// ---- Handlers of plain settings ----

#define MAVLEN_NUMBER_ROW(handler, member, saved)                                                          \
  uint32_t handler(const char* value, uint32_t length) {                                                   \
    return StoreNumber(handler, #handler, #member, value, length, &P.member, saved);                      \
  }

// These lines define handlers that pass their own address, by which StoreNumber finds the row. The
// saved member is written out because its name can differ, as with IntranetConnecWaytFlag and
// ulIntranetConnectWayFlag; nullptr stands for a setting without a copy in S. A new setting needs
// a line here and a table row, with SV in the row exactly when a saved member is given.
MAVLEN_NUMBER_ROW(Callback_RESP_OFFLINE_ENABLE, ulOfflineLogOnEn, &S.ulOfflineLogOnEn)
MAVLEN_NUMBER_ROW(Callback_RESP_OFFLINE_PWD_ENABLE, ulOfflineLogPassNeed, &S.ulOfflineLogPassNeed)
MAVLEN_NUMBER_ROW(Callback_RESP_DOWNLOAD_ENABLE, ulAttachmentSaveEn, &S.ulAttachmentSaveEn)
MAVLEN_NUMBER_ROW(Callback_RESP_UPLOAD_ENABLE, ulAttachmentSendEn, &S.ulAttachmentSendEn)
MAVLEN_NUMBER_ROW(Callback_RESP_FORWARD_ENABLE, ulAttachmentForwardEn, &S.ulAttachmentForwardEn)
MAVLEN_NUMBER_ROW(Callback_RESP_ONLINE_VIEW_ENABLE, ulOnlineBrowseEn, &S.ulOnlineBrowseEn)
MAVLEN_NUMBER_ROW(Callback_RESP_EXTENDWORKINGFILE_ENABLE, ulExtendWorkingFileEn, &S.ulExtendWorkingFileEn)
MAVLEN_NUMBER_ROW(Callback_RESP_USER_UPLOAD_ENABLE, ulUserUploadEn, &S.ulUserUploadEn)
MAVLEN_NUMBER_ROW(Callback_RESP_USER_DOWNLOAD_ENABLE, ulUserDownloadEn, &S.ulUserDownloadEn)
MAVLEN_NUMBER_ROW(Callback_RESP_THIRD_VIEW_ENABLE, ulThirdparatybrowseEn, &S.ulThirdparatybrowseEn)
MAVLEN_NUMBER_ROW(Callback_RESP_DATA_ISOLATION_ENABLE, ulDataIsolationEn, &S.ulDataIsolationEn)
MAVLEN_NUMBER_ROW(Callback_RESP_FLOWREDUCE, ulReduceFlowEn, &S.ulReduceFlowEn)
MAVLEN_NUMBER_ROW(Callback_RESP_VPN, ulVpnType, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_MDM_ENABLE, ulMdmEnable, &S.ulMdmEnable)
MAVLEN_NUMBER_ROW(Callback_RESP_SAFECHECKMODE, ulSafeCheckMode, &S.ulSafeCheckMode)
MAVLEN_NUMBER_ROW(Callback_RESP_INTRANET_CONNECT_WAY_FLAG, IntranetConnecWaytFlag, &S.ulIntranetConnectWayFlag)
MAVLEN_NUMBER_ROW(Callback_RESP_INTRANET_DISTINGUISH_ENABLE, ulCheckOuterNetEn, &S.ulCheckOuterNetEn)
MAVLEN_NUMBER_ROW(Callback_RESP_INTRANET_DISTINGUISH_MODE, ulIntranetDistinguishMode, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_INTRANET_DISTINGUISH_TYPE, ulIntranetDistinguishType, &S.ulIntranetDistinguishType)
MAVLEN_NUMBER_ROW(Callback_RESP_INTRANET_DISTINGUISH_PERIOD, ulIntranetDistinguishPeriod, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_INTRANET_DISTINGUISH_TIMEOUT, ulIntranetDistinguishTimeout,
                  &S.ulIntranetDistinguishTimeout)
MAVLEN_NUMBER_ROW(Callback_RESP_INTRANET_DISTINGUISH_SERVER_PORT, ulIntranetDistinguishServerPort,
                  &S.ulIntranetDistinguishServerPort)
MAVLEN_NUMBER_ROW(Callback_RESP_SECURE_MAIL_ENABLE, ulSecureMailEn, &S.ulSecureMailEn)
MAVLEN_NUMBER_ROW(Callback_RESP_SECURE_MAIL_LANDMODE, ulSecureMailLandMode, &S.ulSecureMailLandMode)
MAVLEN_NUMBER_ROW(Callback_RESP_WEBPROXY_ENABLE, ulWebProxyEn, &S.ulWebProxyEn)
MAVLEN_NUMBER_ROW(Callback_RESP_SECURE_BROWSER_ENABLE, ulSecureBrowserEn, &S.ulSecureBrowserEn)
MAVLEN_NUMBER_ROW(Callback_RESP_SECURE_BROWSER_FONT_SIZE, ulSecureBrowserFontSize, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_SECURE_DEFAULT_ZOOM, ulSecureBrowserDefaulZoom, &S.ulSecureBrowserDefaulZoom)
MAVLEN_NUMBER_ROW(Callback_RESP_SECURE_BROWSER_ENCODING, ulSecureBrowserEncoding, &S.ulSecureBrowserEncoding)
MAVLEN_NUMBER_ROW(Callback_RESP_THIRD_OPENPAGES_IN_OVERVIEW_ENABLE, ulSecureBrowserOpenpagesInOverviewEn,
                  &S.ulSecureBrowserOpenpagesInOverviewEn)
MAVLEN_NUMBER_ROW(Callback_RESP_BLOCK_POP_UP_WINDOWS_ENABLE, ulSecureBrowserBlockPopUpWindowsEn,
                  &S.ulSecureBrowserBlockPopUpWindowsEn)
MAVLEN_NUMBER_ROW(Callback_RESP_ADJUST_PAGES_AUTO_ENABLE, ulSecureBrowserAdjustPagesAutomaticallyEn, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_LOCATION_MESSAGE_ENABLE, ulSecureBrowserLocationMessageEn,
                  &S.ulSecureBrowserLocationMessageEn)
MAVLEN_NUMBER_ROW(Callback_RESP_REMEMBER_PASSWORDS_ENABLE, ulSecureBrowserRememberPasswordsEn,
                  &S.ulSecureBrowserRememberPasswordsEn)
MAVLEN_NUMBER_ROW(Callback_RESP_JAVASCRIPT_ENABLE, ulSecureBrowserJavascriptEn, &S.ulSecureBrowserJavascriptEn)
MAVLEN_NUMBER_ROW(Callback_RESP_OPENPAGES_IN_NEW_ENABLE, ulSecureBrowserOpenpagesInNewLabelEn, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_ACCEPT_COOKIES_ENABLE, ulSecureBrowserAcceptCookiesEn,
                  &S.ulSecureBrowserAcceptCookiesEn)
MAVLEN_NUMBER_ROW(Callback_RESP_REMEMBER_FROM_DATA_ENABLE, ulSecureBrowserRememberFromDataEn, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_SHOW_SECURITY_WARNING_ENABLE, ulSecureBrowserShowSecurityWarningEn, nullptr)
MAVLEN_NUMBER_ROW(Callback_POLICY_IPHONE_APP_ENABLE, ulAppPhoneAppEnable, nullptr)
MAVLEN_NUMBER_ROW(Callback_POLICY_BLACK_AND_WHITE_DEFAULT_ACTION, ulURLDefaultMth, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_USER_BROWSER_ONLINE_ENABLE, ulUserBrowseEn, &S.ulUserBrowseEn)
MAVLEN_NUMBER_ROW(Callback_RESP_ORVANTA_LOCK_TIME, ulLockTime, &S.ulLockTime)
MAVLEN_NUMBER_ROW(Callback_RESP_PERMIT_SEND_MAIL_ENABLE, ulPermitSendMailEn, &S.ulPermitSendMailEn)
MAVLEN_NUMBER_ROW(Callback_RESP_DATE_DELETE, ulDataDelete, &S.ulDataDelete)
MAVLEN_NUMBER_ROW(Callback_RESP_AUTO_REMEMBER_TABLE_ENABLE, ulAutoRemeberTable, &S.ulAutoRemeberTable)
MAVLEN_NUMBER_ROW(Callback_RESP_AUTO_REMEMBER_PASSWORD_ENABLE, ulAutoRememberPassword, &S.ulAutoRememberPassword)
MAVLEN_NUMBER_ROW(Callback_RESP_ORVANTA_LOCK_ENABLE, ulAutoLockOrvantaEn, &S.ulAutoLockOrvantaEn)
MAVLEN_NUMBER_ROW(Callback_RESP_WELCOME_PAGE, ulWelcomePage, &S.ulWelcomePage)
MAVLEN_NUMBER_ROW(Callback_RESP_WELCOME_ORVANTA_PAGE, ulWelcomeOrvantaPage, &S.ulWelcomeOrvantaPage)
MAVLEN_NUMBER_ROW(Callback_RESP_SAVE_PASSWORD, ulRememberFlag, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_AUTOMATIC_LOGIN, ulAutoLoginFlag, nullptr)
MAVLEN_NUMBER_ROW(Callback_RESP_MailProtocol, ulMailProtocol, &S.ulMailProtocol)

#undef MAVLEN_NUMBER_ROW

// The external mail switch may not change silently while a push message
// holds the mail policy: the change is flagged and the saved value kept.
uint32_t Callback_RESP_THIRD_PARTY_MAIL_ENABLE(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowOf(Callback_RESP_THIRD_PARTY_MAIL_ENABLE);
  if (orv::mavlen::policy::Skip(row, value, length)) return 0;
  const uint32_t number = orv::mavlen::policy::Number(value, length);
  // With a saved 1, a new 0 and the init flag at 1, the live value is set to 1, S stays 1 and the
  // change flag goes up. With the init flag not at 1, both become 0. An equal value takes the
  // second branch and leaves S as it was.
  if (g_ulMailPolicyConfigInitFlag.load() == 1 && number != S.ulThirdpartymailEn) {
    g_ulMailEncryptPolicyChanged.store(1);
    P.ulThirdpartymailEn = S.ulThirdpartymailEn;
  } else {
    P.ulThirdpartymailEn = number;
    S.ulThirdpartymailEn = number;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen Callback_RESP_THIRD_PARTY_MAIL_ENABLE,pcValue:%s,ulThirdpartymailEn:%d\n",
             value, static_cast<int>(P.ulThirdpartymailEn));
  return 0;
}

uint32_t Callback_RESP_SIMPLE_ORVANTA_LOCK_ENABLE(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowOf(Callback_RESP_SIMPLE_ORVANTA_LOCK_ENABLE);
  if (orv::mavlen::policy::Skip(row, value, length)) return 0;
  const uint32_t number = orv::mavlen::policy::Number(value, length);
  P.ulSimpleLockOrvantaEn = number;
  S.ulSimpleLockOrvantaEn = number;
  // 1 turns the general lock on too, but 0 does not turn it off. "auto_lock_orvanta_enable" writes
  // the same two members, so the later element in the document wins: with that one at 0 behind
  // this one at 1, the general lock ends at 0; the other way round it ends at 1.
  if (number == 1) {
    P.ulAutoLockOrvantaEn = 1;
    S.ulAutoLockOrvantaEn = 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen Callback_RESP_SIMPLE_ORVANTA_LOCK_ENABLE,pcValue:%s,ulSimpleLockOrvantaEn:%d\n",
             value, static_cast<int>(number));
  return 0;
}

// Rows whose empty value fails the parse.
uint32_t Callback_RESP_TERMINAL_ENABLE(const char* value, uint32_t length) {
  // Tested ahead of StoreNumber, which would skip an empty value and return 0.
  if (value == nullptr || length == 0 || value[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Callback_RESP_TERMINAL_ENABLE: para ERR!");
    return 1;
  }
  return StoreNumber(Callback_RESP_TERMINAL_ENABLE, "Callback_RESP_TERMINAL_ENABLE", "ulTerminalEn", value, length,
                     &P.ulTerminalEn, &S.ulTerminalEn);
}

uint32_t Callback_RESP_APPLYCERT_ONLINE_ENABLE(const char* value, uint32_t length) {
  if (value == nullptr || length == 0 || value[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Callback_RESP_APPLYCERT_ONLINE_ENABLE: para ERR!");
    return 1;
  }
  return StoreNumber(Callback_RESP_APPLYCERT_ONLINE_ENABLE, "Callback_RESP_APPLYCERT_ONLINE_ENABLE",
                     "ulApplycertOnlineEnable", value, length, &P.ulApplycertOnlineEnable,
                     &S.ulApplycertOnlineEnable);
}

uint32_t Callback_RESP_MDMSERVERURL(const char* value, uint32_t length) {
  if (value == nullptr || length == 0 || value[0] == '\0') return 1;
  // The setter's result goes straight to the walk, so a 1 from it ends the parse. Skip is not
  // asked, so the hold flag plays no part here.
  return Orvanta_API_SetTmpMDMServerUrl(value, length);
}

uint32_t Callback_RESP_MDMCERT_UID(const char* value, uint32_t length) {
  if (value == nullptr || length == 0 || value[0] == '\0') return 1;
  return Orvanta_API_SetTmpMDMCertUid(value, length);
}

// ---- Handlers of texts ----

uint32_t Callback_RESP_APP_RELEASE_SERVER_IP(const char* value, uint32_t length) {
  return StorePolicyText(Callback_RESP_APP_RELEASE_SERVER_IP, value, length, P.ulAppReleaseServerIp,
                         sizeof(P.ulAppReleaseServerIp), nullptr, 0);
}

uint32_t Callback_RESP_INTRANET_DISTINGUISH_SERVER_IP(const char* value, uint32_t length) {
  // At most 15 characters fit. A longer text empties the live field, and the copy taken from it
  // empties the saved one as well.
  return StorePolicyText(Callback_RESP_INTRANET_DISTINGUISH_SERVER_IP, value, length,
                         P.aucIntranetDistinguishServerIp, sizeof(P.aucIntranetDistinguishServerIp),
                         S.aucIntranetDistinguishServerIp, sizeof(S.aucIntranetDistinguishServerIp));
}

uint32_t Callback_RESP_SECURE_BROWSER_HOMEPAGE(const char* value, uint32_t length) {
  // The row is marked for decoding, so its limit of 127 characters applies to the decoded text; a
  // longer one leaves both fields empty.
  return StorePolicyText(Callback_RESP_SECURE_BROWSER_HOMEPAGE, value, length, P.uSecureBrowserHomepage,
                         sizeof(P.uSecureBrowserHomepage), S.acSecureBrowserHomepage,
                         sizeof(S.acSecureBrowserHomepage));
}

uint32_t Callback_RESP_ClientLowestVersion(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowOf(Callback_RESP_ClientLowestVersion);
  if (orv::mavlen::policy::Skip(row, value, length)) return 0;
  // This test refuses at the size of the member and logs the length; StoreText refuses at the
  // row's width of 48 if that is smaller.
  if (length >= sizeof(P.acClientLowestVersion)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "The client lowest version length is %d !", static_cast<int>(length));
    return 1;
  }
  return orv::mavlen::policy::StoreText(row, value, length, P.acClientLowestVersion,
                                        sizeof(P.acClientLowestVersion));
}

uint32_t Callback_RESP_CSR_DN(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowOf(Callback_RESP_CSR_DN);
  if (orv::mavlen::policy::Skip(row, value, length)) return 0;
  if (length >= sizeof(P.acCsrDn)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Callback_RESP_CSR_DN ,csr_dn length is %d !", static_cast<int>(length));
    return 1;
  }
  return orv::mavlen::policy::StoreText(row, value, length, P.acCsrDn, sizeof(P.acCsrDn));
}

// ---- The table ----

namespace {
// Marks, combined with a bitwise or. H makes Skip drop the value while the hold flag is 1, SV
// permits the copy into S, and D sends the text through Orvanta_Transfer.
constexpr uint32_t H = MAVLEN_ROW_HOLD;
constexpr uint32_t SV = MAVLEN_ROW_SAVED;
constexpr uint32_t D = MAVLEN_ROW_DECODE;
constexpr uint32_t CUT = MAVLEN_TEXT_CUT;
constexpr uint32_t EMPTIED = MAVLEN_TEXT_EMPTIED;
constexpr uint32_t REFUSED = MAVLEN_TEXT_REFUSED;
}  // namespace

// Columns are element name, handler, marks, width with terminator, and text mode. The number of
// rows must equal MAVLEN_POLICY_FUNC_NUM: more do not compile, and fewer leave zeroed rows at the
// end whose null name RowNamed cannot turn into a key. Handlers run in the order of the document,
// not of the table. Marks, width and mode act only where a handler looks them up or goes through
// the helpers above.
const MAVLEN_POLICY_FUNC_S g_stMavlenChildPolicyFunc[MAVLEN_POLICY_FUNC_NUM] = {
    {"userid", Callback_UserId, 0, 36, EMPTIED},
    {"sessionid", Callback_SessionOnID, 0, 36, EMPTIED},
    {"keeplivetimer", Callback_KeepAlive, H, 0, 0},
    {"virtual_gateway_ip", Callback_RESP_VT_IP_LIST, 0, 0, 0},
    {"vt-ip", Callback_VirTualIp, 0, 16, EMPTIED},
    {"uncheck_certification_enable", Callback_UNCHECK_ENABLE, 0, 0, 0},
    {"send_mailserver_certification", Callback_CERTIFICATION_NAME, 0, 128, EMPTIED},
    {"vt_name", Callback_RESP_VT_NAME, 0, 128, CUT},
    {"Email_addr", Callback_POLICY_EMAIL_ADDR, H, 256, EMPTIED},
    {"user_offline_enable", Callback_RESP_OFFLINE_ENABLE, SV, 0, 0},
    {"user_offlinepasswde_enable", Callback_RESP_OFFLINE_PWD_ENABLE, SV, 0, 0},
    {"user_downloadaffix_enable", Callback_RESP_DOWNLOAD_ENABLE, SV, 0, 0},
    {"user_uploadaffix_enable", Callback_RESP_UPLOAD_ENABLE, SV, 0, 0},
    {"user_forwardaffix_enable", Callback_RESP_FORWARD_ENABLE, SV, 0, 0},
    {"user_onlinebrowse_enable", Callback_RESP_ONLINE_VIEW_ENABLE, SV, 0, 0},
    {"user_thirdpartymail_enable", Callback_RESP_THIRD_PARTY_MAIL_ENABLE, SV, 0, 0},
    {"user_extendworkingfile_enable", Callback_RESP_EXTENDWORKINGFILE_ENABLE, SV, 0, 0},
    {"user_upload_enable", Callback_RESP_USER_UPLOAD_ENABLE, SV, 0, 0},
    {"user_download_enable", Callback_RESP_USER_DOWNLOAD_ENABLE, SV, 0, 0},
    {"user_thirdpartybrowser_enable", Callback_RESP_THIRD_VIEW_ENABLE, SV, 0, 0},
    {"data_isolation_enable", Callback_RESP_DATA_ISOLATION_ENABLE, SV, 0, 0},
    {"flowreduce", Callback_RESP_FLOWREDUCE, SV, 0, 0},
    {"vpn", Callback_RESP_VPN, H, 0, 0},
    {"mdm", Callback_RESP_MDM_ENABLE, SV | H, 0, 0},
    {"safecheckmode", Callback_RESP_SAFECHECKMODE, SV, 0, 0},
    {"serverurlmdm", Callback_RESP_MDMSERVERURL, 0, 128, REFUSED},
    {"certuidmdm", Callback_RESP_MDMCERT_UID, 0, 128, REFUSED},
    {"intranet_connectway_flag", Callback_RESP_INTRANET_CONNECT_WAY_FLAG, SV | H, 0, 0},
    {"app_release_server_ip", Callback_RESP_APP_RELEASE_SERVER_IP, H, 128, CUT},
    {"intranet_distinguish_enable", Callback_RESP_INTRANET_DISTINGUISH_ENABLE, SV | H, 0, 0},
    {"intranet_distinguish_mode", Callback_RESP_INTRANET_DISTINGUISH_MODE, H, 0, 0},
    {"intranet_distinguish_type", Callback_RESP_INTRANET_DISTINGUISH_TYPE, SV | H, 0, 0},
    {"intranet_distinguish_period", Callback_RESP_INTRANET_DISTINGUISH_PERIOD, H, 0, 0},
    {"intranet_distinguish_timeout", Callback_RESP_INTRANET_DISTINGUISH_TIMEOUT, SV | H, 0, 0},
    {"intranet_distinguish_ip", Callback_RESP_INTRANET_DISTINGUISH_SERVER_IP, SV | H, 16, EMPTIED},
    {"intranet_distinguish_port", Callback_RESP_INTRANET_DISTINGUISH_SERVER_PORT, SV | H, 0, 0},
    {"secure_mail_enable", Callback_RESP_SECURE_MAIL_ENABLE, SV | H, 0, 0},
    {"secure_mail_landmode", Callback_RESP_SECURE_MAIL_LANDMODE, SV | H, 0, 0},
    {"webproxy_enable", Callback_RESP_WEBPROXY_ENABLE, SV | H, 0, 0},
    {"secure_browser_enable", Callback_RESP_SECURE_BROWSER_ENABLE, SV | H, 0, 0},
    {"secure_browser_homepage", Callback_RESP_SECURE_BROWSER_HOMEPAGE, D | SV | H, 128, EMPTIED},
    {"secure_browser_font_size", Callback_RESP_SECURE_BROWSER_FONT_SIZE, H, 0, 0},
    {"secure_browser_default_zoom", Callback_RESP_SECURE_DEFAULT_ZOOM, SV | H, 0, 0},
    {"secure_browser_encoding", Callback_RESP_SECURE_BROWSER_ENCODING, SV | H, 0, 0},
    {"secure_browser_openpages_in_overview_enable", Callback_RESP_THIRD_OPENPAGES_IN_OVERVIEW_ENABLE, SV | H, 0, 0},
    {"secure_browser_block_pop_up_windows_enable", Callback_RESP_BLOCK_POP_UP_WINDOWS_ENABLE, SV | H, 0, 0},
    {"secure_browser_adjust_pages_automatically_enable", Callback_RESP_ADJUST_PAGES_AUTO_ENABLE, H, 0, 0},
    {"secure_browser_location_message_enable", Callback_RESP_LOCATION_MESSAGE_ENABLE, SV | H, 0, 0},
    {"secure_browser_remember_passwords_enable", Callback_RESP_REMEMBER_PASSWORDS_ENABLE, SV | H, 0, 0},
    {"secure_browser_javascript_enable", Callback_RESP_JAVASCRIPT_ENABLE, SV | H, 0, 0},
    {"secure_browser_openpages_in_new_label_enable", Callback_RESP_OPENPAGES_IN_NEW_ENABLE, H, 0, 0},
    {"secure_browser_accept_cookies_enable", Callback_RESP_ACCEPT_COOKIES_ENABLE, SV | H, 0, 0},
    {"secure_browser_remember_from_data_enable", Callback_RESP_REMEMBER_FROM_DATA_ENABLE, 0, 0, 0},
    {"secure_browser_show_security_warning_enable", Callback_RESP_SHOW_SECURITY_WARNING_ENABLE, H, 0, 0},
    {"iphone_app_enable", Callback_POLICY_IPHONE_APP_ENABLE, 0, 0, 0},
    {"orvanta_navigation_num", Callback_POLICY_APP_NUM, 0, 0, 0},
    {"orvanta_navigation_list", Callback_POLICY_APP_LIST, 0, 0, 0},
    {"orvanta_navigation_type", Callback_POLICY_APP_TYPE, 0, 0, 0},
    {"orvanta_navigation_devicetype", Callback_POLICY_APP_DEVICETYPE, D, 256, EMPTIED},
    {"orvanta_navigation_name", Callback_POLICY_APP_NAME, D, 288, EMPTIED},
    {"orvanta_navigation_url", Callback_POLICY_APP_PATH, D, 592, EMPTIED},
    {"orvanta_navigation_icon_name", Callback_POLICY_APP_ICON, D, 128, EMPTIED},
    {"orvanta_navigation_opentype", Callback_POLICY_APP_OpenType, 0, 0, 0},
    {"orvanta_navigation_getmsgnum_url", Callback_POLICY_APP_GetMsgNumUrl, D, 128, EMPTIED},
    {"orvanta_navigation_getmsgnum_enable", Callback_POLICY_APP_GetMsgNumEnable, 0, 0, 0},
    {"orvanta_navigation_sso_enable", Callback_POLICY_APP_GetSsoEnable, 0, 0, 0},
    {"ssid_num", Callback_POLICY_SSID_NUM, SV, 0, 0},
    {"ssid_name", Callback_POLICY_SSID_NAME, D, 128, EMPTIED},
    {"mailserver_group_num", Callback_RESP_SERVER_GROUP_NUM, 0, 0, 0},
    {"mailserver_group_name", Callback_RESP_SERVER_GROUP_NAME, D, 128, EMPTIED},
    {"send_mailserver_address", Callback_RESP_SEND_MAILSERVER_ADDRESS, 0, 0, 0},
    {"send_mailserver_domain", Callback_RESP_SEND_MAILSERVER_DOMAIN, 0, 128, REFUSED},
    {"send_mailserver_secure_type", Callback_RESP_SEND_MAILSERVER_SECURE_TYPE, 0, 0, 0},
    {"send_mailserver_port", Callback_RESP_SEND_MAILSERVER_PORT, 0, 0, 0},
    {"receive_mailserver_address", Callback_RESP_RECEIVE_MAILSERVER_ADDRESS, 0, 0, 0},
    {"receive_mailserver_domain", Callback_RESP_RECEIVE_MAILSERVER_DOMAIN, 0, 128, REFUSED},
    {"receive_mailserver_secure_type", Callback_RESP_RECEIVE_MAILSERVER_SECURE_TYPE, 0, 0, 0},
    {"receive_mailserver_certification", Callback_RESP_RECEIVE_MAILSERVER_CERTIFICATION, 0, 128, EMPTIED},
    {"receive_mailserver_port", Callback_RESP_RECEIVE_MAILSERVER_PORT, 0, 0, 0},
    {"secure_browser_url_num", Callback_POLICY_URL_NUM, 0, 0, 0},
    {"secure_browser_urlname", Callback_POLICY_URL_NAME, D, 128, EMPTIED},
    {"secure_browser_url", Callback_POLICY_BROWSE_URL, D, 128, EMPTIED},
    {"black_and_white_defaultaction", Callback_POLICY_BLACK_AND_WHITE_DEFAULT_ACTION, 0, 0, 0},
    {"black_and_white_num", Callback_POLICY_BLACK_AND_WHITE_NUM, 0, 0, 0},
    {"black_and_white_url", Callback_POLICY_BLACK_AND_WHITE_URL, 0, 128, EMPTIED},
    {"black_and_white_type", Callback_POLICY_BLACK_AND_WHITE_TYPE, 0, 0, 0},
    {"user_browseonline_enable", Callback_RESP_USER_BROWSER_ONLINE_ENABLE, SV, 0, 0},
    {"lock_orvanta_time", Callback_RESP_ORVANTA_LOCK_TIME, SV, 0, 0},
    {"permit_send_mail", Callback_RESP_PERMIT_SEND_MAIL_ENABLE, SV, 0, 0},
    {"data_delete", Callback_RESP_DATE_DELETE, SV, 0, 0},
    {"auto_remeber_table", Callback_RESP_AUTO_REMEMBER_TABLE_ENABLE, SV, 0, 0},
    {"auto_remember_password", Callback_RESP_AUTO_REMEMBER_PASSWORD_ENABLE, SV, 0, 0},
    {"auto_lock_orvanta_enable", Callback_RESP_ORVANTA_LOCK_ENABLE, SV, 0, 0},
    {"auto_lock_password_orvanta_enable", Callback_RESP_SIMPLE_ORVANTA_LOCK_ENABLE, SV, 0, 0},
    {"user_login_firstpage", Callback_RESP_WELCOME_PAGE, SV, 0, 0},
    {"orvanta_page", Callback_RESP_WELCOME_ORVANTA_PAGE, SV, 0, 0},
    {"mail_server_type", Callback_RESP_SERVER_TYPE, 0, 0, 0},
    {"eas_server_address", Callback_RESP_EAS_SERVER_ADDRESS, 0, 128, CUT},
    {"notes_traveler_work_path", Callback_RESP_TRAVELER_WORK_PATH, 0, 128, CUT},
    {"SavePassword_enable", Callback_RESP_SAVE_PASSWORD, 0, 0, 0},
    {"Automatic_Login_enable", Callback_RESP_AUTOMATIC_LOGIN, 0, 0, 0},
    {"eas_ssl_enable", Callback_RESP_EAS_SSL_ENABLE, 0, 0, 0},
    {"eas_port", Callback_RESP_EAS_PORT, 0, 0, 0},
    {"clientlowestversion", Callback_RESP_ClientLowestVersion, 0, 48, REFUSED},
    {"mailProtocol", Callback_RESP_MailProtocol, SV, 0, 0},
    {"terminal_enable", Callback_RESP_TERMINAL_ENABLE, SV, 0, 0},
    {"applycert_online_enable", Callback_RESP_APPLYCERT_ONLINE_ENABLE, SV, 0, 0},
    {"csr_dn", Callback_RESP_CSR_DN, 0, 256, REFUSED},
};

// ---- The walk ----

EXML_DOC_S* PARSE_XML(char* policy) {
  // On success the document belongs to the caller, who must pass it to EXML_close; on failure it
  // is closed here and null is returned.
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "PARSE_XML BEGIN!");
  if (policy == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s,%d PARSE_XML is error pucPolicyBuf is NULL", __func__, __LINE__);
    return nullptr;
  }
  // Text ahead of the declaration is dropped with it. The search is exact, down to the space
  // before the closing mark; if nothing matches, parsing starts at the first character.
  char* start = std::strstr(policy, kDeclaration);
  // sizeof counts the terminator, so 1 is taken off to land right behind the declaration.
  start = start != nullptr ? start + sizeof(kDeclaration) - 1 : policy;
  EXML_DOC_S* doc = EXML_createbystr(start, static_cast<uint32_t>(std::strlen(start)));
  if (doc == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s,%d EXML_createbystr is error", __func__, __LINE__);
    return nullptr;
  }
  // -1 is the success value of EXML_parse, so a test for 0 would turn good documents away.
  if (EXML_parse(doc) != -1) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "%s,%d EXML_parse id ERR", __func__, __LINE__);
    EXML_close(doc);
    return nullptr;
  }
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "PARSE_XML END!");
  return doc;
}

// Visits the children of index, a parent before its own children: for a holding b, followed by c,
// the order is a, b, c. The starting element itself is not looked up. The results are 1 for
// failure and -1 for a finished walk, not 0, so callers compare with 1. A further level of nesting
// takes one more call on the stack.
int Mavlen_Get_PolicyByXml(EXML_DOC_S* doc, int index) {
  for (int child = EXML_firstchild(doc, index); child >= 0; child = EXML_nextsibling(doc, child)) {
    const char* name = EXML_get_name(doc, child);
    const char* text = EXML_get_text(doc, child);
    // A missing text fails the whole policy, whereas an empty one is passed to the handler, which
    // decides.
    if (name == nullptr || text == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "pcText:%x || pcValue:%x is NULL",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(text)));
      return 1;
    }
    const MAVLEN_POLICY_FUNC_S* row = orv::mavlen::policy::RowNamed(name);
    // Only 1 counts as failure. An unknown name is passed over without a message, but its children
    // are still visited, so grouping elements need no row.
    if (row != nullptr && row->pfnFunc(text, static_cast<uint32_t>(std::strlen(text))) == 1) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Get_Child_Policy_Value ERR %s!", name);
      return 1;
    }
    if (Mavlen_Get_PolicyByXml(doc, child) == 1) return 1;
  }
  return -1;
}

namespace orv::mavlen::policy {

// The parse without its lock, for callers that hold it across more steps.
uint32_t ParseLocked(char* policy) {
  if (policy == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen Mavlen_API_ParsePolicy para error.\n");
    return 1;
  }
  EXML_DOC_S* doc = PARSE_XML(policy);
  if (doc == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen Mavlen_API_ParsePolicy failed to parse policy XML parser!\n");
    return 1;
  }
  const int rc = Mavlen_Get_PolicyByXml(doc, EXML_root(doc));
  // Closed before rc is looked at, so both outcomes release the document.
  EXML_close(doc);
  // Nothing is rolled back: elements handled before the failing one keep their new values in P, S
  // and the context.
  if (rc == 1) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Get_PolicyByXml id ERR !\n");
    return 1;
  }
  return 0;
}

}  // namespace orv::mavlen::policy

// Parses without saving; Orvanta_API_ParseAndSavePolicy does both. Settings that the document
// leaves out keep their earlier values, since nothing is reset first. Mavlen_API_PolicyCfgInit
// does that, and takes the same lock, so it has to run before this call and not from a handler. A
// null policy is refused in ParseLocked.
uint32_t Mavlen_API_ParsePolicy(char* policy) {
  std::lock_guard lk(g_mtMavlenPolicyParse);
  return orv::mavlen::policy::ParseLocked(policy);
}
