// The manager's other requests through the real bridge, engine and test
// gateway: categories with their failure hints, icons with one request per
// image name, details and pictures (from the catalogue in simulator runs),
// the refused pair separator, and icon requests and record readers on
// other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/base_screens.h"
#include "app/kit/hint_view.h"
#include "app/store/support/store_world.h"
#include "platform/testing/driver.h"
#include "support/log_tail.h"
#include "support/store_env.h"
#include "support/wait.h"

namespace orv::app::store_test {
namespace {

using platform::Value;
using platform::testing::Query;

class Requests : public StoreWorld {
 protected:
  // The app-store tab container on screen (its notification sets
  // appStoreDidShow), or a plain screen in its place.
  void ShowStoreTab(bool shown) {
    // Replacing the window's root controller is what switches between the two situations: the tab
    // container is shown by becoming the root, and leaves when a plain controller takes its place.
    if (shown) {
      auto tabs = std::make_shared<BaseTabBarController>();
      tabs->setViewControllers({std::make_shared<BaseViewController>()});
      window_->setRootViewController(tabs);
    } else {
      window_->setRootViewController(std::make_shared<platform::ui::ViewController>());
    }
    ASSERT_TRUE(driver_->settle());
  }
  // Whether a hint with exactly this text shows; the hint then leaves.
  bool HintShows(const std::string& text) {
    driver_->settle();
    const bool shows = driver_->find(Query::text(text)) != nullptr;
    // The clock is moved on so the hint is gone before the next case looks; otherwise a hint left
    // from one case could satisfy the search of the next one with the same text.
    driver_->advance(3);
    driver_->settle();
    return shows;
  }
  static size_t PageCount(const std::string& prefix) {
    size_t n = 0;
    // Counts the recorded requests whose path starts with the prefix, so a query or further path
    // parts do not matter.
    for (const auto& r : gw_->PageRequests()) n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The block's single answer, after every reply was handled.
  struct Answer {
    int calls = 0;
    Value result;
  };
  // The block shares ownership of the answer, so a reply that arrives after the test's own
  // variable is gone still writes to live memory. The call counter shows a block that is run twice
  // or not at all.
  static AppStoreManager::Block Into(std::shared_ptr<Answer> answer) {
    return [answer](const Value& r) {
      ++answer->calls;
      answer->result = r;
    };
  }
  static std::string L(const char* key) { return platform::Bundle::main().localizedString(key); }
};

TEST_F(Requests, CategoriesAreStoredAndAnnounced) {
  StoreCommand(R"("types":["Office","Games"])");
  Hear(AppStoreManagerAppTypeUpdateNotification);
  auto answer = std::make_shared<Answer>();
  Manager().getAppTypeListAndCallBack(Into(answer));
  // One reply has to reach four places: the block, the buffer, the user defaults and one
  // notification. The checks below compare the stored copies with the block's data.
  ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  EXPECT_EQ(answer->result["ret"], Value("1"));
  const Value types = answer->result["data"];
  ASSERT_EQ(types.count(), 2u);
  EXPECT_EQ(types[0]["name"], Value("Office"));
  EXPECT_EQ(Manager().appTypeBuffer(), types);
  EXPECT_EQ(platform::UserDefaults::standard().objectForKey(AppTypeLocalDataArrayKey), types);
  EXPECT_EQ(Posts(AppStoreManagerAppTypeUpdateNotification), 1u);
}

// Four kinds of failure run twice, first with a plain screen and then with the store tab. The
// block gets its answer in all eight rounds, the hint shows in the last four, and the categories
// loaded at the start stay in the buffer and in the user defaults.
TEST_F(Requests, AFailedCategoryRequestHintsOnlyWhileAStoreTabShows) {
  StoreCommand(R"("types":["Office"])");
  Manager().getAppTypeListAndCallBack(nullptr);
  ASSERT_TRUE(Answered());
  const Value kept = Manager().appTypeBuffer();
  // The kept list must not be empty, or "unchanged after a failure" could not be told from
  // "cleared by a failure".
  ASSERT_EQ(kept.count(), 1u);
  Hear(AppStoreManagerAppTypeUpdateNotification);

  const std::string message = L("APPSTORE_FAIL_GET_APPTYPE");
  struct Case {
    const char* name;
    // For "state 5" this only counts the round; the failure itself is scripted in the loop,
    // because it needs the round's own gate.
    std::function<void()> fail;  // makes the next category request fail
    Value outputdata;            // as the block receives it; null: none
    std::string reason;
  };
  int scripted = 0;
  const std::vector<Case> cases = {
      {"no outputdata", [] { Hold("GET", kTypePage, "", "not a category list"); }, Value(), ""},
      {"state 0", [] { StoreCommand(R"("status":{"getapptype.html":500})"); }, Value::dict({{"state", 0}}),
       L("APPSTORE_NETWORK_EXCEPTION")},
      {"state 1", [] { StoreCommand(R"("status":{"getapptype.html":404})"); }, Value::dict({{"state", 1}}),
       L("APPSTORE_USER_OFFLINE")},
      // A state the engine does not send: a scripted reply under the
      // request's id while the gateway holds the page.
      {"state 5", [&] { ++scripted; }, Value::dict({{"state", 5}}), ""},
  };
  for (const bool shown : {false, true}) {
    ShowStoreTab(shown);
    for (const auto& c : cases) {
      // A status set by the case before would stay in force at the gateway, so each round starts
      // from 200 and then applies its own failure.
      StoreCommand(R"("status":{"getapptype.html":200})");
      c.fail();
      auto answer = std::make_shared<Answer>();
      if (c.name == std::string("state 5")) {
        // The number must be forced before the request is made: it becomes part of the reply's
        // name, here mdm/mdm_getAppType777, by which the scripted reply finds the waiting block.
        shell::testing::forceRequestNumbers({777});
        // A gate of its own per round: a released gate lets later replies pass.
        const std::string gate = shown ? "types-shown" : "types-hidden";
        Hold("GET", kTypePage, gate, R"({"isJsonNormal":"true","totalCount":0,"items":[]})");
        Manager().getAppTypeListAndCallBack(Into(answer));
        ASSERT_FALSE(gw_->WaitPageRequests(1, std::chrono::seconds(20), "GET", kTypePage).empty());
        shell::deliverReply("mdm/mdm_getAppType777",
                            Value::dict({{"ret", "0"}, {"outputdata", Value::dict({{"state", 5}})}}));
        ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
        // The gate opens only after the scripted answer has arrived; opened earlier, the gateway's
        // own successful reply could answer the block first.
        Release(gate);
      } else {
        Manager().getAppTypeListAndCallBack(Into(answer));
        ASSERT_TRUE(Until([&] { return answer->calls == 1; })) << c.name;
      }
      ASSERT_TRUE(Answered());
      // The result is dropped on purpose: the call is made to empty the record, so that the wait
      // for one request in the "state 5" case is not met by a request of an earlier round.
      gw_->PageRequests(true);
      EXPECT_EQ(answer->result["ret"], Value("0")) << c.name;
      // The engine writes the state as text; a scripted number reads alike.
      EXPECT_EQ(answer->result["outputdata"].isNull(), c.outputdata.isNull()) << c.name;
      EXPECT_EQ(appFieldText(answer->result["outputdata"]["state"]), appFieldText(c.outputdata["state"])) << c.name;
      // The expected text is the general message followed directly by the reason. State 0 adds the
      // network text and state 1 the offline text, while an unknown state or missing outputdata
      // adds nothing.
      EXPECT_EQ(HintShows(message + c.reason), shown) << c.name << " shown " << shown;
      EXPECT_EQ(Manager().appTypeBuffer(), kept) << c.name;
      EXPECT_EQ(platform::UserDefaults::standard().objectForKey(AppTypeLocalDataArrayKey), kept) << c.name;
    }
  }
  EXPECT_EQ(scripted, 2);
  EXPECT_EQ(Posts(AppStoreManagerAppTypeUpdateNotification), 0u);
  ShowStoreTab(false);
}

TEST_F(Requests, OneIconRequestPerImageNameAnswersEveryWaitingBlock) {
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"iconURL":"icons/a.png"},
                   {"identifier":"com.x","appName":"X","isSync":true,"iconURL":"icons/../x.png"}])");
  LoadCatalogue();
  // All earlier requests must be answered by now, because the check of the parked blocks further
  // down expects exactly one.
  ASSERT_TRUE(Answered()) << "the installed list the load asks for";
  const AppListModelPtr a = Manager().getModelFromAppListByPackageName(Value("com.a"));
  const AppListModelPtr x = Manager().getModelFromAppListByPackageName(Value("com.x"));
  ASSERT_NE(x, nullptr);
  ASSERT_NE(a, nullptr);
  orv::test::GatewayPageReply held;
  held.body_bytes = std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
  // The gate keeps the first request unanswered until all four calls are made, so the later three
  // find it still under way.
  held.gate = "icon";
  ASSERT_TRUE(gw_->SetPage("GET", kDownloadPage, {held}));
  const Value info = Value::dict({{"imageName", "a.png"}, {"imagePath", "icons/a.png"}});
  std::vector<int> order;
  std::vector<Value> replies;
  // Call 0 comes third and passes an empty block. It must neither send a request nor break the
  // chain: blocks 1, 2 and 3 still get the one reply, in the order in which they asked.
  for (int i : {1, 2, 0, 3}) {
    Manager().getAppIconByInfo(
        info, i == 0 ? AppStoreManager::Block() : [&, i](const Value& r) {
          order.push_back(i);
          replies.push_back(r);
        });
  }
  ASSERT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), "GET", kDownloadPage).size(), 1u);
  EXPECT_EQ(shell::parkedBlockCount(), 1u) << "one request out";
  Release("icon");
  ASSERT_TRUE(Until([&] { return order.size() == 3; }));
  ASSERT_TRUE(Answered());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  for (const auto& r : replies) EXPECT_EQ(r, replies[0]);
  EXPECT_EQ(replies[0]["ret"], Value("1"));
  EXPECT_EQ(PageCount(kDownloadPage), 1u);
  // The counter goes up per reply and not per caller: four calls, one request, count 1.
  EXPECT_EQ(a->iconDownloadTime(), 1);

  // A failed request (the engine refuses a name that leaves the icon
  // folder) is a reply too: the count grows, the blocks get it.
  auto answer = std::make_shared<Answer>();
  Manager().getAppIconByInfo(Value::dict({{"imageName", "../x.png"}, {"imagePath", "icons/../x.png"}}), Into(answer));
  ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  EXPECT_EQ(answer->result["ret"], Value("0"));
  EXPECT_EQ(x->iconDownloadTime(), 1);
  EXPECT_EQ(a->iconDownloadTime(), 1);
  // The refusal happens in the engine, so the gateway still has just the first download. The count
  // of x went up all the same, while that of a stayed at 1.
  EXPECT_EQ(PageCount(kDownloadPage), 1u);
  // The table's entries went with their replies: asking again sends again.
  auto again = std::make_shared<Answer>();
  Manager().getAppIconByInfo(Value::dict({{"imageName", "../x.png"}, {"imagePath", "icons/../x.png"}}), Into(again));
  ASSERT_TRUE(Until([&] { return again->calls == 1; }));
  EXPECT_EQ(x->iconDownloadTime(), 2);
}

