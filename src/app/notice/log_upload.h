// The process-wide state of the feedback and crash archive uploads (the
// methods are NoticeManager's). dialogMu serialises the in-flight flag's
// test-and-set, the user-started list and the failure dictionary; the flags
// are atomic so the check loop can read them without it.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv::app {

extern std::mutex dialogMu;
extern std::atomic<int> Orvanta_Dialog_IsSendingToGateway;
extern std::optional<std::vector<std::string>> orvantaDialogSendPathsByUserArray;  // under dialogMu
extern std::atomic<bool> orvantaDialogIsCheking;
extern std::atomic<int> checkTimesNum;
extern std::atomic<int> beginSendCrashToGatewayByDictNum;

// Documents/Orvanta/dialogSend/ and Documents/Orvanta/log/ of the home.
std::string dialogSendDirectory();
std::string crashLogDirectory();

// The state as a fresh process has it (tests: one process runs many).
void resetUploadStateForTesting();

}  // namespace orv::app
