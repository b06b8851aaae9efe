// The gateway policy document and the MDM reply into the context's records.
// A parse works on a copy of the current record and publishes it at the end,
// so readers always see a whole record.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "base/tools/xml.h"
#include "sdk/browser/browser.h"
#include "sdk/config/config.h"
#include "sdk/config/mdm_records.h"
#include "sdk/config/policy.h"
#include "sdk/config/url_filter.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/osal/osal.h"
#include "security/keyspace/keyspace.h"

// Besides the published record, this guards the file-wide parse state below (g_parsing, g_source,
// the list flags and g_lastRuleDropped). The handlers use those without locking, so a policy walk
// may only run while this is held.
std::mutex g_sStaticMutexACLPolicy;

namespace {

using Handler = int (*)(const char* text, uint32_t length);

// A handler returns exactly 1 to stop the walk. Any other value, such as the -1 of
// updateAppSecLevelTable, lets it go on to the next element.
struct PolicyRow {
  Handler handler;
  const char* name;
};

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
// SSID names must stay below this length after unescaping, while URL rules may reach it exactly.
constexpr size_t kSlotChars = 128;
constexpr size_t kSsidWorkBuffer = 384;
// Counts beyond this cannot come from a real policy; they count as no memory.
constexpr long kMaxListCount = 1 << 16;

// The record being filled; set only under g_sStaticMutexACLPolicy.
ORVANTA_POLICY_CFG_S* g_parsing = nullptr;
// The MDM record being filled. It is set only under g_mdmLock and is null outside a parse.
ORVANTA_MDM_POLICY_S* g_parsingMdm = nullptr;
// The last rule element went nowhere; its type goes nowhere too.
bool g_lastRuleDropped = false;
// The record the parse started from. Its two lists reach the record being
// filled only when the parse reads or keeps them: a document announcing new
// counts never pays for copying the old entries.
const ORVANTA_POLICY_CFG_S* g_source = nullptr;
// True once the list in g_parsing is final as far as the source is concerned, because it was
// copied, replaced by a new count, or had no source. TakeSsidList and TakeUrlList do nothing from
// then on.
bool g_ssidListReady = true;
bool g_urlListReady = true;
// Separate from the policy mutex, as the MDM parse touches only g_parsingMdm and its own record.
// An MDM reply and a gateway document can therefore be parsed at the same time.
std::mutex g_mdmLock;

// Every member but the two lists.
ORVANTA_POLICY_CFG_S WithoutLists(const ORVANTA_POLICY_CFG_S& c) {
  // The member-by-member copy would silently reset a forgotten field to its default, so a change
  // of the structure's size stops the build here. The counts and indexes are copied although both
  // lists stay empty, so the lists must be taken before a handler relies on those numbers.
  static_assert(sizeof(ORVANTA_POLICY_CFG_S) == 184, "a new member must be copied here");
  ORVANTA_POLICY_CFG_S p;
  p.ulL4VpnMode = c.ulL4VpnMode;
  p.ulIntranetDistinguishEnable = c.ulIntranetDistinguishEnable;
  p.ulIntranetDistinguishType = c.ulIntranetDistinguishType;
  p.ulReserved1 = c.ulReserved1;
  p.ulIntranetDistinguishTimeout = c.ulIntranetDistinguishTimeout;
  p.intranetDistinguishIp = c.intranetDistinguishIp;
  p.ulIntranetDistinguishPort = c.ulIntranetDistinguishPort;
  p.ulSsidNum = c.ulSsidNum;
  p.lSsidIndex = c.lSsidIndex;
  p.ulMdmEnable = c.ulMdmEnable;
  p.ulAutoLoginEnable = c.ulAutoLoginEnable;
  p.ulSecureBrowserEnable = c.ulSecureBrowserEnable;
  p.ulSecureBrowserDefaultZoom = c.ulSecureBrowserDefaultZoom;
  p.ulSecureBrowserEncoding = c.ulSecureBrowserEncoding;
  p.ulBlockPopUpWindows = c.ulBlockPopUpWindows;
  p.ulLocationMessageEnable = c.ulLocationMessageEnable;
  p.ulFlowReduce = c.ulFlowReduce;
  p.ulDataDelete = c.ulDataDelete;
  p.ulDataIsolationEnable = c.ulDataIsolationEnable;
  p.ulRememberPasswordsEnable = c.ulRememberPasswordsEnable;
  p.ulUrlDefaultAction = c.ulUrlDefaultAction;
  p.ulUrlAccessNum = c.ulUrlAccessNum;
  p.lUrlAccessIndex = c.lUrlAccessIndex;
  p.ulDisableScreenshot = c.ulDisableScreenshot;
  p.ulReserved2 = c.ulReserved2;
  return p;
}

// The source's list into the record being filled, once.
void TakeSsidList() {
  if (g_ssidListReady) return;
  // Marked before the copy and never reset during a parse, so the closing call in
  // Orvanta_SDK_API_ParseAndSavePolicy cannot overwrite names stored since with the source's old
  // ones.
  g_ssidListReady = true;
  if (g_parsing != nullptr && g_source != nullptr) g_parsing->ssidList = g_source->ssidList;
}
void TakeUrlList() {
  if (g_urlListReady) return;
  g_urlListReady = true;
  if (g_parsing != nullptr && g_source != nullptr) g_parsing->urlAccessList = g_source->urlAccessList;
}

ORVANTA_POLICY_CFG_S ZeroedPolicy() {
  // The starting record when none has been published yet. These four members are forced to 0 and
  // the rest keep the structure's own defaults, unlike Orvanta_SDK_Config_InitDefaultPolicy, which
  // publishes the defaults untouched.
  ORVANTA_POLICY_CFG_S p;
  p.ulL4VpnMode = 0;
  p.ulAutoLoginEnable = 0;
  p.ulSecureBrowserEnable = 0;
  p.ulDataIsolationEnable = 0;
  return p;
}

int StoreInt(const char* name, const char* text, uint32_t length, uint32_t* field) {
  // An empty element leaves the field at the value carried over from the current record. The
  // result is 0 in every case, so an integer element cannot stop the walk.
  if (text == nullptr || length == 0 || field == nullptr) return 0;
  // The text comes with a length, so it is copied to give atol a terminated string. Text that does
  // not start with a number becomes 0, and "-1" becomes 4294967295 in the unsigned field.
  const std::string value(text, length);
  *field = static_cast<uint32_t>(atol(value.c_str()));
  TLOG(DIAG_LEVEL_DEBUG, "%s:%s", name, value.c_str());
  return 0;
}

// The member's address is taken on each call because g_parsing points to a new record in every
// parse. Outside a parse the field is null and StoreInt does nothing.
#define ORV_INT_HANDLER(fn, member)                                                \
  int fn(const char* text, uint32_t length) {                                      \
    return StoreInt(#fn, text, length, g_parsing ? &g_parsing->member : nullptr);  \
  }

ORV_INT_HANDLER(SDK_Callback_RESP_SECURE_DEFAULT_ZOOM, ulSecureBrowserDefaultZoom)
ORV_INT_HANDLER(SDK_Callback_RESP_SECURE_BROWSER_ENCODING, ulSecureBrowserEncoding)
ORV_INT_HANDLER(SDK_Callback_RESP_BLOCK_POP_UP_WINDOWS_ENABLE, ulBlockPopUpWindows)
ORV_INT_HANDLER(SDK_Callback_RESP_LOCATION_MESSAGE_ENABLE, ulLocationMessageEnable)
ORV_INT_HANDLER(SDK_Callback_RESP_FLOWREDUCE, ulFlowReduce)
ORV_INT_HANDLER(SDK_Callback_RESP_DATA_DELETE, ulDataDelete)
ORV_INT_HANDLER(SDK_Callback_RESP_BROWSER_ENABLE, ulSecureBrowserEnable)
ORV_INT_HANDLER(SDK_Callback_RESP_REMEMBER_PASSWORDS_ENABLE, ulRememberPasswordsEnable)
ORV_INT_HANDLER(SDK_Callback_RESP_DATA_ISOLATION_ENABLE, ulDataIsolationEnable)
ORV_INT_HANDLER(SDK_Callback_RESP_L4VPN_ENABLE, ulL4VpnMode)
ORV_INT_HANDLER(SDK_Callback_RESP_AUTOMATIC_LOGIN_ENABLE, ulAutoLoginEnable)
ORV_INT_HANDLER(SDK_Callback_RESP_INTRANET_DISTINGUISH_ENABLE, ulIntranetDistinguishEnable)
ORV_INT_HANDLER(SDK_Callback_RESP_INTRANET_DISTINGUISH_TYPE, ulIntranetDistinguishType)
ORV_INT_HANDLER(SDK_Callback_RESP_INTRANET_DISTINGUISH_TIMEOUT, ulIntranetDistinguishTimeout)
ORV_INT_HANDLER(SDK_Callback_RESP_INTRANET_DISTINGUISH_SERVER_PORT, ulIntranetDistinguishPort)
ORV_INT_HANDLER(SDK_Callback_POLICY_BLACK_AND_WHITE_DEFAULT_ACTION, ulUrlDefaultAction)
ORV_INT_HANDLER(SDK_Callback_RESP_DISABLE_SCREENSHOT, ulDisableScreenshot)
ORV_INT_HANDLER(SDK_Callback_POLICY_MDM_ENABLE, ulMdmEnable)

#undef ORV_INT_HANDLER

int SDK_Callback_RESP_INTRANET_DISTINGUISH_SERVER_IP(const char* text, uint32_t length) {
  if (text == nullptr || length == 0 || g_parsing == nullptr) return 0;
  // Keeps at most the first 31 bytes, so a 40-byte text is cut rather than refused.
  g_parsing->intranetDistinguishIp.assign(text, std::min<uint32_t>(length, 31));
  return 0;
}

// Allocates count empty entries; false when they cannot be had.
template <typename T>
bool NewList(std::vector<T>* list, long count) {
  // The old entries go first, so the list is empty on every failure path too. A count of 0
  // succeeds with an empty list.
  list->clear();
  list->shrink_to_fit();
  // Checked before the conversion to size_t, where a negative count would turn into a huge one.
  // 65536 is still accepted, 65537 is not.
  if (count < 0 || count > kMaxListCount) return false;
  try {
    list->resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Announces how many ssid_name elements follow, so it has to come before them in the document. A
// missing context or a list that cannot be made returns 1 and ends the whole walk.
int SDK_Callback_POLICY_SSID_NUM(const char* text, uint32_t length) {
  if (Orvanta_API_GetCtx() == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "g_pstSdkCtx is null.\n");
    return 1;
  }
  if (text == nullptr || length == 0 || g_parsing == nullptr) return 0;
  const long count = atol(std::string(text, length).c_str());
  g_parsing->ulSsidNum = static_cast<uint32_t>(count);
  // SDK_Callback_POLICY_SSID_NAME advances the index before storing, so -1 puts the first name in
  // entry 0.
  g_parsing->lSsidIndex = -1;
  // With a count of 3, the three new empty entries must not be overwritten when TakeSsidList runs
  // later. With 0 the source's list is still taken over, but ulSsidNum of 0 makes the name handler
  // ignore every name.
  if (count != 0) g_ssidListReady = true;  // replaced, not read
  if (count != 0 && !NewList(&g_parsing->ssidList, count)) {
    g_parsing->ulSsidNum = 0;
    return 1;
  }
  TLOG(DIAG_LEVEL_DEBUG, "parse ssid, ulSsidNum:%d\n", static_cast<int>(count));
  return 0;
}

// "%26", "%3c" and "%3e" (lower case only) back to their characters.
bool UnescapeSsid(std::string_view in, std::string* out) {
  // The limit applies to the escaped text: 383 bytes pass, 384 fail, and the caller then stops the
  // walk.
  if (in.size() >= kSsidWorkBuffer) return false;
  out->clear();
  // One pass whose output is not scanned again: "A%26B" gives "A&B", and "%263c" gives "&3c", not
  // "<". Each match skips two characters here and the third through the loop's own increment.
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string_view rest = in.substr(i);
    if (rest.starts_with("%26")) {
      out->push_back('&');
      i += 2;
    } else if (rest.starts_with("%3c")) {
      out->push_back('<');
      i += 2;
    } else if (rest.starts_with("%3e")) {
      out->push_back('>');
      i += 2;
    } else {
      out->push_back(in[i]);
    }
  }
  return true;
}

int SDK_Callback_POLICY_SSID_NAME(const char* text, uint32_t length) {
  // Must come before the emptiness check below. Without an ssid_num in this document the record's
  // list is still empty at this point, although the source may have entries.
  TakeSsidList();
  if (g_parsing == nullptr || g_parsing->ulSsidNum == 0 || g_parsing->ssidList.empty()) {
    TLOG(DIAG_LEVEL_NOTICE, "input ssid list is empty, no need to parse");
    return 0;
  }
  // With two announced names and the index at 1, next is 2 and the name is ignored. Taking the
  // smaller of count and list size keeps the subscript valid even if the two differ. Without an
  // ssid_num the index continues from the source record.
  const long next = static_cast<long>(g_parsing->lSsidIndex) + 1;
  if (next >= static_cast<long>(std::min<size_t>(g_parsing->ulSsidNum, g_parsing->ssidList.size()))) {
    TLOG(DIAG_LEVEL_NOTICE, "ssid beyond the announced count ignored");
    return 0;
  }
  // The entry is used up before the name is checked. A name of 128 characters or more after
  // unescaping leaves its entry empty, and later names keep their positions.
  g_parsing->lSsidIndex = static_cast<int32_t>(next);
  std::string& slot = g_parsing->ssidList[static_cast<size_t>(next)];
  slot.clear();
  std::string value;
  if (!UnescapeSsid(std::string_view(text == nullptr ? "" : text, text == nullptr ? 0 : length),
                    &value)) {
    return 1;
  }
  if (value.size() < kSlotChars) slot = value;
  TLOG(DIAG_LEVEL_DEBUG, "parse ssid,pcValue:%s -> %s\n", text == nullptr ? "" : text,
       slot.c_str());
  return 0;
}

int SDK_Callback_POLICY_BLACK_AND_WHITE_NUM(const char* text, uint32_t length) {
  if (text == nullptr || length == 0 || g_parsing == nullptr) return 0;
  const long count = atol(std::string(text, length).c_str());
  g_parsing->ulUrlAccessNum = static_cast<uint32_t>(count);
  // A zero count leaves the index and the source's list alone. ulUrlAccessNum of 0 is enough for
  // the URL handler to drop every rule that follows.
  if (count == 0) return 0;
  g_urlListReady = true;  // replaced, not read
  g_parsing->lUrlAccessIndex = -1;
  // Unlike the SSID count, a failure here does not stop the walk. The list is left empty, so the
  // following rules and their types are dropped one by one while the other settings are still
  // read.
  if (!NewList(&g_parsing->urlAccessList, count)) {
    TLOG(DIAG_LEVEL_ERR, "fail to alloc memery!! ulURLAccessNum:%d,lPoint:%d",
         static_cast<int>(count), static_cast<int>(g_parsing->lUrlAccessIndex));
  }
  return 0;
}

int SDK_Callback_POLICY_BLACK_AND_WHITE_URL(const char* text, uint32_t length) {
  if (g_parsing == nullptr) return 0;
  TakeUrlList();
  // The walk hands texts that end at their length; anything else is copied.
  thread_local std::string copy;
  const char* rule = "";
  if (text != nullptr) {
    if (text[length] == '\0' && strlen(text) == length) {
      rule = text;
    } else {
      copy.assign(text, length);
      rule = copy.c_str();
    }
  }
  const std::string_view original(rule, text == nullptr ? 0 : length);
  // Converted before the entry is known to exist, so each return below has to free the result.
  char* converted = Orvanta_SDK_Parse_AeUrl(rule);
  if (g_parsing->urlAccessList.empty()) {
    TLOG(DIAG_LEVEL_ERR, "g_stMavlenPolicyCfg.pstURLAccessList is NULL");
    g_lastRuleDropped = true;
    free(converted);
    return 0;
  }
  const long next = static_cast<long>(g_parsing->lUrlAccessIndex) + 1;
  if (next >= static_cast<long>(
                  std::min<size_t>(g_parsing->ulUrlAccessNum, g_parsing->urlAccessList.size()))) {
    TLOG(DIAG_LEVEL_NOTICE, "url rule beyond the announced count ignored");
    // Remembered so that the type element that follows is dropped with its rule. The index still
    // points to the last stored rule, which would otherwise receive that type.
    g_lastRuleDropped = true;
    free(converted);
    return 0;
  }
  g_parsing->lUrlAccessIndex = static_cast<int32_t>(next);
  g_lastRuleDropped = false;
  std::string& pattern = g_parsing->urlAccessList[static_cast<size_t>(next)].pattern;
  pattern.clear();
  // A rule of 128 characters is stored, while one of 129 leaves the pattern empty. Its entry is
  // used either way, so the following type still lands on the right rule.
  if (original.size() <= kSlotChars && converted != nullptr) {
    pattern.assign(converted, std::min(strlen(converted), original.size()));
  }
  free(converted);
  return 0;
}

int SDK_Callback_POLICY_BLACK_AND_WHITE_TYPE(const char* text, uint32_t length) {
  if (g_parsing == nullptr) return 0;
  TakeUrlList();
  // The type belongs to the rule stored last, so black_and_white_type has to follow its
  // black_and_white_url. With two announced rules, the type of a third must not replace that of
  // entry 1.
  const int32_t index = g_parsing->lUrlAccessIndex;
  if (g_lastRuleDropped || index < 0 ||
      static_cast<size_t>(index) >= g_parsing->urlAccessList.size()) {
    TLOG(DIAG_LEVEL_NOTICE, "url rule type without a rule ignored");
    return 0;
  }
  const std::string value(text == nullptr ? "" : text, text == nullptr ? 0 : length);
  // Missing or non-numeric text gives 0.
  const auto permit = static_cast<uint32_t>(atol(value.c_str()));
  g_parsing->urlAccessList[static_cast<size_t>(index)].ulPermit = permit;
  TLOG(DIAG_LEVEL_DEBUG, "ulnPermit:%d", static_cast<int>(permit));
  return 0;
}

// Writes to the key space at once instead of filling the record, so the level stays written even
// if a later element stops the walk. Returns -1 without a base configuration or an application ID,
// which does not stop the walk.
int updateAppSecLevelTable(const char* text, uint32_t length) {
  auto base = Orvanta_SDK_Config_GetBaseConfig();
  char* appId = base ? Orvanta_OS_API_GetAppID() : nullptr;
  if (appId == nullptr || !base) {
    free(appId);
    return -1;
  }
  std::string level(text == nullptr ? "" : text, text == nullptr ? 0 : length);
  // A level longer than two characters is stored as an empty text, which replaces the earlier
  // value.
  if (level.size() > 2) level.clear();
  if (base->userName.has_value()) {
    const int rc =
        KeySpace_API_WriteAppInfo(appId, "AppSecLevel", level.c_str(), base->userName->c_str());
    if (rc == 0) {
      TLOG(DIAG_LEVEL_NOTICE, "FileSec: success to save app sec level = %d in keysapce.",
           atoi(level.c_str()));
    } else {
      TLOG(DIAG_LEVEL_ERR, "FileSec: failed to save app sec level in keysapce. error code = %d.", rc);
    }
  }
  free(appId);
  return 0;
}

int setwebAppAddressWhiteList(const char* text, uint32_t length) {
  // The list goes straight to its own updater and not into the record being parsed, so it does not
  // wait for the record to be published.
  if (text != nullptr) updateWebAppAddressWhiteListByPolicy(text, length);
  return 0;
}

int setwebAppAddressBlackList(const char* text, uint32_t length) {
  if (text != nullptr) updateWebAppAddressBlackListByPolicy(text, length);
  return 0;
}

// Names are matched exactly, including case. The document's order, not the table's, decides when a
// handler runs. Row numbers are indexed as single bytes, so rows past the 256th would never be
// found.
const PolicyRow g_stWebappPolicyCallBack[] = {
    {SDK_Callback_RESP_SECURE_DEFAULT_ZOOM, "secure_browser_default_zoom"},
    {SDK_Callback_RESP_SECURE_BROWSER_ENCODING, "secure_browser_encoding"},
    {SDK_Callback_RESP_BLOCK_POP_UP_WINDOWS_ENABLE, "secure_browser_block_pop_up_windows_enable"},
    {SDK_Callback_RESP_LOCATION_MESSAGE_ENABLE, "secure_browser_location_message_enable"},
    {SDK_Callback_RESP_FLOWREDUCE, "flowreduce"},
    {SDK_Callback_RESP_DATA_DELETE, "data_delete"},
    {SDK_Callback_RESP_BROWSER_ENABLE, "secure_browser_enable"},
    {SDK_Callback_RESP_REMEMBER_PASSWORDS_ENABLE, "secure_browser_remember_passwords_enable"},
    {SDK_Callback_RESP_DATA_ISOLATION_ENABLE, "data_isolation_enable"},
    {SDK_Callback_RESP_L4VPN_ENABLE, "intranet_connectway_flag"},
    {SDK_Callback_RESP_AUTOMATIC_LOGIN_ENABLE, "Automatic_Login_enable"},
    {SDK_Callback_RESP_INTRANET_DISTINGUISH_ENABLE, "intranet_distinguish_enable"},
    {SDK_Callback_RESP_INTRANET_DISTINGUISH_TYPE, "intranet_distinguish_type"},
    {SDK_Callback_RESP_INTRANET_DISTINGUISH_TIMEOUT, "intranet_distinguish_timeout"},
    {SDK_Callback_RESP_INTRANET_DISTINGUISH_SERVER_IP, "intranet_distinguish_ip"},
    {SDK_Callback_RESP_INTRANET_DISTINGUISH_SERVER_PORT, "intranet_distinguish_port"},
    {SDK_Callback_POLICY_SSID_NUM, "ssid_num"},
    {SDK_Callback_POLICY_SSID_NAME, "ssid_name"},
    {SDK_Callback_POLICY_BLACK_AND_WHITE_DEFAULT_ACTION, "black_and_white_defaultaction"},
    {SDK_Callback_POLICY_BLACK_AND_WHITE_NUM, "black_and_white_num"},
    {SDK_Callback_POLICY_BLACK_AND_WHITE_URL, "black_and_white_url"},
    {SDK_Callback_POLICY_BLACK_AND_WHITE_TYPE, "black_and_white_type"},
    {SDK_Callback_RESP_DISABLE_SCREENSHOT, "disable_screenshot"},
    {updateAppSecLevelTable, "securityclass"},
    {setwebAppAddressWhiteList, "webAppAddressWhiteList"},
    {setwebAppAddressBlackList, "webAppAddressBlackList"},
    {SDK_Callback_POLICY_MDM_ENABLE, "mdm"},
};

int SDK_Callback_RESP_OFFLINE_DENIAL_TIME(const char* text, uint32_t length) {
  return StoreInt("SDK_Callback_RESP_OFFLINE_DENIAL_TIME", text, length,
                  g_parsingMdm ? &g_parsingMdm->ulOfflineDenialTime : nullptr);
}

int SDK_Callback_RESP_SANDBOX_CLEAR_TIME(const char* text, uint32_t length) {
  return StoreInt("SDK_Callback_RESP_SANDBOX_CLEAR_TIME", text, length,
                  g_parsingMdm ? &g_parsingMdm->ulSandboxClearTime : nullptr);
}

int sdkParseMdmCheckTimeIntervalCallback(const char* text, uint32_t length) {
  const std::string value(text == nullptr ? "" : text, text == nullptr ? 0 : length);
  const int minutes = atoi(value.c_str());
  TLOG(DIAG_LEVEL_DEBUG, "sdkParseMdmCheckTimeIntervalCallback :[%s]<%d>", value.c_str(), minutes);
  // The interval goes into the key space, where Orvanta_API_GetMdmCheckTimeInterval reads it, and
  // not into the MDM record.
  Orvanta_API_SetMdmCheckTimeInterval(minutes);
  return 0;
}

// Used as a list of search keys by Orvanta_SDK_Config_ParseMdmPolicy, not for a walk over
// elements, so it needs no index.
const PolicyRow g_stAppMdmPolicyCallBack[] = {
    {SDK_Callback_RESP_OFFLINE_DENIAL_TIME, "OfflineDenialTime"},
    {SDK_Callback_RESP_SANDBOX_CLEAR_TIME, "SandboxClearTime"},
    {sdkParseMdmCheckTimeIntervalCallback, "IllegalActCheckTime"},
};

// The rows of a table by the first byte of their names, in table order, so
// an element is compared with the few rows that can match.
struct RowIndex {
  std::array<std::vector<uint8_t>, 256> byFirst;
};

RowIndex BuildIndex(const PolicyRow* rows, size_t count) {
  RowIndex index;
  // Rows are added in ascending order, so among rows of equal name the first one wins, as in the
  // linear search of FindRow.
  for (size_t r = 0; r < count && r < 256; ++r) {
    index.byFirst[static_cast<unsigned char>(rows[r].name[0])].push_back(static_cast<uint8_t>(r));
  }
  return index;
}

// The index of the policy table; null for another table.
const RowIndex* IndexOf(const PolicyRow* rows, size_t count) {
  // Built once on first use, which C++ makes safe between threads, and only read afterwards.
  static const RowIndex web = BuildIndex(g_stWebappPolicyCallBack, std::size(g_stWebappPolicyCallBack));
  if (rows == g_stWebappPolicyCallBack && count == std::size(g_stWebappPolicyCallBack)) return &web;
  return nullptr;
}

// The first row named `name`; count when none.
size_t FindRow(const char* name, const PolicyRow* rows, size_t count, const RowIndex* index) {
  if (index == nullptr) {
    for (size_t r = 0; r < count; ++r) {
      if (name[0] == rows[r].name[0] && strcmp(name, rows[r].name) == 0) return r;
    }
    return count;
  }
  // An empty name selects the bucket of the zero byte, which holds no rows, and so counts as not
  // found.
  for (const uint8_t r : index->byFirst[static_cast<unsigned char>(name[0])]) {
    if (strcmp(name, rows[r].name) == 0) return r;
  }
  return count;
}

bool WalkPolicy(const EXML_DOC_S* doc, int index, const PolicyRow* rows, size_t count, const RowIndex* rowIndex) {
  // Siblings are handled by the loop and only children by recursion, so the stack grows with
  // nesting depth and not with the number of elements. A negative index, meaning no element,
  // returns true.
  for (int e = index; e >= 0; e = EXML_nextsibling(doc, e)) {
    const char* name = EXML_get_name(doc, e);
    if (name != nullptr) {
      const size_t r = FindRow(name, rows, count, rowIndex);
      if (r < count) {
        const char* text = EXML_get_text(doc, e);
        // The handler runs before the element's children are visited. An unknown or nameless
        // element has no handler call, but its children are still searched.
        if (rows[r].handler(text, text == nullptr ? 0 : static_cast<uint32_t>(strlen(text))) == 1) {
          return false;
        }
      }
    }
    const int child = EXML_firstchild(doc, e);
    if (child >= 0 && !WalkPolicy(doc, child, rows, count, rowIndex)) return false;
  }
  return true;
}

// Depth-first from index; false when a handler asked to stop.
bool Orvanta_SDK_LOC_Get_PolicyByXml(const EXML_DOC_S* doc, int index, const PolicyRow* rows,
                                     size_t count) {
  return WalkPolicy(doc, index, rows, count, IndexOf(rows, count));
}

// 0, or 1; *tokenised tells whether the walk ran at all.
int Orvanta_SDK_LOC_ParsePolicy(char* text, const PolicyRow* rows, size_t count, bool* tokenised) {
  // Anything up to and including the declaration is skipped. The match is literal, so a
  // declaration written differently stays in the text given to the tokenizer.
  char* start = strstr(text, kDeclaration);
  start = start != nullptr ? start + strlen(kDeclaration) : text;
  EXML_DOC_S* doc = EXML_createbystr(start, static_cast<uint32_t>(strlen(start)));
  // The tokenizer cuts the text in place; the failure log shows it whole,
  // so the bytes under the cuts are kept to be put back.
  if (doc != nullptr) EXML_keep_text(doc);
  // A text without any element is no policy either.
  *tokenised = doc != nullptr && EXML_parse(doc) == -1 && EXML_root(doc) >= 0;
  if (!*tokenised) {
    // A failed tokenizing leaves the text as it came.
    TLOG(DIAG_LEVEL_ERR, "Failure to parse xml buffer!");
    // Has to come before the log call, which would otherwise show the text only up to the first
    // cut, and before EXML_close, as the document holds the kept bytes.
    if (doc != nullptr) EXML_restore_text(doc);
    Orvanta_SDK_Display_ErrPolicy(text);
    TLOG(DIAG_LEVEL_ERR, "Failure to parse policy xml!");
    if (doc != nullptr) EXML_close(doc);
    return 1;
  }
  const bool ok = Orvanta_SDK_LOC_Get_PolicyByXml(doc, EXML_root(doc), rows, count);
  // Only a stopped walk restores the text. After a success the caller's buffer stays cut by the
  // tokenizer and cannot be parsed again.
  if (!ok) EXML_restore_text(doc);
  EXML_close(doc);
  if (!ok) {
    Orvanta_SDK_Display_ErrPolicy(text);
    TLOG(DIAG_LEVEL_ERR, "Failure to get policy from parsed xml!");
    return 1;
  }
  return 0;
}

// The caller must hold g_sStaticMutexACLPolicy. Returns 0, or 1 for a text that did not tokenise
// or a walk that was stopped.
int Orvanta_SDK_API_ParseAndSavePolicy(char* text, const PolicyRow* rows, size_t count) {
  TLOG(DIAG_LEVEL_DEBUG, "Orvanta_SDK_API_ParseAndSavePolicy:start!");
  // This local reference keeps the source record alive while g_source points into it, even if
  // another record is published meanwhile.
  auto current = Orvanta_SDK_Config_GetPolicy();
  auto work = std::make_shared<ORVANTA_POLICY_CFG_S>(current ? WithoutLists(*current) : ZeroedPolicy());
  g_parsing = work.get();
  g_source = current.get();
  // Without a current record there is nothing to take, so both lists count as ready from the
  // start.
  g_ssidListReady = g_urlListReady = current == nullptr;
  g_lastRuleDropped = false;
  bool tokenised = false;
  const int rc = Orvanta_SDK_LOC_ParsePolicy(text, rows, count, &tokenised);
  // Lists the document did not replace stay as they were.
  if (tokenised) {
    // Needs g_source and g_parsing, so it has to run before they are cleared. For a document
    // without list elements this is where both old lists reach the new record.
    TakeSsidList();
    TakeUrlList();
  }
  g_source = nullptr;
  g_ssidListReady = g_urlListReady = true;
  g_parsing = nullptr;
  // A text that did not tokenise changes nothing; a stopped walk keeps what
  // it stored before the failure.
  if (tokenised) orv::sdk::config::PublishPolicy(work);
  if (rc != 0) return rc;
  TLOG(DIAG_LEVEL_NOTICE,
       "Orvanta_SDK_API_ParseAndSavePolicy:probe: en[%d] type[%d] timeout[%d] sip[%s] port[%d] "
       "ssid[%d]",
       static_cast<int>(work->ulIntranetDistinguishEnable),
       static_cast<int>(work->ulIntranetDistinguishType),
       static_cast<int>(work->ulIntranetDistinguishTimeout), work->intranetDistinguishIp.c_str(),
       static_cast<int>(work->ulIntranetDistinguishPort), static_cast<int>(work->ulSsidNum));
  if (auto mdm = Orvanta_SDK_Config_GetMdmPolicy()) {
    TLOG(DIAG_LEVEL_NOTICE,
         "Orvanta_SDK_API_ParseAndSavePolicy:probe: offlinedenial[%lu] sandboxclear[%lu],"
         "mdmcheckintervaltime[%lu]",
         static_cast<unsigned long>(mdm->ulOfflineDenialTime),
         static_cast<unsigned long>(mdm->ulSandboxClearTime),
         static_cast<unsigned long>(mdm->ulReserved));
  }
  return 0;
}

// A text and a context to parse into.
bool CanParse(const char* text) {
  if (text == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "policy is null");
    return false;
  }
  if (Orvanta_API_GetCtx() == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "failed to get ctx");
    return false;
  }
  return true;
}

}  // namespace

