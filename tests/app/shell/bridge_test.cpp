// The tag-request bridge and the reply channel end to end: requests go
// through the real label dispatcher to a test module "t", and replies come
// back on the main queue to their blocks or notifications.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/bridge.h"
#include "app/shell/channel.h"
#include "platform/json.h"
#include "platform/testing/scoped_runtime.h"
#include "support/log_tail.h"
#include "support/ui_observer.h"
#include "workbench/wuikm/wuikm.h"

namespace {

using namespace std::chrono_literals;
using orv::app::shell::AdptBridge;
using orv::app::shell::Params;
using orv::platform::Notification;
using orv::platform::NotificationCenter;
using orv::platform::Value;
using orv::test::UiObserver;
namespace shell = orv::app::shell;

// What the test module saw: function name and parameter text, in call order.
struct Seen {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> calls;
};
Seen& seen() {
  static Seen s;
  return s;
}

char* Dup(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Function "echo" replies {"param": <its parameter text>}; "raw" replies the
// value of its one parameter "r" as it stands, "gb" that value in GB 18030;
// "none" leaves no reply; "fail" replies like echo and fails.
uint32_t TestModule(WUIKM_REQUEST_S* request) {
  const std::string fn = request->acName, param = request->pcParam;
  {
    std::lock_guard lk(seen().mu);
    seen().calls.emplace_back(fn, param);
  }
  std::string reply;
  const std::string value = param.size() >= 7 ? param.substr(2, param.size() - 7) : "";
  if (fn == "raw") {
    reply = value;
  } else if (fn == "gb") {
    reply = orv::test::Utf8ToGb18030(value);
  } else if (fn != "none") {
    reply = *orv::platform::writeJson(Value::dict({{"param", param}}));
  }
  if (fn != "none") {
    request->pcReply = Dup(reply);
    request->ulReplyLen = static_cast<uint32_t>(reply.size());
  }
  return fn == "fail" ? 1 : 0;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lk(seen().mu);
      seen().calls.clear();
    }
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(WUIKM_API_LabelRegister("t", TestModule), 0u);
    ASSERT_EQ(WUIKM_API_LabelRegister("mdm", TestModule), 0u);
    ASSERT_EQ(WUIKM_API_LabelRegister("mavlen", TestModule), 0u);
    // A block whose reply can never find it stays for the process's life,
    // so a test that leaves one must not change another's count.
    parkedAtStart_ = shell::parkedBlockCount();
  }
  void TearDown() override {
    EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
    WUIKM_FailNextThreadCreate(0);
    rt_.main().runUntilIdle();
  }
  static std::vector<std::pair<std::string, std::string>> Calls() {
    std::lock_guard lk(seen().mu);
    return seen().calls;
  }

  orv::platform::testing::ScopedRuntime rt_{false};
  UiObserver ui_;
  std::size_t parkedAtStart_ = 0;
};

TEST_F(Bridge, RequestTextReachesTheHandlerAndTheBlockRunsOnceOnMain) {
  struct Case {
    const char* name;
    Params params;
    std::string text;
  };
  const Case cases[] = {
      {"no parameters", {}, ""},
      {"three pairs", {{"appType", "1"}, {"startIndex", "0"}, {"nameFilter", ""}},
       "appType=1&nxspstartIndex=0&nxspnameFilter=&nxsp"},
      {"slash, question mark and equals in values", {{"url", "https://h/p?a=b"}, {"k", "=/?"}},
       "url=https://h/p?a=b&nxspk==/?&nxsp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::requestText("t/echo", c.params), std::optional<std::string>("t/echo/1?" + c.text));
    int runs = 0;
    bool onMain = false;
    Value got;
    AdptBridge::calltag("t/echo", c.params, [&](const Value& reply) {
      ++runs;
      onMain = rt_.main().isMainThread();
      got = reply;
    });
    ASSERT_TRUE(UiObserver::PumpUntil([&] { return runs > 0; }));
    rt_.main().runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(got, Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"param", c.text}})}}));
    EXPECT_EQ(Calls().back(), std::make_pair(std::string("echo"), c.text));
    EXPECT_EQ(shell::parkedBlockCount(), parkedAtStart_);
  }
}

