// The gateway's self-defined information (the workspace's title and home
// texts) and the advertisement pictures of the home: the answer is stored
// raw, passed to the screens, and decides whether the picture package is
// fetched again. The pictures already there are only replaced by a package
// that arrived and unpacked whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "base/vos/osal/vos_osal.h"
#include "security/doclist/doclist.h"
#include "security/doclist/mavlen.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/public/public.h"
#include "workbench/settings/adv.h"
#include "workbench/settings/settings_priv.h"
#include "workbench/wuikm/wuikm.h"

using orv::mavlen::settings::Decimal;

namespace {

// Fetches the self-defined information from the gateway, stores the raw answer, forwards it to the
// screens and, when the pictures are out of date, downloads and swaps in a new package.
// Mavlen_API_GetSelfDefinedInfo drives it: it notes the cleanup generation, requests the answer,
// lets Mavlen_IsNeed_Download_Advertise compare it with the stored one and only then overwrites
// that copy. RefreshAdvertise runs one at a time and carries the same generation, so that results
// for a user who has since changed are dropped. A gateway that is not of the new version gets just
// the storing step.
constexpr uint32_t kInfoTimeout = 30;
// The buffers are one byte larger than these limits. snprintf reports the length without the
// terminator, so a page of 255 characters fits and one of 256 is refused.
constexpr uint32_t kPageMax = 255;
constexpr uint32_t kUrlMax = 1023;
// Mavlen_API_GetUserIDandSessionID is given the two arrays without a size, so this value must not
// be reduced on its own.
constexpr uint32_t kIdSize = 36;

std::string Home(const char* tail) { return std::string(g_homePath) + tail; }

// The "md5" text of the answer, or null when absent or empty.
const char* Digest(json_object* answer) {
  // The returned text belongs to the answer object and may not be used after that object is
  // destroyed.
  const char* md5 = nullptr;
  JSON_API_ObjectGetValue_Ex(answer, JSON_TYPE_STRING, "md5", &md5);
  return md5 != nullptr && md5[0] != '\0' ? md5 : nullptr;
}

// Every listed picture is a readable file of the advertisement folder;
// names that are not flat are left out.
bool AllPicturesPresent(json_object* answer) {
  json_object* list = nullptr;
  JSON_API_ObjectGetValue_Ex(answer, JSON_TYPE_ARRAY, "advertiseDatas", &list);
  // No list means that no picture can be missing. Likewise, entries that are not objects or have
  // no name are passed over and do not cause a download.
  if (list == nullptr) return true;
  const uint32_t count = JSON_API_ArrayGetCount(list);
  for (uint32_t i = 0; i < count; ++i) {
    json_object* item = nullptr;
    JSON_API_ArrayGetValueByIndex(list, i, &item);
    if (item == nullptr || JSON_API_ObjectGetType(item) != JSON_TYPE_OBJECT) continue;
    const char* name = nullptr;
    JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_STRING, "fileName", &name);
    if (name == nullptr) continue;
    // A name the package could not hold is never looked up: asking for it
    // would tell the gateway whether a file outside the folder exists.
    if (Mavlen_API_IsFlatName(name) != 1) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_IsNeed_Download_Advertise refused picture name");
      continue;
    }
    // VOS_IsExist reports a present file with 0, unlike FSM_API_IsExist below, which reports it
    // with 1.
    if (VOS_IsExist((Home("/Orvanta/adv/") + name).c_str()) != 0) {
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_IsNeed_Download_Advertise. can not find local file");
      return false;
    }
  }
  return true;
}

