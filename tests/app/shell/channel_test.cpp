// The notice channel and the two platform queries: core notices reach the
// screens on the main thread in call order; the network type and the Wi-Fi
// name come from the platform's reachability state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/channel.h"
#include "platform/process_hooks.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "support/log_tail.h"
#include "support/ui_observer.h"
#include "workbench/shell/shell.h"

namespace {

using orv::platform::Value;
using orv::test::UiObserver;

// Each core thread numbers its own calls, and the receiving side keeps one counter per kind. The
// interleaving of the three threads is left open, but within a kind the n-th arrival must carry
// number n, so a lost, doubled or swapped notice fails at once.
TEST(Channel, NoticesFromThreeCoreThreadsArriveOnMainInCallOrder) {
  orv::platform::testing::ScopedRuntime rt(false);
  UiObserver ui;
  constexpr int kEach = 100;
  // Thread 0 sends notices, thread 1 gateway messages (GB 18030, the count
  // carried as text), thread 2 refreshes; each through the core's entries.
  std::vector<std::thread> cores;
  cores.emplace_back([] {
    for (int i = 0; i < kEach; ++i) Orvanta_SetMessage(("{\"msgCode\":\"n\",\"i\":" + std::to_string(i) + "}").c_str());
  });
  cores.emplace_back([] {
    for (int i = 0; i < kEach; ++i) {
      // The count runs 1000 ahead of i, so the two fields cannot be mistaken for each other: the
      // third message carries i 2 and count 1002.
      Orvanta_SetMsg(orv::test::Utf8ToGb18030("{\"title\":\"消息\",\"i\":" + std::to_string(i) + "}").c_str(),
                     static_cast<uint32_t>(i + 1000));
    }
  });
  cores.emplace_back([] {
    for (int i = 0; i < kEach; ++i) Orvanta_RefreshMsg();
  });
  // The main thread sits in join and pumps nothing meanwhile, so an entry that waited for the main
  // thread would hang here.
  for (auto& t : cores) t.join();
  ASSERT_TRUE(UiObserver::PumpUntil([&] { return ui.received().size() == 3 * kEach; }));
  int notices = 0, messages = 0, refreshes = 0;
  for (const auto& r : ui.received()) {
    EXPECT_TRUE(r.onMain);
    if (r.name == "msgCode") {
      // The number goes out bare in the JSON and is expected back as a text: 5 is sent, "5" is
      // compared.
      EXPECT_EQ(r.userInfo, Value::dict({{"msgCode", "n"}, {"i", std::to_string(notices)}}));
      ++notices;
    } else if (r.name == "gateWayMsg") {
      EXPECT_EQ(r.userInfo, Value::dict({{"title", "消息"},
                                         {"i", std::to_string(messages)},
                                         {"count", std::to_string(messages + 1000)}}));
      ++messages;
    } else {
      EXPECT_EQ(r.name, "refreshMsg");
      // A refresh has no content to number, so only its thread and its total can be checked.
      EXPECT_TRUE(r.userInfo.isNull());
      ++refreshes;
    }
  }
  EXPECT_EQ(notices, kEach);
  EXPECT_EQ(messages, kEach);
  EXPECT_EQ(refreshes, kEach);
}

// Three bad notices go first and a good one last. Since delivery keeps the call order, the arrival
// of the good one means that the bad ones have had their turn.
TEST(Channel, UndecodableNoticesAreDroppedWithTheirLine) {
  orv::platform::testing::ScopedRuntime rt(false);
  UiObserver ui;
  orv::test::LogTail log;
  Orvanta_SetMessage("{\"msgCode\":\"\xff\xfe\"}");  // not UTF-8
  // After 0x81 comes the closing quote, 0x22, which GB 18030 allows neither as a second byte of
  // two nor of four.
  Orvanta_SetMsg("{\"t\":\"\x81\"}", 1);            // a lead byte without its trail
  Orvanta_SetMessage(nullptr);
  Orvanta_SetMessage("{\"msgCode\":\"ok\"}");
  ASSERT_TRUE(UiObserver::PumpUntil([&] { return !ui.received().empty(); }));
  // Runs whatever is still queued, so that a late extra notice would show in the size check.
  rt.main().runUntilIdle();
  ASSERT_EQ(ui.received().size(), 1u);
  EXPECT_EQ(ui.received()[0].userInfo, Value::dict({{"msgCode", "ok"}}));
  const std::string lines = log.take();
  size_t count = 0;
  for (size_t at = lines.find("recive data is null!"); at != std::string::npos;
       at = lines.find("recive data is null!", at + 1)) {
    ++count;
  }
  // One line each for the bad UTF-8, the bad GB 18030 and the null pointer; the good notice adds
  // none.
  EXPECT_EQ(count, 3u);
}

TEST(Channel, PlatformLinesGoToTheWorkspaceLog) {
  orv::platform::testing::ScopedRuntime rt;
  orv::app::shell::routePlatformLog();
  orv::test::LogTail log;
  orv::platform::logLine("a platform line 4711");
  const std::string lines = log.take();
  EXPECT_NE(lines.find("WORKSPACE"), std::string::npos) << lines;
  EXPECT_NE(lines.find("platform: a platform line 4711"), std::string::npos) << lines;
  // The checks above are EXPECTs, so the sink is cleared even when one of them fails and the
  // routing does not reach later tests.
  orv::platform::setLogSink(nullptr);
}

TEST(Channel, NetworkTypeAndWifiNameFollowTheReachabilityState) {
  orv::platform::testing::ScopedRuntime rt;
  UiObserver ui;  // the channel fills the core's Wi-Fi name entry
  auto source = std::make_shared<orv::platform::ScriptedReachability>();
  rt.runtime().setReachabilitySource(source);
  struct Case {
    orv::platform::NetworkStatus status;
    std::optional<orv::platform::WifiNetwork> wifi;
    int32_t type;
    const char* ssid;
  };
  // The order matters: the mobile case follows the Wi-Fi case, so a name kept from "corp-net"
  // would be caught there.
  const Case cases[] = {
      {orv::platform::NotReachable, std::nullopt, 0, nullptr},
      {orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"corp-net", "aa:bb:cc:dd:ee:ff"}, 1, "corp-net"},
      {orv::platform::ReachableViaWWAN, std::nullopt, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    source->set(c.status, c.wifi);
    EXPECT_EQ(getCurrentNetType(), c.type);
    const char* ssid = Orvanta_GetSSID();
    // A null expectation is checked on the pointer itself, so an empty text does not pass for "no
    // name".
    if (c.ssid == nullptr) {
      EXPECT_EQ(ssid, nullptr);
    } else {
      ASSERT_NE(ssid, nullptr);
      EXPECT_STREQ(ssid, c.ssid);
    }
  }
}

}  // namespace
