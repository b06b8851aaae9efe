// The app-store requests: thin layers over the store client that read the
// screens' parameters, call it, and turn the outcome into the reply, a
// notice and a user-log line. Installations start the watches the
// managed-app status follows.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mdm/app/app.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/interact/interact.h"
#include "mdm/store/stored_file.h"
#include "mdm/storetags/storetags.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/text.h"
#include "workbench/device/device.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/public/public.h"
#include "workbench/shell/shell.h"

// Each request handler pulls named values out of one parameter string with Param, calls the store
// client or the gateway, and hands back a malloc-family text through Reply or ReplyOwned, with 0
// or 1 as the result. Installing takes one of two routes, a gateway command or a manifest address
// given to the platform, and on success both end in WatchInstall, which hangs a watch with a
// deadline on the shared status subject. Uninstalling runs on its own thread and reports by notice
// instead of by reply. Image lists are shared between requests: g_mtHashName covers the lookup,
// then each node's own mutex covers its list.
pthread_mutex_t mtTagFunction;

// Pairs the gateway's reason text with the state sent to the screens, so "NotSupported" stands for
// 3. The array length is fixed by MDM_APP_INSTALL_FAIL_REASONS in the header: a further row needs
// that constant raised too, and a row removed without lowering it would leave an entry with a null
// text.
const MDM_APP_INSTALL_FAIL_REASON_S g_astAppInstallFailReason[MDM_APP_INSTALL_FAIL_REASONS] = {
    {"AppAlreadyInstalled", 2}, {"NotSupported", 3}, {"CouldNotVerifyAppID", 4},
    {"AppStoreDisabled", 5},    {"AppAlreadyQueued", 6},
};

// Ties each JSON key to the byte offset of a char* member in MDM_INSTALLED_APP_RSP_S, and ends
// with a null key. A renamed or added member needs its row here, and the same map must go to
// createDictStruct and releaseDict, so that what the one fills the other releases.
const MDM_KEY_MAP_S g_MdmInstalledAppMpt[] = {
    {"Identifier", static_cast<uint32_t>(offsetof(MDM_INSTALLED_APP_RSP_S, pcIdentifier)), MDM_VALUE_STRING, nullptr},
    {"RejectionReason", static_cast<uint32_t>(offsetof(MDM_INSTALLED_APP_RSP_S, pcRejectionReason)), MDM_VALUE_STRING,
     nullptr},
    {"Status", static_cast<uint32_t>(offsetof(MDM_INSTALLED_APP_RSP_S, pcStatus)), MDM_VALUE_STRING, nullptr},
    {nullptr, 0, 0, nullptr},
};

