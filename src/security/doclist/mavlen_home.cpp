#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"

char g_homePath[MAVLEN_HOME_PATH_LEN] = {};

// Same contract as the document layer's FSM_API_RemoveEx; calling the store
// directly keeps this library free of a link cycle with the document layer.
int MAVLEN_RemoveEx(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  return kvy_remove_ex(path) == 0 ? 1 : 0;
}