// The package unpacks beside the pictures and takes their place only when
// every entry came out; any failure leaves the old pictures as they were.
bool ReplacePictures(const std::string& package) {
  namespace fs = std::filesystem;
  // All three folders have the same parent, so the exchange is done by renaming folders and not by
  // copying files.
  const fs::path pictures = Home("/Orvanta/adv");
  const fs::path fresh = Home("/Orvanta/adv.new");
  const fs::path old = Home("/Orvanta/adv.old");
  std::error_code error;
  fs::remove_all(fresh, error);
  fs::remove_all(old, error);
  // create_directories also returns false for a folder that already exists. If the leftovers of an
  // earlier run could not be removed, the work stops here instead of mixing old files with new
  // ones.
  if (!fs::create_directories(fresh, error)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> cannot create %s", fresh.c_str());
    FSM_API_RemoveEx(package.c_str());
    return false;
  }
  if (Mavlen_API_UncompressZip(package.c_str(), fresh.c_str(), nullptr, 1) != 0) {
    fs::remove_all(fresh, error);
    return false;
  }
  const bool hadPictures = fs::exists(pictures, error);
  // The first rename moves the current pictures aside and the second puts the new ones in their
  // place. The second is skipped if the first failed, and without earlier pictures it is the only
  // one.
  if (hadPictures) fs::rename(pictures, old, error);
  if (!error) fs::rename(fresh, pictures, error);
  if (error) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> cannot put the new pictures in place: %s", error.message().c_str());
    // The pictures folder is missing here only if it was moved aside and the new one could not
    // follow; then the old one is moved back. If the first rename failed, it is still in place and
    // nothing has to be restored.
    if (hadPictures && !fs::exists(pictures)) fs::rename(old, pictures, error);
    fs::remove_all(fresh, error);
    return false;
  }
  // The old pictures are deleted last, once the new ones are in place, as they are the way back
  // until then.
  fs::remove_all(old, error);
  return true;
}

// The answer as the value of "msg" beside the notice's code.
void SendWorkshopInfo(const char* utf8) {
  json_object* notice = JSON_API_CreateObject();
  // The text is parsed anew for the notice, because the caller goes on using its own object and
  // destroys it itself.
  json_object* answer = JSON_API_JsonStringToObject(utf8, nullptr);
  if (notice == nullptr || answer == nullptr) {
    JSON_API_DestroyObject(notice);
    JSON_API_DestroyObject(answer);
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> cannot build the notice refreshWorkshopInfo");
    return;
  }
  JSON_API_ObjectAddString(notice, "msgCode", "refreshWorkshopInfo");
  JSON_API_ObjectAdd(notice, "msg",
                     JSON_API_ObjectGetType(answer) == JSON_TYPE_ARRAY ? JSON_TYPE_ARRAY : JSON_TYPE_OBJECT, answer);
  // Unlike a duped text this one is not freed here, and it is sent before the notice is destroyed.
  const char* text = JSON_API_ObjectToJsonString(notice);
  if (text != nullptr) WUIKM_API_SendMessageToUI(text);
  JSON_API_DestroyObject(notice);
}

void RefreshAdvertise(uint64_t generation) {
  // Two runs (two policy arrivals) would share the package and the fresh folder.
  static std::mutex refreshing;
  const std::lock_guard hold(refreshing);
  const std::string package = Home("/Orvanta/1.zip");
  // The generation is checked before the download and again after it, because the download runs
  // outside the fenced steps and the user may change meanwhile.
  if (!Mavlen_Cleanup_Fenced(generation, "<adv> The package request", [&] { Mavlen_Make_Dir(Home("/Orvanta").c_str()); }))
    return;
  if (Mavlen_Download_Advertise(package.c_str()) != 0) return;
  // The fenced call tells whether the step ran, not how it ended, so the result of the exchange is
  // passed out through this variable.
  bool replaced = false;
  if (!Mavlen_Cleanup_Fenced(generation, "<adv> The package", [&] { replaced = ReplacePictures(package); })) {
    // The package was fetched for an earlier user, so it is removed without being unpacked.
    FSM_API_RemoveEx(package.c_str());
    return;
  }
  if (!replaced) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv>: Mavlen_API_UncompressZip fail");
    return;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_API_UncompressZip ok,WUIKM_API_SendMessageToUI: refreshAdvertise");
  // Sent only after the exchange succeeded, so the screens do not reload while the folder is being
  // replaced.
  WUIKM_API_SendMessageToUI("{\"msgCode\":\"refreshAdvertise\"}");
}

// Writes the body as it arrived, before any conversion, so whoever reads the file has to convert
// it first. The body must not be null; the caller has tested that. A failed write is only logged,
// and the next comparison then uses whatever the file holds.
void StoreAnswer(const MAVLEN_CONN_BUF_S* response) {
  if (Orvanta_Config_WriteFile(Home("/cfg/selfdefinedinfo").c_str(), response->pcBody) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> cannot store the self-defined information");
  }
}

}  // namespace