namespace {

constexpr const char* kProtectObserver = "AppStatuChangingProtectObserver";
constexpr uint32_t kDetailSize = 4096;
constexpr uint32_t kImageReplySize = 2048;
constexpr uint32_t kSelfDefinedSize = 4096;
// Holds the same three keys that MDM_GetSelfDefinedInfo insists on, so the screens can read the
// fallback the same way as a real text.
constexpr uint32_t kVersionReplySize = 2048;
constexpr int64_t kUninstallWatchSeconds = 300;
constexpr const char* kSelfDefinedEmpty = "{\"secplattitle\":\"\",\"aboutcontent\":\"\",\"aboutcontact\":\"\"}";
// The port is printed with %lu, so callers must pass an unsigned long. The query is not part of
// this base; MDM_App_FormatDownloadAddress appends it in percent-encoded form.
constexpr const char* kDownloadBase = "https://%s:%lu/mdm/%s/%s/Mdm/download";

// The texts held here come from C allocation, so they must go back through free; the default
// deleter of unique_ptr would use delete on them.
struct CFree {
  void operator()(char* p) const { std::free(p); }
};
using Text = std::unique_ptr<char, CFree>;

// A null parameter string gives an empty Text, so handlers need only one test for both a missing
// string and a missing value.
Text Param(const char* param, const char* key) { return Text(param != nullptr ? Mavlen_GetReqContent(param, key) : nullptr); }

// Stores a strdup copy that the caller frees. The length leaves out the terminator, and is 0 when
// the copy could not be allocated; with a null `reply` nothing is written, the length included.
void Reply(char** reply, uint32_t* replyLen, const std::string& text) {
  if (reply == nullptr) return;
  *reply = strdup(text.c_str());
  if (replyLen != nullptr) *replyLen = *reply != nullptr ? static_cast<uint32_t>(text.size()) : 0;
}

// The reply takes the client's text as it is (null: none).
void ReplyOwned(char** reply, uint32_t* replyLen, char* text) {
  // Ownership of `text` passes in on every path: it is either stored for the caller or freed here,
  // so callers must not free it afterwards. With a null text *reply and *replyLen keep the values
  // they had.
  if (reply == nullptr || text == nullptr) {
    std::free(text);
    return;
  }
  *reply = text;
  if (replyLen != nullptr) *replyLen = static_cast<uint32_t>(std::strlen(text));
}

// Returns the text with JSON's special characters escaped, for use between quotes in a reply or
// notice. Null is treated as empty text, and a failed conversion also gives an empty string, so
// the surrounding JSON keeps its shape.
std::string JsonEscaped(const char* text) {
  char* out = nullptr;
  if (Orvanta_API_ProcJsonSpecChar(text != nullptr ? text : "", &out) != 0 || out == nullptr) return "";
  std::string s = out;
  std::free(out);
  return s;
}

// The placeholder keeps the status subject's observers alive for the time of
// an installation request.
class ProtectObserver {
 public:
  // The subject is loaded once and kept, so the destructor unregisters from the very subject the
  // constructor registered with, even if the global pointer has changed meanwhile.
  ProtectObserver() : subject_(g_stInstallAppList.pstStatusSubject.load()) {
    registered_ =
        Orvanta_RegisterObserver(subject_, kProtectObserver, MDM_API_AppStatusChangingObserverUpdate, nullptr) == 0;
    if (!registered_) MDM_LOG(ORVANTA_LOG_ERR, "the install placeholder observer was not registered");
  }
  ~ProtectObserver() {
    // Only a successful registration is undone, so a failed one does not take away an observer
    // that this object never added.
    if (registered_) Orvanta_UnregisterObserver(subject_, kProtectObserver, nullptr);
  }
  // A copy would unregister the same observer a second time, so copying is ruled out.
  ProtectObserver(const ProtectObserver&) = delete;
  ProtectObserver& operator=(const ProtectObserver&) = delete;

 private:
  ORVANTA_SUBJECT_S* subject_;
  bool registered_ = false;
};

// Fills an install watch and hands it to the status subject, then asks
// for the installed list: the watch is freed when the subject refuses it.
void WatchInstall(ORVANTA_SUBJECT_S* subject, const char* identifier, const char* storeId, const char* name,
                  const char* type, const char* size, bool refreshAlways) {
  // Allocated with calloc because it is released with free, and because fields not filled below
  // must read as empty.
  auto* watch = static_cast<MDM_APP_INSTALL_WATCH_S*>(std::calloc(1, sizeof(MDM_APP_INSTALL_WATCH_S)));
  if (watch == nullptr) {
    // With `refreshAlways` the installed list is requested even though no watch could be made;
    // without it, a failure here ends quietly. itms_installApp passes true, the gateway route
    // false.
    if (refreshAlways) MDM_IOS_API_RefreshInstalledAppList(3);
    return;
  }
  std::snprintf(watch->acIdentifier, sizeof watch->acIdentifier, "%s", identifier != nullptr ? identifier : "");
  std::snprintf(watch->acITunesStoreID, sizeof watch->acITunesStoreID, "%s", storeId != nullptr ? storeId : "");
  std::snprintf(watch->acAppName, sizeof watch->acAppName, "%s", name != nullptr ? name : "");
  std::snprintf(watch->acAppType, sizeof watch->acAppType, "%s", type != nullptr ? type : "");
  // Looks up the copy already on the device by the identifier as stored, which may have been cut
  // to the field's size. If the app is not installed, acVersionAtStart stays empty from calloc.
  if (const MDM_APP_INFO_S* installed = MDM_API_PeekInstalledAppInfoByIdentifier(watch->acIdentifier)) {
    std::snprintf(watch->acVersionAtStart, sizeof watch->acVersionAtStart, "%s", installed->acAppVersion);
  }
  // The watch ends at an absolute time: now plus an allowance worked out from the app's size.
  watch->llDeadline = MDM_Clock_Now() + itms_downloadAppTime(size);
  // Once registration succeeds the watch belongs to the subject and must not be freed or touched
  // here. Its identifier doubles as the observer's name.
  if (Orvanta_RegisterObserver(subject, watch->acIdentifier, MDM_API_AppStatusChangingObserverUpdate, watch) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "the install watch of %s was not registered", watch->acIdentifier);
    std::free(watch);
    if (refreshAlways) MDM_IOS_API_RefreshInstalledAppList(3);
    return;
  }
  MDM_IOS_API_RefreshInstalledAppList(3);
}

