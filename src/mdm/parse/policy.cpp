// The value reader, the policy reader and the list readers.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mdm/common/common.h"
#include "mdm/parse/parse.h"
#include "mdm/parse/text.h"

using orv::mdm::parse::CopyCut;
using orv::mdm::parse::FindKey;
using orv::mdm::parse::StartsWith;

// Reads policy and command XML by finding a whole key element and taking the value element after
// it. MDM_Parse_GetMdmXmlValue does this for single values and serves both the policy and the
// command reader, while the two list readers walk repeated keys with FindKey.
// MDM_Parse_InitMdmPolicy must run before a policy is parsed or reset, because both take the lock
// it creates. A command gets its handler from g_apCmdExecuteFunc, looked up by RequestType.
std::atomic<uint32_t> g_ulMdmPostLocationEn{0};

namespace orv::mdm::parse {

// The result points at the name, not at the tag. Callers add strlen(key) + 5, which lands on the
// '>' closing the key element: for "Ssid" that is 9 characters on. The next search for '<' then
// finds the value's tag instead of the key's own end tag.
const char* FindKey(const char* from, const char* key) {
  if (from == nullptr || key == nullptr) return nullptr;
  const std::string needle = std::string("<key>") + key + "</key>";
  const char* at = std::strstr(from, needle.c_str());
  return at == nullptr ? nullptr : at + 5;
}

// The end must not lie before the beginning: the difference is unsigned and would turn huge.
// Longer text is cut without notice, so a 64-byte field keeps 63 characters.
void CopyCut(char* out, size_t size, const char* begin, const char* end) {
  if (out == nullptr || size == 0) return;
  size_t n = static_cast<size_t>(end - begin);
  if (n > size - 1) n = size - 1;
  std::memcpy(out, begin, n);
  out[n] = '\0';
}

}  // namespace orv::mdm::parse

// Shifts the parsed 0 and 1 to 1 and 2, which leaves 0 free to mean that the policy says nothing.
uint32_t MDM_Parse_ConvBool2CtrlType(uint32_t value) {
  if (value == 1) return MDM_CTRL_POLICY_ALLOW;
  if (value == 0) return MDM_CTRL_POLICY_UNALLOW;
  MDM_LOG(ORVANTA_LOG_ERR, "MDM_Parse_ConvBool2CtrlType, invalid value %u", value);
  return MDM_CTRL_POLICY_NONE;
}

bool MDM_Parse_IsCtrlPolicyAllow(uint32_t value) { return value == MDM_CTRL_POLICY_ALLOW; }

namespace {

// The content of the <dict> opened just before `from` up to its matching
// </dict>, or null.
const char* MatchingEnd(const char* from, const char* open, const char* close) {
  const size_t openLen = std::strlen(open);
  const size_t closeLen = std::strlen(close);
  // The caller has already passed one opening tag, so the count starts at 1. With one nested pair
  // inside it runs 2, 1, 0, and the second end tag is returned rather than the first.
  int depth = 1;
  const char* p = from;
  while ((p = std::strchr(p, '<')) != nullptr) {
    if (std::strncmp(p, close, closeLen) == 0) {
      if (--depth == 0) return p;
      p += closeLen;
    } else if (std::strncmp(p, open, openLen) == 0) {
      ++depth;
      p += openLen;
    } else {
      ++p;
    }
  }
  return nullptr;
}

void InitList(KVY_DLIST_S* head) { KVY_DList_HeadInit(head); }

}  // namespace

