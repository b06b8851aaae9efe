// The policy's lists: navigation apps with the welcome page, SSIDs,
// mail-server rules, bookmarks, the URL access list and the virtual gateway
// addresses. A count element opens a list; its advancing member element moves
// the cursor; the other members write the entry at the cursor. Every list is
// allocated zeroed, so a gateway that sends fewer members than it announced
// leaves empty texts, never unterminated ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/policy/policy.h"
#include "workbench/policy/policy_priv.h"

using orv::mavlen::policy::P;
using orv::mavlen::policy::S;

namespace {

namespace pol = orv::mavlen::policy;

// The entry at the cursor when it stands inside the list, else null.
template <typename T>
T* Current(T* list, int32_t cursor, uint32_t count) {
  // A cursor of -1 means the list is open but no entry has been started, and a cursor equal to
  // count means it has run past the end. Both give null.
  if (list == nullptr || cursor < 0 || static_cast<uint32_t>(cursor) >= count) return nullptr;
  return &list[cursor];
}

// Advances the cursor and gives the new entry, or null.
template <typename T>
T* Advance(T* list, int32_t& cursor, uint32_t count) {
  if (list == nullptr) return nullptr;
  // The cursor stops at count instead of growing without limit. With two entries it goes -1, 0, 1,
  // 2 and stays at 2, so surplus elements get null and their members are dropped instead of
  // overwriting the last entry.
  if (cursor < 0 || static_cast<uint32_t>(cursor) < count) ++cursor;
  return Current(list, cursor, count);
}

template <typename T>
T* NewList(uint32_t count) {
  // The entries are raw zeroed memory with no constructor run, so T must be a plain struct for
  // which all zero bytes are a valid empty state. Release the list with std::free, not delete.
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// ---- Navigation apps ----

MAVLEN_APP_INFO_S* CurrentApp() { return Current(P.pstAppArrayTmp, P.lAppPoint, P.ulAppNumTmp); }

// A number member of the current app, under the application mutex.
template <typename F>
uint32_t AppMember(MAVLEN_POLICY_HANDLER self, const char* value, uint32_t length, F&& store) {
  if (pol::Skip(pol::RowOf(self), value, length)) return 0;
  // The mutex stays held while store runs. Code inside store must therefore call
  // ConfigWelcomeUrlLocked and not Mavlen_ConfigWelcomeUrl, which would take the same mutex again.
  std::lock_guard lk(P.stAppMutex);
  if (P.pstAppArrayTmp == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "g_stMavlenPolicyCfg.pstAppArrayTmp is NULL ERR.");
    return 0;
  }
  MAVLEN_APP_INFO_S* app = CurrentApp();
  // Reached when a member comes before the first device type or belongs to an app beyond the
  // announced number. It is ignored and returns 0, so it does not count as a failure.
  if (app == nullptr) return 0;
  return store(*app);
}

// ---- Mail-server rules ----

uint32_t RuleCount() {
  // One cursor indexes both the context's rules and the policy's mail-server array, so the smaller
  // count is the bound for both. After an announced count of 0 the context may still hold 3 rules;
  // the result is then 0 and no member can write into those old rules.
  const uint32_t context = g_stMavlenCTX.ulGatewayRuleNum.load();
  return P.ulMailServerNum < context ? P.ulMailServerNum : context;
}

// Runs `store` on the current rule and its mail-server entry under the
// context lock.
template <typename F>
uint32_t RuleMember(MAVLEN_POLICY_HANDLER self, const char* value, uint32_t length, F&& store) {
  if (pol::Skip(pol::RowOf(self), value, length)) return 0;
  // Held across the lookup and the store, because Callback_RESP_SERVER_GROUP_NUM frees and
  // replaces both arrays under the same mutex.
  std::lock_guard lk(g_mtMavlenCTX);
  MAVLEN_MAILSERVER_RULE_S* rule = Current(g_stMavlenCTX.pstGatewayRules, P.lMailServerPoint, RuleCount());
  MAVLEN_MAILSERVER_S* server = Current(P.pstMailServerArray, P.lMailServerPoint, RuleCount());
  // Also taken when the arrays exist but the cursor is outside them, for example before the first
  // group name.
  if (rule == nullptr || server == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "g_stMavlenCTX.pstGatewayRules is NULL ERR.");
    return 0;
  }
  return store(*rule, *server);
}

}  // namespace