uint32_t DeviceFamily() { return VOS_MDM_GetOSType() == 2 ? 2 : 1; }

}  // namespace

// ---- List, icons, details, images ----

uint32_t MDM_TAG_GetAppList(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  // The lock is held until return, so the client call and the handing over of the reply are both
  // inside it.
  MdmLock lock(&mtTagFunction);
  Text type = Param(param, "appType");
  Text start = Param(param, "startIndex");
  if (!type || !start) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_GetAppList: appType or startIndex is missing");
    return 1;
  }
  Text filter = Param(param, "nameFilter");
  if (!filter) MDM_LOG(ORVANTA_LOG_NOTICE, "get namefilter is null.");
  // The whole list in one page: the screens page through it themselves.
  char* out = nullptr;
  // startIndex has to be present, but its value does not choose the page: the call uses the fixed
  // 1 and 256. The name filter may be null.
  const uint32_t rc = MDM_App_GetAppList(&out, filter.get(), type.get(), 1, 256);
  // Runs before the result is tested, so a text the client produced reaches the screen on failure
  // as well. MDM_TAG_AlreadyInstalled differs: it frees the text when the call fails.
  ReplyOwned(reply, replyLen, out);
  if (rc != 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to get application list.");
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get application list successfully.");
  return 0;
}

uint32_t MDM_TAG_GetAppIcon(char* param, uint32_t, char**, uint32_t*) {
  // The home directory is shortened first so that the folder name stays whole and the joined path
  // has at most 511 characters.
  const std::string folder = std::string(Mavlen_get_home_dir()).substr(0, 511 - std::strlen(MDM_ICON_FOLDER)) +
                             MDM_ICON_FOLDER;
  Text name = Param(param, "imageName");
  Text path = Param(param, "imagePath");
  if (!name || !path) return 1;
  char filePath[256] = {};
  if (MDM_App_DownloadAppIcon(name.get(), folder.c_str(), filePath) != 0) return 1;
  // The download answers 0 also when nothing was stored (refused, cut,
  // not a picture): the icon views read a success as a file to show.
  if (!orv::mdm::store::Exists(filePath)) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_GetAppIcon: no icon stored for %s", name.get());
    return 1;
  }
  return 0;
}

// Finds or creates the pair in one step, which is why the caller has to hold g_mtHashName across
// the call: two requests for a new package could otherwise both miss and both add a node.
uint32_t MDM_API_GetImageNameListHead(const char* packageName, MDM_IMAGE_NAME_LIST_S** list,
                                      MDM_IMAGE_HASH_NODE_S** node) {
  if (packageName == nullptr || list == nullptr || node == nullptr) return 1;
  if (MDM_IMAGE_HASH_NODE_S* found = MDM_APP_FindHashNode(packageName)) {
    *list = found->pstImageList;
    *node = found;
    return 0;
  }
  // On success MDM_APP_AddImageHeadtoHash sets *node, and the list stays reachable through the
  // hash. If adding fails the new list is still ours and is freed; if the list itself could not be
  // made, free(nullptr) does nothing.
  MDM_IMAGE_NAME_LIST_S* fresh = MDM_APP_NewImageList();
  if (fresh == nullptr || MDM_APP_AddImageHeadtoHash(packageName, fresh, node) != 0) {
    std::free(fresh);
    return 1;
  }
  *list = fresh;
  return 0;
}

