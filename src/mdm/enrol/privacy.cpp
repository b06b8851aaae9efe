// The privacy statement, the message counts and the end of an MDM session.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/enrol/enrol.h"
#include "mdm/enrol/enrol_priv.h"
#include "mdm/monitor/monitor.h"
#include "platform/process_hooks.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/doclist/doclist.h"
#include "security/fsm/fsm.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"

namespace {

using enrol::kContentMax;
using enrol::Param;
using enrol::Reply;

// Fetches the privacy statement, keeps a copy on disk, and handles the message counts and logout.
// One handler asks the gateway and waits; the other answers from the stored file and starts a
// background refresh for later calls. The statement is escaped for JSON once, when it is fetched,
// and stored in that form, so both handlers put it between quotes unchanged. Each refresh carries
// the clean-up generation read at its start, which keeps a late answer from being stored after the
// user's data was cleaned up.
std::string PrivacyPage(const std::string& language) {
  return "orvantaprivacystatement.html?language=" + language + "&";
}

// The gateway's statement escaped for JSON, or nullopt when the gateway
// did not answer; a reply without the item is an empty statement.
std::optional<std::string> FetchStatement(const std::string& language) {
  const std::string page = PrivacyPage(language);
  // The fixed parts of the page take 39 characters, so a language of up to 2008 characters passes
  // and one of 2009 is refused before any request is made.
  if (page.size() > 2047) return std::nullopt;
  const auto body = enrol::GatewayBest(page, 60);
  if (!body) return std::nullopt;
  std::string content = enrol::Item(body->c_str(), "requestcontent").value_or("");
  // The limit counts bytes before escaping, so the returned text can be longer than kContentMax.
  if (content.size() > kContentMax) content.resize(kContentMax);
  return enrol::Escape(content);
}

// Fetches the statement and stores it, unless a clean-up of the user's data
// began after `generation` (the previous user's statement would come back).
void RefreshStatement(const std::string& language, uint64_t generation) {
  const auto statement = FetchStatement(language);
  if (!statement) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get the privacy statement from the gateway.");
    return;
  }
  // Two outcomes are kept apart: a false result from the fence means the store was given up, while
  // rc tells whether a store that did run succeeded.
  uint32_t rc = 0;
  if (!Mavlen_Cleanup_Fenced(generation, "The privacy statement",
                             [&] { rc = GetPrivacy_WriteInfo(MDM_Enrol_PrivacyPath().c_str(), statement->c_str()); })) {
    return;
  }
  if (rc != 0) MDM_LOG(ORVANTA_LOG_ERR, "Failed to store the privacy statement.");
}

void StartRefresh(const std::string& language) {
  // The generation is read here, on the calling thread, and not when the new thread first runs;
  // otherwise a clean-up between the two moments would go unnoticed. The language is captured by
  // value because the caller's string may be gone by then.
  if (!MDM_Thread_Start("mdm-privacy", [language, generation = Mavlen_Cleanup_Generation()] {
        RefreshStatement(language, generation);
      })) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to start the privacy statement refresh.");
  }
}

// Gives each writer in the process its own temporary name, such as privacy.txt.tmp0 and then
// privacy.txt.tmp1.
std::atomic<uint32_t> g_tempSerial{0};

}  // namespace

std::string MDM_Enrol_PrivacyPath(void) {
  const char* home = Mavlen_get_home_dir();
  return std::string(home != nullptr ? home : "") + "/Orvanta/privacy.txt";
}

// The result comes from malloc and the caller frees it. An empty file gives an empty string, not
// null, so callers have to test for both.
char* GetPrivacy_ReadInfo(const char* path) {
  if (path == nullptr || FSM_API_IsExist(path) != 1) return nullptr;
  FSM_FileHandle* file = FSM_API_OpenFile(path, "r");
  if (file == nullptr) return nullptr;
  const std::string bytes = FSM_API_ReadRest(file);
  FSM_API_CloseFile(file);
  char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  return out;
}

uint32_t GetPrivacy_WriteInfo(const char* path, const char* text) {
  if (path == nullptr || text == nullptr) return 1;
  // Refresh threads may run side by side and readers may come at any time:
  // each writer fills a sibling of its own and renames it over the file, so
  // the file is always one whole statement.
  const std::string full(path);
  const size_t slash = full.rfind('/');
  // For /home/u/Orvanta/privacy.txt this creates /home/u/Orvanta. A path without a slash, or with
  // its only slash at the front, has no folder to create. Here a result of 0 from
  // FSM_API_CreateDirEx means failure.
  if (slash != std::string::npos && slash > 0 && FSM_API_CreateDirEx(full.substr(0, slash).c_str()) == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to create the folder of %s.", path);
    return 1;
  }
  const std::string temp = full + ".tmp" + std::to_string(g_tempSerial.fetch_add(1));
  FSM_FileHandle* file = FSM_API_OpenFile(temp.c_str(), "w+");
  if (file == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to open %s.", temp.c_str());
    return 1;
  }
  const size_t length = std::strlen(text);
  const bool written = FSM_API_WriteFile(text, length, file) == length;
  FSM_API_CloseFile(file);
  // A short write is never renamed, as the test stops before kvy_rename. Either failure removes
  // the temporary file and leaves the earlier statement in place.
  if (!written || kvy_rename(temp.c_str(), path) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to write the privacy statement.");
    kvy_remove(temp.c_str());
    return 1;
  }
  return 0;
}

