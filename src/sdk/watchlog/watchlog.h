// The watch log (file audit records and their upload) and the usage tracker.
#pragma once

// 0, or 1 when there is no work folder or the thread cannot start.
int WatchLog_Init(void);
// Sets the upload thread's exit flag.
void WatchLog_StopTask(void);
// 0, or 1 when the queue lock cannot be made.
int Tracker_API_InitEnv(void);