// Finds the package's image node, fetches the detail text, then downloads the description images
// the node lists. The text is handed over only when all of this succeeded; a failure at any step
// returns 1 without a reply.
uint32_t MDM_TAG_DisplayDetailInfo(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  Text url = Param(param, "packageURL");
  Text package = Param(param, "packageName");
  if (!url || !package) return 1;
  MDM_IMAGE_NAME_LIST_S* images = nullptr;
  MDM_IMAGE_HASH_NODE_S* node = nullptr;
  // The hash lock covers only the lookup and is released before the detail request, so other
  // packages' lookups do not wait for it.
  MDM_Image_Lock(&g_mtHashName);
  const uint32_t found = MDM_API_GetImageNameListHead(package.get(), &images, &node);
  MDM_Image_Unlock(&g_mtHashName);
  if (found != 0) return 1;
  // A list private to this request. It is passed along with the node to the detail call, and later
  // tells which names to take back out of the shared list if the image download fails.
  KVY_DLIST_S fresh;
  KVY_DList_HeadInit(&fresh);
  char* out = nullptr;
  if (MDM_App_GetAppDetail(&out, node, &fresh, kDetailSize, url.get(), package.get()) != 0) {
    Orvanta_Util_FreeImageList(&fresh);
    std::free(out);
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to application[%s] detail infomation.", url.get());
    return 1;
  }
  // Only the emptiness test needs the list mutex. It is released before the download, which gets
  // the node itself; an app without description images skips the download and still succeeds.
  MDM_Image_Lock(&node->stListMutex);
  const bool none = KVY_DList_Empty(&node->pstImageList->stHead) != 0;
  MDM_Image_Unlock(&node->stListMutex);
  if (!none && MDM_App_DownloadDescriptionImage(package.get(), node) != 0) {
    // The package's list is left as it was before this request.
    MDM_Image_Lock(&node->stListMutex);
    // Must come before `fresh` is freed, since that list says which nodes to remove from the
    // shared one.
    Orvanta_Util_FreeImageNodeInOldImageNameList(node->pstImageList, &fresh);
    MDM_Image_Unlock(&node->stListMutex);
    Orvanta_Util_FreeImageList(&fresh);
    std::free(out);
    return 1;
  }
  Orvanta_Util_FreeImageList(&fresh);
  ReplyOwned(reply, replyLen, out);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get application[%s] detail infomation successfully.", url.get());
  return 0;
}

uint32_t MDM_TAG_DisplayDescriptionImage(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  // All three values are required. The number is sent back as an integer beside the image's path:
  // "3" becomes 3, and text without leading digits becomes 0.
  Text number = Param(param, "number");
  Text package = Param(param, "packageName");
  Text image = Param(param, "descriptionImage");
  if (!number || !package || !image) return 1;
  char path[kImageReplySize] = {};
  if (MDM_App_GetDescriptionImage(image.get(), package.get(), sizeof path, path) != 0) return 1;
  char text[kImageReplySize];
  // The escaped strings are temporaries that live until the end of this statement, so their
  // c_str() pointers are valid for the snprintf call but must not be kept beyond it.
  std::snprintf(text, sizeof text, "{\"packageName\":\"%s\",\"number\":%d,\"descriptionImage\":\"%s\"}",
                JsonEscaped(package.get()).c_str(), static_cast<int>(std::strtol(number.get(), nullptr, 10)),
                JsonEscaped(path).c_str());
  Reply(reply, replyLen, text);
  return 0;
}

uint32_t MDM_TAG_AlreadyInstalled(char*, uint32_t, char** reply, uint32_t* replyLen) {
  char* out = nullptr;
  if (MDM_App_GetAppInstalledList(&out) != 0) {
    std::free(out);
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to get installed application list.");
    return 1;
  }
  ReplyOwned(reply, replyLen, out);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get installed application list successfully.");
  return 0;
}

