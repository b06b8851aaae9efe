// Stands in for the screens during one test: installs the app shell's reply
// and notice channel in the core's table (the previous table comes back when
// it is destroyed) and records, as the main queue delivers them, the
// notices "msgCode", "gateWayMsg" and "refreshMsg".
//
// Owner: the test thread, which is main (ScopedRuntime).
#pragma once

#include <iconv.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "workbench/shell/shell.h"

namespace orv::test {

// A UTF-8 text in GB 18030, as the cores hand over gateway messages (iconv,
// independent of the client's own decoder).
inline std::string Utf8ToGb18030(const std::string& utf8) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  std::string in = utf8, out(utf8.size() * 4 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

class UiObserver {
 public:
  struct Received {
    std::string name;
    platform::Value userInfo;
    bool onMain = false;
  };

  UiObserver() : previous_(Orvanta_Shell_Installed()) {
    const ORVANTA_SHELL_FUNCS_S table = app::shell::channelEntries();
    Orvanta_Shell_Install(&table);
    for (const char* name : {"msgCode", "gateWayMsg", "refreshMsg"}) {
      regs_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const platform::Notification& n) {
            received_.push_back({n.name, n.userInfo, platform::MainQueue::shared().isMainThread()});
          }));
    }
  }
  ~UiObserver() {
    regs_.clear();
    Orvanta_Shell_Install(&previous_);
  }
  UiObserver(const UiObserver&) = delete;
  UiObserver& operator=(const UiObserver&) = delete;

  // Notices received so far, in delivery order (main thread only).
  const std::vector<Received>& received() const { return received_; }

  // Pumps main until `pred` holds or `limit` passed.
  static bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return platform::MainQueue::shared().runUntil(pred, limit);
  }

  // Pumps main until `pred` holds; whenever main has been quiet for
  // `quiet` of real time without it, moves the clock on by `step`, at most
  // `steps` times. For ends reached through a core's waits in steps on the
  // platform clock (a download awaited every 2 s), which a virtual clock
  // only passes when the test moves it.
  static bool PumpMovingClock(const std::function<bool()>& pred, std::chrono::seconds step = std::chrono::seconds(2),
                              int steps = 12, std::chrono::milliseconds quiet = std::chrono::seconds(5)) {
    for (int i = 0; i < steps; ++i) {
      if (platform::MainQueue::shared().runUntil(pred, quiet)) return true;
      platform::MainQueue::shared().advance(step);
    }
    return platform::MainQueue::shared().runUntil(pred, quiet);
  }

  // Whether every bridge request has had its answer: no reply block parked
  // and no observer-form request of the cores' modules still observed by
  // the service that sent it (a test's own listeners observe by nobody).
  static bool RequestsAnswered() {
    if (app::shell::parkedBlockCount() != 0) return false;
    for (const std::string& label : platform::NotificationCenter::defaultCenter().liveRegistrations()) {
      const bool request = label.rfind("\"mdm/", 0) == 0 || label.rfind("\"mavlen/", 0) == 0;
      if (request && !label.ends_with(" observed by (nil)")) return false;
    }
    return true;
  }

  // Sends a reply-block request and pumps main until its reply arrived;
  // nullopt when none came within `limit`.
  static std::optional<platform::Value> Call(const std::string& tag, const app::shell::Params& params = {},
                                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Shared: a reply after the limit must not write into this frame.
    auto reply = std::make_shared<std::optional<platform::Value>>();
    app::shell::AdptBridge::calltag(tag, params, [reply](const platform::Value& r) { *reply = r; });
    PumpUntil([&] { return reply->has_value(); }, limit);
    return *reply;
  }

 private:
  ORVANTA_SHELL_FUNCS_S previous_;
  std::vector<platform::Registration> regs_;
  std::vector<Received> received_;
};

}  // namespace orv::test