TEST_F(Requests, AnIconRequestWithoutANameSendsNothing) {
  for (const Value& info : {Value(), Value::dict({{"imagePath", "icons/a.png"}})}) {
    auto answer = std::make_shared<Answer>();
    Manager().getAppIconByInfo(info, Into(answer));
    // Checked before the main queue runs: no request is under way at all. The block is not called
    // afterwards either, so a caller without an image name must not wait for an answer.
    EXPECT_EQ(shell::parkedBlockCount(), 0u) << info.description();
    platform::MainQueue::shared().runUntilIdle();
    EXPECT_EQ(answer->calls, 0) << info.description();
  }
  EXPECT_EQ(PageCount(kDownloadPage), 0u);
}

TEST_F(Requests, SimulatedDetailsComeFromTheCatalogue) {
  UseConfig("<key>simulatorData</key><true/>");
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"plist":"pkg/a"},
                {"identifier":"com.b","appName":"B","isSync":true,"plist":"pkg/b"}])");
  LoadCatalogue();
  auto known = std::make_shared<Answer>();
  Manager().getAppDetails(Value::dict({{"packageURL", "pkg/b"}, {"packageName", "com.b"}}), Into(known));
  // There is no wait before this check: with simulatorData set, a known app is answered inside the
  // call. The data holds the catalogue's own record, and the reply has no "ret" key for a caller
  // to test.
  EXPECT_EQ(known->calls, 1);
  EXPECT_EQ(appRecordOf(known->result["data"]), Manager().getModelFromAppListByPackageName(Value("com.b")));
  EXPECT_FALSE(known->result.contains("ret"));
  auto unknown = std::make_shared<Answer>();
  Manager().getAppDetails(Value::dict({{"packageURL", "pkg/z"}, {"packageName", "com.z"}}), Into(unknown));
  auto pictures = std::make_shared<Answer>();
  Manager().getAppImgs(Value::dict({{"packageName", "com.b"}, {"descriptionImage", "a.png"}, {"number", "1"}}),
                       Into(pictures));
  EXPECT_EQ(pictures->calls, 1) << "at once";
  EXPECT_TRUE(pictures->result.isNull());
  ASSERT_TRUE(Answered());
  // The clock moves on to give a late answer the chance to show itself. An app missing from the
  // catalogue gets no answer in this mode, not even a failure.
  driver_->advance(5);
  EXPECT_EQ(unknown->calls, 0) << "no answer at all";
  EXPECT_EQ(PageCount("/mdm/u7/s9/Mdm/detail"), 0u);
}

