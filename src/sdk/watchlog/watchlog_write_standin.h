// Stand-in of the watch-log write until the watch log's own files exist
// (it keeps what it is handed, for tests; the real one writes records).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file-audit record (operation type, path or name, size); 0 written or
// skipped, 1 failure.
int WatchLog_Api_WriteLog(uint32_t operateType, const char* path, uint32_t size);

namespace orv::sdk::watchlog::standin {
struct Written {
  uint32_t type = 0;
  std::string path;
  uint32_t size = 0;
  bool operator==(const Written&) const = default;
};
std::vector<Written> Taken();
void Clear();
}  // namespace orv::sdk::watchlog::standin
