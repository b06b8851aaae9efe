// The label dispatcher end to end: requests posted through its entry reach a
// registered test module on the right thread, and every answer reaches the
// app shell's reply entry (a recorder) once, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_runtime.h"
#include "support/shell_recorder.h"
#include "workbench/wuikm/wuikm.h"
#include "workbench/wuikm/wuikm_internal.h"

namespace {

using namespace std::chrono_literals;
using orv::test::ShellEvent;
using orv::test::ShellRecorder;

// One handler call as the test module saw it.
struct Call {
  std::string module;
  std::string function;
  std::thread::id thread;
};

// The test modules' shared record and the gate a "block" request waits on.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;
  bool gateOpen = false;
  int blocked = 0;
};
Probe& P() {
  static Probe p;
  return p;
}

char* Dup(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Parameter "block": waits for the gate; "fail:<text>": replies text and
// fails; anything else is echoed as the reply.
uint32_t Handle(const char* module, WUIKM_REQUEST_S* request) {
  const std::string param = request->pcParam;
  {
    std::unique_lock lk(P().mu);
    P().calls.push_back({module, request->acName, std::this_thread::get_id()});
    if (param == "block") {
      ++P().blocked;
      P().cv.notify_all();
      P().cv.wait_for(lk, 20s, [] { return P().gateOpen; });
    }
  }
  if (param.rfind("fail:", 0) == 0) {
    request->pcReply = Dup(param.substr(5));
    request->ulReplyLen = static_cast<uint32_t>(param.size() - 5);
    return 1;
  }
  request->pcReply = Dup(param);
  request->ulReplyLen = static_cast<uint32_t>(param.size());
  return 0;
}
uint32_t ProbeHandler(WUIKM_REQUEST_S* r) { return Handle("probe", r); }
uint32_t MavlenHandler(WUIKM_REQUEST_S* r) { return Handle("mavlen", r); }
uint32_t MdmHandler(WUIKM_REQUEST_S* r) { return Handle("mdm", r); }
uint32_t OtherHandler(WUIKM_REQUEST_S* r) { return Handle("other", r); }

std::vector<Call> Calls() {
  std::lock_guard lk(P().mu);
  return P().calls;
}

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lk(P().mu);
      P().calls.clear();
      P().gateOpen = false;
      P().blocked = 0;
    }
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(WUIKM_API_LabelRegister("probe", ProbeHandler), 0);
    ASSERT_EQ(WUIKM_API_LabelRegister("mavlen", MavlenHandler), 0);
    ASSERT_EQ(WUIKM_API_LabelRegister("mdm", MdmHandler), 0);
  }
  void TearDown() override {
    OpenGate();
    EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0);
    WUIKM_FailNextThreadCreate(0);
    rec_.Pump();
  }

  static void OpenGate() {
    std::lock_guard lk(P().mu);
    P().gateOpen = true;
    P().cv.notify_all();
  }
  static bool WaitBlocked(int n) {
    std::unique_lock lk(P().mu);
    return P().cv.wait_for(lk, 20s, [&] { return P().blocked >= n; });
  }

  uint32_t Send(const char* label, const char* id, const char* param, uint32_t seq = 0) {
    return WUIKM_API_CWebserverSendRequest(label, id, param, seq);
  }

  orv::platform::testing::ScopedRuntime rt_;
  ShellRecorder rec_;
};

TEST_F(Dispatcher, QueuedRequestsAreAnsweredInPostingOrder) {
  ASSERT_EQ(Send("probe/one", "id-1", R"({"n":1})", 1), 0u);
  ASSERT_EQ(Send("probe/two", "id-2", R"({"n":2})", 2), 0u);
  ASSERT_EQ(Send("probe/three", "id-3", R"({"n":3})", 3), 0u);
  ASSERT_TRUE(rec_.PumpUntil(3));
  const auto replies = rec_.Replies();
  ASSERT_EQ(replies.size(), 3u);
  const char* ids[] = {"id-1", "id-2", "id-3"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i].requestId, ids[i]);
    EXPECT_EQ(replies[i].ret, "1");
    EXPECT_EQ(replies[i].text, "{\"n\":" + std::to_string(i + 1) + "}");
    EXPECT_TRUE(replies[i].strictJson);
  }
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].function, "one");
  EXPECT_EQ(calls[2].function, "three");
}