TEST_F(Requests, DetailAndPictureRepliesThroughTheEngine) {
  auto detail = std::make_shared<Answer>();
  Manager().getAppDetails(Value::dict({{"packageURL", "pkg-1"}, {"packageName", "com.pics"}}), Into(detail));
  ASSERT_TRUE(Until([&] { return detail->calls == 1; }));
  EXPECT_EQ(detail->result["ret"], Value("1"));
  EXPECT_EQ(detail->result["data"]["packageName"], Value("com.pics"));
  // A success without outputdata, which the engine does not send: scripted
  // under the request's id while the gateway holds the detail page.
  shell::testing::forceRequestNumbers({313});
  Hold("GET", "/mdm/u7/s9/Mdm/detail", "detail", "{}");
  auto bare = std::make_shared<Answer>();
  Manager().getAppDetails(Value::dict({{"packageURL", "pkg-3"}, {"packageName", "com.y"}}), Into(bare));
  // The wait is for two requests because the one for pkg-1 is already on record. Only when the
  // second is held at the gateway is the reply scripted under its number.
  ASSERT_EQ(gw_->WaitPageRequests(2, std::chrono::seconds(20), "GET", "/mdm/u7/s9/Mdm/detail").size(), 2u);
  shell::deliverReply("mdm/mdm_displayDetailInfo313", Value::dict({{"ret", "1"}}));
  ASSERT_TRUE(Until([&] { return bare->calls == 1; }));
  Release("detail");
  ASSERT_TRUE(Answered());
  // The whole value is compared, so the bare reply must be passed on as it came, without an empty
  // "data" added to it.
  EXPECT_EQ(bare->result, Value::dict({{"ret", "1"}}));
  // A picture of an app whose details were never fetched fails: {"ret": "0"}.
  auto missing = std::make_shared<Answer>();
  Manager().getAppImgs(Value::dict({{"packageName", "com.none"}, {"descriptionImage", "a.png"}, {"number", "1"}}),
                       Into(missing));
  ASSERT_TRUE(Until([&] { return missing->calls == 1; }));
  EXPECT_EQ(missing->result, Value::dict({{"ret", "0"}}));
}