int Orvanta_SDK_Config_ParsePolicy(char* text) {
  // A null text or a missing context gives 1 and leaves the current record in place. The text must
  // be writable, because tokenizing changes it.
  if (!CanParse(text)) return 1;
  std::lock_guard guard(g_sStaticMutexACLPolicy);
  return Orvanta_SDK_API_ParseAndSavePolicy(text, g_stWebappPolicyCallBack,
                                            std::size(g_stWebappPolicyCallBack));
}

int Orvanta_SDK_Config_ParseMdmPolicy(char* text) {
  if (!CanParse(text)) return 1;
  std::lock_guard guard(g_mdmLock);
  auto current = Orvanta_SDK_Config_GetMdmPolicy();
  // Starts from a copy of the current record, so a key missing from the reply keeps its earlier
  // value.
  auto work = std::make_shared<ORVANTA_MDM_POLICY_S>(current ? *current : ORVANTA_MDM_POLICY_S{});
  g_parsingMdm = work.get();
  for (const PolicyRow& row : g_stAppMdmPolicyCallBack) {
    // Each key is searched from the start of the text, so the order of the keys in the reply does
    // not matter and the text is left unchanged.
    char* value = Orvanta_SDK_GetIntValueWithKey(text, row.name);
    if (value == nullptr) continue;
    row.handler(value, static_cast<uint32_t>(strlen(value)));
    free(value);
  }
  g_parsingMdm = nullptr;
  orv::sdk::config::PublishMdmPolicy(std::move(work));
  return 0;
}