uint32_t MDM_TAG_GetAppType(char*, uint32_t, char** reply, uint32_t* replyLen) {
  char* out = nullptr;
  const uint32_t rc = MDM_App_GetAppType(&out);
  ReplyOwned(reply, replyLen, out);
  if (rc != 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to get application type.");
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get application type successfully.");
  return 0;
}

// ---- Self-defined texts ----

uint32_t MDM_GetSelfDefinedInfo(char* buffer, uint32_t size) {
  // Reads the GBK file, converts it to UTF-8 and accepts it only if all three key names occur
  // somewhere in the text. This is a substring test, not a JSON parse. The buffer is written only
  // after every check has passed.
  if (buffer == nullptr || size == 0) return 1;
  const std::string path = std::string(Mavlen_get_home_dir()) + "/cfg/selfdefinedinfo";
  std::unique_ptr<char[]> gbk(new char[kSelfDefinedSize]());
  if (Orvantta_Config_ReadFile(path.c_str(), gbk.get(), kSelfDefinedSize) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_GetSelfDefinedInfo: no self-defined information");
    return 1;
  }
  char* utf8 = nullptr;
  if (Orvanta_API_GBKToUtf8(gbk.get(), static_cast<uint32_t>(std::strlen(gbk.get())), &utf8) != 0 || utf8 == nullptr) {
    return 1;
  }
  // Takes over the converted text here, so that the early return below frees it too.
  Text text(utf8);
  if (std::strstr(utf8, "secplattitle") == nullptr || std::strstr(utf8, "aboutcontent") == nullptr ||
      std::strstr(utf8, "aboutcontact") == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "SelfDefInfo is invalid");
    return 1;
  }
  const size_t limit = std::min<size_t>(size, kSelfDefinedSize - 1);
  const size_t n = std::min(std::strlen(utf8), limit);
  std::memcpy(buffer, utf8, n);
  // The terminator is written only if there is room within `size`, so a text that fills the buffer
  // exactly is left without one. MDM_TAG_GetSelfDefinedInfo therefore passes 4095 for a zeroed
  // buffer of 4096: a longer text is cut to 4095 bytes and the last byte is still zero.
  if (n < size) buffer[n] = '\0';
  return 0;
}

// Missing or invalid texts are not an error for the screen: it gets the empty object and the
// result is 0 either way.
uint32_t MDM_TAG_GetSelfDefinedInfo(char*, uint32_t, char** reply, uint32_t* replyLen) {
  std::unique_ptr<char[]> buffer(new char[kSelfDefinedSize]());
  if (MDM_GetSelfDefinedInfo(buffer.get(), kSelfDefinedSize - 1) != 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to get selfdefinfo.");
    Reply(reply, replyLen, kSelfDefinedEmpty);
  } else {
    Reply(reply, replyLen, buffer.get());
  }
  MDM_USERLOG(ORVANTA_LOG_DEBUG, "Get selfdefinfo successfully.");
  return 0;
}

// ---- Installation ----

uint32_t MDM_App_FormatDownloadAddress(char* out, uint32_t size, const char* query, const char* value) {
  // Builds the address in two stages: a plain base from gateway, user and session, then a query
  // whose "?", "=" and "&" are written as %3f, %3d and %26. With query "path", value "a.ipa" and
  // family 1, the end reads download%3fosName%3dios%26devicefamily%3d1%26path%3da.ipa.
  if (out == nullptr || size == 0 || query == nullptr || value == nullptr) return 1;
  char host[128] = "";
  char domain[128] = "";
  uint32_t port = 443;
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0) return 1;
  char user[64] = "";
  char session[64] = "";
  Mavlen_Main_CopyUserID(user, sizeof user);
  Mavlen_Main_CopySessionID(session, sizeof session);
  char base[1024];
  // The domain name is preferred, and the host is used only when the domain is empty.
  std::snprintf(base, sizeof base, kDownloadBase, domain[0] != '\0' ? domain : host, static_cast<unsigned long>(port),
                user, session);
  // Each "%%" prints a single percent sign. Writing "%3d" with one percent would make snprintf
  // read it as a conversion and consume an argument.
  std::snprintf(out, size, "%s%%3fosName%%3dios%%26devicefamily%%3d%u%%26%s%%3d%s", base, DeviceFamily(), query,
                value);
  return 0;
}