TEST_F(Requests, DescriptionPicturesComeThroughTheEngine) {
  ServeDetail("pkg-pics", {"shot1.png", "shot2.jpg"});
  auto detail = std::make_shared<Answer>();
  Manager().getAppDetails(Value::dict({{"packageURL", "pkg-pics"}, {"packageName", "com.pics"}}), Into(detail));
  ASSERT_TRUE(Until([&] { return detail->calls == 1; }));
  ASSERT_EQ(detail->result["ret"], Value("1"));
  EXPECT_EQ(detail->result["data"]["descriptionImages"].count(), 2u);
  // The engine fetches the detail's pictures after its reply.
  std::string png, jpg;
  // Both files are awaited before any picture is asked for, and their first bytes are checked too,
  // so a file that exists but does not hold its picture yet does not count.
  EXPECT_TRUE(orv::test::Eventually([&] {
    return fsmtest::StoreRead(PicturePath("com.pics", "shot1.png"), &png) &&
           fsmtest::StoreRead(PicturePath("com.pics", "shot2.jpg"), &jpg) && png.rfind("\x89PNG", 0) == 0 &&
           jpg.rfind("\xff\xd8", 0) == 0;
  })) << "both pictures stored";
  // The second picture is asked for first, so an answer that followed the order of the detail
  // instead of the requested name and number would be noticed.
  for (const auto& [picture, number] : {std::pair{"shot2.jpg", 2}, std::pair{"shot1.png", 1}}) {
    auto answer = std::make_shared<Answer>();
    Manager().getAppImgs(
        Value::dict({{"packageName", "com.pics"}, {"descriptionImage", picture}, {"number", std::to_string(number)}}),
        Into(answer));
    // The engine looks at a picture's download in 2-second steps of the
    // clock: the clock moves while the answer is awaited.
    for (int step = 0; step < 20 && answer->calls == 0; ++step) {
      platform::MainQueue::shared().runUntil([&] { return answer->calls == 1; }, std::chrono::seconds(1));
      if (answer->calls == 0) driver_->advance(2);
    }
    ASSERT_EQ(answer->calls, 1) << picture;
    EXPECT_EQ(answer->result["ret"], Value("1")) << picture;
    const Value& out = answer->result["outputdata"];
    EXPECT_EQ(out["packageName"], Value("com.pics")) << picture;
    EXPECT_EQ(appFieldText(out["number"]), std::to_string(number)) << picture;
    // The caller gets the path of the stored file back under the key in which it sent the bare
    // name.
    EXPECT_EQ(out["descriptionImage"], Value(PicturePath("com.pics", picture))) << picture;
  }
  // An empty command is sent just for its reply. One download per picture shows that getAppImgs
  // answered from the stored files and fetched nothing again.
  const Value downloads = StoreCommand("")["downloads"];
  EXPECT_EQ(downloads, Value::dict({{"shot1.png", 1}, {"shot2.jpg", 1}})) << downloads.description();
}

