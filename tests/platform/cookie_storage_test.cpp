// The shared cookie storage: replacement by name, domain and path, the
// Cookie header for a host and path, Set-Cookie parsing, and the removal by
// domain text.
#include "platform/cookie_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/scoped_runtime.h"

namespace orv::platform {
namespace {

// Runs the shared store through whole-list comparisons, so a cookie left over from another test
// would show up as a failure. That is why the storing tests build a ScopedRuntime before they
// fetch the store. Cookies are written as name, value, domain, path. Here the third call takes
// over the slot of the first, giving 3 before 2 in the list, and the cookie without a name is not
// kept.
TEST(CookieStorageTest, ACookieReplacesOnlyTheOneOfItsNameDomainAndPath) {
  testing::ScopedRuntime rt;
  auto& store = CookieStorage::shared();
  store.setCookie({"a", "1", "portal.corp", "/"});
  store.setCookie({"a", "2", "portal.corp", "/app"});
  store.setCookie({"a", "3", "portal.corp", "/"});
  store.setCookie({"", "nameless", "portal.corp", "/"});
  EXPECT_EQ(store.cookies(),
            (std::vector<Cookie>{{"a", "3", "portal.corp", "/"}, {"a", "2", "portal.corp", "/app"}}));
  // The stored value is 2, not "ignored": deletion goes by name, domain and path alone.
  store.deleteCookie({"a", "ignored", "portal.corp", "/app"});
  EXPECT_EQ(store.cookies(), (std::vector<Cookie>{{"a", "3", "portal.corp", "/"}}));
}

TEST(CookieStorageTest, TheHeaderCarriesTheCookiesOfTheHostItsParentDomainsAndPath) {
  testing::ScopedRuntime rt;
  auto& store = CookieStorage::shared();
  store.setCookie({"root", "r", "corp", "/"});
  store.setCookie({"site", "s", "portal.corp", "/"});
  store.setCookie({"deep", "d", "portal.corp", "/login"});
  // Ends in the text "portal.corp" but not after a dot, so a plain suffix comparison would wrongly
  // send it to portal.corp.
  store.setCookie({"other", "o", "xportal.corp", "/"});
  struct Case {
    const char* host;
    const char* path;
    const char* header;
  };
  // Hosts compare without regard to case, and a path matches on whole segments: "/login" covers
  // "/login/x" but not "/loginx". A parent host such as "corp" gets nothing from its subdomains.
  for (const Case c : {Case{"portal.corp", "/", "root=r; site=s"}, Case{"PORTAL.corp", "/login/x", "root=r; site=s; deep=d"},
                       Case{"portal.corp", "/loginx", "root=r; site=s"}, Case{"corp", "/", "root=r"},
                       Case{"elsewhere", "/", ""}}) {
    SCOPED_TRACE(std::string(c.host) + c.path);
    EXPECT_EQ(store.cookieHeaderFor(c.host, c.path), c.header);
  }
}

TEST(CookieStorageTest, SetCookieHeadersAreReadWithTheirDomainAndPath) {
  struct Case {
    const char* header;
    std::optional<Cookie> cookie;
  };
  // Surrounding blanks and the line end are trimmed, the domain loses its leading dot, and "path"
  // works in either case. Without attributes the given host and "/" fill in. An empty value is a
  // cookie; an empty name or a missing "=" is not.
  for (const Case& c : {Case{" nxssot3=1234; Domain=.corp.example; Path=/sso; HttpOnly\r\n",
                             Cookie{"nxssot3", "1234", "corp.example", "/sso"}},
                        Case{"k=v", Cookie{"k", "v", "host.test", "/"}},
                        Case{"k=; path=/a", Cookie{"k", "", "host.test", "/a"}},
                        Case{"novalue", std::nullopt}, Case{"=v; Domain=x", std::nullopt}}) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(CookieStorage::parseSetCookie(c.header, "host.test"), c.cookie);
  }
}

TEST(CookieStorageTest, RemovalByDomainTextLeavesOtherDomains) {
  testing::ScopedRuntime rt;
  auto& store = CookieStorage::shared();
  store.setCookie({"a", "1", "sso.corp.example", "/"});
  store.setCookie({"b", "2", "corp.example", "/"});
  store.setCookie({"c", "3", "news.test", "/"});
  // The text may sit anywhere in the domain, so sso.corp.example goes along with corp.example, and
  // the count of removed cookies comes back.
  EXPECT_EQ(store.deleteCookiesWhereDomainContains("corp.example"), 2u);
  EXPECT_EQ(store.cookies(), (std::vector<Cookie>{{"c", "3", "news.test", "/"}}));
}

}  // namespace
}  // namespace orv::platform