int Orvanta_SDK_Config_InitDefaultPolicy(void) {
  if (Orvanta_API_GetCtx() == nullptr) return -100;
  {
    // Held only for the publishing. The mutex is not recursive, so if the sync led back to
    // Orvanta_SDK_Config_ParsePolicy on this thread with the lock held, it would block forever.
    std::lock_guard guard(g_sStaticMutexACLPolicy);
    orv::sdk::config::PublishPolicy(std::make_shared<ORVANTA_POLICY_CFG_S>());
  }
  return Orvanta_SDK_Config_SyncPolicy();
}

char* Orvanta_SDK_GetIntValueWithKey(const char* text, const char* key) {
  if (text == nullptr || key == nullptr) return nullptr;
  const char* at = strstr(text, key);
  if (at == nullptr) return nullptr;
  static constexpr char kOpen[] = "<integer>";
  // For "<key>SandboxClearTime</key><integer>30</integer>" and the key SandboxClearTime, the
  // search starts behind the key and returns "30". A missing tag or an empty value gives null. The
  // caller frees the result.
  const char* open = strstr(at + strlen(key), kOpen);
  if (open == nullptr) return nullptr;
  const char* value = open + strlen(kOpen);
  const char* close = strstr(value, "</integer>");
  if (close == nullptr || close == value) return nullptr;
  char* out = strndup(value, static_cast<size_t>(close - value));
  if (out != nullptr) TLOG(DIAG_LEVEL_DEBUG, "GetIntValueWithKey: %s=%s", key, out);
  return out;
}