// Reads only the first occurrence of the key, at whatever depth it stands. The outputs are reset
// before any check, so a caller can tell the form of the value by which output changed, even after
// a return of 0: a string leaves both numbers at -1.
uint32_t MDM_Parse_GetMdmXmlValue(const char* xml, const char* key, int32_t* outBool, int64_t* outInt,
                                  char* text, uint32_t size) {
  if (outBool != nullptr) *outBool = -1;
  if (outInt != nullptr) *outInt = -1;
  if (text != nullptr && size > 0) text[0] = '\0';
  if (xml == nullptr || key == nullptr) return 1;
  const char* at = FindKey(xml, key);
  if (at == nullptr) return 1;
  const char* tag = std::strchr(at + std::strlen(key) + 5, '<');
  if (tag == nullptr) return 1;
  if (StartsWith(tag, "<string>")) {
    const char* begin = tag + 8;
    const char* end = std::strstr(begin, "</string>");
    if (end == nullptr) return 1;
    CopyCut(text, size, begin, end);
    return 0;
  }
  if (StartsWith(tag, "<true/>")) {
    if (outBool != nullptr) *outBool = 1;
    return 0;
  }
  if (StartsWith(tag, "<false/>")) {
    if (outBool != nullptr) *outBool = 0;
    return 0;
  }
  if (StartsWith(tag, "<integer>")) {
    const char* begin = tag + 9;
    const char* end = std::strstr(begin, "</integer>");
    if (end == nullptr) return 1;
    // Holds 19 characters, the digit count of the largest int64_t. Longer text is cut, and text
    // without digits reads as 0.
    char digits[20];
    CopyCut(digits, sizeof digits, begin, end);
    if (outInt != nullptr) *outInt = std::strtoll(digits, nullptr, 10);
    return 0;
  }
  if (StartsWith(tag, "<dict>")) {
    const char* begin = tag + 6;
    // Dictionaries nest, so their end is found by counting depth; an array is simply cut at the
    // first array end tag.
    const char* end = MatchingEnd(begin, "<dict>", "</dict>");
    if (end == nullptr) return 1;
    CopyCut(text, size, begin, end);
    return 0;
  }
  if (StartsWith(tag, "<array>")) {
    const char* begin = tag + 7;
    const char* end = std::strstr(begin, "</array>");
    if (end == nullptr) return 1;
    CopyCut(text, size, begin, end);
    return 0;
  }
  MDM_LOG(ORVANTA_LOG_ERR, "MDM_Parse_GetMdmXmlValue, find unknown tag of key %s", key);
  return 1;
}

// Takes the text between the first start tag and the first end tag of the whole document, without
// counting nesting. An end tag that comes before the start tag gives 1 and an empty text.
uint32_t MDM_Parse_GetMdmXmlCfg(const char* xml, const char* startTag, const char* endTag, char* text,
                                uint32_t size) {
  if (xml == nullptr || startTag == nullptr || endTag == nullptr || text == nullptr || size == 0) return 1;
  text[0] = '\0';
  const char* start = std::strstr(xml, startTag);
  const char* end = std::strstr(xml, endTag);
  if (start == nullptr || end == nullptr) return 1;
  const char* begin = start + std::strlen(startTag);
  if (end < begin) return 1;
  CopyCut(text, size, begin, end);
  return 0;
}

uint32_t MDM_Prase_GetXmlTagValue(const char* xml, const char* startTag, const char* endTag, char* text,
                                  uint32_t size) {
  if (xml == nullptr || startTag == nullptr || endTag == nullptr || text == nullptr || size == 0) return 1;
  text[0] = '\0';
  const char* start = std::strstr(xml, startTag);
  if (start == nullptr) return 1;
  const char* begin = start + std::strlen(startTag);
  // Unlike MDM_Parse_GetMdmXmlCfg, the end is the one that matches the start tag, so nested
  // elements of the same name stay inside the result.
  const char* end = MatchingEnd(begin, startTag, endTag);
  if (end == nullptr) return 1;
  CopyCut(text, size, begin, end);
  return 0;
}

void MDM_Parse_FreeNameList(KVY_DLIST_S* list) {
  if (list == nullptr) return;
  // A null link means a zeroed head that was never initialised. It is made an empty list, since
  // the removal loop needs a linked head.
  if (list->next == nullptr) {
    InitList(list);
    return;
  }
  while (KVY_DLIST_S* link = KVY_DList_Remove(list)) std::free(MDM_NameNodeOf(link));
}

namespace {

// The list owns the node from here on, and MDM_Parse_FreeNameList releases it. Names over 63
// characters are cut.
bool AddName(KVY_DLIST_S* list, const char* begin, const char* end) {
  auto* node = static_cast<MDM_NAME_NODE_S*>(std::calloc(1, sizeof(MDM_NAME_NODE_S)));
  if (node == nullptr) return false;
  CopyCut(node->acName, sizeof node->acName, begin, end);
  KVY_DList_AddNext(&node->stList, list);
  return true;
}

}  // namespace