namespace orv::mavlen::policy {

// The caller must hold stAppMutex. The welcome name is first looked up among the apps and takes
// the path of the first match; a built-in page name is otherwise kept as it is, and any other name
// falls back to AppCenter.
void ConfigWelcomeUrlLocked() {
  // Entries are searched up to and including the cursor, as later ones have not been filled yet.
  // At cursor -1 the loop does not run, and the second bound covers a cursor that has stopped at
  // the count.
  for (int32_t i = 0; P.pstAppArrayTmp != nullptr && i <= P.lAppPoint && static_cast<uint32_t>(i) < P.ulAppNumTmp;
       ++i) {
    if (std::strcmp(P.pstAppArrayTmp[i].aucName, S.acWelcomeName) == 0) {
      std::snprintf(S.acWelcomeUrl, sizeof(S.acWelcomeUrl), "%s", P.pstAppArrayTmp[i].aucPath);
      return;
    }
  }
  // A built-in name needs no app entry; its URL, icon and sign-on setting stay as stored.
  for (const char* builtIn : {"AppCenter", "DocumentManager", "NoticeCenter"}) {
    if (std::strcmp(S.acWelcomeName, builtIn) == 0) return;
  }
  // The fallback replaces all four welcome settings together, so no URL or icon of the unknown
  // page remains. "null" is stored here as a four-letter text, not as a null pointer.
  std::snprintf(S.acWelcomeName, sizeof(S.acWelcomeName), "%s", "AppCenter");
  std::snprintf(S.acWelcomeUrl, sizeof(S.acWelcomeUrl), "%s", "null");
  std::snprintf(S.acWelcomeIcon, sizeof(S.acWelcomeIcon), "%s", "null");
  S.ulWelcomeSsoEn = 0;
}

}  // namespace orv::mavlen::policy

// Entry point for callers that do not hold stAppMutex.
void Mavlen_ConfigWelcomeUrl(void) {
  std::lock_guard lk(P.stAppMutex);
  pol::ConfigWelcomeUrlLocked();
}

// ---- Navigation apps ----

uint32_t Callback_POLICY_APP_NUM(const char* value, uint32_t length) {
  if (pol::Skip(pol::RowOf(Callback_POLICY_APP_NUM), value, length)) return 0;
  const uint32_t count = pol::Number(value, length);
  std::lock_guard lk(P.stAppMutex);
  // The version goes up for a count of 0 and for a failed allocation too, since in both cases the
  // previous table is no longer available.
  ++P.ulAppTableVersion;
  P.ulAppNumTmp = count;
  // Mavlen_API_GetWebAppInfoByName searches up to ulAppNum, so 0 hides the old published apps from
  // it. The cursor goes back to -1 so that the first device type opens entry 0.
  P.ulAppNum = 0;
  P.lAppPoint = -1;
  // With no apps there will be no last path to settle the welcome page, so it is done here. The
  // old arrays stay allocated, but both counts are 0 and nothing reaches their entries.
  if (count == 0) {
    pol::ConfigWelcomeUrlLocked();
    return 0;
  }
  std::free(P.pstAppArray);
  std::free(P.pstAppArrayTmp);
  P.pstAppArray = NewList<MAVLEN_APP_INFO_S>(count);
  P.pstAppArrayTmp = NewList<MAVLEN_APP_INFO_S>(count);
  // The two arrays are kept or dropped as a pair. Freeing the one that failed is harmless because
  // free accepts null, and clearing the pointers keeps the next count from freeing them twice.
  if (P.pstAppArray == nullptr || P.pstAppArrayTmp == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen Callback_POLICY_APP_NUM,fail to alloc memery!! ulAppNumTmp:%d\n",
               static_cast<int>(count));
    std::free(P.pstAppArray);
    std::free(P.pstAppArrayTmp);
    P.pstAppArray = P.pstAppArrayTmp = nullptr;
    P.ulAppNumTmp = 0;
    return 1;
  }
  return 0;
}

