// Upload of feedback and crash archives to the gateway through the
// workspace core's "mavlen_asyncsendLogToGateway": the feedback form's and
// the check loop's uploads with per-file failure counts, the crash archive
// with at most three rebuilds per process.
#include "app/notice/log_upload.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/notice/notice_manager.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "base/log/log_service.h"
#include "platform/bundle.h"
#include "platform/clock_condition.h"
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/user_defaults.h"

namespace orv::app {

// Sends log archives to a gateway along two paths that share one pool of worker threads. Feedback
// archives go out one at a time: a send claims the in-flight flag under dialogMu, and the bridge's
// reply deletes the archive or counts the failure, then clears the flag. A polling loop keeps
// offering what is left in the send directory until nothing remains. Crash archives bypass that
// flag; send, reply and rebuilt re-send follow each other on worker threads. Functions ending in
// Locked need dialogMu held by the caller, and the mutex is not recursive, so code holding it must
// not call the methods that lock it.
std::mutex dialogMu;
std::atomic<int> Orvanta_Dialog_IsSendingToGateway{0};
// Full paths of sends started by the user and not yet answered. The check loop skips these, and
// membership is what earns a failed send its quick retry.
std::optional<std::vector<std::string>> orvantaDialogSendPathsByUserArray;
std::atomic<bool> orvantaDialogIsCheking{false};
std::atomic<int> checkTimesNum{0};
std::atomic<int> beginSendCrashToGatewayByDictNum{0};

namespace {

namespace fs = std::filesystem;
using platform::Value;

// Dictionary in the user defaults from an archive's full path to the server it must go to.
constexpr const char* kServerKey = "diaLogServerAndPathInfo";
// Dictionary in the user defaults from an archive's file name, without its directory, to its
// failure count, so the count survives a restart.
constexpr const char* kErrorTimesKey = "Orvanta_dialogSendErrorTimesDictionary";
constexpr const char* kCrashConsentKey = "OrvantaCrashUploadGateWayAgreeByUser";
constexpr const char* kSendTag = "mavlen/mavlen_asyncsendLogToGateway";
constexpr int kMaxCrashResends = 3;

// The "sendLogToGateway" queues of this runtime: each a thread of its own
// whose waits are on the runtime's clock and end early when the runtime
// goes (the loop may otherwise wait for ever on a network that never
// comes).
class UploadQueues {
 public:
  UploadQueues() : clock_(platform::Runtime::current().clockShared()), cv_(*clock_) {}
  // Joins happen after the lock is released, because a worker waking in sleep() needs mu_ to see
  // stopping_ and finish. Holding it here would deadlock.
  ~UploadQueues() {
    std::vector<Worker> threads;
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notifyAll();
    for (auto& t : threads) {
      if (t.thread.joinable()) t.thread.join();
    }
  }
  static UploadQueues& current() {
    return *platform::Runtime::current().attached<UploadQueues>([] { return std::make_shared<UploadQueues>(); });
  }
  // False when the work will not run (no thread, or the runtime goes).
  bool start(std::function<void()> work) {
    std::vector<std::thread> ended;
    bool ok = false;
    {
      std::lock_guard lk(mu_);
      if (stopping_) return false;
      // Threads whose work is over are joined here, not kept to the end.
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done->load()) {
          ended.push_back(std::move(it->thread));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
      // Shared between the list entry and the thread, since the entry may move or be erased while
      // the thread still has to set the flag.
      auto done = std::make_shared<std::atomic<bool>>(false);
      threads_.push_back({std::thread(), done});
      ok = platform::startTrackedThread(clock_, threads_.back().thread, [work = std::move(work), done] {
        work();
        done->store(true);
      });
      if (!ok) {
        // Drops the entry just added, which has no running thread behind it and would never be
        // marked done.
        threads_.pop_back();
        ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "sendLogToGateway: no thread");
      }
    }
    // Joined outside mu_, so other workers can start or sleep meanwhile. The wait is short because
    // done is the last thing a worker sets.
    for (auto& t : ended) t.join();
    return ok;
  }
  // False when the runtime goes during the wait.
  bool sleep(std::chrono::seconds d) {
    std::unique_lock lk(mu_);
    cv_.waitUntil(lk, clock_->now() + d, [&] { return stopping_; });
    return !stopping_;
  }

