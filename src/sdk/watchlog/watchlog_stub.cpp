// Stand-ins answering neutrally until the watch-log and tracker work
// replaces this file: no thread is started, nothing is recorded.
#include "base/diagnose/log.h"
#include "sdk/watchlog/watchlog.h"

int WatchLog_Init(void) {
  TLOG(DIAG_LEVEL_NOTICE, "WatchLog_Init: watch log not built yet");
  return 0;
}

void WatchLog_StopTask(void) { TLOG(DIAG_LEVEL_NOTICE, "WatchLog_StopTask: nothing to stop"); }

int Tracker_API_InitEnv(void) {
  TLOG(DIAG_LEVEL_NOTICE, "Tracker_API_InitEnv: tracker not built yet");
  return 0;
}
