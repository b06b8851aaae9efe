// Description images: the package folder, its stale files, the download
// pass per detail request, and the answer to an image request.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mdm/common/common.h"
#include "mdm/store/store.h"
#include "mdm/store/stored_file.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "workbench/apps/applist.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace {

using orv::mdm::store::Exists;
using orv::mdm::store::kDownloadUrl;
using orv::mdm::store::StoredPicType;

// A name taken out of the shared list, so that a download pass can go on without holding the list
// lock.
struct Copy {
  std::string name;
};

// Looks the image up again by name under the lock, since MDM_App_GetDescriptionImage may have
// deleted its node meanwhile. The default onlyFrom, ~0u, changes any state; another value changes
// the flag only while it still has that value.
void SetFlagOfLive(MDM_IMAGE_HASH_NODE_S* node, const std::string& name, uint32_t flag, uint32_t onlyFrom = ~0u) {
  MDM_Image_Lock(&node->stListMutex);
  MDM_IMAGE_NAME_NODE_S* live = MDM_APP_GetImageNodeByImgName(name.c_str(), node->pstImageList);
  if (live != nullptr && (onlyFrom == ~0u || live->ulFlag.load() == onlyFrom)) live->ulFlag.store(flag);
  MDM_Image_Unlock(&node->stListMutex);
}

}  // namespace

// Lists a folder's entries without "." and "..", each name cut to 127 characters. The caller frees
// every name and then the array.
uint32_t Orvanta_Util_GetLocalFileName(const char* folder, char*** names, uint32_t* count) {
  if (folder == nullptr || names == nullptr || count == nullptr) return 1;
  FSM_DirHandle* dir = kvy_opendir(folder);
  if (dir == nullptr) return 1;
  std::vector<std::string> found;
  while (const FSM_DirEntry* entry = kvy_readdir(dir)) {
    if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
    found.emplace_back(std::string(entry->name).substr(0, 127));
  }
  kvy_closedir(dir);
  // One slot more than needed: an empty folder still gets a valid array, and the array ends in
  // null.
  char** out = static_cast<char**>(std::calloc(found.size() + 1, sizeof(char*)));
  if (out == nullptr) return 1;
  for (size_t i = 0; i < found.size(); ++i) out[i] = strdup(found[i].c_str());
  *names = out;
  *count = static_cast<uint32_t>(found.size());
  return 0;
}

// Removes the files the list no longer names. The caller must hold the list lock, as the list is
// searched for each file.
uint32_t MDM_App_CompareImageName(MDM_IMAGE_NAME_LIST_S* list, char** names, uint32_t count) {
  if (list == nullptr) return 1;
  // The list is circular, so a head that points to itself is empty. That counts as a failure, and
  // MDM_App_DownloadDescriptionImage then starts no pass.
  if (list->stHead.next == &list->stHead) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    // A name can be null when its copy could not be allocated.
    if (names[i] == nullptr || MDM_APP_GetImageNodeByImgName(names[i], list) != nullptr) continue;
    // Only a regular file of the package's own folder goes.
    const std::string path = std::string(list->acFolder) + "/" + names[i];
    FSM_FileStat st{};
    if (!MDM_App_IsSafeName(names[i]) || kvy_stat(path.c_str(), &st) != 0 || (st.mode & S_IFMT) != S_IFREG) continue;
    if (MAVLEN_RemoveEx(path.c_str()) == 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_CompareImageName: cannot remove");
  }
  return 0;
}

