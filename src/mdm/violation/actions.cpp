// The violation action tables: one handler per violation type and action
// bit, for the login safety check (writes the request's reply) and for the
// periodic checks (writes a notice for the queue), and their dispatchers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/violation/violation.h"
#include "mdm/violation/violation_priv.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"

// All three tables are indexed by violation type, then action slot. They hold null pointers until
// MDM_Voilation_Handler_Init runs, and the dispatchers skip null entries, so before that a
// violation is recorded but not acted on.
MDM_LOGIN_HANDLER_FN g_apLoginViolationHandler[MDM_VIOLATION_NUM][MDM_ACTION_SLOTS] = {};
MDM_REALTIME_HANDLER_FN g_apRealTimeViolationHandler[MDM_VIOLATION_NUM][MDM_ACTION_SLOTS] = {};
MDM_REALTIME_HANDLER_FN g_apBackgroundViolationHandler[MDM_VIOLATION_NUM][MDM_ACTION_SLOTS] = {};
MDM_CHECK_LIST_TIMES_S g_stCheckBlackorWhiteListTimes;

namespace {

// Action bits in dispatch order with their slots.
struct BitSlot {
  uint32_t bit;
  uint32_t slot;
};
// The order decides the answer: each handler that replies overwrites the buffer from its start, so
// the last one wins. With audit and forbid both set, state 0 is written first and then replaced by
// state 2.
constexpr BitSlot kLoginOrder[] = {{MDM_ACTION_AUDIT, 0}, {MDM_ACTION_WARN, 1}, {MDM_ACTION_FORBID, 2},
                                   {MDM_ACTION_FORBID_WIFI, 3}, {MDM_ACTION_CLEAN_APP, 8}};
constexpr BitSlot kRealTimeOrder[] = {{MDM_ACTION_AUDIT, 0},       {MDM_ACTION_WARN, 1},
                                      {MDM_ACTION_FORBID, 2},      {MDM_ACTION_FORBID_WIFI, 3},
                                      {MDM_ACTION_LOCK_SCREEN, 7}, {MDM_ACTION_CLEAN_APP, 8}};

// Opening words of the families' user-log lines.
constexpr const char* kRoot = "The device is jailbroken, ";
constexpr const char* kBlack = "Illegal application has been installed on the device, ";
constexpr const char* kWhite = "Application in white list hasn't been installed on the device, ";
constexpr const char* kSim = "This SIM card is illegal, ";
constexpr const char* kOs = "OS version of the device is invalid, ";
constexpr const char* kDevMgr = "Device manager isn't active, ";
constexpr const char* kUsb = "USB debugging is active, ";
constexpr const char* kPwd = "Lock screen password is invalid, ";
constexpr const char* kAudit = "audit infomation is reported to gateway.";
constexpr const char* kWarn = "warn message is sent to user.";
constexpr const char* kForbid = "user is forced to logout.";
constexpr const char* kWifiWipe = "configuration of WIFI is going to be wiped out.";

void Log(const char* opening, const char* rest) { MDM_USERLOG(ORVANTA_LOG_NOTICE, "%s%s", opening, rest); }

void RemoveWifiConfig() {
  // A failure is only logged; the handlers still write their notice or reply afterwards.
  if (MDM_Violation_DeleteWifiConfig() != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_DeleteWifiConfig failed.");
}

std::string RequiredOsVersion() {
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  if (policy == nullptr) return {};
  MdmLock lock(&policy->stLock);
  // Copied while the lock is held, so the caller can use the text after a policy change. The
  // bounded length allows for a version that fills its field without a terminator.
  return std::string(policy->ucVer, strnlen(policy->ucVer, sizeof policy->ucVer));
}

// ---- real-time: the notice buffer ----
void Notice(MDM_VIOLATION_PARAM_S* r, const std::string& text) {
  if (r->pcMessageBufToUI == nullptr) return;
  // Replaces what an earlier handler wrote instead of appending. The size is fixed here, so a
  // record's buffer must have at least MDM_NOTICE_BUF_LEN bytes.
  std::snprintf(r->pcMessageBufToUI, MDM_NOTICE_BUF_LEN, "%s", text.c_str());
}
// Leaves the object open so that callers can add members: Code("sim", 2) gives
// {"msgCode":"sim","state":2 and the caller supplies the closing brace.
std::string Code(const char* code, int state) {
  return std::string("{\"msgCode\":\"") + code + "\",\"state\":" + std::to_string(state);
}
void NoticeState(MDM_VIOLATION_PARAM_S* r, const char* code, int state) { Notice(r, Code(code, state) + "}"); }
void NoticeList(MDM_VIOLATION_PARAM_S* r, const char* code, int state) {
  // The app list is pasted in unchanged, so it must already be a bare JSON member without outer
  // braces. The login side strips the braces first, through MDM_Execute_FormatMessage.
  Notice(r, Code(code, state) + "," + (r->pcAppList != nullptr ? r->pcAppList : "") + "}");
}
void NoticeOs(MDM_VIOLATION_PARAM_S* r) { Notice(r, Code("CheckOSVer", 1) + ",\"content\":\"" + RequiredOsVersion() + "\"}"); }
void NoticeLocation(MDM_VIOLATION_PARAM_S* r, int state) {
  // A missing mode counts the same as any value other than 1 and is reported as "0".
  const bool outside = r->pcLocationMode != nullptr && *r->pcLocationMode == 1;
  Notice(r, Code("location", state) + ",\"mode\":" + (outside ? "1" : "0") + "}");
}
// Wi-Fi rule of the lists: an installed enterprise profile is removed.
void WifiRule(MDM_VIOLATION_PARAM_S* r, const char* code) {
  // State 9 says that a profile was found and its removal tried, and carries no apps. State 8,
  // with the app list, is sent when there was no profile to remove.
  if (MDM_Violation_WifiProfileInstalled()) {
    RemoveWifiConfig();
    NoticeState(r, code, 9);
  } else {
    NoticeList(r, code, 8);
  }
}
// Clean-app rule of the lists: the list the first time after a policy update.
void CleanRule(MDM_VIOLATION_PARAM_S* r, const char* code, std::atomic<uint32_t>& counter) {
  // fetch_add returns the value before the increment. After the reset to 1, the first call sees 1
  // and sends the list with state 11; the next sees 2 and sends the bare state 10, as do those
  // that follow.
  if (counter.fetch_add(1) < 2) {
    NoticeList(r, code, 11);
  } else {
    NoticeState(r, code, 10);
  }
}

// ---- login: the request's reply ----
void Reply(MDM_LOGIN_VIOLATION_PARAM_S* r, const std::string& text) {
  // The zero test also protects the subtraction below, where a capacity of 0 would wrap round.
  if (r->pcReplyBuf == nullptr || r->ulReplyCap == 0) return;
  const int n = std::snprintf(r->pcReplyBuf, r->ulReplyCap, "%s", text.c_str());
  // snprintf returns the length the full text would have had, so it is capped to what was stored:
  // 30 characters into a 16-byte buffer report 15.
  if (r->pulReplyLen != nullptr) *r->pulReplyLen = static_cast<uint32_t>(std::min<int>(n, r->ulReplyCap - 1));
}
void ReplyState(MDM_LOGIN_VIOLATION_PARAM_S* r, int state) {
  Reply(r, "{\"state\":" + std::to_string(state) + "}");
}
void ReplyList(MDM_LOGIN_VIOLATION_PARAM_S* r, int state) {
  char* member = nullptr;
  // On failure the buffer keeps what was there before: the dispatcher's opening state 0 or an
  // earlier handler's reply. On success the member is a heap copy, freed once the reply is
  // written.
  if (MDM_Execute_FormatMessage(r->pcAppList, &member) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Execute_FormatMessage failed, no reply written.");
    return;
  }
  Reply(r, "{\"state\":" + std::to_string(state) + "," + member + "}");
  std::free(member);
}
void ReplyOs(MDM_LOGIN_VIOLATION_PARAM_S* r) { Reply(r, "{\"state\":1,\"content\":\"" + RequiredOsVersion() + "\"}"); }

using RT = MDM_VIOLATION_PARAM_S*;
using LG = MDM_LOGIN_VIOLATION_PARAM_S*;
// The unary plus turns the captureless lambda into a plain function pointer, the type the tables
// store. A body may hold several statements, but a comma outside parentheses would split the
// macro's argument.
#define MDM_RT(body) +[](RT r) -> uint32_t { (void)r; body; return 0; }
#define MDM_LG(body) +[](LG r) -> uint32_t { (void)r; body; return 0; }

// Fills only the pairs that have an action; the rest keep the do-nothing handler set before this
// call. Rows are violation types and columns the slots of kRealTimeOrder.
void FillRealTime(MDM_REALTIME_HANDLER_FN (&t)[MDM_VIOLATION_NUM][MDM_ACTION_SLOTS]) {
  t[0][0] = MDM_RT(NoticeState(r, "break", 0); Log(kRoot, kAudit));
  t[0][1] = MDM_RT(NoticeState(r, "break", 1); Log(kRoot, kWarn));
  t[0][2] = MDM_RT(NoticeState(r, "break", 2); Log(kRoot, kForbid));
  // The profile is removed before the notice is written, so state 8 is announced after the
  // attempt.
  t[0][3] = MDM_RT(RemoveWifiConfig(); NoticeState(r, "break", 8); Log(kRoot, kWifiWipe));
  t[0][8] = MDM_RT(NoticeState(r, "break", 10); Log(kRoot, "the data Of Orvanta is going to be wiped out."));

  // Audit only logs here, so with no other action bit the notice buffer stays empty and nothing is
  // shown. The jailbreak row differs: its audit handler writes state 0.
  t[1][0] = MDM_RT(Log(kBlack, kAudit));
  t[1][1] = MDM_RT(NoticeList(r, "riskapp", 1); Log(kBlack, kWarn));
  t[1][2] = MDM_RT(NoticeList(r, "riskapp", 2); Log(kBlack, kForbid));
  t[1][3] = MDM_RT(WifiRule(r, "riskapp"); Log(kBlack, kWifiWipe));
  t[1][8] = MDM_RT(CleanRule(r, "riskapp", g_stCheckBlackorWhiteListTimes.ulBlackList);
                   Log(kBlack, "the data of Orvanta  is going to be wiped out."));

  t[2][0] = MDM_RT(Log(kWhite, kAudit));
  t[2][1] = MDM_RT(NoticeList(r, "safeapp", 1); Log(kWhite, kWarn));
  t[2][2] = MDM_RT(NoticeList(r, "safeapp", 2); Log(kWhite, kForbid));
  t[2][3] = MDM_RT(WifiRule(r, "safeapp"); Log(kWhite, kWifiWipe));
  t[2][8] = MDM_RT(CleanRule(r, "safeapp", g_stCheckBlackorWhiteListTimes.ulWhiteList);
                   Log(kWhite, "the data of Orvanta is going to be wiped out."));

  t[3][0] = MDM_RT(Log(kSim, kAudit));
  t[3][1] = MDM_RT(NoticeState(r, "sim", 1); Log(kSim, kWarn));
  t[3][2] = MDM_RT(NoticeState(r, "sim", 2); Log("This SIM card is illegal,user is forced to logout.", ""));
  t[3][3] = MDM_RT(RemoveWifiConfig(); NoticeState(r, "sim", 8); Log(kSim, kWifiWipe));
  t[3][8] = MDM_RT(NoticeState(r, "sim", 10); Log(kSim, "the data of Orvanta is going to be wiped out."));

  t[4][0] = MDM_RT(Log(kOs, kAudit));
  t[4][1] = MDM_RT(NoticeOs(r); Log(kOs, "warn message is sended to user."));
  // Warn and forbid write the same notice, state 1 with the required version, so only the log line
  // tells them apart.
  t[4][2] = MDM_RT(NoticeOs(r); Log(kOs, kForbid));

  // The illegal Wi-Fi row shares the lock-password forbid handler.
  t[5][2] = MDM_RT(NoticeState(r, "password", 1); Log(kPwd, kForbid));
  t[6][2] = MDM_RT(Log(kDevMgr, kForbid));
  t[7][0] = MDM_RT(Log(kUsb, kAudit));
  t[7][1] = MDM_RT(Log(kUsb, kWarn));
  t[7][2] = MDM_RT(Log(kUsb, kForbid));
  t[8][0] = MDM_RT(Log(kPwd, kAudit));
  // Copies the pointer, so it has to come after the assignment to t[5][2]; earlier it would pick
  // up the do-nothing handler.
  t[8][2] = t[5][2];

  // Slot 0 of this row isn't set, so an audit bit for location neither logs nor notifies.
  t[11][1] = MDM_RT(NoticeLocation(r, 11));
  t[11][2] = MDM_RT(NoticeLocation(r, 2); Log("location isn't active, forbid message is sended to user.", ""));
  t[11][3] = MDM_RT(RemoveWifiConfig(); NoticeLocation(r, 8);
                    Log("Location isn't active, configuration of WIFI is going to be wiped out.", ""));
  t[11][8] = MDM_RT(NoticeLocation(r, 10); Log("Location isn't active, the app installed is going to be wiped out.", ""));
}

// Same layout as the real-time table, but handlers answer the pending request. Rows left out, such
// as 3 for the SIM card, keep the do-nothing handler, and their reply stays at the dispatcher's
// state 0.
void FillLogin(MDM_LOGIN_HANDLER_FN (&t)[MDM_VIOLATION_NUM][MDM_ACTION_SLOTS]) {
  t[0][0] = MDM_LG(ReplyState(r, 0); Log(kRoot, kAudit));
  t[0][1] = MDM_LG(ReplyState(r, 1); Log(kRoot, kWarn));
  t[0][2] = MDM_LG(ReplyState(r, 2); Log(kRoot, kForbid));
  t[0][3] = MDM_LG(RemoveWifiConfig(); ReplyState(r, 8); Log(kRoot, kWifiWipe));
  t[0][8] = MDM_LG(ReplyState(r, 10); Log(kRoot, "the data of Orvanta is going to be wiped out."));

  t[1][0] = MDM_LG(ReplyState(r, 0); Log(kBlack, kAudit));
  t[1][1] = MDM_LG(ReplyList(r, 1); Log(kBlack, kWarn));
  t[1][2] = MDM_LG(ReplyList(r, 2); Log(kBlack, kForbid));
  // Unlike the real-time Wi-Fi rule, this one doesn't touch the Wi-Fi profile; it only answers
  // with state 8 and the app list.
  t[1][3] = MDM_LG(ReplyList(r, 8); Log("Illegal application has been installed on the device.", ""));
  // The clean-app slot reuses the Wi-Fi handler, so both bits answer state 8. This and the similar
  // copy in row 2 must follow the slot they copy from.
  t[1][8] = t[1][3];

  t[2][0] = MDM_LG(ReplyState(r, 0); Log(kWhite, kAudit));
  t[2][1] = MDM_LG(ReplyList(r, 1); Log(kWhite, kWarn));
  t[2][2] = MDM_LG(ReplyList(r, 2); Log(kWhite, kForbid));
  t[2][3] = MDM_LG(ReplyList(r, 8); Log("Application in white list hasn't been installed on the device.", ""));
  t[2][8] = t[2][3];

  t[4][0] = MDM_LG(ReplyState(r, 0); Log(kOs, kAudit));
  t[4][1] = MDM_LG(ReplyOs(r); Log(kOs, kWarn));
  t[4][2] = MDM_LG(ReplyOs(r); Log(kOs, kForbid));

  // The illegal Wi-Fi row shares the lock-password handlers.
  t[8][0] = MDM_LG(ReplyState(r, 0); Log(kPwd, kAudit));
  t[8][1] = MDM_LG(ReplyState(r, 1); Log(kPwd, kWarn));
  t[8][2] = MDM_LG(ReplyState(r, 2); Log(kPwd, kForbid));
  // Only warn and forbid are shared. Slot 0 of the illegal Wi-Fi row stays the do-nothing handler,
  // which leaves the reply at state 0.
  t[5][1] = t[8][1];
  t[5][2] = t[8][2];
}

#undef MDM_RT
#undef MDM_LG

// The background family: handlers that do nothing, in the real-time pattern.
uint32_t BackgroundNothing(MDM_VIOLATION_PARAM_S*) { return 0; }

}  // namespace

uint32_t MDM_Violation_Login_NULL_Handler(MDM_LOGIN_VIOLATION_PARAM_S*) { return 0; }
uint32_t MDM_Violation_RealTime_NULL_Handler(MDM_VIOLATION_PARAM_S*) { return 0; }

// Has to run before the first dispatch. The loop sets every slot in all three tables, so the two
// fill calls must come after it or their handlers would be overwritten.
void MDM_Voilation_Handler_Init(void) {
  for (uint32_t type = 0; type < MDM_VIOLATION_NUM; ++type) {
    for (uint32_t slot = 0; slot < MDM_ACTION_SLOTS; ++slot) {
      // Slots 4 to 6 and the MDM profile's row are never filled.
      const bool used = type != MDM_VIOLATION_MDM_CFG && (slot < 4 || slot > 6);
      g_apRealTimeViolationHandler[type][slot] = used ? MDM_Violation_RealTime_NULL_Handler : nullptr;
      // Slot 7, the lock screen, is null here because the login order has no entry for it; the
      // real-time table gets a do-nothing handler there instead.
      g_apLoginViolationHandler[type][slot] = used && slot != 7 ? MDM_Violation_Login_NULL_Handler : nullptr;
      g_apBackgroundViolationHandler[type][slot] = used ? BackgroundNothing : nullptr;
    }
  }
  FillRealTime(g_apRealTimeViolationHandler);
  FillLogin(g_apLoginViolationHandler);
}

void MDM_API_InitRealTimeCheckBlackAndWhiteListTimes(void) {
  // Starting at 1 rather than 0 makes CleanRule send the full list once; from 0 it would be sent
  // twice, as the rule tests for values below 2.
  g_stCheckBlackorWhiteListTimes.ulBlackList.store(1);
  g_stCheckBlackorWhiteListTimes.ulWhiteList.store(1);
}

// Takes the inside of a JSON object so that it can be placed in another one. The caller frees the
// result; on bad input out is left untouched, so it should be set to null beforehand.
uint32_t MDM_Execute_FormatMessage(const char* text, char** out) {
  if (text == nullptr || out == nullptr) return 1;
  const std::string_view view(text);
  const size_t open = view.find('{');
  if (open == std::string_view::npos) return 1;
  const size_t close = view.rfind(']');
  if (close == std::string_view::npos || close <= open) return 1;
  // Runs from after the first brace to the last bracket, inclusive. In {"apps":["a"]} the brace is
  // at 0 and the bracket at 12, so 12 characters from position 1 give "apps":["a"]. Longer text is
  // cut to MDM_NOTICE_BUF_LEN - 1.
  const std::string_view member = view.substr(open + 1, std::min<size_t>(close - open, MDM_NOTICE_BUF_LEN - 1));
  *out = strndup(member.data(), member.size());
  return *out == nullptr ? 1 : 0;
}

uint32_t MDM_Execute_Handle_IllegalAct_Login(uint32_t type, int32_t actionWord, MDM_LOGIN_VIOLATION_PARAM_S* record) {
  if (type >= MDM_VIOLATION_NUM || record == nullptr || record->pcReplyBuf == nullptr ||
      record->pulReplyLen == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Execute_Handle_IllegalAct_Login, bad argument (type %u)", type);
    return 1;
  }
  MDM_VIOLATION_PARAM_S realTime{};
  realTime.pcDeviceId = record->pcDeviceId;
  realTime.pcAppList = record->pcAppList;
  realTime.lHandle = actionWord;
  // The violation is recorded before any action and also when the action word is 0, which the
  // real-time path returns on first. Without an app list no record goes along.
  MDM_API_SetIllegalActStateAndTimeNew(type, MDM_VIOLATION_STATE_YES, record->pcAppList != nullptr ? &realTime : nullptr);
  // Gives the request a valid answer even if no bit is set or the chosen slots do nothing.
  // Handlers that reply then overwrite it.
  ReplyState(record, 0);
  record->lHandle = actionWord;
  for (const BitSlot& b : kLoginOrder) {
    if ((static_cast<uint32_t>(actionWord) & b.bit) == 0) continue;
    if (MDM_LOGIN_HANDLER_FN fn = g_apLoginViolationHandler[type][b.slot]; fn != nullptr) fn(record);
  }
  return 0;
}

uint32_t MDM_Execute_Handle_IllegalAct_Realtime(uint32_t type, int32_t actionWord, MDM_VIOLATION_PARAM_S* record) {
  if (type >= MDM_VIOLATION_NUM || record == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_Execute_Handle_IllegalAct_Realtime, bad argument (type %u)", type);
    return 1;
  }
  // No action means no record either: this return comes before the violation state is set.
  if (actionWord == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "violation type %u, no need to handle", type);
    return 0;
  }
  record->lHandle = actionWord;
  MDM_API_SetIllegalActStateAndTimeNew(type, MDM_VIOLATION_STATE_YES, record);
  // Zeroed memory matters: an empty first byte is how the code below knows that no handler wrote a
  // notice.
  char* buffer = static_cast<char*>(std::calloc(1, MDM_NOTICE_BUF_LEN));
  if (buffer == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "No memory for the notice of violation type %u", type);
    return 1;
  }
  // The record belongs to the caller, so its own pointer is put back before the buffer is freed;
  // otherwise it would be left pointing at released memory.
  char* const previous = record->pcMessageBufToUI;
  record->pcMessageBufToUI = buffer;
  // Outside the workspace the violation stays recorded, but no handler runs, so there is no
  // notice, log line or Wi-Fi removal.
  if (g_eOrvanta_Status.load() == ORVANTA_STATUS_IN_WORKSPACE) {
    // All the handlers share one buffer and it is sent once after the loop, so the user gets a
    // single notice, the last one written.
    for (const BitSlot& b : kRealTimeOrder) {
      if ((static_cast<uint32_t>(actionWord) & b.bit) == 0) continue;
      if (MDM_REALTIME_HANDLER_FN fn = g_apRealTimeViolationHandler[type][b.slot]; fn != nullptr) fn(record);
    }
    // A handler set that writes no notice (lock screen only) shows nothing.
    if (buffer[0] != '\0') MDM_API_PushMsgCodeIntoQueueOrSendToUI(buffer);
  }
  record->pcMessageBufToUI = previous;
  std::free(buffer);
  return 0;
}