uint32_t MDM_Parse_GetMdmXmlApp(const char* xml, const char* key, KVY_DLIST_S* list) {
  if (xml == nullptr || key == nullptr || list == nullptr) return 1;
  // Clearing comes before the key search, so a document without the key leaves the list empty
  // instead of keeping the entries of the last policy.
  MDM_Parse_FreeNameList(list);
  const char* at = FindKey(xml, key);
  if (at == nullptr) {
    MDM_LOG(ORVANTA_LOG_DEBUG, "MDM_Parse_GetMdmXmlApp, no key %s", key);
    return 1;
  }
  const size_t keyLen = std::strlen(key);
  while (at != nullptr) {
    const char* next = at + keyLen + 5;
    const char* tag = std::strchr(next, '<');
    if (tag == nullptr) break;
    // The key may repeat, each time with one string. An occurrence with another kind of value is
    // passed over and the search goes on behind it.
    if (StartsWith(tag, "<string>")) {
      const char* begin = tag + 8;
      const char* end = std::strstr(begin, "</string>");
      if (end == nullptr) break;
      if (!AddName(list, begin, end)) return 1;
      next = end;
    }
    at = FindKey(next, key);
  }
  return 0;
}

// Accepts any element as the value: the name is whatever lies between the '>' of the next tag and
// the following '<', with blanks trimmed at both ends. It adds to the list without clearing it, so
// the caller empties it first.
uint32_t MDM_Parse_GetMdmXmlDictValue(const char* xml, const char* key, KVY_DLIST_S* list) {
  if (xml == nullptr || key == nullptr || list == nullptr) return 1;
  const size_t keyLen = std::strlen(key);
  const char* at = FindKey(xml, key);
  while (at != nullptr) {
    const char* after = at + keyLen + 6;  // past "</key>"
    const char* open = std::strchr(after, '>');
    if (open == nullptr) break;
    const char* begin = open + 1;
    const char* end = std::strchr(begin, '<');
    if (end == nullptr) break;
    const char* b = begin;
    const char* e = end;
    while (b < e && (*b == ' ' || *b == '\t' || *b == '\r' || *b == '\n')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
    // A name of 64 or more characters is left out rather than cut, since a shortened name would be
    // a different one.
    if (e - b < static_cast<ptrdiff_t>(MDM_NAME_LEN)) {
      if (!AddName(list, b, e)) return 1;
    }
    at = FindKey(end, key);
  }
  return 0;
}

// For a fresh record only: the memset forgets any list entries and pcExtra without freeing them,
// and the mutex is created anew.
uint32_t MDM_Parse_InitMdmPolicy(MDM_POLICY_S* policy) {
  if (policy == nullptr) return 1;
  std::memset(static_cast<void*>(policy), 0, sizeof *policy);
  InitList(&policy->stBlackList);
  InitList(&policy->stWhiteList);
  InitList(&policy->stPackageList);
  InitList(&policy->stSsidList);
  MDM_Mutex_Init(&policy->stLock, MdmMutexKind::Recursive);
  return 0;
}

uint32_t MDM_Parse_ResetMdmPolicy(MDM_POLICY_S* policy) {
  if (policy == nullptr) return 1;
  // The fields are cleared one by one because a memset of the whole record would wipe the mutex
  // held here and the list heads.
  MdmLock lock(&policy->stLock);
  MDM_Parse_FreeNameList(&policy->stBlackList);
  MDM_Parse_FreeNameList(&policy->stWhiteList);
  MDM_Parse_FreeNameList(&policy->stPackageList);
  MDM_Parse_FreeNameList(&policy->stSsidList);
  std::free(policy->pcExtra);
  policy->pcExtra = nullptr;
  // Every field after the lock and the lists' heads.
  policy->lSsidHandle = 0;
  policy->lAllowSsid = 0;
  policy->ulExcludeWhitelistAsBlacklist = 0;
  policy->ulRootCtrl = 0;
  policy->lRestrictRootHandle = 0;
  policy->lAllowPasswordPolicy = 0;
  policy->lPasswordCheckFailHandle = 0;
  policy->lWhiteListHandle = 0;
  policy->lBlackListHandle = 0;
  policy->ulChangeSIMHandle = 0;
  std::memset(policy->acPhoneNumber, 0, sizeof policy->acPhoneNumber);
  std::memset(policy->ucVer, 0, sizeof policy->ucVer);
  policy->ulOSVersionHandler = 0;
  policy->ulDeactivateAction = 0;
  policy->lIllegalActCheckTime = 0;
  policy->ulGPSLocation = 0;
  policy->ulPostLocationEn = 0;
  return 0;
}

namespace {

// The integer of a key when it is 0 or more.
bool NonNegative(const char* xml, const char* key, int64_t* value) {
  int32_t b = -1;
  char text[64];
  // A value of another form also returns 0 but leaves *value at -1, so it is refused by the sign
  // test below. A true or false element therefore does not count as an integer.
  if (MDM_Parse_GetMdmXmlValue(xml, key, &b, value, text, sizeof text) != 0) return false;
  return *value >= 0;
}

// The boolean of a key: 0 or 1, or -1 when it carries no <true/> or <false/>.
int32_t Boolean(const char* xml, const char* key) {
  int32_t b = -1;
  int64_t i = -1;
  char text[64];
  // The return code is not needed: b stays at -1 when the key is missing or its value is not a
  // boolean.
  MDM_Parse_GetMdmXmlValue(xml, key, &b, &i, text, sizeof text);
  return b;
}

}  // namespace

// Updates the record in place. A single value whose key is missing or unusable mostly keeps what
// it held before; the exceptions are ulRootCtrl and lIllegalActCheckTime, which are set on every
// run, and the lists, which are rebuilt. Call MDM_Parse_ResetMdmPolicy first when nothing of an
// earlier policy may remain.
uint32_t MDM_Parse_Policy(const char* xml, MDM_POLICY_S* policy) {
  if (xml == nullptr || policy == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Parse_Policy, invalid param!");
    return 1;
  }
  MdmLock lock(&policy->stLock);
  int32_t b = -1;
  int64_t v = -1;
  char text[64];
  if (MDM_Parse_GetMdmXmlValue(xml, "IOSVersionType", &b, &v, text, sizeof text) == 0) {
    CopyCut(policy->ucVer, sizeof policy->ucVer, text, text + std::strlen(text));
  }
  if (NonNegative(xml, "PasswordEnable", &v)) policy->lAllowPasswordPolicy = static_cast<int32_t>(v);
  if (NonNegative(xml, "PostLocationEn", &v)) {
    policy->ulPostLocationEn = static_cast<uint32_t>(v);
    // The switch is kept twice, in the record under its lock and in the atomic, which can be read
    // without that lock. An explicit 0 also sends a message; a missing key changes neither copy
    // and sends nothing.
    g_ulMdmPostLocationEn.store(static_cast<uint32_t>(v));
    if (v == 0) MDM_SendMessage("{\"msgCode\":\"location\",\"state\":13,\"mode\":\"1\"}");
  }
  if (NonNegative(xml, "PasswordCheckFailHandle", &v)) policy->lPasswordCheckFailHandle = static_cast<int32_t>(v);
  if (NonNegative(xml, "OSVersionHandler", &v)) policy->ulOSVersionHandler = static_cast<uint32_t>(v);
  if (NonNegative(xml, "RestrictRootHandle", &v)) {
    policy->ulRootCtrl = 1;
    policy->lRestrictRootHandle = static_cast<int32_t>(v);
  } else {
    // Records that the key had no usable value, because lRestrictRootHandle may still hold an
    // older number and 0 is a valid one.
    policy->ulRootCtrl = 2;
  }
  if (NonNegative(xml, "ChangeSIMHandle", &v)) policy->ulChangeSIMHandle = static_cast<uint32_t>(v);
  if (const int32_t mode = Boolean(xml, "WhitelistMode"); mode >= 0) {
    policy->ulExcludeWhitelistAsBlacklist = MDM_Parse_ConvBool2CtrlType(static_cast<uint32_t>(mode));
  }
  MDM_Parse_GetMdmXmlApp(xml, "RequiredAppID", &policy->stWhiteList);
  MDM_Parse_GetMdmXmlApp(xml, "UnallowedAppID", &policy->stBlackList);
  MDM_Parse_GetMdmXmlApp(xml, "AppPackageName", &policy->stPackageList);
  if (NonNegative(xml, "BlackListHandle", &v)) policy->lBlackListHandle = static_cast<int32_t>(v);
  if (NonNegative(xml, "WhiteListHandle", &v)) policy->lWhiteListHandle = static_cast<int32_t>(v);
  if (NonNegative(xml, "DeactivateAction", &v)) policy->ulDeactivateAction = static_cast<uint32_t>(v);
  policy->lIllegalActCheckTime = NonNegative(xml, "IllegalActCheckTime", &v) ? static_cast<int32_t>(v) : 10;
  if (const int32_t allow = Boolean(xml, "allowSsid"); allow >= 0) {
    policy->lAllowSsid = MDM_Parse_ConvBool2CtrlType(static_cast<uint32_t>(allow));
  }
  // MDM_Parse_GetMdmXmlDictValue only appends, so without this the names of the previous policy
  // would stay.
  MDM_Parse_FreeNameList(&policy->stSsidList);
  MDM_Parse_GetMdmXmlDictValue(xml, "Ssid", &policy->stSsidList);
  if (NonNegative(xml, "SsidHandle", &v)) policy->lSsidHandle = static_cast<int32_t>(v);
  if (const int32_t gps = Boolean(xml, "GPSLocation"); gps >= 0) policy->ulGPSLocation = static_cast<uint32_t>(gps);
  return 0;
}

MDM_CMD_EXECUTE_S g_apCmdExecuteFunc[MDM_CMD_TABLE_ROWS] = {};

MDM_CMD_EXECUTE_FN MDM_Parse_FindFunc(const char* requestType) {
  if (requestType == nullptr) return nullptr;
  for (const MDM_CMD_EXECUTE_S& row : g_apCmdExecuteFunc) {
    // Unfilled rows have no handler and an empty name. Skipping them keeps a command with an empty
    // RequestType from matching one.
    if (row.pfnExecute != nullptr && row.acRequestType[0] != '\0' &&
        std::strcmp(row.acRequestType, requestType) == 0) {
      return row.pfnExecute;
    }
  }
  return nullptr;
}

bool MDM_Parse_PeekValidCmd(const char* xml) {
  char type[64];
  int32_t b = -1;
  int64_t v = -1;
  // Null text, a missing key and an unknown value form all end here as no command. The type
  // "Nothing" is likewise not a command to run.
  if (MDM_Parse_GetMdmXmlValue(xml, "RequestType", &b, &v, type, sizeof type) != 0) return false;
  return type[0] != '\0' && std::strcmp(type, "Nothing") != 0;
}

uint32_t MDM_Parse_Cmd(const char* xml, MDM_CMD_S* cmd) {
  if (xml == nullptr || cmd == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Parse_Cmd, invalid param!");
    return 1;
  }
  int32_t b = -1;
  int64_t v = -1;
  MDM_Parse_GetMdmXmlValue(xml, "CommandUUID", &b, &v, cmd->acCommandUUID, sizeof cmd->acCommandUUID);
  MDM_Parse_GetMdmXmlValue(xml, "RequestType", &b, &v, cmd->acRequestType, sizeof cmd->acRequestType);
  // An unknown type is not an error here: the function still returns 0 with a null handler, so
  // callers must test pfnExecute before calling it.
  cmd->pfnExecute = MDM_Parse_FindFunc(cmd->acRequestType);
  char* work = static_cast<char*>(std::malloc(MDM_CMD_DATA_LEN));
  if (work == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Parse_Cmd, no memory!");
    return 1;
  }
  // acData is filled from up to three sources, and the last one present wins: the content of
  // "Command", then the first data element, then the first array. The work buffer is as large as
  // acData, so whatever fits in it also fits there with its terminator.
  MDM_Parse_GetMdmXmlValue(xml, "Command", &b, &v, work, MDM_CMD_DATA_LEN);
  if (work[0] != '\0') std::memcpy(cmd->acData, work, std::strlen(work) + 1);
  if (MDM_Parse_GetMdmXmlCfg(xml, "<data>", "</data>", work, 2048) == 0) {
    std::memcpy(cmd->acData, work, std::strlen(work) + 1);
  }
  if (MDM_Parse_GetMdmXmlCfg(xml, "<array>", "</array>", work, MDM_CMD_DATA_LEN) == 0) {
    std::memcpy(cmd->acData, work, std::strlen(work) + 1);
  }
  std::free(work);
  return 0;
}