// Prepares the package's folder, clears stale files from it and leaves the downloading to a
// thread, so 0 means that the pass was started, not that images are there.
uint32_t MDM_App_DownloadDescriptionImage(const char* packageName, MDM_IMAGE_HASH_NODE_S* node) {
  if (node == nullptr || node->pstImageList == nullptr || !MDM_App_IsSafeName(packageName)) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_DownloadDescriptionImage: package name refused");
    return 1;
  }
  MDM_IMAGE_NAME_LIST_S* list = node->pstImageList;
  const std::string icons = std::string(g_homePath) + MDM_ICON_FOLDER;
  // Has the size of acFolder, so the memcpy below copies exactly the whole field, terminator
  // included.
  char folder[sizeof list->acFolder];
  std::snprintf(folder, sizeof folder, "%s/%s", icons.c_str(), packageName);
  // A pass of an earlier detail may be reading it.
  MDM_Image_Lock(&node->stListMutex);
  std::memcpy(list->acFolder, folder, sizeof folder);
  MDM_Image_Unlock(&node->stListMutex);
  if (!Exists(icons)) kvy_mkdir(icons.c_str());
  if (!Exists(folder) && kvy_mkdir(folder) != 0) return 1;
  char** names = nullptr;
  uint32_t count = 0;
  if (Orvanta_Util_GetLocalFileName(folder, &names, &count) != 0) return 1;
  // The comparison walks the list, so it runs under the lock; reading the folder above did not
  // need it.
  MDM_Image_Lock(&node->stListMutex);
  const uint32_t rc = count == 0 ? 0 : MDM_App_CompareImageName(list, names, count);
  MDM_Image_Unlock(&node->stListMutex);
  for (uint32_t i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
  if (rc != 0) return 1;
  // The thread gets the bare pointer, so the node has to live until the pass has ended.
  return MDM_Thread_Start("MdmImages", [node] { MDM_App_DownloadImage_Thread(node); }) ? 0 : 1;
}

// Returns the transfer's result and, separately, the HTTP status. The status stays 0 when no
// request was made, so callers test both.
int32_t MDM_App_HttpGetImageProfile(const char* imageName, const char* filePath, uint32_t* status) {
  if (imageName == nullptr || filePath == nullptr || status == nullptr) return 1;
  *status = 0;
  char url[512];
  if (MDM_App_FormatURL(url, sizeof url, kDownloadUrl, imageName, 2) != 0) return 1;
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) return 1;
  const int32_t rc = MDM_App_HttpGetFileWithoutProgress(url, filePath, buffer);
  *status = buffer->ulStatus;
  Mavlen_Conn_ReleaseBuf(buffer);
  return rc;
}

void MDM_App_DownloadImage_Thread(MDM_IMAGE_HASH_NODE_S* node) {
  // An image that arrives after a clean-up of the user's data is not kept.
  const uint64_t generation = Mavlen_Cleanup_Generation();
  std::string folder;
  std::vector<Copy> copy;
  // The names and folder are copied under a short lock, because the downloads that follow can take
  // long.
  MDM_Image_Lock(&node->stListMutex);
  MDM_IMAGE_NAME_LIST_S* list = node->pstImageList;
  folder = list->acFolder;
  for (KVY_DLIST_S* l = list->stHead.next; l != &list->stHead; l = l->next)
    copy.push_back({MDM_ImageNodeOf(l)->acImageName});
  MDM_Image_Unlock(&node->stListMutex);
  if (copy.empty()) return;
  // Held for the whole pass, so two passes for one package run one after the other. It is separate
  // from the list lock, which readers need meanwhile.
  MDM_Image_Lock(&node->stDownloadMutex);
  for (const Copy& c : copy) {
    if (MDM_Thread_Stopping()) break;
    // Cut to 255 characters exactly as in MDM_App_GetDescriptionImage, so both name the same file.
    const std::string path = (folder + "/" + c.name).substr(0, 255);
    if (Exists(path)) {
      if (StoredPicType(path) != 0) {
        // Only an image still marked new is changed; a state set by someone else stays.
        SetFlagOfLive(node, c.name, MDM_IMAGE_FLAG_DOWNLOADED, MDM_IMAGE_FLAG_NEW);
      } else {
        MDM_LOG(ORVANTA_LOG_ERR, "iamge type is error");
        kvy_remove(path.c_str());
      }
      continue;
    }
    MDM_Image_Lock(&node->stListMutex);
    MDM_IMAGE_NAME_NODE_S* live = MDM_APP_GetImageNodeByImgName(c.name.c_str(), node->pstImageList);
    if (live != nullptr) live->ulFlag.store(MDM_IMAGE_FLAG_DOWNLOADING);
    MDM_Image_Unlock(&node->stListMutex);
    // The node was used up after the names were copied, so nobody needs the file.
    if (live == nullptr) continue;
    uint32_t status = 0;
    const int32_t rc = MDM_App_HttpGetImageProfile(c.name.c_str(), path.c_str(), &status);
    if (rc == 0 && status == 200) {
      // When the fence answers false, the file just fetched is removed and the image marked
      // failed.
      if (!Mavlen_Cleanup_Fenced(generation, "A description image",
                                 [&] { SetFlagOfLive(node, c.name, MDM_IMAGE_FLAG_DOWNLOADED); })) {
        kvy_remove(path.c_str());
        SetFlagOfLive(node, c.name, MDM_IMAGE_FLAG_FAILED);
      }
    } else {
      // A partial file must go, or the next pass would find it by name and not fetch the image
      // again.
      if (Exists(path)) kvy_remove(path.c_str());
      SetFlagOfLive(node, c.name, MDM_IMAGE_FLAG_FAILED);
    }
  }
  MDM_Image_Unlock(&node->stDownloadMutex);
}