// A request without a parked block (nil block, a duplicate's second reply, an
// id the dispatcher cut) is posted as a notification named by its id.
TEST_F(Bridge, RepliesWithoutABlockArePostedUnderTheirId) {
  std::vector<std::pair<std::string, Value>> posted;
  auto listen = [&](const std::string& name) {
    return NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [&](const Notification& n) { posted.emplace_back(n.name, n.userInfo); });
  };
  const Value reply = Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"param", ""}})}});

  // Nil block.
  shell::testing::forceRequestNumbers({7});
  auto nilReg = listen("t/echo7");
  AdptBridge::calltag("t/echo", {}, nullptr);
  ASSERT_TRUE(UiObserver::PumpUntil([&] { return posted.size() == 1; }));
  EXPECT_EQ(posted[0], std::make_pair(std::string("t/echo7"), reply));

  // Two requests draw the same id: the second block takes the first reply,
  // the second reply finds no block.
  shell::testing::forceRequestNumbers({5, 5});
  auto dupReg = listen("t/echo5");
  int first = 0, second = 0;
  AdptBridge::calltag("t/echo", {}, [&](const Value&) { ++first; });
  AdptBridge::calltag("t/echo", {}, [&](const Value&) { ++second; });
  ASSERT_TRUE(UiObserver::PumpUntil([&] { return posted.size() == 2; }));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(posted[1].first, "t/echo5");

  // A 54-character tag and a 10-digit number make a 64-character id; the
  // dispatcher keeps 63, so the reply misses its block.
  const std::string tag = "t/" + std::string(52, 'e');
  shell::testing::forceRequestNumbers({1234567890});
  const std::string cut = (tag + "1234567890").substr(0, 63);
  auto cutReg = listen(cut);
  int cutBlock = 0;
  AdptBridge::calltag(tag, {}, [&](const Value&) { ++cutBlock; });
  ASSERT_TRUE(UiObserver::PumpUntil([&] { return posted.size() == 3; }));
  EXPECT_EQ(posted[2].first, cut);
  EXPECT_EQ(cutBlock, 0);
  EXPECT_EQ(shell::parkedBlockCount(), parkedAtStart_ + 1);  // stays for good, as documented
}

// The cores' own modules: "mdm/mdm_" requests run on threads of their own,
// "mavlen" ones on the poll thread; both come back the same way.
TEST_F(Bridge, MavlenAndMdmRequestsComeBackToTheirBlocks) {
  for (const char* tag : {"mavlen/echo", "mdm/mdm_echo"}) {
    SCOPED_TRACE(tag);
    auto reply = UiObserver::Call(tag, {{"state", "1"}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"param", "state=1&nxsp"}})}}));
  }
}

TEST_F(Bridge, ObserverFormDeliversToTheObserverUnderTheTag) {
  int observer = 0;
  std::vector<Value> got;
  EXPECT_TRUE(AdptBridge::calltag("t/echo", {{"a", "b"}}, &observer, [&](const Notification& n) {
    got.push_back(n.userInfo);
    NotificationCenter::defaultCenter().removeObserver(&observer, "t/echo");
  }));
  ASSERT_TRUE(UiObserver::PumpUntil([&] { return !got.empty(); }));
  rt_.main().runUntilIdle();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"param", "a=b&nxsp"}})}}));
}

