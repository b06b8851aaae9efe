// The intranet sign-on cookie keeper against a loopback portal
// (tests/peers/sso_portal.py): the timestamp cookie's age, the passwords
// tried and the failures remembered, the login page left alone, the
// portal's cookies removed. (The shared instance's creation is seen in the
// harness, whose children make it afresh.)
#include "app/shell/cookie_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/ports.h"
#include "platform/clock.h"
#include "platform/cookie_storage.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "support/process.h"
#include "support/wait.h"

namespace {

using orv::app::shell::K7CookieManager;
using orv::platform::Cookie;
using orv::platform::CookieStorage;
using namespace std::chrono_literals;
namespace ports = orv::app::shell::ports;

// Takes the wall time of the current runtime, not of the system, so the ages set up here and those
// the keeper computes rest on the same clock.
std::int64_t NowMs() {
  const auto now = orv::platform::Runtime::current().clock().wallNow();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

// The timestamp cookie holds its milliseconds in base 8: 8 becomes "10". A 64-bit number needs at
// most 22 octal digits, so 32 characters are enough.
std::string Octal(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%llo", static_cast<unsigned long long>(ms));
  return text;
}

// Each test gets its own runtime, temporary directory and portal process, but the keeper is one
// instance for the whole process. That is why it is reset both before and after a test.
class CookieKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    ports::resetAll();
    portal_ = std::make_unique<orv::test::ChildProcess>(std::vector<std::string>{
        "python3", std::string(ORV_SOURCE_DIR) + "/tests/peers/sso_portal.py", dir_.path()});
    // The portal picks its port and passes it on through a file, so nothing can be addressed
    // before that file exists. If no number can be read, port_ stays 0 and the check below stops
    // the test.
    ASSERT_TRUE(orv::test::Eventually([&] { return std::filesystem::exists(dir_.file("port")); }));
    std::ifstream(dir_.file("port")) >> port_;
    ASSERT_GT(port_, 0);
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    // The keeper is pointed at the loopback portal before any test calls it. The code given here
    // has to match the one Accept writes for the portal.
    K7CookieManager::setPortalForTesting(K7CookieManager::Portal{origin_ + "/", "127.0.0.1:" + std::to_string(port_),
                                                                 "127.0.0.1", "4321"});
    keeper().resetForTesting();
    Accept("kim", {"portal-ok", "dir-ok"});
  }
  // The portal override would outlive the fixture, so it is taken back here; otherwise later users
  // of the keeper would address a process that has ended.
  void TearDown() override {
    keeper().resetForTesting();
    K7CookieManager::setPortalForTesting(std::nullopt);
    ports::resetAll();
  }

  static K7CookieManager& keeper() { return K7CookieManager::getInstance(); }

  // The portal accepts these passwords of the user, and stamps its
  // timestamp cookie with the client's present.
  void Accept(const std::string& uid, const std::vector<std::string>& passwords) {
    std::string list;
    for (const auto& p : passwords) list += (list.empty() ? "\"" : ",\"") + p + "\"";
    std::ofstream(dir_.file("config.json.tmp"))
        << "{\"now_ms\":" << NowMs() << ",\"code\":\"4321\",\"domain\":\"127.0.0.1\",\"accept\":{\"" << uid
        << "\":[" << list << "]}}";
    std::filesystem::rename(dir_.file("config.json.tmp"), dir_.file("config.json"));
  }

  // The passwords of the logins the portal saw, in order.
  std::vector<std::string> Logins() const {
    std::vector<std::string> out;
    std::ifstream in(dir_.file("logins"));
    for (std::string line; std::getline(in, line);) {
      const auto v = orv::platform::readJson(line);
      if (v) out.push_back((*v)["password"].asString());
    }
    return out;
  }
  std::string LastLoginCookieHeader() const {
    std::ifstream in(dir_.file("logins"));
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    const auto v = orv::platform::readJson(last);
    return v ? (*v)["cookie"].asString() : std::string();
  }