 private:
  // Declared before cv_, which is built from it and must be destroyed first.
  std::shared_ptr<platform::Clock> clock_;
  std::mutex mu_;
  platform::ClockCondition cv_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> threads_;  // under mu_
  bool stopping_ = false;        // under mu_
};

// Callers read the value differently: a feedback send gives up only on 0, while the check loop and
// the crash upload go ahead only on exactly 1.
int Status() { return platform::Runtime::current().reachabilitySource()->status(); }

// The reply's "ret" read as an integer.
bool Accepted(const Value& reply) {
  const Value& ret = reply["ret"];
  return ret.type() == Value::Type::kString ? platform::intValue(ret.asString()) != 0 : ret.asInt() != 0;
}

// Trailing slashes are dropped first, so "/a/b.zip/" gives "b.zip". The root "/" gives an empty
// string, which CountFailureLocked refuses as a key.
std::string LastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The error_code overload keeps a failed removal from throwing inside a reply handler; a file
// already gone is no error either.
void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The list's printed form, as the log lines show it.
std::string Printed(const std::vector<std::string>& list) {
  Value::Array items;
  for (const auto& p : list) items.emplace_back(p);
  return Value(std::move(items)).description();
}

// pathInUserArrayByPath:, under dialogMu.
std::optional<std::string> PathInUserArrayLocked(const std::string& path) {
  if (!orvantaDialogSendPathsByUserArray || orvantaDialogSendPathsByUserArray->empty()) return std::nullopt;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "pathInUserArrayByPath orvantaDialogSendPathsByUserArray:%s",
                 Printed(*orvantaDialogSendPathsByUserArray).c_str());
  for (const auto& p : *orvantaDialogSendPathsByUserArray) {
    if (p == path) return p;
  }
  return std::nullopt;
}

// removeDialogPathFromUserArray:, under dialogMu.
void RemoveFromUserArrayLocked(const std::string& path) {
  if (!orvantaDialogSendPathsByUserArray) return;
  auto& list = *orvantaDialogSendPathsByUserArray;
  if (auto it = std::find(list.begin(), list.end(), path); it != list.end()) list.erase(it);
}

// Works on a copy of the stored dictionary and writes the whole of it back, so the read and the
// write must stay under one hold of dialogMu or a concurrent change would be lost.
void RemoveServerLocked(const std::optional<std::string>& path) {
  if (!path) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "setLogLogserver error,logserver or path is nil");
    return;
  }
  auto& defaults = platform::UserDefaults::standard();
  const Value stored = defaults.dictionaryForKey(kServerKey);
  if (stored.isNull() || !stored.contains(*path)) return;
  Value::Dict dict = stored.asDict();
  dict.erase(*path);
  defaults.setObject(kServerKey, Value(std::move(dict)));
  defaults.synchronize();
}

// An empty result means no server was recorded for this archive, and the sender falls back to the
// configured address.
std::optional<std::string> ServerLocked(const std::optional<std::string>& path) {
  if (!path) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "getLogLogserverByPath error,path is nil");
    return std::nullopt;
  }
  const Value stored = platform::UserDefaults::standard().dictionaryForKey(kServerKey);
  const Value& server = stored[*path];
  if (server.isNull()) return std::nullopt;
  return server.asString();
}

// Failures one to three are stored as 1, 2 and 3. The fourth finds 3 and gives the archive up: the
// file, its user-list entry, its server and the count itself all go, so a later archive of the
// same name starts again at 1.
void CountFailureLocked(const std::string& path) {
  if (path.empty()) return;
  const std::string key = LastComponent(path);
  if (key.empty() || key == "/") return;
  auto& defaults = platform::UserDefaults::standard();
  const Value stored = defaults.dictionaryForKey(kErrorTimesKey);
  Value::Dict counts = stored.isNull() ? Value::Dict{} : stored.asDict();
  const auto it = counts.find(key);
  if (it != counts.end() && it->second.asInt() >= 3) {
    counts.erase(it);
    RemoveFile(path);
    RemoveFromUserArrayLocked(path);
    RemoveServerLocked(path);
  } else {
    counts[key] = Value(static_cast<long long>(it == counts.end() ? 1 : it->second.asInt() + 1));
  }
  defaults.setObject(kErrorTimesKey, Value(std::move(counts)));
  defaults.synchronize();
}

std::string BundleIdentifier() { return platform::Bundle::main().bundleIdentifier(); }

// Declared ahead because the crash send and its reply handler call each other.
void OnCrashReply(const Value& reply, const std::string& sent);

}  // namespace

// The trailing slash matters: diaLogPaths appends file names directly to this string.
std::string dialogSendDirectory() { return platform::Sandbox::current().home() + "/Documents/Orvanta/dialogSend/"; }
std::string crashLogDirectory() { return platform::Sandbox::current().home() + "/Documents/Orvanta/log/"; }

// Resets only the state in memory; the server and failure dictionaries in the user defaults stay
// as they are.
void resetUploadStateForTesting() {
  std::lock_guard lk(dialogMu);
  Orvanta_Dialog_IsSendingToGateway = 0;
  orvantaDialogSendPathsByUserArray.reset();
  orvantaDialogIsCheking = false;
  checkTimesNum = 0;
  beginSendCrashToGatewayByDictNum = 0;
}

