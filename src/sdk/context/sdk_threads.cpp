/*
 * Runs background work as platform threads under one group name, so that starting, joining and
 * counting all address the same set.
 */
#include "sdk/context/sdk_threads.h"

#include "base/diagnose/log.h"
#include "platform/runtime.h"
#include "platform/threads.h"

namespace orv::sdk {
namespace {
const std::string kGroup = "sdk";
}  // namespace

bool StartThread(const char* name, std::function<void()> fn) {
  // The callable is moved away here, so it can't be run afterwards as a fallback.
  if (orv::platform::detachThread(name, std::move(fn), kGroup)) return true;
  TLOG(DIAG_LEVEL_ERR, "%s: no thread could start", name);
  return false;
}

std::vector<std::string> JoinThreads(std::chrono::milliseconds bound) {
  return orv::platform::Runtime::current().threads().joinGroup(kGroup, bound);
}

std::size_t RunningThreads() { return orv::platform::Runtime::current().threads().running(kGroup); }

}  // namespace orv::sdk