// The list element itself carries nothing to store; accepting it lets its members follow.
uint32_t Callback_POLICY_APP_LIST(const char* /*value*/, uint32_t /*length*/) { return 0; }

uint32_t Callback_POLICY_APP_TYPE(const char* value, uint32_t length) {
  return AppMember(Callback_POLICY_APP_TYPE, value, length, [&](MAVLEN_APP_INFO_S& app) {
    // This number lasts only until a path is stored for the same app, because the path handler
    // sets the type again.
    app.ulType = static_cast<int32_t>(pol::Number(value, length));
    return 0u;
  });
}

uint32_t Callback_POLICY_APP_DEVICETYPE(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = pol::RowOf(Callback_POLICY_APP_DEVICETYPE);
  if (pol::Skip(row, value, length)) return 0;
  std::lock_guard lk(P.stAppMutex);
  if (P.pstAppArrayTmp == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "g_stMavlenPolicyCfg.pstAppArrayTmp is NULL ERR.");
    return 0;
  }
  // The device type is the member that opens an app, so it has to come first among the app's
  // members. Any member sent before it would land in the previous app, or nowhere if this is the
  // first one.
  MAVLEN_APP_INFO_S* app = Advance(P.pstAppArrayTmp, P.lAppPoint, P.ulAppNumTmp);
  if (app == nullptr) return 0;
  return pol::StoreText(row, value, length, app->aucDeviceType, sizeof(app->aucDeviceType));
}

uint32_t Callback_POLICY_APP_NAME(const char* value, uint32_t length) {
  return AppMember(Callback_POLICY_APP_NAME, value, length, [&](MAVLEN_APP_INFO_S& app) {
    return pol::StoreText(pol::RowOf(Callback_POLICY_APP_NAME), value, length, app.aucName, sizeof(app.aucName));
  });
}

uint32_t Callback_POLICY_APP_PATH(const char* value, uint32_t length) {
  return AppMember(Callback_POLICY_APP_PATH, value, length, [&](MAVLEN_APP_INFO_S& app) {
    // When the path cannot be stored, the type and the welcome page are left as they were.
    if (pol::StoreText(pol::RowOf(Callback_POLICY_APP_PATH), value, length, app.aucPath, sizeof(app.aucPath)) != 0) {
      return 1u;
    }
    app.ulType = std::strstr(app.aucPath, "appschema://") != nullptr ? 0 : 1;
    // The path of the last announced app settles the welcome page: with 3 apps that is cursor 2.
    // That app's name must already be stored by then, or it cannot match. The test for a count
    // above 0 keeps the subtraction from wrapping around.
    if (P.ulAppNumTmp > 0 && P.lAppPoint == static_cast<int32_t>(P.ulAppNumTmp - 1)) pol::ConfigWelcomeUrlLocked();
    return 0u;
  });
}

uint32_t Callback_POLICY_APP_ICON(const char* value, uint32_t length) {
  return AppMember(Callback_POLICY_APP_ICON, value, length, [&](MAVLEN_APP_INFO_S& app) {
    return pol::StoreText(pol::RowOf(Callback_POLICY_APP_ICON), value, length, app.aucIconName,
                          sizeof(app.aucIconName));
  });
}

uint32_t Callback_POLICY_APP_OpenType(const char* value, uint32_t length) {
  return AppMember(Callback_POLICY_APP_OpenType, value, length, [&](MAVLEN_APP_INFO_S& app) {
    app.ulOpenType = static_cast<int32_t>(pol::Number(value, length));
    return 0u;
  });
}