TEST_F(Requests, AFailedDetailRequestHintsOnlyWhileAStoreTabShows) {
  StoreCommand(R"("status":{"detail":500})");
  for (const bool shown : {false, true}) {
    ShowStoreTab(shown);
    auto answer = std::make_shared<Answer>();
    Manager().getAppDetails(Value::dict({{"packageURL", "pkg-2"}, {"packageName", "com.x"}}), Into(answer));
    ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
    EXPECT_EQ(answer->result, Value::dict({{"ret", "0"}}));
    // One fixed text is used here, with no reason added. The block receives the same {"ret": "0"}
    // whether or not the hint shows.
    EXPECT_EQ(HintShows(L("APPSTORE_FAIL_GET_DETAIL")), shown);
  }
  ShowStoreTab(false);
}

TEST_F(Requests, AParameterHoldingThePairSeparatorIsNeverSent) {
  orv::test::LogTail log;
  std::vector<Value> replies;
  // The image name carries a second imagePath pair behind the separator. Joined into the request's
  // text it could no longer be told from a real parameter, so the call is refused as a whole and
  // not cut short.
  Manager().getAppIconByInfo(
      Value::dict({{"imageName", "a.png&nxspimagePath=/etc/secret-value"}, {"imagePath", "icons/a.png"}}),
      [&](const Value& r) { replies.push_back(r); });
  EXPECT_TRUE(replies.empty()) << "answered on a later main turn";
  ASSERT_TRUE(Until([&] { return !replies.empty(); }));
  EXPECT_EQ(replies, std::vector<Value>{Value::dict({{"ret", "0"}})});
  std::string seen;
  EXPECT_TRUE(orv::test::Eventually([&] {
    // The log may arrive in several pieces, so they are gathered in seen; the checks below then
    // search the same text for the request, the parameter's name and the absent value.
    seen += log.take();
    return seen.find("holds the pair separator") != std::string::npos;
  }));
  EXPECT_NE(seen.find("mdm/mdm_getAppIcon"), std::string::npos);
  EXPECT_NE(seen.find("(imageName)"), std::string::npos);
  EXPECT_EQ(seen.find("secret-value"), std::string::npos) << "the value is never logged";
  EXPECT_EQ(PageCount(kDownloadPage), 0u);
  // The table's entry went with the reply: the next request for a plain
  // name goes out.
  auto answer = std::make_shared<Answer>();
  Manager().getAppIconByInfo(Value::dict({{"imageName", "a.png"}, {"imagePath", "icons/a.png"}}), Into(answer));
  ASSERT_TRUE(Until([&] { return answer->calls == 1; }));
  EXPECT_EQ(PageCount(kDownloadPage), 1u);
}

