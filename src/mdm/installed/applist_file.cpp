// The installed-app list: the gateway's JSON into records, the records into
// the file and back. The file is written field by field, so its bytes do not
// depend on how the compiler lays out the record.
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/bytes/byte_order.h"
#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/installed/installed.h"
#include "security/doclist/doclist.h"
#include "workbench/context/config.h"
#include "workbench/public/public.h"

// Turns the gateway's JSON into app records and moves the installed list between memory and a
// file. The file is an 8-byte header, holding the format number and the record length, followed by
// fixed-length records. The two record converters must agree on every offset, because saving uses
// one and restoring the other. This mutex covers the file work in both directions, while a
// restored list is swapped in only after it is released.
pthread_mutex_t g_mutexReadInstalledAppListFile = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

namespace {

constexpr uint32_t kHeaderLen = 8;

// A text field at its offset: cut to width - 1 with a terminator, the rest
// zero.
template <size_t N>
void PutText(uint8_t* rec, uint32_t offset, const char (&field)[N]) {
  // Writes neither terminator nor padding: the record must already be zeroed. The limit comes from
  // the field's array size, not from the gap to the next offset.
  const size_t n = strnlen(field, N - 1);
  std::memcpy(rec + offset, field, n);
}
template <size_t N>
void GetText(const uint8_t* rec, uint32_t offset, char (&field)[N]) {
  // Stops one short of the field's width and adds its own terminator, so bytes without one still
  // give a closed string.
  const size_t n = strnlen(reinterpret_cast<const char*>(rec + offset), N - 1);
  std::memcpy(field, rec + offset, n);
  field[n] = '\0';
}

std::string FilePath() { return std::string(Mavlen_get_home_dir()) + MDM_INSTALLED_APP_FILE; }

// Copies the text into the field when it fits with its terminator, else
// leaves the field empty (the bounded copy refuses it).
template <size_t N>
void CopyBounded(char (&field)[N], const char* text) {
  // Cleared first, so null or refused text leaves an empty string.
  field[0] = '\0';
  if (text != nullptr && std::strlen(text) < N - 1) std::strcpy(field, text);
}

}  // namespace

// The offsets are the file format: moving one makes existing files read wrongly. The list link is
// left out, as it means nothing outside this process.
void MDM_App_RecordToBytes(const MDM_APP_INFO_S* app, uint8_t out[MDM_APP_INFO_RECORD_LEN]) {
  using namespace orv::bytes;
  // Must come first, since it supplies the text terminators and the zeros in the gaps between
  // fields.
  std::memset(out, 0, MDM_APP_INFO_RECORD_LEN);
  PutText(out, 0, app->acAppType);
  PutText(out, 128, app->acAppVersion);
  PutText(out, 192, app->acAppVersionCode);
  PutText(out, 256, app->acIdentifier);
  PutText(out, 512, app->acAppName);
  PutText(out, 770, app->acOriAppName);
  PutText(out, 1156, app->acAppSize);
  PutText(out, 1220, app->acPackageURL);
  PutText(out, 1476, app->acIconURL);
  PutText(out, 1732, app->acState);
  PutText(out, 1796, app->acAppAbsolutePath);
  PutText(out, 2564, app->acCfBundleUrlSchemes);
  PutText(out, 2692, app->acIsTheThirdApp);
  // Signed values keep their bits through the cast: -1 is stored as four FF bytes and reads back
  // as -1.
  StoreLe32(out + 2756, static_cast<uint32_t>(app->lManagedStatus));
  StoreLe32(out + 2824, static_cast<uint32_t>(app->lAppSource));
  StoreLe32(out + 2832, app->ulAppDownloadSize);
  uint32_t progress = 0;
  // Copies the raw bits without a numeric conversion, so the value comes back exactly.
  std::memcpy(&progress, &app->fDownloadSchedule, sizeof progress);
  StoreLe32(out + 2836, progress);
  StoreLe32(out + 2840, app->ulSsoEnable);
  PutText(out, 2844, app->acIsSync);
  out[2852] = app->ucIsMDMInstall;
}