uint32_t itms_installApp(const char* path, const char* bundleId, const char* storeId, const char* name,
                         const char* type, const char* size, ORVANTA_SUBJECT_S* subject) {
  // Only the path and the bundle id are required; the store id, name and type may be null and are
  // then stored as empty text in the watch.
  if (path == nullptr || bundleId == nullptr) return 1;
  char address[1024];
  if (MDM_App_FormatDownloadAddress(address, sizeof address, "path", path) != 0) return 1;
  VOS_DownloadAPP(address);
  // Follows the hand-over to the platform. Its outcome is not reported: the function returns 0
  // even if no watch could be registered, and the installed list is requested in that case too.
  WatchInstall(subject, bundleId, storeId, name, type, size, true);
  return 0;
}

// Chooses the route by isMDMInstall. The gateway route sends the command, parses the answer and
// either starts a watch or turns the refusal into a state for the screen; the other route leaves
// everything to itms_installApp and sets no reply.
uint32_t MDM_TAG_Install(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  Text url = Param(param, "packageURL");
  Text package = Param(param, "packageName");
  Text storeId = Param(param, "iTunesStoreID");
  Text name = Param(param, "appName");
  Text type = Param(param, "appType");
  Text size = Param(param, "appSize");
  Text mdmInstall = Param(param, "isMDMInstall");
  // A missing flag means the gateway route. "0" selects the platform's manifest route, and so does
  // text that is not a number, since strtol gives 0 for it.
  const long viaMdm = mdmInstall ? std::strtol(mdmInstall.get(), nullptr, 10) : 1;
  MDM_IOSCMD_APP_S app{};
  std::snprintf(app.acPath, sizeof app.acPath, "%s", url ? url.get() : "");
  std::snprintf(app.acIdentifier, sizeof app.acIdentifier, "%s", package ? package.get() : "");
  std::snprintf(app.acITunesStoreID, sizeof app.acITunesStoreID, "%s", storeId ? storeId.get() : "");
  // Lives until the function returns, by whichever path, so the placeholder goes only after
  // WatchInstall has had its chance to register the real observer.
  ProtectObserver protect;
  ORVANTA_SUBJECT_S* subject = g_stInstallAppList.pstStatusSubject.load();
  if (viaMdm == 0) {
    return itms_installApp(url.get(), package.get(), storeId.get(), name.get(), type.get(), size.get(), subject);
  }
  char* answer = nullptr;
  uint32_t answerLen = 0;
  if (Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_INSTALL_APP, &app, &answer, &answerLen) != 0) {
    // Takes ownership for this block; `answer` stays usable as a plain pointer until the block
    // ends.
    Text held(answer);
    // A session the gateway ended answers with its kicked-off state.
    if (answer != nullptr && std::strcmp(answer, "{\"state\":0}") != 0) {
      // Any answer other than the plain state 0 is passed on as it came, with a leading space like
      // the other replies built in this function.
      Reply(reply, replyLen, std::string(" ") + answer);
      return 1;
    }
    MDM_LOG(ORVANTA_LOG_ERR, "Request app install fail.");
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to send application[id:%s] install command to gateway.", app.acIdentifier);
    Reply(reply, replyLen, " {\"state\":0}");
    return 1;
  }
  Text held(answer);
  // No answer and an answer that cannot be parsed both end as a null `rsp`, and are handled
  // together below.
  auto* rsp = static_cast<MDM_INSTALLED_APP_RSP_S*>(
      answer != nullptr ? createDictStruct(answer, g_MdmInstalledAppMpt, sizeof(MDM_INSTALLED_APP_RSP_S)) : nullptr);
  if (rsp == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Request app install fail.");
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to send application[id:%s] install command to gateway.", app.acIdentifier);
    return 1;
  }
  uint32_t rc = 0;
  // Success has to be stated: a missing Status counts as a refusal. The comparison ignores case.
  if (rsp->pcStatus == nullptr || strcasecmp(rsp->pcStatus, "Success") != 0) {
    if (rsp->pcRejectionReason != nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "ios install app fail, and reason is <%s>.", rsp->pcRejectionReason);
      const int32_t state = MDM_API_GetStateByAppInstallFailReasonDesc(
          g_astAppInstallFailReason, MDM_APP_INSTALL_FAIL_REASONS, rsp->pcRejectionReason);
      // The state comes from g_astAppInstallFailReason; for "AppAlreadyQueued", listed with 6, the
      // reply is {"state":6} after a leading space. A refusal without a reason returns 1 and
      // leaves the reply unset.
      Reply(reply, replyLen, " {\"state\":" + std::to_string(state) + "}");
    }
    rc = 1;
  } else {
    // Watches the identifier from the gateway's answer, not the one requested. The watch copies
    // its strings, so the answer can be released right after.
    WatchInstall(subject, rsp->pcIdentifier, app.acITunesStoreID, name.get(), type.get(), size.get(), false);
  }
  // The members go first, through the map, and then the struct itself; the other order would read
  // freed memory.
  releaseDict(rsp, g_MdmInstalledAppMpt);
  std::free(rsp);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Send application[id:%s] install command to gateway successfully.", app.acIdentifier);
  return rc;
}

