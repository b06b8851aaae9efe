// The reply and notice channel: the C entries the cores call with replies
// and notices, read into values by the tolerant JSON reader and delivered on
// the main queue, in call order. Also the two platform queries of the cores
// (network type, Wi-Fi name) and the app layer's log call.
//
// Owner: any thread calls; decoding and reading run on the calling thread,
// every delivery is one main-queue post.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/value.h"
#include "workbench/shell/shell.h"

namespace orv::app::shell {

// The core table's entries this channel fills (every other entry null, so
// the table is installed whole with Orvanta_Shell_Install).
ORVANTA_SHELL_FUNCS_S channelEntries();

// One finished request: {"ret": "%lu" of `result`, "outputdata": the reply
// text read} to its parked block or notification.
void setResponse(WUIKM_TASK_S* task, uint32_t result);
// A core notice (UTF-8 JSON), posted as "msgCode".
void setMessage(const char* text);
// A stored gateway message (GB 18030 JSON) with its count, as "gateWayMsg".
void setMsg(const char* text, uint32_t count);
// "refreshMsg".
void refreshMsg();
// The joined Wi-Fi network's name or null; valid on the calling thread
// until its next call.
const char* getSSID();

// The tolerant reader: strict JSON first (member numbers as their literal
// text), then the rewrites of the cores' non-standard replies; {"ret": "0"}
// when nothing reads. Null text stands for none.
platform::Value dictionaryByHandleJsonString(std::optional<std::string_view> text);

// Points the platform's log lines at the app-wide log (module "WORKSPACE").
void routePlatformLog();

class WriteLogForNative {
 public:
  // "[thread,line] func: message" to the app-wide log at `level`.
  static void write(const char* module, uint32_t level, const char* func, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
};

}  // namespace orv::app::shell

// 0 no network, 1 Wi-Fi, 2 cellular, from the platform's reachability state
// (no internet host is probed). The arguments are not used.
int32_t getCurrentNetType(const void* unused1 = nullptr, const void* unused2 = nullptr);