void MDM_App_RecordFromBytes(const uint8_t in[MDM_APP_INFO_RECORD_LEN], MDM_APP_INFO_S* app) {
  using namespace orv::bytes;
  // The restore passes memory fresh from malloc, so fields that are not read below would otherwise
  // hold garbage.
  std::memset(static_cast<void*>(app), 0, sizeof *app);
  GetText(in, 0, app->acAppType);
  GetText(in, 128, app->acAppVersion);
  GetText(in, 192, app->acAppVersionCode);
  GetText(in, 256, app->acIdentifier);
  GetText(in, 512, app->acAppName);
  GetText(in, 770, app->acOriAppName);
  GetText(in, 1156, app->acAppSize);
  GetText(in, 1220, app->acPackageURL);
  GetText(in, 1476, app->acIconURL);
  GetText(in, 1732, app->acState);
  GetText(in, 1796, app->acAppAbsolutePath);
  GetText(in, 2564, app->acCfBundleUrlSchemes);
  GetText(in, 2692, app->acIsTheThirdApp);
  app->lManagedStatus = static_cast<int32_t>(LoadLe32(in + 2756));
  app->lAppSource = static_cast<int32_t>(LoadLe32(in + 2824));
  app->ulAppDownloadSize = LoadLe32(in + 2832);
  const uint32_t progress = LoadLe32(in + 2836);
  std::memcpy(&app->fDownloadSchedule, &progress, sizeof progress);
  app->ulSsoEnable = LoadLe32(in + 2840);
  GetText(in, 2844, app->acIsSync);
  app->ucIsMDMInstall = in[2852];
  // Has to follow the memset, which would wipe the link again.
  KVY_DList_HeadInit(&app->stList);
}

// Adds records to the caller's list, which then holds their heap memory. Returns 0 once the data
// array has at least one element, even if every element was skipped; null arguments, bad JSON and
// an empty array give 1.
uint32_t Orvanta_Util_ParseInstalledAppListJson(KVY_DLIST_S* list, const char* json) {
  if (list == nullptr || json == nullptr) return 1;
  int32_t error = 0;
  json_object* root = JSON_API_JsonStringToObject(json, &error);
  if (root == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Util_ParseInstalledAppListJson, json error %d", error);
    return 1;
  }
  json_object* web = nullptr;
  json_object* data = nullptr;
  JSON_API_ObjectGetValue_Ex(root, JSON_TYPE_OBJECT, "webInfo", &web);
  if (web != nullptr) JSON_API_ObjectGetValue_Ex(web, JSON_TYPE_ARRAY, "data", &data);
  const uint32_t count = data != nullptr ? JSON_API_ArrayGetCount(data) : 0;
  if (count == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Util_ParseInstalledAppListJson, no webInfo data");
    JSON_API_DestroyObject(root);
    return 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    json_object* item = nullptr;
    JSON_API_ArrayGetValueByIndex(data, i, &item);
    if (item == nullptr) continue;
    // Declared inside the loop so that a key missing from this item cannot pick up the previous
    // item's value.
    const char* name = nullptr;
    const char* size = nullptr;
    const char* identifier = nullptr;
    const char* version = nullptr;
    int32_t byCmd = 0;
    JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_STRING, "appName", &name);
    JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_STRING, "appSize", &size);
    JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_STRING, "identifier", &identifier);
    JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_STRING, "version", &version);
    JSON_API_ObjectGetValue_Ex(item, JSON_TYPE_INT, "installedByCmd", &byCmd);
    // The gateway's marker that the device list is being collected: no app.
    if (byCmd == 1 && name != nullptr && std::strcmp(name, "system insert") == 0) {
      // Tested ahead of the completeness check below, so the marker works even without a size,
      // identifier or version.
      MDM_IOS_API_RefreshInstalledAppList(5);
      continue;
    }
    if (name == nullptr || size == nullptr || identifier == nullptr || version == nullptr) continue;
    auto* app = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
    // Records already added stay in the list and the result is still 0.
    if (app == nullptr) break;
    CopyBounded(app->acAppName, name);
    CopyBounded(app->acAppSize, size);
    CopyBounded(app->acIdentifier, identifier);
    CopyBounded(app->acAppVersion, version);
    app->lManagedStatus = byCmd;
    KVY_DList_AddNext(&app->stList, list);
  }
  // The strings were copied into the records above, so nothing uses the tree after this.
  JSON_API_DestroyObject(root);
  return 0;
}