void* GetPrivacyStatement_WriteInfo_thread(void* language) {
  // Read before anything else, so that a clean-up starting at any later point in this thread stops
  // the store.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  char* text = static_cast<char*>(language);
  const std::string copy = text != nullptr ? text : "";
  std::free(text);
  RefreshStatement(copy, generation);
  return nullptr;
}

// Waits for the gateway on the calling thread and neither reads nor writes the stored file. The
// statement arrives already escaped; escaping it again would double the backslashes.
uint32_t MDM_TAG_GetPrivacyStatement(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  const auto language = Param(param, "language");
  if (!language) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get %s!", "language");
    return 1;
  }
  const auto statement = FetchStatement(*language);
  if (!statement) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get the privacy statement from the gateway.");
    return 1;
  }
  Reply(reply, replyLen, R"({"privacyStatement":")" + *statement + "\"}");
  return 0;
}

// A missing language prevents only the refresh, not the answer. With no stored text the request
// returns 1, and the refresh started here can fill the file for a later call. Otherwise the reply
// holds the text from before this refresh, since the file is read first.
uint32_t MDM_TAG_GetPrivacyStatementAndroid(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  const auto language = Param(param, "language");
  char* stored = GetPrivacy_ReadInfo(MDM_Enrol_PrivacyPath().c_str());
  if (stored == nullptr || stored[0] == '\0') {
    std::free(stored);
    if (language) StartRefresh(*language);
    return 1;
  }
  Reply(reply, replyLen, std::string(R"({"privacyStatement":")") + stored + "\"}");
  std::free(stored);
  if (language) StartRefresh(*language);
  return 0;
}

uint32_t MDM_TAG_UpdateUnreadCount(char* param, uint32_t, char**, uint32_t*) {
  const auto app = Param(param, "appName");
  const auto unread = Param(param, "unreadCount");
  const auto read = Param(param, "readCount");
  if (!app || !unread || !read) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get the counts of the message centre!");
    return 1;
  }
  // The application name is percent-encoded in GBK for the query; the two counts go in as the
  // request gave them.
  const auto name = enrol::GbkUrl(*app);
  if (!name) return 1;
  const enrol::Ids ids;
  const std::string page = "mdm_updateUnreadCount.html?UserID=" + ids.userId + "&SessionID=" + ids.sessionId +
                           "&DeviceID=" + ids.deviceId + "&appName=" + *name + "&unreadCount=" + *unread +
                           "&readCount=" + *read + "&";
  if (page.size() > 2047) return 1;
  const auto body = enrol::GatewayTime(page, 15);
  // Success needs the exact text <result>1</result> in the body; no answer, an empty body or
  // another result gives 1.
  return body && body->find("<result>1</result>") != std::string::npos ? 0 : 1;
}

uint32_t MDM_TAG_GetUnreadCountList(char*, uint32_t, char** reply, uint32_t* replyLen) {
  const enrol::Ids ids;
  if (ids.userId.empty() || ids.sessionId.empty()) return 1;
  const std::string page = "mdm_getUnreadCountList.html?UserID=" + ids.userId + "&SessionID=" + ids.sessionId +
                           "&DeviceID=" + ids.deviceId + "&";
  auto body = enrol::GatewayTime(page, 10);
  ORVANTA_DEVICE_NET_STATUS_S net{};
  // A second attempt is made only when the first gave no body, the network status could be read
  // and it is not 999. An empty body counts as an answer, so it is not retried and sets no reply.
  if (!body && Orvanta_API_GetDeviceNetStatus(&net) == 0 && net.ulStatus != 999) body = enrol::GatewayTime(page, 10);
  if (body) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get secrecy agreement from gateway successfully.");
    if (!body->empty()) Reply(reply, replyLen, *body);
  } else {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to get secrecy agreement from gateway.");
  }
  return 0;
}

uint32_t MDM_TAG_MdmLogout(char* param, uint32_t, char**, uint32_t*) {
  // Cleared before the parameter is read, so the flag is off even when the request fails for want
  // of a type.
  MDM_Change_Monitor_Flag(0);
  const auto type = Param(param, "type");
  if (!type) {
    MDM_LOG(ORVANTA_LOG_ERR, "TAG_MdmLogout pszType is null.");
    return 1;
  }
  MDM_API_SetOrvantaLoginFlag(0);
  MDM_Execute_Original_Information();
  // A failed logout does not stop the sequence: the platform flag is still set and the keep-alive
  // timer still deleted, and the caller gets the logout's own result.
  const uint32_t result = Orvanta_API_Logout(type->c_str());
  if (result != 0) MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_API_Logout error!");
  g_lEnterPlatFormFlag.store(1);
  Mavlen_Clt_KeepAliveTimerDelete();
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "MDM log out successfully.");
  return result;
}

uint32_t MDM_TAG_IOSLogout(char*, uint32_t, char**, uint32_t*) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "TAG_IOS_Logout, start!");
  // Ends the process with code 0, so no reply text is prepared.
  orv::platform::exitProcess(0);
  // Only a test's exit trap returns here; the request still gets no answer
  // of its own meaning.
  return 1;
}
