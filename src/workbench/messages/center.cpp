// The message centre's registry of applications and the calls the message
// screens make for pages, deletes and the last-message list.
#include "workbench/messages/msgcenter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "security/doclist/mavlen.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/dbm/dbm.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

namespace {

// Registers applications in the message database and answers the message screens from it.
// Mavlen_API_MsgCenter_Init opens the database, sees to the three built-in rows and sets the
// message version, which is kept as text in the system row's logo field. App-store and navigation
// entries are inserted or updated by bundle name, and the page call and the delete by bundle turn
// such a name into an app id to reach its messages. Text is cut to its fixed field, with null
// stored as empty. Fetched rows and messages are freed here or handed over inside a page or pair.
void CopyField(char* field, size_t size, const char* text) {
  // Cut to the field; the length is bounded first so the compiler sees no truncation.
  const char* from = text != nullptr ? text : "";
  const size_t n = strnlen(from, size - 1);
  std::memcpy(field, from, n);
  field[n] = '\0';
}

// A built-in row: type "default", unread 0, not on top.
uint32_t InsertBuiltin(const char* bundle, const char* name, const char* url, const char* logo) {
  DBM_APP_INFO_S app{};
  CopyField(app.acAppType, sizeof app.acAppType, "default");
  CopyField(app.acAppName, sizeof app.acAppName, name);
  CopyField(app.acAppBuddle, sizeof app.acAppBuddle, bundle);
  CopyField(app.acAppURL, sizeof app.acAppURL, url);
  CopyField(app.acLogoURL, sizeof app.acLogoURL, logo);
  return DBM_API_Platform_InsertApp(&app);
}

// Updates an existing row (keeping its id, unread count and top flag) or
// inserts a new one with 0 and 0.
void UpsertApp(DBM_APP_INFO_S* row, const DBM_APP_INFO_S* existing) {
  // The callers' row is zeroed and carries none of these three values, so without the copy an
  // update would pass id 0 and lose the unread count and top flag. Failures are logged, not
  // returned.
  if (existing != nullptr) {
    row->ulAppID = existing->ulAppID;
    row->lUnreadCount = existing->lUnreadCount;
    row->ulIsTop = existing->ulIsTop;
    if (DBM_API_Platform_UpdateApp(row) != DBM_OK) MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: failed to update app.");
    return;
  }
  row->lUnreadCount = 0;
  row->ulIsTop = 0;
  if (DBM_API_Platform_InsertApp(row) != DBM_OK) MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: failed to insert app.");
}

void FreeMessages(TOOLS_LIST_S* list) { Tools_API_List_FreeEx(list, Mavlen_FreeMessageDetail); }

}  // namespace

// Takes a void pointer so that it can serve as a list's free function. A pair owns its app and its
// message.
void Mavlen_FreeAppLastMsg(void* data) {
  auto* pair = static_cast<MAVLEN_APP_LAST_MSG_S*>(data);
  if (pair == nullptr) return;
  Mavlen_FreeAppInfo(pair->pstAppInfo);
  Mavlen_FreeMessageDetail(pair->pstMsg);
  std::free(pair);
}

uint32_t Mavlen_API_MsgCenter_Init(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSG: Begin to init MsgCenter.");
  uint32_t rc = DBM_API_Platform_InitDB();
  // The code is accepted both as plain 11 and in the form DBM_GetErrNo gives it.
  if (rc == 11 || rc == DBM_GetErrNo(11)) {
    // A corrupt file: start the user's database afresh, once.
    const uint32_t removed = DBM_API_DeleteDBFiles();
    if (removed != DBM_OK) return removed;
    (void)DBM_API_Platform_InitDB();
  } else if (rc != DBM_OK) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: init db failed.<%u>", rc);
    return rc;
  }
  // Also fills a database just started afresh; its result becomes that of the whole init.
  rc = Mavlen_MsgCenter_CreateAppBuildinIfNotExist();
  Orvanta_RefreshMsg();
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSG: Init MsgCenter end.");
  return rc;
}

