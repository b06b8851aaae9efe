// Stand-in of the watch-log write until the watch log's files exist: it
// keeps what it is handed so callers' records can be checked.
#include <mutex>

#include "base/diagnose/log.h"
#include "sdk/watchlog/watchlog_write_standin.h"

namespace orv::sdk::watchlog::standin {
namespace {
std::mutex g_lock;
std::vector<Written>& written() {
  static std::vector<Written> list;
  return list;
}
}  // namespace

std::vector<Written> Taken() {
  std::lock_guard guard(g_lock);
  return written();
}

void Clear() {
  std::lock_guard guard(g_lock);
  written().clear();
}
}  // namespace orv::sdk::watchlog::standin

int WatchLog_Api_WriteLog(uint32_t operateType, const char* path, uint32_t size) {
  using namespace orv::sdk::watchlog::standin;
  if (path == nullptr) return 1;
  TLOG(DIAG_LEVEL_DEBUG, "WatchLog_Api_WriteLog: kept %u %s %u", operateType, path, size);
  std::lock_guard guard(g_lock);
  written().push_back({operateType, path, size});
  return 0;
}