uint32_t Callback_POLICY_APP_GetMsgNumUrl(const char* value, uint32_t length) {
  return AppMember(Callback_POLICY_APP_GetMsgNumUrl, value, length, [&](MAVLEN_APP_INFO_S& app) {
    if (pol::StoreText(pol::RowOf(Callback_POLICY_APP_GetMsgNumUrl), value, length, app.aucMsgNumUrl,
                       sizeof(app.aucMsgNumUrl)) != 0) {
      return 1u;
    }
    // The user name is appended to the stored address, so "/msg" with user u1 becomes
    // "/msg?username=u1&". snprintf gets the room left after the existing text, so a long name is
    // cut at the end of the buffer instead of running over it.
    const size_t used = std::strlen(app.aucMsgNumUrl);
    std::snprintf(app.aucMsgNumUrl + used, sizeof(app.aucMsgNumUrl) - used, "?username=%s&",
                  g_stMavlenAccountCfg.acUserName);
    return 0u;
  });
}

uint32_t Callback_POLICY_APP_GetMsgNumEnable(const char* value, uint32_t length) {
  return AppMember(Callback_POLICY_APP_GetMsgNumEnable, value, length, [&](MAVLEN_APP_INFO_S& app) {
    app.ulMsgNumEnable = pol::Number(value, length);
    return 0u;
  });
}

uint32_t Callback_POLICY_APP_GetSsoEnable(const char* value, uint32_t length) {
  return AppMember(Callback_POLICY_APP_GetSsoEnable, value, length, [&](MAVLEN_APP_INFO_S& app) {
    app.ulSsoEnable = pol::Number(value, length);
    return 0u;
  });
}

// ---- SSIDs ----

uint32_t Callback_POLICY_SSID_NUM(const char* value, uint32_t length) {
  if (pol::Skip(pol::RowOf(Callback_POLICY_SSID_NUM), value, length)) return 0;
  const uint32_t count = pol::Number(value, length);
  P.ulSsidNum = count;
  P.lSsidPoint = -1;
  // A count of 0 empties the work list only; the saved policy keeps its previous SSIDs.
  if (count == 0) return 0;
  S.ulSsidNum = count;
  std::free(P.pstSsidArray);
  std::free(S.pstSsidArray);
  P.pstSsidArray = static_cast<char (*)[MAVLEN_SSID_NAME_LEN]>(std::calloc(count, MAVLEN_SSID_NAME_LEN));
  S.pstSsidArray = static_cast<char (*)[MAVLEN_SSID_LEN]>(std::calloc(count, MAVLEN_SSID_LEN));
  // After a failure both pointers are null and both counts 0, so neither list claims entries it
  // does not have.
  if (P.pstSsidArray == nullptr || S.pstSsidArray == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR,
               "Mavlen Mavlen_Expat_Callback_CharacterHandle,fail to alloc memery!! ulSsidNum:%d,lPoint:%d\n",
               static_cast<int>(count), static_cast<int>(P.lSsidPoint));
    std::free(P.pstSsidArray);
    std::free(S.pstSsidArray);
    P.pstSsidArray = nullptr;
    S.pstSsidArray = nullptr;
    P.ulSsidNum = S.ulSsidNum = 0;
    return 1;
  }
  return 0;
}

