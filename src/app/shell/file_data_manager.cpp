#include "app/shell/file_data_manager.h"

#include <cstdint>

#include "app/shell/hook_log.h"
#include "platform/runtime.h"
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
  rc = text.empty() ? 0 : FSM_WriteFile(driver, h, text.data(), static_cast<uint32_t>(text.size()), &written);
  if (rc != 0 || written != text.size()) {
    ORV_NATIVE_LOG(1, "write file failed: %s (%d, %u of %zu)", path.c_str(), rc, written, text.size());
  }
  rc = FSM_CloseFile(driver, &h);
  if (rc != 0) ORV_NATIVE_LOG(1, "close file failed: %s (%d)", path.c_str(), rc);
}

}  // namespace orv::app::shell