TEST_F(Requests, IconRequestsFromEightThreadsAgainstRepliesOnMain) {
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"iconURL":"icons/a.png"},
                {"identifier":"com.b","appName":"B","isSync":true,"iconURL":"icons/b.png"},
                {"identifier":"com.c","appName":"C","isSync":true,"iconURL":"icons/c.gif"}])");
  LoadCatalogue();
  const char* names[] = {"a.png", "b.png", "c.gif"};
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::atomic<int> called{0};
  std::atomic<int> offMain{0};
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread starts at another name, so the same images are asked for from several
        // threads at once: thread 0 begins with a.png, thread 1 with b.png, thread 2 with c.gif,
        // and thread 3 with a.png again.
        const char* name = names[(t + i) % 3];
        Manager().getAppIconByInfo(Value::dict({{"imageName", name}, {"imagePath", std::string("icons/") + name}}),
                                   [&](const Value&) {
                                     if (!platform::MainQueue::shared().isMainThread()) ++offMain;
                                     ++called;
                                   });
        ++sent;
      }
    });
  }
  // Main delivers replies while the threads ask.
  EXPECT_TRUE(Until([&] { return sent.load() == kThreads * kEach && called.load() == kThreads * kEach; }));
  for (auto& t : threads) t.join();
  ASSERT_TRUE(Answered());
  EXPECT_EQ(called.load(), kThreads * kEach);
  EXPECT_EQ(offMain.load(), 0);
  // Every reply counted once on its record; never more replies than asks.
  int replies = 0;
  for (const char* id : {"com.a", "com.b", "com.c"}) {
    const int n = Manager().getModelFromAppListByPackageName(Value(id))->iconDownloadTime();
    EXPECT_GE(n, 1) << id;
    replies += n;
  }
  // Callers that meet a request under way share its reply, so the sum of the counts may be far
  // below 96, though each of the three images needs at least one reply.
  EXPECT_LE(replies, kThreads * kEach);
}

TEST_F(Requests, ABackgroundReaderOfRecordsWhileMainRebuilds) {
  SetCatalogue(R"([{"identifier":"com.a","appName":"A0","isSync":true,"iconURL":"icons/a.png"}])");
  LoadCatalogue();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // The local reference keeps this list and its records alive while main puts a new catalogue
      // in place, so the loop sees one list from beginning to end.
      const auto list = AppStoreManager::sharedManager().buffe();
      for (const auto& m : *list) {
        EXPECT_EQ(m->SHA256().asString().size(), 64u);
        EXPECT_EQ(m->appName().asString().rfind("A", 0), 0u);
        // The value is of no interest: the read is there to meet setIconDownloadTime, which main
        // calls on a record this thread may be holding.
        m->iconDownloadTime();
      }
      ++reads;
    }
  });
  for (int round = 1; round <= 4; ++round) {
    SetCatalogue(R"([{"identifier":"com.a","appName":"A)" + std::to_string(round) +
                 R"(","isSync":true,"iconURL":"icons/a.png"}])");
    LoadCatalogue();
    Manager().getModelFromAppListByPackageName(Value("com.a"))->setIconDownloadTime(round);
  }
  // At least one full pass must have finished before the reader is stopped, or the test could end
  // without having read anything beside the rebuilds.
  EXPECT_TRUE(orv::test::Eventually([&] { return reads.load() > 0; }));
  stop = true;
  reader.join();
  EXPECT_EQ(Manager().getModelFromAppListByPackageName(Value("com.a"))->appName(), Value("A4"));
}

}  // namespace
}  // namespace orv::app::store_test