// The work list wraps: once the last announced name is stored, the list is
// copied into the saved policy and the next name starts again at the first.
uint32_t Callback_POLICY_SSID_NAME(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = pol::RowOf(Callback_POLICY_SSID_NAME);
  if (pol::Skip(row, value, length)) return 0;
  if (P.pstSsidArray == nullptr || P.ulSsidNum == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "g_stMavlenPolicyCfg.pstSsidArray is NULL ERR.");
    return 0;
  }
  // Normally the cursor is already back at -1 after the last name. It still stands on the last
  // entry if storing that name failed, and then the next name starts over from the first.
  if (P.lSsidPoint >= static_cast<int32_t>(P.ulSsidNum - 1)) P.lSsidPoint = -1;
  // Dereferencing without a null check relies on the two tests above: the list exists with at
  // least one entry, and the cursor is below the last one, so advancing always lands inside. With
  // 2 names it goes from -1 to 0 and then to 1.
  char* entry = *Advance(P.pstSsidArray, P.lSsidPoint, P.ulSsidNum);
  if (pol::StoreText(row, value, length, entry, MAVLEN_SSID_NAME_LEN) != 0) return 1;
  if (P.lSsidPoint == static_cast<int32_t>(P.ulSsidNum - 1)) {
    // The copy is made only while the saved list was allocated for the same number of names.
    if (S.pstSsidArray != nullptr && S.ulSsidNum == P.ulSsidNum) {
      std::memcpy(S.pstSsidArray, P.pstSsidArray, static_cast<size_t>(P.ulSsidNum) * MAVLEN_SSID_NAME_LEN);
    }
    P.lSsidPoint = -1;
  }
  return 0;
}

// ---- Mail-server rules ----

uint32_t Callback_RESP_SERVER_GROUP_NUM(const char* value, uint32_t length) {
  if (pol::Skip(pol::RowOf(Callback_RESP_SERVER_GROUP_NUM), value, length)) return 0;
  const uint32_t count = pol::Number(value, length);
  P.ulMailServerNum = count;
  // A count of 0 leaves the rules in the context, where the getters still see them, while
  // RuleCount becomes 0 and blocks further writes.
  if (count == 0) return 0;
  // Both arrays are allocated before the lock is taken, so readers wait only for the swap and not
  // for the allocation.
  auto* rules = NewList<MAVLEN_MAILSERVER_RULE_S>(count);
  auto* servers = NewList<MAVLEN_MAILSERVER_S>(count);
  std::lock_guard lk(g_mtMavlenCTX);
  // Readers such as Orvanta_API_GetMailServerType look at the rules under this mutex, so the old
  // array cannot be freed while one of them is using it.
  std::free(g_stMavlenCTX.pstGatewayRules);
  std::free(P.pstMailServerArray);
  g_stMavlenCTX.pstGatewayRules = rules;
  P.pstMailServerArray = servers;
  P.lMailServerPoint = -1;
  // One array without the other is of no use, as both are filled through the same cursor.
  // Everything is reset, the context's count included, so that readers find no rules.
  if (rules == nullptr || servers == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen Callback_RESP_SERVER_GROUP_NUM,fail to alloc memery!! ulMailServerNum:%d\n",
               static_cast<int>(count));
    std::free(rules);
    std::free(servers);
    g_stMavlenCTX.pstGatewayRules = nullptr;
    P.pstMailServerArray = nullptr;
    g_stMavlenCTX.ulGatewayRuleNum.store(0);
    P.ulMailServerNum = 0;
    return 1;
  }
  // Published while the lock is still held, so a reader that takes it sees the new array together
  // with its own count.
  g_stMavlenCTX.ulGatewayRuleNum.store(count);
  return 0;
}

uint32_t Callback_RESP_SERVER_GROUP_NAME(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = pol::RowOf(Callback_RESP_SERVER_GROUP_NAME);
  if (pol::Skip(row, value, length)) return 0;
  std::lock_guard lk(g_mtMavlenCTX);
  if (P.pstMailServerArray == nullptr || g_stMavlenCTX.pstGatewayRules == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "g_stMavlenPolicyCfg.pstMailServerArray is NULL ERR.");
    return 0;
  }
  // The group name opens the next rule and must come first in its group. It moves the cursor
  // shared by both arrays, so the members that follow write to the rule and the mail-server entry
  // of the same index.
  MAVLEN_MAILSERVER_S* server = Advance(P.pstMailServerArray, P.lMailServerPoint, RuleCount());
  if (server == nullptr) return 0;
  return pol::StoreText(row, value, length, server->acGroupName, sizeof(server->acGroupName));
}

