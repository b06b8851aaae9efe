// Notices posted through the shell's channel reach their reactions by
// their exact code: the app-store service's calls, the workspace home's
// notifications, or nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/notice/notice_names.h"
#include "app/shell/bridge.h"
#include "app/shell/ports.h"
#include "support/notice_world.h"

namespace orv::app::notice_test {
namespace {

// Listens to the same notifications in each test, and turns the recorded calls and posts into
// plain text lists that can be compared whole.
class Dispatch : public NoticeWorld {
 protected:
  void SetUp() override {
    NoticeWorld::SetUp();
    if (HasFatalFailure()) return;
    // The return to the login screen is heard as well although no row expects it, so a notice that
    // wrongly led there would show up as an extra post.
    for (const char* name : {kRefreshWorkShopInfoNotification, kRefreshWorkShopAdvertiseNotification,
                             kAppCenterShouldUpdataAppBadgeNum, kDidReturnToLoginNotification}) {
      Hear(name);
    }
  }
  // Copies the texts in the order of the calls, so comparing the lists checks order and number as
  // well as content.
  static std::vector<std::string> StoreCalls() {
    std::vector<std::string> texts;
    for (const auto& c : shell::ports::appStore()->recorder().calls()) texts.push_back(c.text);
    return texts;
  }
  std::vector<std::string> PostNames() const {
    std::vector<std::string> names;
    for (const auto& p : posts_) names.push_back(p.name);
    return names;
  }
};

TEST_F(Dispatch, EachCodeReachesItsReactionAndNoOther) {
  struct Case {
    const char* notice;
    std::vector<std::string> store;  // the app-store service's calls
    std::vector<std::string> posts;  // notifications posted
  };
  // Besides the plain codes, the rows fix some conditions: an uninstall counts only with state 1,
  // a badge update needs a non-empty items list, and refreshapplist asks for the app list before
  // the store.
  const Case cases[] = {
      {R"({"msgCode":"mdmcfg"})", {"checkViolationInfoHitMsg"}, {}},
      {R"({"msgCode":"refreshWorkshop"})", {"getAppStoreAndCallBack nil"}, {}},
      {R"({"msgCode":"refreshWorkshopInfo","msg":{"title":"t"}})", {}, {kRefreshWorkShopInfoNotification}},
      {R"({"msgCode":"refreshAdvertise","state":1})", {}, {kRefreshWorkShopAdvertiseNotification}},
      {R"({"msgCode":"refreshapplist"})", {"getAppListAndCallBack nil", "getAppStoreAndCallBack nil"}, {}},
      {R"({"msgCode":"mdm_uninstall","packageName":"com.a","state":"1"})", {"onUninstallByPackageName com.a"}, {}},
      {R"({"msgCode":"mdm_uninstall","packageName":"com.a","state":"0"})", {}, {}},
      {R"({"msgCode":"updatenum","items":[{"appName":"a","update":"3"}]})", {}, {kAppCenterShouldUpdataAppBadgeNum}},
      {R"({"msgCode":"updatenum","items":[]})", {}, {}},
      {R"({"msgCode":"updatenum"})", {}, {}},
      // Only a log line.
      {R"({"msgCode":"offline"})", {}, {}},
      {R"({"msgCode":"online"})", {}, {}},
      {R"({"msgCode":"connecting"})", {}, {}},
      // Codes are compared exactly.
      {R"({"msgCode":"MDMCFG"})", {}, {}},
      {R"({"msgCode":"RefreshAppList"})", {}, {}},
      {R"({"msgCode":"refreshworkshop"})", {}, {}},
      {R"({"state":"1"})", {}, {}},
      {R"({"msgCode":"unknown"})", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    // Both records grow with each post, so they are emptied before each row; otherwise a silent
    // row would inherit the calls of the one before.
    shell::ports::appStore()->recorder().clear();
    posts_.clear();
    Post(c.notice);
    // The whole lists are compared, so an additional call or post fails the row just as a missing
    // one does.
    EXPECT_EQ(StoreCalls(), c.store);
    EXPECT_EQ(PostNames(), c.posts);
    EXPECT_FALSE(BaseAlertViewCenter::defaultCenter().currentAlert());
    EXPECT_EQ(shell::parkedBlockCount(), 0u) << "no request";
  }
}

TEST_F(Dispatch, ValuesTravelWholeUnderObject) {
  Post(R"({"msgCode":"mdm_install","packageName":"","iTunesStoreID":"42","state":"3","appName":"Mail","appType":"1"})");
  // The expected value repeats each member of the notice, including msgCode and the empty
  // packageName, so dropping an empty value would change the description.
  const platform::Value whole = platform::Value::dict({{"msgCode", "mdm_install"},
                                                       {"packageName", ""},
                                                       {"iTunesStoreID", "42"},
                                                       {"state", "3"},
                                                       {"appName", "Mail"},
                                                       {"appType", "1"}});
  // Both sides are compared as text, since the recorder keeps the call as its name followed by the
  // description of the value.
  EXPECT_EQ(StoreCalls(), std::vector<std::string>{"onInstall " + whole.description()});

  Post(R"({"msgCode":"refreshWorkshopInfo","msg":{"title":"News","count":2}})");
  Post(R"({"msgCode":"updatenum","items":[{"appName":"a","update":"3"},{"appName":"b","update":"0"}]})");
  // Fatal because the posts are indexed below; the order is that of the two notices, first the
  // workshop info, then the badge numbers.
  ASSERT_EQ(posts_.size(), 2u);
  const platform::Value& msg = posts_[0].userInfo[kObjectKey];
  EXPECT_EQ(msg["title"].asString(), "News");
  EXPECT_EQ(msg["count"].asString(), "2") << "numbers arrive as text";
  const platform::Value& items = posts_[1].userInfo[kObjectKey];
  ASSERT_EQ(items.type(), platform::Value::Type::kArray);
  ASSERT_EQ(items.asArray().size(), 2u);
  // The second entry has an update of "0" and still arrives, so the list is passed on unfiltered.
  EXPECT_EQ(items[1]["appName"].asString(), "b");
  EXPECT_EQ(items[0]["update"].asString(), "3");
}

}  // namespace
}  // namespace orv::app::notice_test