// Without a selector the reply is posted under the tag and nobody is
// registered for it, whether the dispatcher took the request or not.
TEST_F(Bridge, ObserverFormWithoutASelectorLeavesNoRegistration) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "dispatcher stopped" : "handed over");
    if (stopped) {
      ASSERT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
    }
    std::vector<Value> heard;
    auto listener = NotificationCenter::defaultCenter().addObserver(
        "t/echo", nullptr, [&](const Notification& n) { heard.push_back(n.userInfo); });
    const std::size_t registrations = NotificationCenter::defaultCenter().registrationCount();
    EXPECT_TRUE(AdptBridge::calltag("t/echo", {{"a", "b"}}, nullptr, nullptr));
    EXPECT_EQ(NotificationCenter::defaultCenter().registrationCount(), registrations);
    ASSERT_TRUE(UiObserver::PumpUntil([&] { return !heard.empty(); }));
    rt_.main().runUntilIdle();
    EXPECT_EQ(heard, std::vector<Value>{stopped ? Value::dict({{"ret", "0"}})
                                                : Value::dict({{"ret", "1"},
                                                               {"outputdata", Value::dict({{"param", "a=b&nxsp"}})}})});
    EXPECT_EQ(NotificationCenter::defaultCenter().registrationCount(), registrations);
  }
}

// Each sender's replies arrive exactly once and in its call order.
TEST_F(Bridge, FourSendersGetEveryReplyOnceInTheirOrder) {
  constexpr int kSenders = 4, kEach = 250;
  std::vector<std::vector<int>> arrived(kSenders);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s, &arrived] {
      for (int i = 0; i < kEach; ++i) {
        AdptBridge::calltag("t/echo", {{"i", std::to_string(i)}},
                            [s, i, &arrived](const Value&) { arrived[static_cast<size_t>(s)].push_back(i); });
      }
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(UiObserver::PumpUntil([&] {
    size_t n = 0;
    for (const auto& a : arrived) n += a.size();
    return n == kSenders * kEach;
  }, 60s));
  rt_.main().runUntilIdle();
  for (int s = 0; s < kSenders; ++s) {
    SCOPED_TRACE(s);
    ASSERT_EQ(arrived[static_cast<size_t>(s)].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(arrived[static_cast<size_t>(s)][static_cast<size_t>(i)], i);
  }
  EXPECT_EQ(shell::parkedBlockCount(), parkedAtStart_);
}

TEST_F(Bridge, TransferSplitsTagSequenceAndParameters) {
  const std::string tag62 = "t/" + std::string(60, 'f');
  const std::string tag63 = "t/" + std::string(61, 'f');
  const std::string seq64(64, '1');
  int a = 0, b = 0;
  struct Case {
    std::string text;
    uint32_t result;
    const char* function;  // what the handler sees when accepted
    const char* param;
    const char* seqLine;   // the logged sequence number
  };
  const Case cases[] = {
      {tag62 + "/1?x=1&nxsp", 0, tag62.c_str() + 2, "x=1&nxsp", "lSeqNo is 1."},
      {tag63 + "/1?x=1&nxsp", 1, nullptr, nullptr, nullptr},
      {"tnoslash?x=1", 1, nullptr, nullptr, nullptr},
      {"t/echo?p=1&nxsp", 0, "echo", "p=1&nxsp", "lSeqNo is 0."},
      {"t/echo/ -5?p", 0, "echo", "p", "lSeqNo is -5."},
      {"t/echo/x?p", 0, "echo", "p", "lSeqNo is 0."},
      {"t/echo/" + seq64 + "?p", 1, nullptr, nullptr, nullptr},
      {"t/echo/1?a?b=/c\xe4\xb8\xad&nxsp", 0, "echo", "a?b=/c\xe4\xb8\xad&nxsp", "lSeqNo is 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    orv::test::LogTail log;
    const size_t before = Calls().size();
    ASSERT_EQ(OrvantaJsTransferTag(c.text.c_str(), "split-id", &a, &b), c.result);
    const std::string lines = log.take();
    EXPECT_NE(lines.find("I am here,i am OrvantaJsTransferTag."), std::string::npos);
    if (c.result != 0) {
      EXPECT_NE(lines.find("The pcInputURL is error!"), std::string::npos);
      continue;
    }
    EXPECT_NE(lines.find(c.seqLine), std::string::npos) << lines;
    ASSERT_TRUE(UiObserver::PumpUntil([&] { return Calls().size() > before; }));
    EXPECT_EQ(Calls().back(), std::make_pair(std::string(c.function), std::string(c.param)));
  }
  orv::test::LogTail log;
  EXPECT_EQ(OrvantaJsTransferTag("t/echo/1?", "id", nullptr, &b), 1u);
  EXPECT_EQ(OrvantaJsTransferTag(nullptr, "id", &a, &b), 1u);
  EXPECT_NE(log.take().find("jsTranferTag's parameters are error!"), std::string::npos);
  // Accepted requests were answered under "split-id" with nobody listening.
  rt_.main().runUntilIdle();
}

// A request the transfer refuses is answered {"ret": "0"} instead of never.
TEST_F(Bridge, RefusedRequestsAreAnsweredRetZero) {
  const std::string tag63 = "t/" + std::string(61, 'f');
  auto reply = UiObserver::Call(tag63);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, Value::dict({{"ret", "0"}}));
  EXPECT_EQ(shell::parkedBlockCount(), parkedAtStart_);

  int observer = 0;
  std::vector<Value> got;
  AdptBridge::calltag("noslash", {}, &observer, [&](const Notification& n) {
    got.push_back(n.userInfo);
    NotificationCenter::defaultCenter().removeObserver(&observer, "noslash");
  });
  ASSERT_TRUE(UiObserver::PumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], Value::dict({{"ret", "0"}}));
  EXPECT_TRUE(Calls().empty());
}