// Generates a handler that stores a number in the current rule. The handler passes its own address
// to RuleMember, which uses it to find its row in the policy table.
#define MAVLEN_RULE_NUMBER(handler, member)                                                        \
  uint32_t handler(const char* value, uint32_t length) {                                           \
    return RuleMember(handler, value, length, [&](MAVLEN_MAILSERVER_RULE_S& rule, MAVLEN_MAILSERVER_S&) { \
      rule.member = pol::Number(value, length);                                                    \
      return 0u;                                                                                   \
    });                                                                                            \
  }

// Here record is the lambda parameter to write to, rule or server, and the void casts quiet the
// warning for the one not used. The member must be a char array: for a pointer, sizeof would give
// the pointer's size and not the room for text.
#define MAVLEN_RULE_TEXT(handler, record, member)                                                  \
  uint32_t handler(const char* value, uint32_t length) {                                           \
    return RuleMember(handler, value, length, [&](MAVLEN_MAILSERVER_RULE_S& rule, MAVLEN_MAILSERVER_S& server) { \
      (void)rule;                                                                                  \
      (void)server;                                                                                \
      return pol::StoreText(pol::RowOf(handler), value, length, record.member, sizeof(record.member)); \
    });                                                                                            \
  }

// These handlers write to the rule, except the certification, which goes to the mail-server entry.
MAVLEN_RULE_NUMBER(Callback_RESP_SEND_MAILSERVER_ADDRESS, ulSMTPIP)
MAVLEN_RULE_TEXT(Callback_RESP_SEND_MAILSERVER_DOMAIN, rule, acSmtpDomain)
MAVLEN_RULE_NUMBER(Callback_RESP_SEND_MAILSERVER_PORT, ulSMTPPort)
MAVLEN_RULE_NUMBER(Callback_RESP_RECEIVE_MAILSERVER_ADDRESS, ulIMAPIP)
MAVLEN_RULE_TEXT(Callback_RESP_RECEIVE_MAILSERVER_DOMAIN, rule, acImapDomain)
MAVLEN_RULE_NUMBER(Callback_RESP_RECEIVE_MAILSERVER_SECURE_TYPE, ulIMAPType)
MAVLEN_RULE_TEXT(Callback_RESP_RECEIVE_MAILSERVER_CERTIFICATION, server, acRecvCertification)
MAVLEN_RULE_NUMBER(Callback_RESP_RECEIVE_MAILSERVER_PORT, ulRecvPort)
MAVLEN_RULE_NUMBER(Callback_RESP_SERVER_TYPE, ulServerType)
MAVLEN_RULE_TEXT(Callback_RESP_EAS_SERVER_ADDRESS, rule, acEasServerAddr)
MAVLEN_RULE_TEXT(Callback_RESP_TRAVELER_WORK_PATH, rule, acTravelerWorkPath)
MAVLEN_RULE_NUMBER(Callback_RESP_EAS_PORT, ulEasPort)

#undef MAVLEN_RULE_NUMBER
#undef MAVLEN_RULE_TEXT

uint32_t Callback_RESP_SEND_MAILSERVER_SECURE_TYPE(const char* value, uint32_t length) {
  return RuleMember(Callback_RESP_SEND_MAILSERVER_SECURE_TYPE, value, length,
                    [&](MAVLEN_MAILSERVER_RULE_S& rule, MAVLEN_MAILSERVER_S& server) {
                      // The send type is kept in both records, so this handler is written out by
                      // hand; the macros store into a single one.
                      rule.ulSendType = server.ulSendType = pol::Number(value, length);
                      return 0u;
                    });
}

uint32_t Callback_RESP_EAS_SSL_ENABLE(const char* value, uint32_t length) {
  return RuleMember(Callback_RESP_EAS_SSL_ENABLE, value, length, [&](MAVLEN_MAILSERVER_RULE_S& rule, MAVLEN_MAILSERVER_S&) {
    const uint32_t number = pol::Number(value, length);
    // The received number is reduced to a flag: 2 and 3 give 1, while 0, 1 and anything above 3
    // give 0.
    rule.ulEasSslEnable = number == 2 || number == 3 ? 1 : 0;
    return 0u;
  });
}