// The result reads the other way round from the name: 0 asks for the download, anything else means
// none is needed. Missing input or a missing digest gives 1. A missing picture gives 0 before the
// digests are even compared, so deleted files are fetched again although the answer has not
// changed.
uint32_t Mavlen_IsNeed_Download_Advertise(json_object* answer, const char* isShow) {
  if (answer == nullptr || isShow == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_IsNeed_Download_Advertise input param is null");
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_IsNeed_Download_Advertise start");
  const uint32_t show = Decimal(isShow);
  const char* md5 = Digest(answer);
  if (md5 == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_IsNeed_Download_Advertise JSON_API_ObjectGetValue_Ex error");
    return 1;
  }
  if (!AllPicturesPresent(answer)) return 0;
  char* stored = static_cast<char*>(std::calloc(1, MAVLEN_ADV_TEXT_SIZE));
  // Without a stored answer to compare with, here and after a failed read, the gateway's isShow
  // number becomes the result, with 0 again asking for the download.
  if (stored == nullptr) return show;
  if (Orvantta_Config_ReadFile(Home("/cfg/selfdefinedinfo").c_str(), stored, MAVLEN_ADV_TEXT_SIZE) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE,
               "<adv> Mavlen_IsNeed_Download_Advertise Orvantta_Config_ReadFile error. so return gateway isShow "
               "value:%lu",
               static_cast<unsigned long>(show));
    std::free(stored);
    return show;
  }
  // The file holds the raw body, so it gets the same conversion as a new answer before it is
  // parsed.
  Mavlen_GBK_To_UTF8(stored);
  json_object* previous = JSON_API_JsonStringToObject(stored, nullptr);
  std::free(stored);
  const char* old = previous != nullptr ? Digest(previous) : nullptr;
  // Worked out before previous is destroyed, since old points into it. A stored answer that does
  // not parse or has no digest counts as different and leads to a download.
  const bool same = old != nullptr && std::strstr(old, md5) != nullptr;
  JSON_API_DestroyObject(previous);
  if (!same) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE,
               "<adv> Mavlen_IsNeed_Download_Advertise end , local md5 is different with gateway md5!");
    return 0;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_IsNeed_Download_Advertise local md5 is same with gateway md5");
  return 1;
}

// Returns 0 only if the hook succeeded and the status is 200; either one alone is not enough, as
// an error page can also arrive as a file. After any failed fetch nothing is left at packagePath
// for a later step to unpack.
uint32_t Mavlen_Download_Advertise(const char* packagePath) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_Download_Advertise start");
  if (packagePath == nullptr) return 1;
  char host[128] = {};
  char domain[128] = {};
  uint32_t port = 0;
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0) return 1;
  // Port 0 stands for no explicit port, which matches how the settings screens treat it.
  if (port == 0) port = 443;
  char userId[kIdSize] = {};
  char sessionId[kIdSize] = {};
  Mavlen_API_GetUserIDandSessionID(userId, sessionId);
  char url[kUrlMax + 1];
  const int length =
      std::snprintf(url, sizeof url, "https://%s:%d/mdm_downloadselfdefinepic.html?UserID=%s&SessionID=%s&", host,
                    static_cast<int>(port), userId, sessionId);
  // A cut address would carry an incomplete session, so a length above the limit is refused before
  // any buffer is created.
  if (length < 0 || static_cast<uint32_t>(length) > kUrlMax) return 1;
  MAVLEN_CONN_BUF_S* response = Mavlen_Conn_CreateBuf();
  if (response == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Download_Advertise Mavlen_Conn_CreateBuf error.");
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> MDM_App_HttpGetFileWithoutProgress start . ");
  // The hook is loaded once, so the test and the call use the same pointer. With no hook set, the
  // result is 1 and the normal failure path runs.
  const MDM_GET_FILE_FN fetch = g_funcGetFileWithoutProgress.load();
  const int32_t got = fetch != nullptr ? fetch(url, packagePath, response) : 1;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> MDM_App_HttpGetFileWithoutProgress end responseCode:%lu ,ret=%lu",
             static_cast<unsigned long>(response->ulStatus), static_cast<unsigned long>(got));
  const bool arrived = got == 0 && response->ulStatus == 200;
  if (!arrived) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_Download_Advertise error.");
    // A hook that left a partial or error body behind must not have it unpacked later.
    if (FSM_API_IsExist(packagePath) == 1) {
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_Download_Advertise the file %s has existed .", packagePath);
      FSM_API_RemoveEx(packagePath);
    }
  }
  Mavlen_Conn_ReleaseBuf(response);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_Download_Advertise end");
  return arrived ? 0 : 1;
}