TEST_F(Dispatcher, ThreadRuleSendsMdmAndAsyncLabelsToThreadsOfTheirOwn) {
  struct Case {
    const char* label;
    bool ownThread;
  };
  const Case cases[] = {
      {"mavlen/mavlen_login", false},
      {"mavlen/xASYNCx", false},
      {"mavlen/mavlen_asyncsendLogToGateway", true},
      {"mdm/mdm_x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WUIKM_CWebserverShouldUseMultiThread(c.label), c.ownThread ? 1u : 0u) << c.label;
    ASSERT_EQ(Send(c.label, c.label, "{}"), 0u) << c.label;
  }
  ASSERT_TRUE(rec_.PumpUntil(4));
  std::map<std::string, std::thread::id> ran;
  for (const auto& call : Calls()) ran[call.module + "/" + call.function] = call.thread;
  ASSERT_EQ(ran.size(), 4u);
  const auto poll = ran["mavlen/mavlen_login"];
  EXPECT_NE(poll, std::this_thread::get_id());
  EXPECT_EQ(ran["mavlen/xASYNCx"], poll);
  const auto own1 = ran["mavlen/mavlen_asyncsendLogToGateway"];
  const auto own2 = ran["mdm/mdm_x"];
  for (auto own : {own1, own2}) {
    EXPECT_NE(own, poll);
    EXPECT_NE(own, std::this_thread::get_id());
  }
  EXPECT_NE(own1, own2);
  // The reply entry is called on the thread that ran the handler.
  for (const auto& r : rec_.Replies()) EXPECT_EQ(r.thread, ran[r.requestId]) << r.requestId;
}

TEST_F(Dispatcher, FailedThreadStartAnswersOnceWithErrorAheadOfQueuedRequests) {
  ASSERT_EQ(Send("probe/blocker", "blocker", "block"), 0u);
  ASSERT_TRUE(WaitBlocked(1));
  ASSERT_EQ(Send("probe/q1", "q1", "{}"), 0u);
  ASSERT_EQ(Send("probe/q2", "q2", "{}"), 0u);
  WUIKM_FailNextThreadCreate(1);
  EXPECT_EQ(Send("mdm/mdm_x", "failed", "{}"), 1u);
  OpenGate();
  ASSERT_TRUE(rec_.PumpUntil(4));
  const auto replies = rec_.Replies();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].requestId, "blocker");
  EXPECT_EQ(replies[1].requestId, "failed");
  EXPECT_EQ(replies[1].ret, "0");
  EXPECT_EQ(replies[1].text, R"({"errorCode":40001})");
  EXPECT_EQ(replies[2].requestId, "q1");
  EXPECT_EQ(replies[3].requestId, "q2");
  // The failed request never reached its handler; the next start works.
  for (const auto& call : Calls()) EXPECT_NE(call.module, "mdm");
  ASSERT_EQ(Send("mdm/mdm_x", "later", "{}"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(5));
  EXPECT_EQ(rec_.Replies().back().requestId, "later");
  EXPECT_EQ(rec_.Replies().back().ret, "1");
}

