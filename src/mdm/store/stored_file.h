// Store files as the app-store client fetches and reads them back: the
// download page, and the encrypted store's files in the form they were
// written.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "security/fsm/fsm.h"
#include "workbench/apps/applist.h"

namespace orv::mdm::store {

// The store's download page: icons and description images alike.
inline constexpr const char* kDownloadUrl = "https://%s:%d/mdm/%s/%s/Mdm/download?path=%s";

inline bool Exists(const std::string& path) { return kvy_access(path.c_str(), F_OK) == 0; }

// The picture kind of a store file (0: none or unreadable).
inline uint32_t StoredPicType(const std::string& path) {
  FSM_FileHandle* file = kvy_fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  unsigned char head[8] = {};
  const size_t got = kvy_fread(head, 1, sizeof head, file);
  kvy_fclose(file);
  return Mavlen_GetPicTypeByHead(head, got);
}

}  // namespace orv::mdm::store