  // Sets all three parts at once, always for the same user. An empty text stands for a password
  // that is not known.
  void Credentials(const std::string& portal, const std::string& directory) {
    keeper().setUserName("kim");
    keeper().setK7Password(portal);
    keeper().setADPassword(directory);
  }
  // The host differs from the portal's, so the keeper treats this as an ordinary page that needs
  // the sign-on.
  std::string Page() const { return "http://wiki.intranet.test/page"; }

  // Cookies of the portal's domain as if a login `ageSeconds` ago.
  void SignedOnAgo(int ageSeconds) {
    auto& store = CookieStorage::shared();
    store.setCookie({K7CookieManager::kLoginCookie, "t-kim", "127.0.0.1", "/"});
    store.setCookie({K7CookieManager::kTimestampCookie, Octal(NowMs() - ageSeconds * 1000LL), "127.0.0.1", "/"});
  }
  std::string Timestamp() const {
    for (const auto& c : CookieStorage::shared().cookies()) {
      if (c.name == K7CookieManager::kTimestampCookie) return c.value;
    }
    return {};
  }

  // The order of the members counts. They are destroyed from the last to the first, so the portal
  // process goes before the directory it works in, and the runtime goes last.
  orv::platform::testing::ScopedRuntime rt_;
  orv::test::TempDir dir_;
  std::unique_ptr<orv::test::ChildProcess> portal_;
  int port_ = 0;
  std::string origin_;
};

TEST_F(CookieKeeper, AValidSignOnIsRenewedWithoutALoginAndAnExpiredOneLogsIn) {
  struct Case {
    int age;
    bool login;
  };
  // The two ages lie one second to each side of 1500 seconds, which pins the limit of 25 minutes:
  // 1499 is renewed locally, 1501 needs a new login.
  for (const Case c : {Case{1499, false}, Case{1501, true}}) {
    SCOPED_TRACE(c.age);
    // Log and cookies of the pass before are removed, so the counts below belong to this case
    // alone. Accept follows the advance, so that the portal stamps with the same present the
    // checks read.
    std::filesystem::remove(dir_.file("logins"));
    CookieStorage::shared().deleteCookiesWhereDomainContains("127.0.0.1");
    rt_.main().advance(10s);
    Accept("kim", {"portal-ok"});
    SignedOnAgo(c.age);
    Credentials("portal-ok", "");
    keeper().ssoCallback(Page());
    EXPECT_EQ(Logins().size(), c.login ? 1u : 0u);
    // Either way the timestamp now reads the present, in octal.
    EXPECT_EQ(Timestamp(), Octal(NowMs()));
    EXPECT_FALSE(keeper().isK7SSOCookieExpired());
    if (c.login) {
      // The login carried the storage's cookies, and stored what it was given.
      EXPECT_NE(LastLoginCookieHeader().find("nxsso_login=t-kim"), std::string::npos);
      EXPECT_EQ(keeper().k7Cookie()->value, "t-kim");
    }
  }
}