uint32_t Mavlen_MsgCenter_CreateAppBuildinIfNotExist(void) {
  DBM_APP_INFO_S* row = nullptr;
  uint32_t rc = DBM_API_Platform_GetAppByBuddle(MAVLEN_MSG_SYSTEM_BUNDLE, &row);
  if (rc == DBM_OK && row != nullptr) {
    // The version is decimal text in the logo field: "42" gives 42, text without digits gives 0.
    // Mavlen_API_UpdateAPPByBuddleID writes it.
    Mavlen_Msg_SetVersion(static_cast<uint32_t>(std::strtoul(row->acLogoURL, nullptr, 10)));
  } else {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "MSG: Init msg version to 0.");
    if (InsertBuiltin(MAVLEN_MSG_SYSTEM_BUNDLE, "System", "system://", "0") != DBM_OK)
      MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: failed to insert app system");
    Mavlen_Msg_SetVersion(0);
  }
  Mavlen_FreeAppInfo(row);

  // The system row has been freed. Clearing the pointer keeps a lookup that sets nothing from
  // leaving it to be used and freed again.
  row = nullptr;
  rc = DBM_API_Platform_GetAppByBuddle(MAVLEN_MSG_MAIL_BUNDLE, &row);
  if (rc != DBM_OK || row == nullptr) {
    if (InsertBuiltin(MAVLEN_MSG_MAIL_BUNDLE, "Pelmora", "pelmora://", "ws_mail.png") != DBM_OK)
      MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: failed to insert app email");
  }
  Mavlen_FreeAppInfo(row);

  row = nullptr;
  rc = DBM_API_Platform_GetAppByBuddle(MAVLEN_MSG_CALENDAR_BUNDLE, &row);
  if (rc != DBM_OK || row == nullptr) {
    rc = InsertBuiltin(MAVLEN_MSG_CALENDAR_BUNDLE, "Calendar", "calendar://", "ws_schedule.png");
    if (rc != DBM_OK) MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: failed to insert app calendar");
  }
  Mavlen_FreeAppInfo(row);
  // Speaks for the calendar row alone; trouble with the other two is only logged.
  return rc;
}

void Mavlen_API_MsgCenter_InsertAppFromAppstore(const MDM_APP_JSON_LIST_S* apps) {
  if (apps == nullptr || apps->pstList == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Input is NULL");
    return;
  }
  const std::string iconFolder = (std::string(g_homePath) + "/OrvantaIconDownload").substr(0, 511);
  for (TOOLS_LIST_NODE_S* node = apps->pstList->head; node != nullptr; node = node->next) {
    const auto* item = static_cast<const MDM_APP_JSON_NODE_S*>(node->data);
    if (item == nullptr) continue;
    // Starts at null for each item, since the row found for the one before has been freed.
    DBM_APP_INFO_S* existing = nullptr;
    (void)DBM_API_Platform_GetAppByBuddle(item->pcIdentifier != nullptr ? item->pcIdentifier : "", &existing);
    DBM_APP_INFO_S row{};
    CopyField(row.acAppType, sizeof row.acAppType, "native");
    CopyField(row.acAppName, sizeof row.acAppName, item->pcAppName);
    CopyField(row.acAppBuddle, sizeof row.acAppBuddle, item->pcIdentifier);
    CopyField(row.acAppURL, sizeof row.acAppURL, item->pcCfBundleUrlSchemes);
    const std::string icon = std::string(item->pcIconUrl != nullptr ? item->pcIconUrl : "").substr(0, 255);
    // An icon "a.png" becomes the home path plus "/OrvantaIconDownload/a.png", cut to the logo
    // field.
    CopyField(row.acLogoURL, sizeof row.acLogoURL, (iconFolder + "/" + icon).c_str());
    UpsertApp(&row, existing);
    Mavlen_FreeAppInfo(existing);
  }
}

void Mavlen_API_MsgCenter_InsertAppFromNavigarion(const MAVLEN_APP_INFO_S* app) {
  if (app == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG:pstAppNavigationNode is null");
    return;
  }
  char* gbkName = nullptr;
  // Only the name is converted; the path and icon path are stored as they came. The conversion
  // comes first, so a failure returns before a row is fetched.
  if (Orvanta_API_Utf8ToGBK(app->aucName, static_cast<uint32_t>(std::strlen(app->aucName)), &gbkName) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: convert app name failed.");
    return;
  }
  DBM_APP_INFO_S* existing = nullptr;
  (void)DBM_API_Platform_GetAppByBuddle(app->aucPath, &existing);
  DBM_APP_INFO_S row{};
  CopyField(row.acAppType, sizeof row.acAppType, app->ulOpenType == 1 ? "webapp" : "safebrowser");
  CopyField(row.acAppName, sizeof row.acAppName, gbkName);
  // The path is both key and URL: the same path next time finds this row and updates it.
  CopyField(row.acAppBuddle, sizeof row.acAppBuddle, app->aucPath);
  CopyField(row.acAppURL, sizeof row.acAppURL, app->aucPath);
  CopyField(row.acLogoURL, sizeof row.acLogoURL, app->aucIconPath);
  UpsertApp(&row, existing);
  Mavlen_FreeAppInfo(existing);
  std::free(gbkName);
}

uint32_t Mavlen_API_MsgCenter_InsertMessage(const DBM_MESSAGE_DETAIL_S* message) {
  if (message == nullptr || message->ulAppID == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: invalid param");
    return 1;
  }
  return DBM_API_Platform_InsertMessage(message);
}

uint32_t Mavlen_API_MsgCenter_DeleteMessageByMessageID(uint32_t messageId) {
  return DBM_API_Platform_DeleteMessageByMessageID(messageId);
}

