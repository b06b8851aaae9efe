// The dispatcher's inner steps, for its own files and its tests.
#pragma once

#include <cstdint>

#include "workbench/wuikm/wuikm.h"

WUIKM_LABEL_NODE_S* WUIKM_CWebserver_LabelSearch(const char* name);
uint32_t WUIMK_CWebserver_LabelParse(char* requestName, char* module, uint32_t moduleSize);
uint32_t WUIKM_API_CWebServerGetData(WUIKM_REQUEST_S* request);
WUIKM_TASK_S* WUIKM_CWebserverCreateTask(const char* label, const char* requestId, const char* param,
                                         uint32_t notice, uint32_t thread, uint32_t seq);
uint32_t WUIKM_CWebserverShouldUseMultiThread(const char* label);
// 0 started, 1 not; `answered` (may be null) tells whether the task was
// started or carries its queued error reply.
uint32_t WUIKM_CWebserverSendRequestInNewThread(WUIKM_TASK_S* task, bool* answered = nullptr);
uint32_t WUIKM_CWebserverPostTask(WUIKM_TASK_S* task);
void WUIKM_CWebserverRun(WUIKM_TASK_S* task);
void WUIKM_CWebserverDestroyRequest(WUIKM_REQUEST_S* request);
// True when the error reply was queued; false leaves the task unanswered.
bool WUIKM_NoticeErr(WUIKM_TASK_S* task);