// ---- Bookmarks ----

uint32_t Callback_POLICY_URL_NUM(const char* value, uint32_t length) {
  if (pol::Skip(pol::RowOf(Callback_POLICY_URL_NUM), value, length)) return 0;
  const uint32_t count = pol::Number(value, length);
  P.ulUrlNum = count;
  // The old array stays allocated after a count of 0, but the bound of 0 makes Advance and Current
  // return null, so later names and URLs are dropped.
  if (count == 0) return 0;
  std::free(P.pstUrlArray);
  P.pstUrlArray = NewList<MAVLEN_URL_S>(count);
  P.lUrlPoint = -1;
  // The count is reset along with the null array so that it does not announce bookmarks that do
  // not exist.
  if (P.pstUrlArray == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen Callback_POLICY_URL_NUM,fail to alloc memery!! ulUrlNum:%d\n",
               static_cast<int>(count));
    P.ulUrlNum = 0;
    return 1;
  }
  return 0;
}

uint32_t Callback_POLICY_URL_NAME(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = pol::RowOf(Callback_POLICY_URL_NAME);
  if (pol::Skip(row, value, length)) return 0;
  if (P.pstUrlArray == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "g_stMavlenPolicyCfg.pstUrlArray is NULL ERR.");
    return 0;
  }
  // The name opens the next bookmark, and a name beyond the announced number is dropped with
  // result 0.
  MAVLEN_URL_S* url = Advance(P.pstUrlArray, P.lUrlPoint, P.ulUrlNum);
  return url != nullptr ? pol::StoreText(row, value, length, url->acName, sizeof(url->acName)) : 0;
}

uint32_t Callback_POLICY_BROWSE_URL(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = pol::RowOf(Callback_POLICY_BROWSE_URL);
  if (pol::Skip(row, value, length)) return 0;
  // Writes to the bookmark opened by the latest name, so the name has to come first. Without an
  // open bookmark the URL is ignored and nothing is logged.
  MAVLEN_URL_S* url = Current(P.pstUrlArray, P.lUrlPoint, P.ulUrlNum);
  return url != nullptr ? pol::StoreText(row, value, length, url->acUrl, sizeof(url->acUrl)) : 0;
}

// ---- URL access list ----

uint32_t Callback_POLICY_BLACK_AND_WHITE_NUM(const char* value, uint32_t length) {
  if (pol::Skip(pol::RowOf(Callback_POLICY_BLACK_AND_WHITE_NUM), value, length)) return 0;
  const uint32_t count = pol::Number(value, length);
  P.ulURLAccessNum = count;
  if (count == 0) return 0;
  std::free(P.pstURLAccessList);
  P.pstURLAccessList = NewList<MAVLEN_URL_ACCESS_S>(count);
  P.lURLAccessPoint = -1;
  if (P.pstURLAccessList == nullptr) {
    // The access list is advisory: the parse goes on without it.
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen Callback_POLICY_BLACK_AND_WHITE_NUM,fail to alloc memery!! num:%d\n",
               static_cast<int>(count));
    // With the count at 0 and the array null, the URL and type elements that follow change nothing
    // and also return 0.
    P.ulURLAccessNum = 0;
  }
  return 0;
}

uint32_t Callback_POLICY_BLACK_AND_WHITE_URL(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = pol::RowOf(Callback_POLICY_BLACK_AND_WHITE_URL);
  if (pol::Skip(row, value, length)) return 0;
  if (P.pstURLAccessList == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "g_stMavlenPolicyCfg.pstURLAccessList is NULL ERR.");
    return 0;
  }
  // The URL opens the entry, and the type that comes after it belongs to the same entry.
  MAVLEN_URL_ACCESS_S* entry = Advance(P.pstURLAccessList, P.lURLAccessPoint, P.ulURLAccessNum);
  return entry != nullptr ? pol::StoreText(row, value, length, entry->acUrl, sizeof(entry->acUrl)) : 0;
}