void Mavlen_API_GetSelfDefinedInfo(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_GetSelfDefinedInfo start!");
  // What the answer brings belongs to the user of this moment.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  MAVLEN_CONN_BUF_S* response = Mavlen_Conn_CreateBuf();
  if (response == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetSelfDefinedInfo. Failed to create buffer!");
    return;
  }
  char userId[kIdSize] = {};
  char sessionId[kIdSize] = {};
  char uuid[64] = {};
  Mavlen_Main_CopyUUID(uuid, sizeof uuid);
  char page[kPageMax + 1];
  if (Mavlen_API_GetUserIDandSessionID(userId, sessionId) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetSelfDefinedInfo. Failed to get userid or sessionid!");
    Mavlen_Conn_ReleaseBuf(response);
    return;
  }
  // The ids and the UUID were fetched first, and without a user or session id no request is sent.
  const int length =
      std::snprintf(page, sizeof page, "getselfdefinedinfo.html?UserID=%s&SessionID=%s&UUID=%s&language=%d&", userId,
                    sessionId, uuid, static_cast<int>(Orvanta_API_GetLanguageType()));
  if (length < 0 || static_cast<uint32_t>(length) > kPageMax) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetSelfDefinedInfo. the page needs %d bytes", length + 1);
    Mavlen_Conn_ReleaseBuf(response);
    return;
  }
  Orvanta_API_Service_WriteLog("MDM", ORVANTA_LOG_NOTICE, "[%lu,%d] =>Mavlen_API_GetSelfDefinedInfo GetTitleURL.",
                               static_cast<unsigned long>(pthread_self()), __LINE__);
  if (Mavlen_Main_ConnectGWTime(page, response, kInfoTimeout) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_GetSelfDefinedInfo Failed to get SelfDefInfo!");
    Mavlen_Conn_ReleaseBuf(response);
    return;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> Mavlen_API_GetSelfDefinedInfo SelfDefInfo");
  char* text = static_cast<char*>(std::calloc(1, MAVLEN_ADV_TEXT_SIZE));
  // Covers two cases at once: no memory for the text, and an answer without a body.
  if (text == nullptr || response->pcBody == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> Mavlen_API_GetSelfDefinedInfo , failed to malloc memory %lu.",
               static_cast<unsigned long>(MAVLEN_ADV_TEXT_SIZE));
    std::free(text);
    Mavlen_Conn_ReleaseBuf(response);
    return;
  }
  // The body must be shorter than the buffer so that at least one zero byte of calloc remains as
  // its terminator. A longer body is not copied at all, and the text stays empty instead of
  // holding half an answer.
  if (response->ulBodyLen < MAVLEN_ADV_TEXT_SIZE) std::memcpy(text, response->pcBody, response->ulBodyLen);
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "<adv> Mavlen_API_GetSelfDefinedInfo memcoy to pcReadBuf");
  Mavlen_GBK_To_UTF8(text);
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "<adv> Mavlen_API_GetSelfDefinedInfo after encode ");
  if (Orvanta_IsNewGatewayVersion() == 1) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> this is new gateway (R5)");
    json_object* answer = JSON_API_JsonStringToObject(text, nullptr);
    if (answer == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "<adv> JSON_API_JsonStringToObject scan json parse error!");
    } else {
      const char* isShow = nullptr;
      JSON_API_ObjectGetValue_Ex(answer, JSON_TYPE_STRING, "isShow", &isShow);
      // Must be decided before StoreAnswer runs: the decision compares the new digest with the
      // stored file, which would otherwise already hold this same answer.
      const uint32_t decision = Mavlen_IsNeed_Download_Advertise(answer, isShow);
      const bool current = Mavlen_Cleanup_Fenced(generation, "<adv> The self-defined information", [&] {
        // The file gets the raw body while the screens get the converted text. Both happen in one
        // fenced step, so neither is done for a user who is no longer current.
        StoreAnswer(response);
        SendWorkshopInfo(text);
      });
      // With a changed generation neither branch runs, so no pictures are requested for the
      // previous user.
      if (current && decision != 0) {
        MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> no need to download advertise !");
      } else if (current) {
        MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> need to download advertise");
        RefreshAdvertise(generation);
      }
      MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_GetSelfDefinedInfo end!");
      JSON_API_DestroyObject(answer);
    }
  } else {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "<adv> this is not R5 gateway");
    // Here the answer is stored without being parsed; the screens get no notice and the pictures
    // are left alone.
    Mavlen_Cleanup_Fenced(generation, "<adv> The self-defined information", [&] { StoreAnswer(response); });
  }
  std::free(text);
  Mavlen_Conn_ReleaseBuf(response);
}