// Returns 3 when another send is in flight, 2 when there is no address or no file, and 1
// otherwise. A 1 does not promise a success, as the outcome is known only to the reply.
int NoticeManager::beginSendLogToGatewayWithPath(const std::string& path, bool byUser) {
  std::unique_lock lk(dialogMu);
  // The check and the set are one step: the form's queue and the loop's
  // queue may both ask at once.
  if (Orvanta_Dialog_IsSendingToGateway == 1) return 3;
  std::optional<std::string> server = ServerLocked(path);
  if (server) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "beginSendLogToGatewayWithPath use custom address");
  } else {
    const Value configured = shell::IOSSupport::config().sendDebugLogToSupportWebsiteUrl();
    if (!configured.isNull()) server = configured.asString();
  }
  if (!server || server->empty()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "startSendData gateWayUrl is nil");
    return 2;
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "startSendData file not Exists");
    return 2;
  }
  // With no network the result is still 1, but nothing is sent, the flag stays 0 and the path does
  // not join the user list, so the check loop is free to pick the file up later.
  if (Status() == 0) return 1;
  if (byUser) {
    if (!orvantaDialogSendPathsByUserArray) orvantaDialogSendPathsByUserArray.emplace();
    if (!PathInUserArrayLocked(path)) {
      orvantaDialogSendPathsByUserArray->push_back(path);
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "startSendData orvantaDialogSendPathsByUserArray=%s",
                     Printed(*orvantaDialogSendPathsByUserArray).c_str());
    }
  }
  Orvanta_Dialog_IsSendingToGateway = 1;
  // The reply takes dialogMu itself, so a reply delivered from within calltag would deadlock if
  // the lock were still held. The flag set above keeps other senders out from here on.
  lk.unlock();
  shell::AdptBridge::calltag(kSendTag, {{"gateWayUrl", *server}, {"postFilePath", path}}, [path](const Value& reply) {
    std::lock_guard lk(dialogMu);
    if (Accepted(reply)) {
      RemoveFile(path);
      RemoveFromUserArrayLocked(path);
      RemoveServerLocked(path);
    } else {
      // A user-started send gets one automatic retry. Its path leaves the list first and the retry
      // runs with byUser false, so a second failure is only counted. If another send holds the
      // flag after the two seconds, the retry ends with 3 and the file is left to the check loop.
      if (PathInUserArrayLocked(path)) {
        RemoveFromUserArrayLocked(path);
        platform::MainQueue::shared().postAfter(std::chrono::seconds(2),
                                                [path] { NoticeManager::beginSendLogToGatewayWithPath(path, false); });
      }
      CountFailureLocked(path);
    }
    // Cleared last and still under the lock, so the next sender sees the file, the list and the
    // counts already settled.
    Orvanta_Dialog_IsSendingToGateway = 0;
  });
  return 1;
}

void NoticeManager::checkDialogSendErrorByPath(const std::string& path) {
  std::lock_guard lk(dialogMu);
  CountFailureLocked(path);
}

std::optional<std::string> NoticeManager::getLogLogserverByPath(const std::optional<std::string>& path) {
  std::lock_guard lk(dialogMu);
  return ServerLocked(path);
}

void NoticeManager::removeLogLogserverByPath(const std::optional<std::string>& path) {
  std::lock_guard lk(dialogMu);
  RemoveServerLocked(path);
}

// Lists the archives the check loop may send, and cleans the directory on the way: entries without
// "gateWayLog_" in their name are deleted, directories included. Do not keep anything else there.
// A missing directory reads as an empty one.
std::optional<std::vector<std::string>> NoticeManager::diaLogPaths() {
  std::vector<std::string> names;
  std::error_code ec;
  const std::string dir = dialogSendDirectory();
  // Names are collected before anything is deleted, since removing entries during the iteration
  // leaves it unspecified what the iterator still returns.
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  // Name order: the last path is the newest archive name.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  std::lock_guard lk(dialogMu);
  for (const auto& name : names) {
    const std::string path = dir + name;
    if (name.find("gateWayLog_") == std::string::npos) {
      fs::remove_all(path, ec);
      continue;
    }
    if (!PathInUserArrayLocked(path)) paths.push_back(path);
  }
  if (paths.empty()) return std::nullopt;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "diaLogPaths need to updatas files:%s", Printed(paths).c_str());
  return paths;
}

