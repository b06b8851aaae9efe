// Host-name resolution on a run loop, reported to a delegate and to a C
// callback. OrvantaQCFHostResolver is one resolution (a name to addresses,
// or an address to names) over the platform Resolver; OrvantaGetHostByName
// starts a set of them and turns a run loop on the calling thread until
// every one has finished or failed.
//
// Owner: a resolver lives on the run loop of the thread that started it
// (the thread's current run loop, see ScopedCurrentRunLoop). start, cancel,
// stop and every answer run on that thread; the platform's answers are
// posted to the loop and dropped once the resolver stopped or went away.
// A start while running, a stop off the run-loop thread and an answer for
// another request are refused with a log line and change nothing.
//
// States: idle (no run-loop thread) -> running (after a successful start)
// -> stopped (idle again, results and the first error kept).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::platform {
class RunLoop;
}

// An error in the platform's error domains.
struct OrvantaResolverError {
  std::string domain;
  long code = 0;
  std::map<std::string, long> userInfo;
  bool operator==(const OrvantaResolverError&) const = default;
};

inline constexpr const char* kOrvantaOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* kOrvantaPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kOrvantaNetworkErrorDomain = "kCFErrorDomainCFNetwork";
inline constexpr const char* kOrvantaCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kOrvantaAddrInfoFailureKey = "kCFGetAddrInfoFailureKey";
inline constexpr long kOrvantaUserCancelledError = 3072;
inline constexpr long kOrvantaHostErrorUnknown = 2;

// A stream error as the platform's host resolution reports it.
struct OrvantaStreamError {
  enum Domain : long { kNone = 0, kPOSIX = 1, kOSStatus = 2, kNetServices = 10, kNetDB = 12 };
  long domain = kNone;
  int error = 0;
};

class OrvantaQCFHostResolver;

// Both operations are optional: the defaults do nothing.
class OrvantaHostResolverDelegate {
 public:
  virtual ~OrvantaHostResolverDelegate() = default;
  virtual void hostResolverDidFinish(OrvantaQCFHostResolver* resolver) { (void)resolver; }
  virtual void hostResolverDidFailWithError(OrvantaQCFHostResolver* resolver, const OrvantaResolverError& error) {
    (void)resolver;
    (void)error;
  }
};

using OrvantaResolverCallback = void (*)(const char* result, void* data);

class OrvantaQCFHostResolver : public std::enable_shared_from_this<OrvantaQCFHostResolver> {
 public:
  enum class InfoType { kAddresses, kNames };

  // Exactly one query; null for none, more than one, or an address (string)
  // that does not parse numerically.
  static std::shared_ptr<OrvantaQCFHostResolver> initWithNameAddressAddressString(
      std::optional<std::string> name, std::optional<std::vector<std::uint8_t>> address,
      std::optional<std::string> addressString);
  static std::shared_ptr<OrvantaQCFHostResolver> initWithName(std::string name);
  // Socket address bytes (sockaddr_in or sockaddr_in6).
  static std::shared_ptr<OrvantaQCFHostResolver> initWithAddress(std::vector<std::uint8_t> address);
  static std::shared_ptr<OrvantaQCFHostResolver> initWithAddressString(std::string addressString);
  ~OrvantaQCFHostResolver();
  OrvantaQCFHostResolver(const OrvantaQCFHostResolver&) = delete;
  OrvantaQCFHostResolver& operator=(const OrvantaQCFHostResolver&) = delete;

  InfoType infoType() const { return name_ ? InfoType::kAddresses : InfoType::kNames; }
  static OrvantaResolverError errorFromStreamError(OrvantaStreamError streamError);

  void start();
  // Only while running: stops with the user-cancelled error, no notification.
  void cancel();
  // On the run-loop thread only (or at a failed start).
  void stopWithError(std::optional<OrvantaResolverError> error, bool notify);

  // Null until resolved.
  std::optional<std::vector<sockaddr_storage>> resolvedAddresses() const;
  // Null as a whole when any address does not convert.
  std::optional<std::vector<std::string>> resolvedAddressStrings() const;
  std::optional<std::vector<std::string>> resolvedNames() const;

  void setExCallback(OrvantaResolverCallback callback, void* data);
  // Nothing when callback or data is missing; on failure the callback gets
  // null, on success the first address (name query) or the first name.
  void callExCallback(bool success);

  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::vector<std::uint8_t>>& address() const { return address_; }
  const std::optional<std::string>& addressString() const { return addressString_; }
  // Not owned: the delegate outlives the resolution.
  OrvantaHostResolverDelegate* delegate() const { return delegate_; }
  void setDelegate(OrvantaHostResolverDelegate* delegate) { delegate_ = delegate; }
  const std::optional<OrvantaResolverError>& error() const { return error_; }
  void setError(std::optional<OrvantaResolverError> error) { error_ = std::move(error); }
  std::optional<std::thread::id> runLoopThread() const { return runLoopThread_; }

  // Text of the query for log lines.
  std::string queryText() const;

 private:
  struct Host;
  OrvantaQCFHostResolver() = default;
  void onAnswer(std::uint64_t request, bool ok, std::vector<std::string> results, OrvantaStreamError streamError);
  void releaseHost();

  OrvantaResolverCallback callback_ = nullptr;
  void* callbackData_ = nullptr;
  std::optional<std::string> name_;
  std::optional<std::vector<std::uint8_t>> address_;
  std::optional<std::string> addressString_;
  OrvantaHostResolverDelegate* delegate_ = nullptr;
  std::optional<OrvantaResolverError> error_;
  std::unique_ptr<Host> host_;
  std::optional<std::thread::id> runLoopThread_;
  std::shared_ptr<orv::platform::RunLoop> loop_;  // while running
};

class OrvantaGetHostByName : public OrvantaHostResolverDelegate {
 public:
  using Resolvers = std::vector<std::shared_ptr<OrvantaQCFHostResolver>>;
  explicit OrvantaGetHostByName(Resolvers resolvers) : resolvers_(std::move(resolvers)) {}
  static OrvantaGetHostByName initWithResolvers(const Resolvers& resolvers) { return OrvantaGetHostByName(resolvers); }

  // Starts every resolver, then turns a run loop on this thread until each
  // has finished or failed. A run whose starts all failed returns at once.
  void run();

  void hostResolverDidFinish(OrvantaQCFHostResolver* resolver) override;
  void hostResolverDidFailWithError(OrvantaQCFHostResolver* resolver, const OrvantaResolverError& error) override;

  const Resolvers& resolvers() const { return resolvers_; }
  std::size_t runningResolverCount() const { return running_; }
  void setRunningResolverCount(std::size_t count) { running_ = count; }
  // How many times run() turned its loop (tests).
  std::size_t loopTurns() const { return turns_; }

 private:
  void lower();

  Resolvers resolvers_;
  std::size_t running_ = 0;
  std::size_t turns_ = 0;
  std::shared_ptr<orv::platform::RunLoop> loop_;
};

namespace orv::dns {
// Makes `loop` the calling thread's current run loop for the scope; the
// resolvers started on this thread schedule on it.
class ScopedCurrentRunLoop {
 public:
  explicit ScopedCurrentRunLoop(std::shared_ptr<platform::RunLoop> loop);
  ~ScopedCurrentRunLoop();
  ScopedCurrentRunLoop(const ScopedCurrentRunLoop&) = delete;
  ScopedCurrentRunLoop& operator=(const ScopedCurrentRunLoop&) = delete;

 private:
  std::shared_ptr<platform::RunLoop> previous_;
};
std::shared_ptr<platform::RunLoop> currentRunLoop();
}  // namespace orv::dns