uint32_t Callback_POLICY_BLACK_AND_WHITE_TYPE(const char* value, uint32_t length) {
  if (pol::Skip(pol::RowOf(Callback_POLICY_BLACK_AND_WHITE_TYPE), value, length)) return 0;
  MAVLEN_URL_ACCESS_S* entry = Current(P.pstURLAccessList, P.lURLAccessPoint, P.ulURLAccessNum);
  // The number is stored as received, without a range check. A type that comes before any URL has
  // no entry and is ignored.
  if (entry != nullptr) entry->ulnPermit = pol::Number(value, length);
  return 0;
}

// ---- Virtual gateway addresses ----

uint32_t Callback_RESP_VT_IP_LIST(const char* /*value*/, uint32_t /*length*/) {
  // This list has no count element, so the opening element allocates a fixed number of rows
  // whatever its value, and each new list element discards the addresses collected before.
  std::free(P.pstGatewayIP);
  P.pstGatewayIP = static_cast<char (*)[MAVLEN_GATEWAY_IP_LEN]>(std::calloc(MAVLEN_GATEWAY_IP_NUM, MAVLEN_GATEWAY_IP_LEN));
  P.lGatewayIpPoint = -1;
  if (P.pstGatewayIP == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_APIPOLICY_INIT  fail to malloc .\n");
    P.ulGatewayIpNum = 0;
    return 1;
  }
  // Holds the full capacity until the first address is stored, after which it is the number of
  // rows used. Rows not yet written are empty texts.
  P.ulGatewayIpNum = MAVLEN_GATEWAY_IP_NUM;
  return 0;
}

uint32_t Callback_VirTualIp(const char* value, uint32_t length) {
  const MAVLEN_POLICY_FUNC_S* row = pol::RowOf(Callback_VirTualIp);
  if (pol::Skip(row, value, length)) return 0;
  if (P.pstGatewayIP == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Callback_VirTualIp g_stMavlenPolicyCfg.pstGatewayIP is NULL.");
    return 0;
  }
  // The cursor moves before the store, so an address that cannot be stored still uses up its row
  // and the next one goes into the row after it.
  ++P.lGatewayIpPoint;
  // Too many addresses give an error result here, whereas surplus entries of the other lists are
  // dropped with 0.
  if (P.lGatewayIpPoint >= static_cast<int32_t>(MAVLEN_GATEWAY_IP_NUM)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Callback_VirTualIp more than %u addresses.", MAVLEN_GATEWAY_IP_NUM);
    return 1;
  }
  if (pol::StoreText(row, value, length, P.pstGatewayIP[P.lGatewayIpPoint], MAVLEN_GATEWAY_IP_LEN) != 0) return 1;
  // The cursor is an index and the count is one more: after the third address the cursor is 2 and
  // the count 3.
  P.ulGatewayIpNum = static_cast<uint32_t>(P.lGatewayIpPoint + 1);
  return 0;
}

// Searches the published array, not the work array that the callbacks fill, and the first of
// several equal names wins. The result points into that array and the mutex is released on return,
// so it is valid only until a new nonzero app count replaces the array. The caller must not free
// it.
MAVLEN_APP_INFO_S* Mavlen_API_GetWebAppInfoByName(const char* name) {
  MAVLEN_POLICY_CFG_S& policy = g_stMavlenPolicyCfg;
  std::lock_guard lock(policy.stAppMutex);
  if (name == nullptr || policy.pstAppArray == nullptr) return nullptr;
  for (uint32_t i = 0; i < policy.ulAppNum; ++i) {
    if (std::strcmp(policy.pstAppArray[i].aucName, name) == 0) return &policy.pstAppArray[i];
  }
  return nullptr;
}