namespace {

uint32_t ListPolicyWhenLogin(uint32_t type, char* appList, char* reply, uint32_t capacity, uint32_t* length) {
  if (appList == nullptr || reply == nullptr) return 1;
  char deviceId[64] = {};
  Mavlen_API_GetDeviceID(deviceId);
  // Stays 0 when there is no policy; the dispatcher then records the violation and answers state
  // 0.
  int32_t word = 0;
  if (MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load(); policy != nullptr) {
    // Held only while the action word is copied, and released before the dispatcher runs its
    // handlers, some of which take the policy lock themselves.
    MdmLock lock(&policy->stLock);
    word = type == MDM_VIOLATION_BLACK_LIST ? policy->lBlackListHandle : policy->lWhiteListHandle;
  }
  uint32_t ignored = 0;
  // Filled by position, so the values must follow the order of the struct's fields. The local
  // length stands in for a null one because the dispatcher refuses a record without a length
  // pointer.
  MDM_LOGIN_VIOLATION_PARAM_S record{deviceId, reply, appList, capacity, length != nullptr ? length : &ignored, word};
  MDM_Execute_Handle_IllegalAct_Login(type, word, &record);
  return 0;
}

}  // namespace

// Returns 1 only when the app list or the reply buffer is null. With a capacity of 0 it returns 0
// but writes neither reply nor length.
uint32_t MDM_Execute_BlackListPolicyWhenLogin(char* appList, char* reply, uint32_t capacity, uint32_t* length) {
  return ListPolicyWhenLogin(MDM_VIOLATION_BLACK_LIST, appList, reply, capacity, length);
}

uint32_t MDM_Execute_WhiteListPolicyWhenLogin(char* appList, char* reply, uint32_t capacity, uint32_t* length) {
  return ListPolicyWhenLogin(MDM_VIOLATION_WHITE_LIST, appList, reply, capacity, length);
}
