/*
 * Turns the C strings of the cores into values and hands them to the main queue. A reply or notice
 * is decoded to UTF-8, read by the tolerant JSON reader and only then queued, so the slow work
 * stays on the calling thread. Replies leave through deliverReply, which looks up the parked
 * block; notices are posted straight to the notification centre under fixed names. The compiled
 * patterns are the one state shared between threads, guarded by a mutex.
 */
#include "app/shell/channel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "base/log/log_engine.h"
#include "base/log/log_service.h"
#include "base/tools/string_tools.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/process_hooks.h"
#include "platform/reachability.h"
#include "platform/regex.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/wifi_info.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::app::shell {
namespace {

constexpr const char* kPlatformLogModule = "WORKSPACE";

platform::Value refused() { return platform::Value::dict({{"ret", "0"}}); }

// The cache key is the pattern alone, so the options of its first use stick: one pattern must
// always come with the same options. The returned reference is used after the lock is released,
// which holds because map nodes do not move and no entry is erased.
const platform::Regex& compiled(const char* pattern, unsigned options = 0) {
  // Patterns are fixed texts that compile; a failure here is a broken build.
  static std::mutex mu;
  // Never destroyed, so a thread still reading replies while the process exits finds the cache
  // intact.
  static std::map<std::string, platform::Regex>& cache = *new std::map<std::string, platform::Regex>;
  std::lock_guard lk(mu);
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.emplace(pattern, *platform::Regex::make(pattern, options)).first;
  return it->second;
}

// Names standing without quotes after "{" or ",".
constexpr const char* kBareName = R"((?<=[{,]\s?)\w*(?=\s?:))";
// Alternation instead of two passes: {secplattitle:5} becomes {"secplattitle":"5"} in one
// replacement. A decimal such as 1.5 does not match here and is left to kMemberNumber.
constexpr const char* kBareNameOrInteger = R"((?<=[{,]\s?)\w*(?=\s?:)|(?<=:\s?)[-\d]+(?=\s?[,}]))";
// Takes an apostrophe, with the blanks around it, only where a string can begin or end: after [ :
// ( or a comma, or before a closing bracket, a comma and name, or a comma and quote. The one in
// "it's" stays.
constexpr const char* kApostrophe =
    R"((?<=[\[:\(,])\s*'\s*|\s*'\s*((?=,\w+:)|(?=[\]\)\}])|(?=,\s*['"]\s*)))";
// Matches only directly after a colon and at most one blank, so a number already quoted is not
// quoted twice, and array elements, as in [1,2], stay numbers.
constexpr const char* kMemberNumber = R"((?<=:\s?)[-\d\.]+(?=\s?[,}]))";

// The search resumes behind the inserted text, so a replacement containing `from` is not replaced
// again. `from` must not be empty: it would match at every position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// Formats twice: the first pass only measures, and works on a copy because a va_list cannot be
// reused once vsnprintf has consumed it. A formatting error gives a negative length and logs an
// empty message behind the usual prefix.
void WriteLogForNative::write(const char* module, uint32_t level, const char* func, int line, const char* format,
                              ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  const std::string text = "[" + std::to_string(orv::log::ThreadId()) + "," + std::to_string(line) + "] " +
                           (func != nullptr ? func : "") + ": " + message;
  // The finished text goes in as an argument, not as the format, so a percent sign in the message
  // is not interpreted a second time.
  Orvanta_API_Service_WriteLog(module, level, "%s", text.c_str());
}

// The result need not be a dictionary: fragments are allowed, so a bare array or string comes back
// as such, and callers that need members must check the type.
platform::Value dictionaryByHandleJsonString(std::optional<std::string_view> text) {
  if (!text) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "dictionaryByHandleJsonString error oldStr is nil");
    return refused();
  }
  // Standard JSON reads as it stands: the rewrites below would spoil a
  // string such as "10:30, ok" and lose the whole reply.
  if (auto strict = platform::readJson(*text, {.allowFragments = true, .memberNumbersAsText = true})) return *strict;
  std::string s(*text);
  // The name and apostrophe rewrites run only when an unquoted name is found; the number rewrite
  // further down runs for every text that strict reading rejected.
  if (compiled(kBareName, platform::Regex::kCaseInsensitive).numberOfMatches(s) > 0) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "JSON串格式不标准，开始替换");
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "Orvanta JSON_NOTICE old:%s", s.c_str());
    s = replaceAll(std::move(s), "\\'", "'");
    // Inserts a backslash and the letter n, not a line break: JSON reads the pair as a newline,
    // whereas a raw break inside a string is invalid.
    s = replaceAll(std::move(s), "<br\\>", "\\n");
    if (s.rfind("{secplattitle:", 0) == 0) {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "Orvanta JSON_NOTICE secplattitle");
      s = compiled(kBareNameOrInteger).replacingMatches(s, "\"$0\"");
    }
    s = compiled(kApostrophe).replacingMatches(s, "\"");
  }
  // Gives member numbers the same form as the strict read above: {"a":12} yields the text "12" on
  // both paths.
  s = compiled(kMemberNumber).replacingMatches(s, "\"$0\"");
  if (!platform::isValidUtf8(s)) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "dictionaryByHandleJsonString error jsonOfData is nil");
    return refused();
  }
  if (auto v = platform::readJson(s, {.allowFragments = true})) return *v;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "Orvanta JSON_ERROR");
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "Orvanta JSON_ERROR old:%.*s", static_cast<int>(text->size()), text->data());
  return refused();
}