// ---- Uninstallation, removal, run ----

void MDM_TAG_Uninstall(char* param) {
  // Taking ownership first means that every return below frees the string, the missing-package one
  // included.
  Text owned(param);
  Text package = Param(param, "packageName");
  if (!package) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_TAG_Uninstall: packageName is missing");
    return;
  }
  Text type = Param(param, "appType");
  if (!type) MDM_LOG(ORVANTA_LOG_DEBUG, "MDM_TAG_Uninstall: appType black");
  MDM_IOSCMD_APP_S app{};
  std::snprintf(app.acIdentifier, sizeof app.acIdentifier, "%s", package.get());
  char* answer = nullptr;
  uint32_t answerLen = 0;
  const uint32_t rc = Orvanta_Main_ReqIOSCmd(MDM_IOSCMD_UNINSTALL_APP, &app, &answer, &answerLen);
  // Only the result code matters here; the answer's text is dropped, and freeing null is harmless.
  std::free(answer);
  char notice[512];
  // Built once for both outcomes, with state 1 when the gateway accepted the command and 0 when
  // the request failed. This notice is how the result gets back, as the request handler has
  // already returned or may return at any time.
  std::snprintf(notice, sizeof notice, "{\"msgCode\":\"mdm_uninstall\",\"packageName\":\"%s\",\"state\":%d}",
                JsonEscaped(package.get()).c_str(), rc == 0 ? 1 : 0);
  if (rc != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Request app uninstall fail.");
    MDM_SendMessage(notice);
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to uninstall application %s.", package.get());
    return;
  }
  MDM_SendMessage(notice);
  auto* watch = static_cast<MDM_APP_UNINSTALL_WATCH_S*>(std::calloc(1, sizeof(MDM_APP_UNINSTALL_WATCH_S)));
  // The watch is optional: if it cannot be allocated or registered, the command stands and the
  // installed list is still refreshed. After a successful registration the uninstall subject holds
  // it.
  if (watch != nullptr) {
    std::snprintf(watch->acIdentifier, sizeof watch->acIdentifier, "%s", package.get());
    watch->llDeadline = MDM_Clock_Now() + kUninstallWatchSeconds;
    if (Orvanta_RegisterObserver(g_stInstallAppList.pstUninstallSubject.load(), watch->acIdentifier,
                                 MDM_API_AppUninstallStatusChangingObserverUpdate, watch) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "the uninstall watch of %s was not registered", watch->acIdentifier);
      std::free(watch);
    }
  }
  MDM_IOS_API_RefreshInstalledAppList(6);
  MDM_IOS_API_RefreshInstalledAppList(4);
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Application %s is uninstalled successfully.", package.get());
}