// Answers with the path of an image once its download has ended or the wait is over, and counts
// the answer against the node.
uint32_t MDM_App_GetDescriptionImage(const char* imageName, const char* packageName, uint32_t size, char* out) {
  if (imageName == nullptr || packageName == nullptr || out == nullptr || size == 0) return 1;
  // The lock order is the hash table first, then the node's list; keep it wherever both are held.
  MDM_Image_Lock(&g_mtHashName);
  MDM_IMAGE_HASH_NODE_S* node = MDM_APP_FindHashNode(packageName);
  MDM_IMAGE_NAME_NODE_S* image = nullptr;
  std::string folder;
  if (node != nullptr) {
    MDM_Image_Lock(&node->stListMutex);
    image = MDM_APP_GetImageNodeByImgName(imageName, node->pstImageList);
    folder = node->pstImageList->acFolder;
    MDM_Image_Unlock(&node->stListMutex);
  }
  MDM_Image_Unlock(&g_mtHashName);
  // The pointer serves only as a null test here. The locks are released, so it must not be
  // followed; it is looked up again below.
  if (image == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "can't find image node.");
    return 1;
  }
  const std::string path = (folder + "/" + imageName).substr(0, 255);
  // Waits for the download in 2-second steps, at most 30 s, no lock held
  // while waiting; then answers as for a failed one. The node is looked up
  // again each time: another request may have used it up meanwhile.
  auto flagOf = [&]() {
    MDM_Image_Lock(&node->stListMutex);
    MDM_IMAGE_NAME_NODE_S* live = MDM_APP_GetImageNodeByImgName(imageName, node->pstImageList);
    // A node that is gone counts as failed, which ends the wait.
    const uint32_t flag = live != nullptr ? live->ulFlag.load() : MDM_IMAGE_FLAG_FAILED;
    MDM_Image_Unlock(&node->stListMutex);
    return flag;
  };
  for (uint32_t waited = 0; waited < MDM_IMAGE_WAIT_SECONDS; waited += 2) {
    const uint32_t flag = flagOf();
    if (flag == MDM_IMAGE_FLAG_FAILED || flag == MDM_IMAGE_FLAG_DOWNLOADED) break;
    if (!MDM_Clock_SleepMs(2000)) break;
  }
  std::snprintf(out, size, "%s", path.c_str());
  MDM_Image_Lock(&node->stListMutex);
  image = MDM_APP_GetImageNodeByImgName(imageName, node->pstImageList);
  // The test for zero keeps the unsigned count from wrapping. With a count of 2, the first answer
  // leaves 1 and the second removes the node.
  if (image != nullptr && image->ulShowCount > 0) --image->ulShowCount;
  if (image != nullptr && image->ulShowCount == 0) {
    // Unlinked before it is deleted, and under the lock, so no walk of the list can reach freed
    // memory.
    KVY_DList_DelInit(&image->stList);
    delete image;
  }
  MDM_Image_Unlock(&node->stListMutex);
  return 0;
}