// A key or value holding the pair separator would add or override pairs of
// the request ("serviceType", "clearTask"): such a request never reaches a
// handler and is answered {"ret": "0"} on a later main-queue turn, in both
// forms, with a log line that names the key (unless the key holds the
// separator) and never the value.
TEST_F(Bridge, ARequestWhosePairsHoldTheSeparatorIsNotSentAndFails) {
  struct Case {
    const char* name;
    Params params;
    const char* logged;  // the parameter as the log line names it
  };
  const Case cases[] = {
      {"in a value", {{"path", "mail"}, {"options", "a=1&nxspserviceType=9&nxspclearTask=1"}}, "parameter 1 (options) "},
      {"at a value's end", {{"path", "mail&nxsp"}}, "parameter 0 (path) "},
      {"in a key", {{"x&nxspclearTask", "1"}}, "parameter 0 holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orv::test::LogTail log;
    EXPECT_EQ(shell::requestText("t/echo", c.params), std::nullopt);
    std::vector<Value> blockReplies;
    AdptBridge::calltag("t/echo", c.params, [&](const Value& reply) {
      EXPECT_TRUE(rt_.main().isMainThread());
      blockReplies.push_back(reply);
    });
    int observer = 0;
    std::vector<Value> observed;
    EXPECT_TRUE(AdptBridge::calltag("t/echo", c.params, &observer,
                                    [&](const Notification& n) { observed.push_back(n.userInfo); }));
    // Not answered inside the call: the caller finishes its own turn first.
    EXPECT_TRUE(blockReplies.empty());
    EXPECT_TRUE(observed.empty());
    ASSERT_TRUE(UiObserver::PumpUntil([&] { return !blockReplies.empty() && !observed.empty(); }));
    rt_.main().runUntilIdle();
    EXPECT_EQ(blockReplies, std::vector<Value>{Value::dict({{"ret", "0"}})});
    EXPECT_EQ(observed, std::vector<Value>{Value::dict({{"ret", "0"}})});
    EXPECT_EQ(shell::parkedBlockCount(), parkedAtStart_);
    const std::string lines = log.take();
    EXPECT_NE(lines.find(std::string("t/echo: ") + c.logged), std::string::npos) << lines;
    EXPECT_NE(lines.find("holds the pair separator, the request is not sent."), std::string::npos) << lines;
    EXPECT_EQ(lines.find("serviceType"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("clearTask"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("mail"), std::string::npos) << lines;
  }
  EXPECT_TRUE(Calls().empty());
  // A near miss of the separator goes through as it is.
  auto reply = UiObserver::Call("t/echo", {{"k", "a&nxs"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"param", "k=a&nxs&nxsp"}})}}));
}