uint32_t MDM_TAG_UninstallRequest(char* param, uint32_t, char**, uint32_t*) {
  // The thread may outlive this call, so it gets its own copy of the parameters. A null string
  // becomes "", which the thread body then rejects for its missing packageName.
  char* copy = strdup(param != nullptr ? param : "");
  if (copy == nullptr) return 1;
  if (!MDM_Thread_Start("mdm uninstall", [copy] { MDM_TAG_Uninstall(copy); })) {
    // The body frees the copy when it runs; if the thread never started, it has to be freed here.
    // A return of 0 means only that the thread is running, not that the app is gone.
    std::free(copy);
    return 1;
  }
  return 0;
}

uint32_t MDM_TAG_Remove(char* param, uint32_t, char**, uint32_t*) {
  // The whole value: a list of full names, "," between them; the last one
  // ends at the first "&" after it, or with the value.
  std::string all;
  if (param == nullptr || !Mavlen_GetReqContentWhole(param, "appAbsolutePath", &all)) return 1;
  size_t at = 0;
  // Takes one name per turn. For "a,b&x=1" the first turn removes "a" and moves `at` to 2; the
  // second finds no comma, cuts "b&x=1" at the "&" and removes "b". After a trailing comma `at`
  // equals the length, which substr allows, and the last name is empty.
  for (;;) {
    const size_t comma = all.find(',', at);
    std::string name = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (comma == std::string::npos) name = name.substr(0, name.find('&'));
    // Names are cut to 255 characters. The first failure ends the request, and names already
    // removed stay removed.
    if (MDM_App_DeleteByFullName(name.substr(0, 255).c_str()) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_Delete is error.");
      MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to remove application %s.", name.c_str());
      return 1;
    }
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Remove application %s successfully.", all.c_str());
    if (comma == std::string::npos) return 0;
    at = comma + 1;
  }
}

uint32_t MDM_TAG_Run(char* param, uint32_t, char**, uint32_t*) {
  Text package = Param(param, "packageName");
  if (!package) return 1;
  MDM_App_Run();
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Run application[package name:%s] successfully.", package.get());
  return 0;
}

uint32_t MDM_TAG_DownloadAndInstall(char* param, uint32_t, char**, uint32_t*) {
  Text url = Param(param, "packageURL");
  Text name = Param(param, "appName");
  return url && name ? 0 : 1;
}

// ---- Own version, upgrade ----

uint32_t MDM_TAG_CheckSelfVersion(char* param, uint32_t length, char** reply, uint32_t* replyLen) {
  std::unique_ptr<char[]> out(new char[kVersionReplySize]());
  uint32_t outLength = 0;
  // `length` is this function's own copy, so the client may change it through the pointer without
  // the caller noticing.
  if (param == nullptr || MDM_AppCheckSelfVersion(param, &length, out.get(), kVersionReplySize, &outLength) != 0) {
    return 1;
  }
  Reply(reply, replyLen, out.get());
  return 0;
}

uint32_t TAG_IOS_OrvantaUpdate(const char* param) {
  Text url = Param(param, "packageURL");
  Text package = Param(param, "packageName");
  // Both values must be present, although the address is built from the package name alone.
  if (!url || !package) return 1;
  char address[1024];
  if (MDM_App_FormatDownloadAddress(address, sizeof address, "packageName", package.get()) != 0) return 1;
  // Unlike itms_installApp, this hands over the address without starting a watch, so 0 says only
  // that the platform was given the address.
  VOS_DownloadAPP(address);
  return 0;
}

uint32_t MDM_TAG_Upgrade(char* param, uint32_t, char**, uint32_t*) {
  if (TAG_IOS_OrvantaUpdate(param) != 0) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Failed to update application.");
    return 1;
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Update application successfully.");
  return 0;
}
