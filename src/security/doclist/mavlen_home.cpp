/*
 * Defines the home path buffer, initially empty, and forwards tree removal.
 */
#include "security/doclist/doclist.h"
#include "security/doclist/mavlen.h"

char g_homePath[MAVLEN_HOME_PATH_LEN] = {};

int MAVLEN_RemoveEx(const char* path) { return FSM_API_RemoveEx(path); }