TEST_F(Dispatcher, MalformedLabelsAreAnsweredWithFailureAndNoOutput) {
  const char* labels[] = {"", "probe", "/probe", "nomodule/x"};
  for (const char* label : labels) {
    SCOPED_TRACE(label);
    const size_t before = rec_.Replies().size();
    ASSERT_EQ(Send(label, label, "{}"), 0u);
    ASSERT_TRUE(rec_.PumpUntil(before + 1));
    const auto r = rec_.Replies().back();
    EXPECT_EQ(r.requestId, label);
    EXPECT_EQ(r.ret, "0");
    EXPECT_FALSE(r.hasText);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(Dispatcher, HandlerFailureKeepsItsReplyText) {
  ASSERT_EQ(Send("probe/upload", "up", R"(fail:{"errorCode":7})"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(1));
  const auto r = rec_.Replies().at(0);
  EXPECT_EQ(r.ret, "0");
  EXPECT_EQ(r.text, R"({"errorCode":7})");
}

TEST_F(Dispatcher, LabelAndRequestIdAreCutTo63Characters) {
  const std::string label = "probe/" + std::string(58, 'f');  // 64 characters
  const std::string id = std::string(63, 'i') + "X";
  ASSERT_EQ(label.size(), 64u);
  ASSERT_EQ(Send(label.c_str(), id.c_str(), "{}"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(1));
  EXPECT_EQ(rec_.Replies().at(0).requestId, std::string(63, 'i'));
  EXPECT_EQ(Calls().at(0).function, std::string(57, 'f'));
}

TEST_F(Dispatcher, RegistrationRefusesDuplicatesAndNullsAndKeepsTheFirstHandler) {
  EXPECT_EQ(WUIKM_API_LabelRegister("probe", OtherHandler), 1u);
  EXPECT_EQ(WUIKM_API_LabelRegister(nullptr, OtherHandler), 1u);
  EXPECT_EQ(WUIKM_API_LabelRegister("other", nullptr), 1u);
  // Names are matched exactly: another case is another module.
  EXPECT_EQ(WUIKM_API_LabelRegister("Probe", OtherHandler), 0u);
  ASSERT_EQ(Send("probe/x", "a", "{}"), 0u);
  ASSERT_EQ(Send("Probe/x", "b", "{}"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(2));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].module, "probe");
  EXPECT_EQ(calls[1].module, "other");
}

TEST_F(Dispatcher, SecondInitChangesNothing) {
  ASSERT_EQ(Send("probe/a", "a", "{}"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(1));
  const auto poll = Calls().at(0).thread;
  WUIKM_CWebserver_CTXInit();
  EXPECT_EQ(WUIKM_API_LabelRegister("probe", OtherHandler), 1u);
  ASSERT_EQ(Send("probe/b", "b", "{}"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(2));
  EXPECT_EQ(Calls().at(1).module, "probe");
  EXPECT_EQ(Calls().at(1).thread, poll);
}

TEST_F(Dispatcher, NullLabelOrParameterIsRefusedWithoutAnswer) {
  EXPECT_EQ(Send(nullptr, "x", "{}"), 1u);
  EXPECT_EQ(Send("probe/x", "x", nullptr), 1u);
  // A null request id is allowed and answered under the empty id.
  EXPECT_EQ(Send("probe/x", nullptr, "{}"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(1));
  EXPECT_EQ(rec_.Calls(), 1u);
  EXPECT_EQ(rec_.Replies().at(0).requestId, "");
}

TEST_F(Dispatcher, NoticesPassAtOnceOnTheCallersThread) {
  WUIKM_API_SendMessageToUI(R"({"msgCode":"refreshWorkshop"})");
  ASSERT_TRUE(rec_.PumpUntil(1));
  const auto n = rec_.Notices().at(0);
  EXPECT_EQ(n.text, R"({"msgCode":"refreshWorkshop"})");
  EXPECT_EQ(n.thread, std::this_thread::get_id());
}

TEST_F(Dispatcher, StopRunsWhatIsQueuedAndInitStartsAfresh) {
  ASSERT_EQ(Send("probe/blocker", "blocker", "block"), 0u);
  ASSERT_TRUE(WaitBlocked(1));
  ASSERT_EQ(Send("probe/q", "q", "{}"), 0u);
  std::thread opener([] {
    std::this_thread::yield();
    OpenGate();
  });
  EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
  opener.join();
  EXPECT_EQ(rec_.Calls(), 2u);
  // Stopped: requests and registrations are refused.
  EXPECT_EQ(Send("probe/late", "late", "{}"), 1u);
  EXPECT_EQ(WUIKM_API_LabelRegister("probe", ProbeHandler), 1u);
  // A new start has no modules until they register again.
  WUIKM_CWebserver_CTXInit();
  ASSERT_EQ(Send("probe/unregistered", "u", "{}"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(3));
  EXPECT_EQ(rec_.Replies().back().ret, "0");
  ASSERT_EQ(WUIKM_API_LabelRegister("probe", ProbeHandler), 0u);
  ASSERT_EQ(Send("probe/again", "again", "{}"), 0u);
  ASSERT_TRUE(rec_.PumpUntil(4));
  EXPECT_EQ(rec_.Replies().back().ret, "1");
}

TEST_F(Dispatcher, StopWaitsWithBoundForOwnThreadRequests) {
  ASSERT_EQ(Send("mdm/mdm_slow", "slow", "block"), 0u);
  ASSERT_TRUE(WaitBlocked(1));
  EXPECT_EQ(WUIKM_CWebserver_CTXStop(50), 1u);  // still blocked at the bound
  OpenGate();
  ASSERT_TRUE(rec_.PumpUntil(1));
  // Its routing ran before the stop, so it was answered normally.
  EXPECT_EQ(rec_.Replies().at(0).ret, "1");
  WUIKM_CWebserver_CTXInit();  // for the fixture's stop
}

TEST(DispatcherLifecycle, RegistrationBeforeInitialisationFails) {
  EXPECT_EQ(WUIKM_API_LabelRegister("early", ProbeHandler), 1u);
  EXPECT_EQ(WUIKM_CWebserver_LabelSearch("early"), nullptr);
  EXPECT_EQ(WUIKM_API_CWebserverSendRequest("early/x", "x", "{}", 0), 1u);
}

TEST(DispatcherLabelParse, SplitsAtTheFirstSlash) {
  struct Case {
    const char* label;
    uint32_t rc;
    const char* module;
    const char* function;
  };
  const Case cases[] = {
      {"mavlen/mavlen_login", 0, "mavlen", "mavlen_login"},
      {"a/b/c", 0, "a", "b/c"},
      {"m/", 0, "m", ""},
      {"", 1, "", ""},
      {"noslash", 1, "", "noslash"},
      {"/lead", 1, "", "/lead"},
  };
  for (const auto& c : cases) {
    char name[WUIKM_NAME_LEN] = {};
    std::strcpy(name, c.label);
    char module[WUIKM_NAME_LEN] = {};
    EXPECT_EQ(WUIMK_CWebserver_LabelParse(name, module, sizeof module), c.rc) << c.label;
    EXPECT_STREQ(module, c.module) << c.label;
    EXPECT_STREQ(name, c.function) << c.label;
  }
}

TEST_F(Dispatcher, EightPostersEachGetEveryAnswerOnceInTheirOrder) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(t) + ":" + std::to_string(i);
        const std::string param = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
        EXPECT_EQ(WUIKM_API_CWebserverSendRequest("probe/load", id.c_str(), param.c_str(), i), 0u);
      }
    });
  }
  for (auto& p : posters) p.join();
  // A bound on a stall, not on the whole run: on a loaded machine the
  // answers come slowly, but each 30 s must bring some.
  for (size_t before = 0; !rec_.PumpUntil(kThreads * kEach, 30s);) {
    const size_t now = rec_.Delivered();
    ASSERT_GT(now, before) << "no answer came for 30 s; " << now << " of " << kThreads * kEach
                           << " were delivered";
    before = now;
  }
  std::vector<int> next(kThreads, 0);
  std::set<std::string> seen;
  for (const auto& r : rec_.Replies()) {
    ASSERT_TRUE(seen.insert(r.requestId).second) << "answered twice: " << r.requestId;
    const auto colon = r.requestId.find(':');
    const int t = std::stoi(r.requestId.substr(0, colon));
    const int i = std::stoi(r.requestId.substr(colon + 1));
    ASSERT_EQ(i, next[t]) << "poster " << t << " out of order";
    ++next[t];
    EXPECT_EQ(r.ret, "1");
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
