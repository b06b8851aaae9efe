// Helpers of the watch-log and tracker scenarios.
#include "watchlog_env.h"

#include <algorithm>
#include <cstdlib>

#include "platform/json.h"
#include "sdk/common/sdk_ctx.h"
#include "sdk/common/sdk_env.h"
#include "sdk/config/config.h"
#include "sdk/netstatus/netstatus.h"
#include "sdk/watchlog/watchlog.h"
#include "security/fsm/fsm.h"
#include "security/keyspace/keyspace.h"

namespace orv::sdk::test {

// Starts the SDK for "alice" with a session (user id 7, session s) at the gateway.
void SyncRuntimeNet() {
  // Copies the device's present network status and SSID into the runtime record. The struct starts
  // zeroed because the call's result is ignored.
  ORVANTA_DEVICE_NET_STATUS_S device{};
  (void)Orvanta_API_GetDeviceNetStatus(&device);
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  // A failed ASSERT leaves only the function it stands in, so a caller goes on unless it checks
  // for fatal failures itself.
  ASSERT_NE(ctx, nullptr);
  // The record belongs to the shared context and is changed only under its lock.
  std::lock_guard guard(ctx->lock);
  ctx->pstRuntimeConfig->ulDeviceNetStatus = device.ulStatus;
  ctx->pstRuntimeConfig->wifiSsid = device.acSSID;
}

// The order matters: InitEnv comes first, then the login is saved, and the session is filled in
// last, in a runtime record that must exist by then.
void StartSdk(ChildEnv& env, orv::test::Gateway& gw) {
  // A fixed time zone makes local times independent of the machine; tzset makes the C library take
  // up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(Orvanta_API_InitEnv("alice", env.work.c_str()), 0);
  // The saved login names the gateway; the runtime record says it was
  // detected there already, so no detection runs.
  std::string user = "alice", password = "pw", service = "SDK", host = "127.0.0.1";
  // The structs only point into the local strings above, which therefore have to live until the
  // save returns.
  ORVANTA_USER_INFO_S info{};
  info.pcUserName = user.data();
  info.pcPassword = password.data();
  // Both address and port pairs name the one local gateway.
  ORVANTA_GATEWAY_INFO_S gateway{host.data(), gw.port(), host.data(), gw.port()};
  ORVANTA_LOGIN_PARAM_S param{};
  param.pcServiceType = service.data();
  param.pstUserInfo = &info;
  param.pstGatewayInfo = &gateway;
  ASSERT_EQ(Orvanta_SDK_Config_SaveLoginParam(&param), 0);
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  ASSERT_NE(ctx, nullptr);
  {
    // The inner block releases the lock before SyncRuntimeNet takes the same lock. Holding it over
    // that call would deadlock unless the mutex is recursive.
    std::lock_guard guard(ctx->lock);
    ASSERT_TRUE(ctx->pstRuntimeConfig);
    auto& r = *ctx->pstRuntimeConfig;
    r.userId = "7";
    r.sessionId = "s";
    r.ulNetAccessType = 2;
    r.outerDomain = r.innerDomain = r.outerAddress = r.innerAddress = r.detectedAddress = host;
    r.ulOuterPort = r.ulInnerPort = gw.port();
  }
  SyncRuntimeNet();
}

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> out;
  FSM_DirHandle* dir = FSM_LinuxOpendir(folder.c_str());
  // A folder that cannot be opened gives the same empty list as a folder without files.
  if (dir == nullptr) return out;
  while (FSM_DirEntry* e = FSM_LinuxReaddir(dir))
    if (e->type == FSM_DIRENT_FILE) out.push_back(folder + "/" + e->name);
  FSM_CloseLinuxDir(dir);
  // A directory is read in no promised order, so the paths are sorted to give the same result on
  // every run.
  std::sort(out.begin(), out.end());
  return out;
}

std::string StoreRead(const std::string& path) {
  // Exactly the plain size: a read at the end counts as a store failure
  // (a usage record of its own).
  const long size = kvy_getsize(path.c_str());
  // An unreadable file gives a marker text, so that a test can tell it from an empty one.
  if (size < 0) return "<unreadable>";
  if (size == 0) return "";
  FSM_FileHandle* f = kvy_fopen(path.c_str(), "rb");
  if (f == nullptr) return "<unreadable>";
  std::string out(static_cast<size_t>(size), '\0');
  // Cuts the buffer to the bytes really read; a short read would otherwise leave NULs at the end.
  out.resize(kvy_fread(out.data(), 1, out.size(), f));
  kvy_fclose(f);
  return out;
}

// Every record in the folder's files, in file order.
std::string AllRecords(const std::string& folder) {
  std::string out;
  for (const auto& f : Files(folder)) out += StoreRead(f);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Each line keeps its newline, so joining the pieces gives the text back: "a\nb" becomes "a\n"
    // and "b". A newline at the very end adds no empty line.
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> out;
  const std::string end = "</dict>\n";
  size_t at = 0;
  while (at < text.size()) {
    const size_t stop = text.find(end, at);
    // Text after the last "</dict>\n" becomes a piece of its own instead of being dropped, so a
    // cut record still shows up.
    const size_t next = stop == std::string::npos ? text.size() : stop + end.size();
    out.push_back(text.substr(at, next - at));
    at = next;
  }
  return out;
}

std::vector<std::string> SortedLines(const std::string& text) {
  auto lines = Lines(text);
  // Sorting allows texts to be compared when the order of their lines does not matter.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Between(const std::string& line, const std::string& key) {
  const std::string open = "<key>" + key + "</key><value>";
  const size_t at = line.find(open);
  // A missing key reads as "?", which differs from a key with an empty value. For key "a",
  // "<key>a</key><value>5</value>" gives "5"; if a key occurs twice, the first one counts.
  if (at == std::string::npos) return "?";
  const size_t from = at + open.size();
  return line.substr(from, line.find("</value>", from) - from);
}


// The uploads the gateway's page took, with the texts it inflated.
std::vector<Upload> Uploads(orv::test::Gateway& gw) {
  std::vector<Upload> out;
  const auto reply = platform::readJson(gw.Command(R"({"cmd":"page_requests"})"));
  // A reply that is not valid JSON looks like no uploads at all.
  if (!reply) return out;
  for (const auto& r : reply->asDict().at("requests").asArray()) {
    const auto& d = r.asDict();
    Upload u;
    u.path = d.at("path").asString();
    u.query = d.at("query").asString();
    // The path and query are required in each entry, while the inflated text and its flag may be
    // absent and then leave the Upload's defaults.
    if (auto it = d.find("inflated"); it != d.end()) u.inflated = it->second.asString();
    if (auto it = d.find("inflate_ok"); it != d.end()) u.inflateOk = it->second.asBool();
    out.push_back(u);
  }
  return out;
}

std::string Stored(const char* group, const char* item) {
  char* text = nullptr;
  if (Orvanta_KeySpace_API_ReadItem(group, item, &text) != 0 || text == nullptr) return "<none>";
  std::string out(text);
  free(text);
  return out;
}

bool StoreWrite(const std::string& path, const std::string& bytes, const char* mode) {
  FSM_FileHandle* f = kvy_fopen(path.c_str(), mode);
  if (f == nullptr) return false;
  const bool ok = kvy_fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close comes first in the condition, so the file is closed even after a short write.
  // Success needs both a full write and a clean close.
  return kvy_fclose(f) == 0 && ok;
}

}  // namespace orv::sdk::test