uint32_t Mavlen_API_MsgCenter_DeleteMessageByBuddleID(const char* buddle) {
  DBM_APP_INFO_S* app = nullptr;
  // The null test comes first to keep a null name from the lookup, and a lookup that succeeds
  // without a row is refused as well.
  if (buddle == nullptr || DBM_API_Platform_GetAppByBuddle(buddle, &app) != DBM_OK || app == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to get app by buddle id");
    return 1;
  }
  // Messages are deleted by app id, hence the lookup; the application's own row is not deleted
  // here.
  const uint32_t rc = DBM_API_Platform_DeleteMessageByAppID(app->ulAppID);
  Mavlen_FreeAppInfo(app);
  return rc;
}

MAVLEN_MSG_PAGE_S* Mavlen_API_MsgCenter_StepGetMsgByAppBundleID(const char* buddle, uint32_t messageId,
                                                               uint32_t count) {
  DBM_APP_INFO_S* app = nullptr;
  if (buddle == nullptr || DBM_API_Platform_GetAppByBuddle(buddle, &app) != DBM_OK || app == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to get app by bundle.");
    return nullptr;
  }
  TOOLS_LIST_S* messages = nullptr;
  if (DBM_API_Platform_StepGetMsgListByAppID(app->ulAppID, messageId, count, &messages) != DBM_OK) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to get message by id");
    Mavlen_FreeAppInfo(app);
    return nullptr;
  }
  auto* page = static_cast<MAVLEN_MSG_PAGE_S*>(std::calloc(1, sizeof(MAVLEN_MSG_PAGE_S)));
  if (page == nullptr) {
    // No page exists to own them, so both are released here; on success they belong to the page
    // the caller gets.
    Mavlen_FreeAppInfo(app);
    FreeMessages(messages);
    return nullptr;
  }
  page->pstAppInfo = app;
  page->pstMsgList = messages;
  return page;
}

uint32_t Mavlen_API_UpdateAPPByBuddleID(const char* buddle) {
  DBM_APP_INFO_S* app = nullptr;
  uint32_t rc = DBM_API_Platform_GetAppByBuddle(buddle, &app);
  if (rc != DBM_OK || app == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "failed to find app system");
    return rc != DBM_OK ? rc : 1;
  }
  // The logo of whichever bundle is named gets overwritten with the version, so the call suits the
  // system row, where the next init reads it back.
  std::snprintf(app->acLogoURL, sizeof app->acLogoURL, "%lu", static_cast<unsigned long>(Mavlen_Msg_GetVersion()));
  rc = DBM_API_Platform_UpdateApp(app);
  Mavlen_FreeAppInfo(app);
  return rc;
}

// Builds one pair of app and last message per app id, all or nothing: a single failure drops the
// pairs made so far and leaves the caller's pointer null. When the message table yields no ids,
// the result is an empty list and 0.
uint32_t Mavlen_API_MsgCenter_GetAppLastMsgList(TOOLS_LIST_S** out) {
  if (out == nullptr) return 1;
  *out = nullptr;
  TOOLS_LIST_S* ids = nullptr;
  const uint32_t rc = DBM_API_Plactform_GetDistinctAppIDFromMsgTbl(&ids);
  if (rc != DBM_OK) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MSG: Get appid list from msg tab failed.<%lu>", static_cast<unsigned long>(rc));
    return 1;
  }
  TOOLS_LIST_S* result = Tools_API_List_New();
  bool ok = result != nullptr;
  for (TOOLS_LIST_NODE_S* node = ids != nullptr ? ids->head : nullptr; ok && node != nullptr; node = node->next) {
    const uint32_t appId = *static_cast<const uint32_t*>(node->data);
    DBM_MESSAGE_DETAIL_S* message = nullptr;
    // An id taken from the message table is expected to have a message, so finding none counts as
    // a failure.
    if (DBM_API_Platform_GetLastMsgByAppID(appId, &message) != DBM_OK || message == nullptr) {
      ok = false;
      break;
    }
    DBM_APP_INFO_S* app = nullptr;
    // Only an error code fails here, so a pair can carry a null app when the lookup succeeds
    // without a row.
    if (DBM_API_Platform_GetAppByID(appId, &app) != DBM_OK) {
      Mavlen_FreeMessageDetail(message);
      ok = false;
      break;
    }
    auto* pair = static_cast<MAVLEN_APP_LAST_MSG_S*>(std::calloc(1, sizeof(MAVLEN_APP_LAST_MSG_S)));
    if (pair == nullptr) {
      Mavlen_FreeAppInfo(app);
      Mavlen_FreeMessageDetail(message);
      ok = false;
      break;
    }
    pair->pstAppInfo = app;
    pair->pstMsg = message;
    // Until the insert succeeds the list does not own the pair, so a failed one is freed by hand.
    if (Tools_API_List_InsertAfter(result, nullptr, pair) != 0) {
      Mavlen_FreeAppLastMsg(pair);
      ok = false;
    }
  }
  // The ids were needed only for the loop and are released on both outcomes, before the result is
  // decided.
  Tools_API_List_FreeEx(ids, std::free);
  if (!ok) {
    Tools_API_List_FreeEx(result, Mavlen_FreeAppLastMsg);
    return 1;
  }
  *out = result;
  return 0;
}
