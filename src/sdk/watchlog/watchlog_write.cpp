// Writing audit records into the watch log's files through the store.
#include <unistd.h>

#include <ctime>
#include <string>

#include "base/diagnose/log.h"
#include "platform/runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/osal/osal.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/fsm/fsm.h"

namespace {

constexpr size_t kDeviceIdMax = 62;

std::string DeviceId() {
  if (auto id = Orvanta_SDK_Config_GetDeviceID(); id && !id->empty()) return *id;
  char* uuid = Orvanta_OS_API_GetUUID();
  if (uuid == nullptr) return {};
  std::string out(uuid);
  free(uuid);
  return out.substr(0, kDeviceIdMax);
}

// The record of one operation; none without user name or device id.
std::optional<std::string> WatchLog_GenerateLogContent(uint32_t type, const char* path, uint32_t size) {
  const auto user = Orvanta_SDK_Config_GetCurrentUsername();
  const std::string device = DeviceId();
  if (!user || user->empty() || device.empty()) return std::nullopt;
  ORVANTA_DEVICE_NET_STATUS_S net{};
  net.ulStatus = ORVANTA_DEVICE_NET_UNREACHABLE;
  if (const auto read = orv::sdk::GetUpCalls().deviceNetStatus) (void)read(&net);
  const std::tm t = orv::sdk::watchlog::LocalNow();
  orv::sdk::watchlog::RecordFields fields;
  fields.type = type;
  fields.path = path;
  fields.size = size;
  fields.processName = g_stWatchLogCtx.processName;
  fields.deviceId = device;
  fields.userName = *user;
  fields.netStatus = static_cast<int32_t>(net.ulStatus);
  fields.year = t.tm_year + 1900;
  fields.month = t.tm_mon + 1;
  fields.day = t.tm_mday;
  fields.hour = t.tm_hour;
  fields.minute = t.tm_min;
  fields.second = t.tm_sec;
  return orv::sdk::watchlog::FormatRecord(fields);
}

int WatchLog_WritLog(const std::string& record) {
  orv::sdk::watchlog::OwnFileScope own;
  std::lock_guard guard(g_stWatchLogCtx.fileLock);
  std::string& current = g_stWatchLogCtx.currentFile;
  uint64_t& size = g_stWatchLogCtx.currentSize;
  // The size is counted here rather than asked of the store: reading an
  // encrypted file's size opens it and decrypts its tail, as dear as the
  // append itself. The file is only ever written here while it is current.
  if (!current.empty() && size + record.size() >= kWatchLogFileMax) current.clear();
  if (current.empty()) {
    current = orv::sdk::watchlog::NewLogFileName(g_stWatchLogCtx.folder);
    size = 0;
  }
  FSM_FileHandle* file = kvy_fopen(current.c_str(), "ab");
  if (file == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "WatchLog_WritLog==>open current log file error:[%d].", kvy_file_geterrno());
    current.clear();
    return 1;
  }
  const size_t written = kvy_fwrite(record.data(), 1, record.size(), file);
  (void)kvy_fclose(file);
  size += written;
  return written == record.size() ? 0 : 1;
}

}  // namespace

namespace orv::sdk::watchlog {

std::tm LocalNow() {
  const auto since = orv::platform::Runtime::current().clock().wallNow().time_since_epoch();
  const std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  std::tm local{};
  (void)localtime_r(&secs, &local);
  return local;
}

namespace {
thread_local int t_ownFileDepth = 0;
}  // namespace

OwnFileScope::OwnFileScope() { ++t_ownFileDepth; }
OwnFileScope::~OwnFileScope() { --t_ownFileDepth; }
bool OwnFileScope::active() { return t_ownFileDepth != 0; }

std::string NewLogFileName(const std::string& folder) {
  const std::tm t = LocalNow();
  char stamp[64];
  (void)snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec);
  std::string name = folder + "/" + stamp + ".log";
  // A second file in the same second must not append to (or, when folding,
  // overwrite) the first one.
  for (unsigned n = 1; kvy_access(name.c_str(), F_OK) == 0; ++n)
    name = folder + "/" + stamp + "_" + std::to_string(n) + ".log";
  return name;
}

}  // namespace orv::sdk::watchlog

int WatchLog_Api_WriteLog(uint32_t type, const char* path, uint32_t size) {
  if (path == nullptr) return 1;
  if (WatchLog_Api_ShouldWriteLog() == 0 || orv::sdk::watchlog::OwnFileScope::active()) return 0;
  if (orv::sdk::watchlog::IsRepeatedCall(type, path)) return 0;
  if (WatchLog_ShouldWriteLog(type, path) == 0) return 0;
  const auto record = WatchLog_GenerateLogContent(type, path, size);
  if (!record) {
    TLOG(DIAG_LEVEL_ERR, "WatchLog_Api_WriteLog==>generate logcontent error.");
    return 1;
  }
  return WatchLog_WritLog(*record);
}