// The list is gathered and written under one hold of the file lock, so two saves cannot interleave
// and leave the older list on disk.
uint32_t MDM_API_SaveInstalledAppListToLocalFile(void) {
  const std::string path = FilePath();
  MdmLock fileLock(&g_mutexReadInstalledAppListFile);
  std::vector<uint8_t> bytes(kHeaderLen);
  orv::bytes::StoreLe32(bytes.data(), MDM_INSTALLED_APP_FORMAT);
  orv::bytes::StoreLe32(bytes.data() + 4, MDM_APP_INFO_RECORD_LEN);
  MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
    const size_t at = bytes.size();
    // The resize may move the buffer, so the position is kept as an offset and data() is asked
    // again afterwards. The first record lands at 8, the second at 8 + MDM_APP_INFO_RECORD_LEN.
    bytes.resize(at + MDM_APP_INFO_RECORD_LEN);
    MDM_App_RecordToBytes(&app, bytes.data() + at);
    return true;
  });
  Mavlen_Make_Dir((std::string(Mavlen_get_home_dir()) + "/Orvanta/config").c_str());
  FSM_FileHandle* file = FSM_API_OpenFile(path.c_str(), "wb+");
  if (file == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_SaveInstalledAppListToLocalFile, cannot open the file");
    return 1;
  }
  const size_t written = FSM_API_WriteFile(bytes.data(), bytes.size(), file);
  FSM_API_CloseFile(file);
  if (written != bytes.size()) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_SaveInstalledAppListToLocalFile, wrote %zu of %zu", written, bytes.size());
    return 1;
  }
  return 0;
}

// Builds the new list on a local head first; a missing or unsuitable file returns 1 before the
// list in memory is touched.
uint32_t MDM_API_RestoreInstalledAppListToRam(void) {
  const std::string path = FilePath();
  KVY_DLIST_S nodes;
  KVY_DList_HeadInit(&nodes);
  {
    MdmLock fileLock(&g_mutexReadInstalledAppListFile);
    FSM_FileHandle* file = FSM_API_OpenFile(path.c_str(), "r");
    if (file == nullptr) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_API_RestoreInstalledAppListToRam, no file");
      return 1;
    }
    const std::string text = FSM_API_ReadRest(file);
    FSM_API_CloseFile(file);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The size is tested first because the length word occupies bytes 4 to 7. A different record
    // length would put every offset out of step.
    if (bytes.size() < kHeaderLen || orv::bytes::LoadLe32(bytes.data() + 4) != MDM_APP_INFO_RECORD_LEN) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_RestoreInstalledAppListToRam, not a list file (%zu bytes)", bytes.size());
      return 1;
    }
    // The division drops an incomplete last record: a header, two records and 100 more bytes give
    // 2. A header alone gives 0, and an empty list is swapped in.
    const size_t count = (bytes.size() - kHeaderLen) / MDM_APP_INFO_RECORD_LEN;
    for (size_t i = 0; i < count; ++i) {
      auto* app = static_cast<MDM_APP_INFO_S*>(std::malloc(sizeof(MDM_APP_INFO_S)));
      // The records read so far are still swapped in.
      if (app == nullptr) break;
      MDM_App_RecordFromBytes(bytes.data() + kHeaderLen + i * MDM_APP_INFO_RECORD_LEN, app);
      KVY_DList_AddPrev(&app->stList, &nodes);
    }
  }
  MDM_App_SwapInstalledList(&nodes);
  return 0;
}
