/*
 * Writes text to files of the encrypted store and reads them back whole. Writing goes through the
 * store's driver interface in strict order, open, write, close, and each failing step is only
 * logged. Both lookups first check the path against the global home path, so they return nothing
 * while no home is set; the write makes no such check itself.
 */
#include "app/shell/file_data_manager.h"

#include <cstdint>

#include "app/shell/hook_log.h"
#include "platform/runtime.h"
#include "security/doclist/doclist.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"

namespace orv::app::shell {

FileDataManager& FileDataManager::sharedInstance() {
  return *platform::Runtime::current().attached<FileDataManager>([] { return std::make_shared<FileDataManager>(); });
}

void FileDataManager::writeToFileWithPath(const std::string& path, const std::string& text) {
  const FSM_FileDriver* driver = FSM_GetLibcFileDriver();
  FSM_OpenMode mode{"w", 0, 0};
  FSM_FileHandle* h = nullptr;
  int rc = FSM_OpenFile(driver, path.c_str(), &mode, &h);
  if (rc != 0) {
    ORV_NATIVE_LOG(1, "open file for writing failed: %s (%d)", path.c_str(), rc);
    return;
  }
  // Every UTF-8 byte of the text, whatever its UTF-16 length.
  uint32_t written = 0;
  // An empty text skips the write call, and opening with "w" has already left the file empty. The
  // comparison below also catches a short write that returned 0.
  rc = text.empty() ? 0 : FSM_WriteFile(driver, h, text.data(), static_cast<uint32_t>(text.size()), &written);
  if (rc != 0 || written != text.size()) {
    ORV_NATIVE_LOG(1, "write file failed: %s (%d, %u of %zu)", path.c_str(), rc, written, text.size());
  }
  rc = FSM_CloseFile(driver, &h);
  if (rc != 0) ORV_NATIVE_LOG(1, "close file failed: %s (%d)", path.c_str(), rc);
}

namespace {

// The store holds only the files of the signed-in home; before a home is
// set there is no store to ask.
bool InStoreHome(const std::string& path) {
  const std::string home = g_homePath;
  // With home "/a/docs", "/a/docs/x" passes, while "/a/docs2/x" fails on the separator and
  // "/a/docs/" fails for naming no file.
  return !home.empty() && path.size() > home.size() + 1 && path.compare(0, home.size(), home) == 0 &&
         path[home.size()] == '/';
}

}  // namespace

std::optional<std::string> FileDataManager::contentsOfFileWithPath(const std::string& path) {
  if (!InStoreHome(path)) return std::nullopt;
  FSM_FileHandle* h = FSM_API_OpenFile(path.c_str(), "rb");
  if (h == nullptr) return std::nullopt;
  std::string bytes = FSM_API_ReadRest(h);
  FSM_API_CloseFile(h);
  return bytes;
}

std::optional<std::string> FileDataManager::diskPathOfFileWithPath(const std::string& path) {
  if (!InStoreHome(path)) return std::nullopt;
  char disk[FSM_PATH_MAX];
  int kind = 0;
  if (FSM_Tool_TreatFolderEncEx(path.c_str(), disk, sizeof disk, &kind, 0, 2) < 0) return std::nullopt;
  return std::string(disk);
}

}  // namespace orv::app::shell