TEST_F(CookieKeeper, TheLoginAddressCarriesTheUserThePasswordAndTheCode) {
  // No password is accepted, yet the portal logs the refused attempt too, and the log line is all
  // this test needs.
  Accept("kim", {});
  // Left unescaped, the "&" would end the password at "p w" and start another parameter.
  Credentials("p w&é", "");
  keeper().ssoCallback(Page());
  std::ifstream in(dir_.file("logins"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto v = orv::platform::readJson(line);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["uid"].asString(), "kim");
  EXPECT_EQ((*v)["code"].asString(), "4321");
  EXPECT_EQ((*v)["action"].asString(), "loginAuthenticate");
  // Escaped as UTF-8 values: the blank, the "&" and the letter arrive whole.
  EXPECT_EQ((*v)["password"].asString(), "p w&é");
}

TEST_F(CookieKeeper, WithoutAPortalPasswordTheDirectoryPasswordLogsInOnce) {
  Credentials("", "dir-ok");
  keeper().ssoCallback(Page());
  EXPECT_EQ(Logins(), std::vector<std::string>{"dir-ok"});
  EXPECT_TRUE(keeper().k7Cookie().has_value());
  // Signed on now: the next page only renews.
  keeper().ssoCallback(Page());
  EXPECT_EQ(Logins().size(), 1u);
}

// The keeper remembers which pair of passwords failed for a user. The pair P and D costs two
// logins on the first page and none on the second; changing either half makes it a new pair, and
// both are tried again.
TEST_F(CookieKeeper, FailedPasswordsAreNotTriedAgainUntilTheOtherOneChanges) {
  Accept("kim", {});
  Credentials("P", "D");
  keeper().ssoCallback(Page());
  EXPECT_EQ(Logins(), (std::vector<std::string>{"P", "D"}));
  keeper().ssoCallback(Page());
  EXPECT_EQ(Logins().size(), 2u) << "the same P and D are tried with neither";
  // A new directory password: the portal password is tried again with it.
  Credentials("P", "D2");
  keeper().ssoCallback(Page());
  EXPECT_EQ(Logins(), (std::vector<std::string>{"P", "D", "P", "D2"}));
  // Another user has no record.
  keeper().setUserName("lee");
  keeper().ssoCallback(Page());
  // The new user still has P and D2 set, so both are tried once more: four logins before, two now.
  EXPECT_EQ(Logins().size(), 6u);
}

// When both passwords are the same text, a second login could only repeat the refusal, so one
// attempt has to do for both.
TEST_F(CookieKeeper, EqualPasswordsAreTriedOnce) {
  Accept("kim", {});
  Credentials("same", "same");
  keeper().ssoCallback(Page());
  EXPECT_EQ(Logins(), std::vector<std::string>{"same"});
}

// Both passwords would be accepted, so the single entry shows that the portal password goes first
// and that its success ends the attempt.
TEST_F(CookieKeeper, AnAcceptedPortalPasswordNeedsNoDirectoryLogin) {
  Credentials("portal-ok", "dir-ok");
  keeper().ssoCallback(Page());
  EXPECT_EQ(Logins(), std::vector<std::string>{"portal-ok"});
}

TEST_F(CookieKeeper, APageOfTheLoginHostIsLeftAlone) {
  Credentials("portal-ok", "dir-ok");
  // The credentials are good, so only the page's host can be what holds the login back.
  keeper().ssoCallback(origin_ + "/login/index.html");
  EXPECT_TRUE(Logins().empty());
  EXPECT_FALSE(keeper().k7Cookie().has_value());
}

TEST_F(CookieKeeper, ResettingRemovesOnlyThePortalsCookies) {
  Credentials("portal-ok", "");
  keeper().ssoCallback(Page());
  CookieStorage::shared().setCookie({"session", "x", "news.test", "/"});
  // Two cookies come from the login, the login cookie and the timestamp, and the third is the
  // foreign one. The count makes sure that there is something to remove.
  ASSERT_EQ(CookieStorage::shared().cookies().size(), 3u);
  keeper().resetCookies();
  EXPECT_EQ(CookieStorage::shared().cookies(), (std::vector<Cookie>{{"session", "x", "news.test", "/"}}));
}

TEST_F(CookieKeeper, OnlyTheFirstCookieOfEachNameIsRead) {
  auto& store = CookieStorage::shared();
  store.setCookie({K7CookieManager::kLoginCookie, "first", "127.0.0.1", "/"});
  // The same name under another path is a separate cookie, so the storage keeps both and the
  // keeper has to choose.
  store.setCookie({K7CookieManager::kLoginCookie, "second", "127.0.0.1", "/other"});
  keeper().enumerateCookies();
  EXPECT_EQ(keeper().k7Cookie()->value, "first");
  EXPECT_FALSE(keeper().k7SSOCookie().has_value());
  // Without a timestamp cookie no age can be told, and the sign-on counts as expired even though a
  // login cookie is there.
  EXPECT_TRUE(keeper().isK7SSOCookieExpired());
}

// The text is not trimmed, so a single blank counts as content. The function is static and needs
// neither portal nor fixture.
TEST(CookieKeeperText, EmptyMeansNilOrNoCharacters) {
  EXPECT_TRUE(K7CookieManager::isEmptyWithString(std::nullopt));
  EXPECT_TRUE(K7CookieManager::isEmptyWithString(std::string()));
  EXPECT_FALSE(K7CookieManager::isEmptyWithString(std::string(" ")));
}

}  // namespace