uint32_t Orvanta_SDK_Config_GetWebappRememberPassEn(void) {
  if (Orvanta_API_GetCtx() == nullptr) return 0;
  auto policy = Orvanta_SDK_Config_GetPolicy();
  return policy ? policy->ulRememberPasswordsEnable : 0;
}

void Orvanta_SDK_Display_ErrPolicy(const char* text) {
  if (text == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "displayErrPolicy: null");
    return;
  }
  // Logs go to the gateway: a short head tells which document it was.
  TLOG(DIAG_LEVEL_ERR, "displayErrPolicy:%s", Tools_String_LogHead(text).c_str());
}

char* Orvanta_SDK_Parse_AeUrl(const char* rule) {
  if (rule == nullptr) return nullptr;
  const std::string_view r(rule);
  // A rule with fewer than two colons, such as "host:443", is returned as an unchanged copy. Null
  // comes back only for a null rule or when memory runs out.
  if (std::count(r.begin(), r.end(), ':') < 2) return strdup(rule);
  // Thread buffers: a policy of many rules converts them without
  // allocating more than each result.
  thread_local std::string url;
  thread_local std::string address;
  url.assign(r.substr(0, r.rfind(':')));
  uint64_t port = 0;
  if (!orv::sdk::config::SplitUrl(url.c_str(), &address, &port) || port >= 65536) {
    TLOG(DIAG_LEVEL_ERR, "ACL:SDK_Parse_AeUrl:pstUrl parse failed or uiport too large");
    return strdup(rule);
  }
  // ":<port>-<port>"
  char range[48];
  char* end = range;
  *end++ = ':';
  end = std::to_chars(end, range + sizeof(range), port).ptr;
  // For port 8080 the buffer holds ":8080", so digits is 4. Those four are copied behind the dash
  // to give ":8080-8080", 10 characters. The check against 65536 limits a port to five digits, so
  // at most 12 of the 48 bytes are used.
  const size_t digits = static_cast<size_t>(end - range) - 1;
  *end++ = '-';
  memcpy(end, range + 1, digits);
  end += digits;
  const size_t n = static_cast<size_t>(end - range);
  char* out = static_cast<char*>(malloc(address.size() + n + 1));
  if (out == nullptr) return nullptr;
  memcpy(out, address.data(), address.size());
  memcpy(out + address.size(), range, n);
  out[address.size() + n] = '\0';
  return out;
}