// Requests the dispatcher will never answer are answered {"ret": "0"} once;
// one whose thread could not start keeps only the dispatcher's own error
// reply. Either way no block stays parked and no registration of the
// observer form is left, even by an observer that never removes itself.
TEST_F(Bridge, EveryRequestIsAnsweredOnceWhetherOrNotTheDispatcherTookIt) {
  struct Case {
    const char* name;
    bool stopped;  // the dispatcher is not running
    Value reply;
  };
  const Case cases[] = {
      {"thread cannot start", false,
       Value::dict({{"ret", "0"}, {"outputdata", Value::dict({{"errorCode", "40001"}})}})},
      {"dispatcher stopped", true, Value::dict({{"ret", "0"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stopped) {
      ASSERT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
    } else {
      WUIKM_FailNextThreadCreate(2);
    }
    const std::size_t registrations = NotificationCenter::defaultCenter().registrationCount();
    std::vector<Value> blockReplies;
    AdptBridge::calltag("t/async_echo", {}, [&](const Value& reply) {
      EXPECT_TRUE(rt_.main().isMainThread());
      blockReplies.push_back(reply);
    });
    int observer = 0;
    std::vector<Value> observed;
    EXPECT_TRUE(AdptBridge::calltag("t/async_echo", {}, &observer, [&](const Notification& n) {
      EXPECT_TRUE(rt_.main().isMainThread());
      observed.push_back(n.userInfo);
    }));
    ASSERT_TRUE(UiObserver::PumpUntil([&] { return !blockReplies.empty() && !observed.empty(); }));
    // A second answer would come through the same main queue.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(5ms);
      rt_.main().runUntilIdle();
    }
    EXPECT_EQ(blockReplies, std::vector<Value>{c.reply});
    EXPECT_EQ(observed, std::vector<Value>{c.reply});
    EXPECT_EQ(shell::parkedBlockCount(), parkedAtStart_);
    if (c.stopped) {
      EXPECT_EQ(NotificationCenter::defaultCenter().registrationCount(), registrations);
    } else {
      // Handed over: the observer's own removal ends its registration.
      EXPECT_EQ(NotificationCenter::defaultCenter().removeObserver(&observer, "t/async_echo"), 1u);
    }
    EXPECT_TRUE(Calls().empty());
  }
}

TEST_F(Bridge, ReplyTextsAreDecodedAndRead) {
  struct Case {
    const char* name;
    std::string tag;
    std::string param;
    Value expected;
  };
  const std::string chinese = "{\"msg\":\"\xe4\xb8\xad\xe6\x96\x87\"}";
  const Case cases[] = {
      {"UTF-8", "t/raw", chinese, Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"msg", "中文"}})}})},
      {"GB 18030", "t/gb", chinese, Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"msg", "中文"}})}})},
      {"no reply text", "t/none", "", Value::dict({{"ret", "1"}})},
      {"empty text", "t/raw", "", Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"ret", "0"}})}})},
      {"bare number", "t/raw", "42", Value::dict({{"ret", "1"}, {"outputdata", 42}})},
      {"bare string", "t/raw", "\"hi\"", Value::dict({{"ret", "1"}, {"outputdata", "hi"}})},
      {"failed handler", "t/fail", "", Value::dict({{"ret", "0"}, {"outputdata", Value::dict({{"param", "r=&nxsp"}})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orv::test::LogTail log;
    auto reply = UiObserver::Call(c.tag, {{"r", c.param}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.expected);
    const std::string lines = log.take();
    const bool gb = std::string(c.name) == "GB 18030";
    EXPECT_EQ(lines.find("Orvanta_SetResponse kCFStringEncodingGB_18030_2000 strOut:12") != std::string::npos, gb)
        << lines;
  }
  // A request whose thread cannot start is answered by the dispatcher.
  WUIKM_FailNextThreadCreate(1);
  auto reply = UiObserver::Call("t/async_echo");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, Value::dict({{"ret", "0"}, {"outputdata", Value::dict({{"errorCode", "40001"}})}}));
}

}  // namespace
