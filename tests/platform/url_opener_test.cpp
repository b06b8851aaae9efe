// Opening URLs: system schemes, the installed-apps registry shared by two
// processes, the record of opened URLs, manifest installs on the clock and
// the app's own scheme re-entering its delegate.
#include "platform/url_opener.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::platform {
namespace {

using namespace std::chrono_literals;

// Each row asks the opener about one URL, and the rows that pass do so through a system scheme or
// a scheme registered by this test.
TEST(UrlOpenerTest, CanOpenSystemSchemesAndRegisteredAppsOnly) {
  testing::ScopedRuntime rt;
  UrlOpener& opener = UrlOpener::shared();
  // The second scheme is registered in mixed case and asked for as "exmailto:a@b", so the row
  // passes only if schemes match without regard to case.
  ASSERT_TRUE(opener.installedApps().registerApp("com.example.mail", {"exmail", "ExMailto"}));
  // "mailto" is refused because no app has registered it, and "orvanta" because this test never
  // routes the app's own scheme. The last rows have no usable scheme: no colon, nothing before the
  // colon, an empty string, and a scheme that begins with a digit.
  const std::pair<const char*, bool> cases[] = {
      {"https://gw.test/", true},
      {"HTTP://gw.test/", true},
      {"tel:123", true},
      {"telprompt:123", true},
      {"prefs:root=WIFI", true},
      {Application::openSettingsURLString(), true},
      {"itms-services://?action=download-manifest", true},
      {"exmail://compose", true},
      {"exmailto:a@b", true},
      {"mailto:a@b", false},
      {"orvanta://main", false},
      {"no scheme here", false},
      {"://nothing", false},
      {"", false},
      {"1abc://x", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(opener.canOpenURL(url), expected) << url;
  // Removing the app must change the answer of the same opener at once, so an answer kept from the
  // loop above would fail the next check.
  ASSERT_TRUE(opener.installedApps().unregisterApp("com.example.mail"));
  EXPECT_FALSE(opener.canOpenURL("exmail://compose"));
  // A space in the app id or a colon in a scheme makes the whole registration fail.
  EXPECT_FALSE(opener.installedApps().registerApp("com.example bad", {"x"}));
  EXPECT_FALSE(opener.installedApps().registerApp("com.example.ok", {"bad:scheme"}));
}

// A child process of the test, with its own registry object over the same
// machine folder, checks `scheme` and adds its own.
int ChildSeesAndRegisters(const std::string& machine, const std::string& scheme) {
  // The child leaves through _exit, so it neither runs the parent's remaining tests nor the
  // destructors of the runtime it inherited by the fork.
  const pid_t pid = ::fork();
  if (pid == 0) {
    InstalledApps apps(machine);
    // Comparing with an optional makes "no app has this scheme" count as false, just like a wrong
    // app.
    const bool saw = apps.appForScheme(scheme) == std::optional<std::string>("com.example.parent");
    const bool added = apps.registerApp("com.example.child", {"childapp"});
    ::_exit(saw && added ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 0 means both checks held, 1 that one of them failed, and -1 that the child ended without
  // exiting, for example by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UrlOpenerTest, TwoProcessesShareTheInstalledAppsRegistry) {
  testing::ScopedRuntime rt;
  UrlOpener& opener = UrlOpener::shared();
  ASSERT_TRUE(opener.installedApps().registerApp("com.example.parent", {"parentapp"}));
  // Asking before the child runs makes the later true answer meaningful: the parent's opener must
  // notice what another process wrote after this first look.
  EXPECT_FALSE(opener.canOpenURL("childapp://x"));
  ASSERT_EQ(ChildSeesAndRegisters(Sandbox::current().machine(), "parentapp"), 0);
  EXPECT_TRUE(opener.canOpenURL("childapp://x"));
  EXPECT_EQ(opener.installedApps().appForScheme("CHILDAPP"), "com.example.child");
  // Two schemes, "parentapp" and "childapp", show that the child's registration was added to the
  // parent's and did not replace it.
  EXPECT_EQ(opener.installedApps().schemes().size(), 2u);
}

TEST(UrlOpenerTest, EveryUrlIsRecordedAndHandlersRunOnMainAfterTheCall) {
  testing::ScopedRuntime rt;
  UrlOpener& opener = UrlOpener::shared();
  std::vector<std::string> seen;
  opener.addHandler("exmail://", [&](const std::string& url) { seen.push_back("first " + url); });
  opener.addHandler("exmail://comp", [&](const std::string& url) { seen.push_back("second " + url); });
  EXPECT_TRUE(opener.openURL("exmail://compose"));   // a handler takes it
  EXPECT_FALSE(opener.openURL("mailto:a@b"));        // nobody does
  EXPECT_TRUE(opener.openURL("https://gw.test/x"));  // the system does
  EXPECT_TRUE(seen.empty()) << "handlers ran inside openURL";
  rt.main().runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"first exmail://compose", "second exmail://compose"}));
  // The record is in call order and includes "mailto:a@b", although openURL returned false for it.
  EXPECT_EQ(opener.openedURLs(), (std::vector<std::string>{"exmail://compose", "mailto:a@b", "https://gw.test/x"}));
}

TEST(UrlOpenerTest, ManifestInstallRegistersTheAppSchemeAfterItsDelay) {
  testing::ScopedRuntime rt;
  UrlOpener& opener = UrlOpener::shared();
  // No virtual time passes between this call and the opening below, so the install falls due after
  // 19 s plus 1 s.
  opener.installOnManifest("com.example.store", "storeapp", 20s);
  // True only says that the URL was taken; the app is not installed yet, as the check at 19 s
  // shows.
  EXPECT_TRUE(opener.openURL("itms-services://?action=download-manifest&url=https://gw.test/m.plist"));
  rt.main().advance(19s);
  EXPECT_FALSE(opener.canOpenURL("storeapp://open"));
  rt.main().advance(1s);
  EXPECT_TRUE(opener.canOpenURL("storeapp://open"));
  EXPECT_EQ(opener.installedApps().appForScheme("storeapp"), "com.example.store");
}

TEST(UrlOpenerTest, TheAppsOwnSchemeReentersItsDelegate) {
  testing::ScopedRuntime rt;
  struct Delegate : AppDelegate {
    bool openURL(Application& app, const std::string& url, const std::string& source, const Value&) override {
      // The state is written down inside the call because it changes afterwards: the text ends in
      // "@1", while the app is kActive once the queue is idle.
      got.push_back(url + " from " + source + " @" + std::to_string(static_cast<int>(app.applicationState())));
      return true;
    }
    std::vector<std::string> got;
  } delegate;
  Application& app = Application::sharedApplication();
  app.setDelegate(&delegate);
  app.testing().launch();
  // Opening the URL from the background lets the last check show that the app was brought back to
  // the front.
  app.testing().enterBackground();
  UrlOpener& opener = UrlOpener::shared();
  // After this call the scheme can be opened, which the first test shows it otherwise cannot. The
  // second argument is what the delegate receives as the source.
  opener.routeOwnScheme("orvanta", "com.orvanta.client");
  EXPECT_TRUE(opener.canOpenURL("orvanta://main"));
  EXPECT_TRUE(opener.openURL("orvanta://main?pageName=safetyCheck&srcUrl=x"));
  EXPECT_TRUE(delegate.got.empty());
  rt.main().runUntilIdle();
  EXPECT_EQ(delegate.got,
            std::vector<std::string>{"orvanta://main?pageName=safetyCheck&srcUrl=x from com.orvanta.client @1"});
  EXPECT_EQ(app.applicationState(), ApplicationState::kActive);
}

}  // namespace
}  // namespace orv::platform