// A task without a request or reply text is still answered, with "ret" alone; only a null task is
// dropped.
void setResponse(WUIKM_TASK_S* task, uint32_t result) {
  if (task == nullptr) return;
  platform::Value::Dict reply;
  const WUIKM_REQUEST_S* request = task->pstRequest;
  if (request != nullptr && request->pcReply != nullptr) {
    const std::string_view raw(request->pcReply, std::strlen(request->pcReply));
    std::optional<std::string> text;
    // UTF-8 is tried first because plain ASCII and UTF-8 replies then pass unchanged; GB 18030 is
    // the fallback for bytes that are not valid UTF-8.
    if (platform::isValidUtf8(raw)) {
      text = std::string(raw);
    } else if ((text = orv::tools::Gb18030ToUtf8(raw))) {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "Orvanta_SetResponse kCFStringEncodingGB_18030_2000 strOut:%d",
                     static_cast<int>(platform::utf16Length(*text)));
    }
    // A reply that cannot be decoded or read puts the refusal inside: result 0 then arrives as
    // {"ret":"0","outputdata":{"ret":"0"}}, so the outer "ret" still tells the request's own
    // result.
    reply["outputdata"] = text ? dictionaryByHandleJsonString(*text) : dictionaryByHandleJsonString(std::nullopt);
  }
  reply["ret"] = std::to_string(result);
  // Bounded by the array size, since an id filling the whole array has no terminator.
  const std::size_t idLength = strnlen(task->acRequestId, sizeof task->acRequestId);
  deliverReply(std::string(task->acRequestId, idLength), platform::Value(std::move(reply)));
}

// Null or invalid UTF-8 posts nothing, but valid text that does not read as JSON is still posted,
// as {"ret":"0"}.
void setMessage(const char* text) {
  if (text == nullptr || !platform::isValidUtf8(text)) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "recive data is null!");
    return;
  }
  platform::Value notice = dictionaryByHandleJsonString(std::string_view(text));
  platform::MainQueue::shared().post([notice = std::move(notice)] {
    platform::NotificationCenter::defaultCenter().post("msgCode", nullptr, notice);
  });
}

void setMsg(const char* text, uint32_t count) {
  std::optional<std::string> decoded;
  if (text != nullptr) decoded = orv::tools::Gb18030ToUtf8(text);
  if (!decoded) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "recive data is null!");
    return;
  }
  platform::Value read = dictionaryByHandleJsonString(*decoded);
  // Senders only send objects; anything else keeps just the count.
  platform::Value::Dict message = read.type() == platform::Value::Type::kDict ? read.asDict() : platform::Value::Dict{};
  // Set last, so it replaces a "count" the message carried. Unreadable text is already the refusal
  // dictionary here: with count 3 it arrives as {"ret":"0","count":"3"}.
  message["count"] = std::to_string(static_cast<long>(count));
  platform::MainQueue::shared().post([message = platform::Value(std::move(message))] {
    platform::NotificationCenter::defaultCenter().post("gateWayMsg", nullptr, message);
  });
}

void refreshMsg() {
  platform::MainQueue::shared().post([] { platform::NotificationCenter::defaultCenter().post("refreshMsg"); });
}

const char* getSSID() {
  // Keeps the characters alive after the return; one string per thread, so callers on different
  // threads do not overwrite each other's name.
  thread_local std::string ssid;
  const platform::Value info = platform::WifiInfo::copyCurrentNetworkInfo("en0");
  if (info.isNull()) return nullptr;
  ssid = info["SSID"].asString();
  return ssid.c_str();
}

ORVANTA_SHELL_FUNCS_S channelEntries() {
  // The braces zero the table; without them the entries not assigned below would hold garbage
  // instead of null.
  ORVANTA_SHELL_FUNCS_S table{};
  table.pfnSetResponse = setResponse;
  table.pfnSetMessage = setMessage;
  table.pfnSetMsg = setMsg;
  table.pfnRefreshMsg = refreshMsg;
  table.pfnGetSSID = getSSID;
  return table;
}

void routePlatformLog() {
  platform::setLogSink([](std::string_view line) {
    // The line is a view with no promised terminator, hence the explicit length.
    WriteLogForNative::write(kPlatformLogModule, ORVANTA_LOG_NOTICE, "platform", 0, "%.*s",
                             static_cast<int>(line.size()), line.data());
  });
}

}  // namespace orv::app::shell

int32_t getCurrentNetType(const void*, const void*) {
  switch (orv::platform::Runtime::current().reachabilitySource()->status()) {
    case orv::platform::ReachableViaWiFi: return 1;
    case orv::platform::ReachableViaWWAN: return 2;
    default: return 0;
  }
}