// Runs at most one loop at a time. It waits ten seconds, then looks every five, and ends when
// diaLogPaths has nothing to offer or the runtime goes. Every way out must clear
// orvantaDialogIsCheking, or no later call could start a loop again.
void NoticeManager::checkNeedSendLogToGateway() {
  if (orvantaDialogIsCheking.exchange(true)) return;
  auto& queues = UploadQueues::current();
  // Capturing the queues by reference is sound because their destructor joins this thread before
  // they go.
  const bool started = queues.start([&queues] {
    if (!queues.sleep(std::chrono::seconds(10))) {
      orvantaDialogIsCheking = false;
      return;
    }
    for (;;) {
      // Read without the lock, so it only saves a needless directory scan; the send repeats the
      // test under dialogMu.
      if (Orvanta_Dialog_IsSendingToGateway == 0) {
        const auto paths = NoticeManager::diaLogPaths();
        if (!paths) {
          orvantaDialogIsCheking = false;
          return;
        }
        // One archive per round, newest first. Older ones get their turn once it has been sent or
        // given up.
        if (Status() == 1) NoticeManager::beginSendLogToGatewayWithPath(paths->back(), false);
      }
      if (!queues.sleep(std::chrono::seconds(5))) {
        orvantaDialogIsCheking = false;
        return;
      }
    }
  });
  if (!started) orvantaDialogIsCheking = false;
}

void NoticeManager::checkDialogWhenEnterForeground() {
  // fetch_add returns the value before the increment, so the first two calls see 0 and 1 and do
  // nothing; the third sees 2 and is the first to start the check.
  if (checkTimesNum.fetch_add(1) > 1) checkNeedSendLogToGateway();
}

// The archive is built and the network status read on the calling thread, while the consent and
// the sending wait for a worker. A status change in between is not noticed.
void NoticeManager::checkNeedSendCrashAndLogToGateway() {
  const auto path = shell::IOSSupport::pathOfcompressCrashAndLogToZip();
  std::error_code ec;
  if (!path || !fs::exists(*path, ec)) return;
  const std::string package = BundleIdentifier();
  const int status = Status();
  auto& queues = UploadQueues::current();
  queues.start([path, package, status] {
    const bool agreed = platform::UserDefaults::standard().boolForKey(kCrashConsentKey);
    if (status == 1 && agreed) {
      NoticeManager::beginSendCrashToGatewayByDict(
          Value::dict({{"postFilePath", Value(*path)}, {"packageName", Value(package)}}));
    } else if (status != 1) {
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "不发送日志");
    }
  });
}

// Blocks for five seconds before sending, so call it from a worker and not from the main thread.
void NoticeManager::beginSendCrashToGatewayByDict(const Value& dict) {
  if (dict.isNull()) return;
  const std::string sent = dict["postFilePath"].asString();
  if (!UploadQueues::current().sleep(std::chrono::seconds(5))) return;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "-------------carsh--------begin send");
  shell::Params params;
  for (const auto& [key, value] : dict.asDict()) params.emplace_back(key, value.asString());
  shell::AdptBridge::calltag(kSendTag, params, [sent](const Value& reply) {
    // Handled on a worker of its own, because a refused upload rebuilds the archive and sleeps,
    // which would hold up whichever thread delivers replies.
    UploadQueues::current().start([reply, sent] { OnCrashReply(reply, sent); });
  });
}

namespace {

// Success deletes the crash logs as well as the archive, so they are not packed again. A refusal
// replaces the archive with a fresh one and sends that.
void OnCrashReply(const Value& reply, const std::string& sent) {
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "checkNeedSendCrashToGateway ret:%s", reply.description().c_str());
  std::error_code ec;
  if (Accepted(reply)) {
    const std::string dir = crashLogDirectory();
    std::vector<std::string> crashes;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find("Orvanta_crash") != std::string::npos) crashes.push_back(entry.path().string());
    }
    for (const auto& p : crashes) fs::remove_all(p, ec);
    RemoveFile(sent);
    return;
  }
  // The counter reads 0, 1 and 2 for the three re-sends allowed, making four sends with the first.
  // At 3 the handler stops before the removal below, so the last archive stays on disk. Success
  // does not reset the counter.
  if (beginSendCrashToGatewayByDictNum >= kMaxCrashResends) return;
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "beginSendCrashToGatewayByDictNum = %d", beginSendCrashToGatewayByDictNum.load());
  RemoveFile(sent);
  const auto rebuilt = shell::IOSSupport::pathOfcompressCrashAndLogToZip();
  if (!rebuilt) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "crashZipPath is nil");
    return;
  }
  // Counted before the re-send goes out: its reply may come before this
  // thread would count it after.
  ++beginSendCrashToGatewayByDictNum;
  if (!UploadQueues::current().sleep(std::chrono::seconds(5))) return;
  NoticeManager::beginSendCrashToGatewayByDict(
      Value::dict({{"postFilePath", Value(*rebuilt)}, {"packageName", Value(BundleIdentifier())}}));
}

}  // namespace

}  // namespace orv::app
