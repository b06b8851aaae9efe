// Gap filling, completeness checks, the stored suffix form, the
// need-password flag and the wiping release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "login_env.h"
#include "sdk/gateway/login/login_priv.h"
#include "security/keyspace/keyspace.h"
#include "support/log_capture.h"

namespace orv::logintest {
namespace {

constexpr uint32_t kUnset = ORVANTA_LOGIN_UNSET;

// Filling changes the first record and only reads the second. Password, domain and token move only
// if both records name the same user or the first names none.
TEST(LoginPolish, FillsOnlyGapsAndNeverTakesAnotherUsersData) {
  Param full;
  full.service = "SDK";
  full.appName = "App";
  full.autoLogin = 1;
  // A 0 is a real connect type here and must replace an open one.
  full.connect = 0;
  full.internet = "gw.example";
  full.internetPort = 443;
  full.intranet = "in.example";
  full.intranetPort = 8443;
  full.user = "bob";
  full.password = "pw";
  full.domain = "dom";
  full.token = "tok";

  struct Case {
    const char* what;
    // The target before the call, the source it is filled from, and the target afterwards.
    Param target, source, expect;
  };
  // Returns a changed copy, so each row states only how it differs from a shared record.
  auto with = [](Param p, auto fn) {
    fn(p);
    return p;
  };
  // The flags are marked as open, because a plain 0 would count as set and would not be filled.
  const Param bobUnset = with(Param{}, [](Param& p) {
    p.user = "bob";
    p.autoLogin = kUnset;
    p.connect = kUnset;
  });
  // The gateway is taken as one unit. With "mine.example" in the target the source's intranet
  // address is not added, while a target with only an empty address loses even its stray port 9 to
  // the source's 8443.
  const Case cases[] = {
      {"every gap of the same user filled", bobUnset, full, with(full, [](Param&) {})},
      {"another user: nothing taken", bobUnset, with(full, [](Param& p) { p.user = "alice"; }), bobUnset},
      {"no user in the target: the source's user comes with password and domain", Param{}, full,
       with(full, [](Param& p) {
         p.autoLogin = 0;  // set values stay
       })},
      {"set flags stay", with(bobUnset, [](Param& p) {
         p.autoLogin = 0;
         p.connect = 1;
       }),
       full, with(full, [](Param& p) {
         p.autoLogin = 0;
         p.connect = 1;
       })},
      {"an address keeps the whole gateway info", with(bobUnset, [](Param& p) {
         p.internet = "mine.example";
         p.internetPort = 1;
       }),
       full, with(full, [](Param& p) {
         p.internet = "mine.example";
         p.internetPort = 1;
         p.intranet = std::nullopt;
         p.intranetPort = 0;
       })},
      {"empty addresses take both addresses and ports", with(bobUnset, [](Param& p) {
         p.internet = "";
         p.intranetPort = 9;
       }),
       full, with(full, [](Param&) {})},
      {"own password, domain and token stay", with(bobUnset, [](Param& p) {
         p.password = "own";
         p.domain = "mydom";
         p.token = "mytok";
       }),
       full, with(full, [](Param& p) {
         p.password = "own";
         p.domain = "mydom";
         p.token = "mytok";
       })},
      {"a source without user name gives no password", bobUnset, with(Param{}, [](Param& p) {
         p.password = "pw";
         // The flags are not tied to a user: they are taken even from a source that names none,
         // while its password is not.
         p.autoLogin = 1;
         p.connect = 0;
       }),
       with(bobUnset, [](Param& p) {
         p.autoLogin = 1;
         p.connect = 0;
       })},
      {"app name falls back to the service type", with(Param{}, [](Param& p) { p.service = "home"; }), Param{},
       with(Param{}, [](Param& p) {
         p.service = "home";
         p.appName = "home";
       })},
      {"service type taken, then the app name from it", Param{}, with(Param{}, [](Param& p) {
         p.service = "SDK";
         // An empty app name counts as missing, just like null, and is replaced by the service
         // type that was filled in before it.
         p.appName = "";
       }),
       with(Param{}, [](Param& p) {
         p.service = "SDK";
         p.appName = "SDK";
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParamPtr target(Make(c.target));
    ParamPtr source(Make(c.source));
    EXPECT_EQ(Orvanta_Login_PolishLoginParam(target.get(), source.get()), 0);
    EXPECT_EQ(Read(target.get()), c.expect);
    // Also shows that the texts were not moved out of the source, which its own owner still has to
    // free.
    EXPECT_EQ(Read(source.get()), c.source);  // the source is only read
  }
}

// Runs the same records through three checks of growing strictness. The base check wants a gateway
// address and a user name, the full check also a password, and the anonymous one asks for the
// password depending on the need-password flag.
TEST_F(LoginTest, CompletenessChecks) {
  struct Case {
    const char* what;
    std::optional<Param> param;  // nullopt: no record
    // The last two columns are the anonymous check with the flag at 1 and at 0. With 1 a missing
    // password is accepted, with 0 it gives -3006.
    int base, check, anonymousNeedPassword, anonymousCleared;
  };
  Param gw;
  // An intranet address alone, even with port 0, is enough as a gateway.
  gw.intranet = "in.example";
  Param user = gw;
  user.user = "bob";
  Param emptyPass = user;
  emptyPass.password = "";
  Param complete = user;
  complete.password = "pw";
  Param noAddress;
  noAddress.internet = "";
  // The port makes sure that a gateway record exists, so the row tests empty addresses and not a
  // missing record.
  noAddress.internetPort = 443;
  noAddress.user = "bob";
  noAddress.password = "pw";
  Param noGateway;
  noGateway.user = "bob";
  noGateway.password = "pw";
  // The gateway is checked first: "no record" lacks everything and still gives -3007, and -3006
  // appears only once an address is there.
  const Case cases[] = {
      {"no record", std::nullopt, -3007, -3007, -3007, -3007},
      {"no gateway", noGateway, -3007, -3007, -3007, -3007},
      {"empty addresses", noAddress, -3007, -3007, -3007, -3007},
      {"no user name", gw, -3006, -3006, -3006, -3006},
      {"no password", user, 0, -3006, 0, -3006},
      {"empty password", emptyPass, 0, -3006, 0, -3006},
      {"complete", complete, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null pointer is a valid argument for all three checks and counts as a missing gateway.
    ParamPtr p(c.param ? Make(*c.param) : nullptr);
    EXPECT_EQ(Orvanta_Login_CheckLoginParamBaseInfo(p.get()), c.base);
    EXPECT_EQ(Orvanta_Login_CheckLoginParam(p.get()), c.check);
    // The flag is set before each anonymous check, because the row before has left it at 0.
    ASSERT_EQ(Orvanta_Login_SetNeedPassword(1), 0);
    EXPECT_EQ(Orvanta_Login_CheckLoginParam_For_Anonymity(p.get()), c.anonymousNeedPassword);
    ASSERT_EQ(Orvanta_Login_SetNeedPassword(0), 0);
    EXPECT_EQ(Orvanta_Login_CheckLoginParam_For_Anonymity(p.get()), c.anonymousCleared);
  }
}

// The flag is stored the other way round: the text "1" means 0, and any other stored text here, or
// no text at all, means 1.
TEST_F(LoginTest, NeedPasswordFlag) {
  constexpr const char* kGroup = "ORVANTA_LOGIN_CONFIG_GROUP";
  constexpr const char* kItem = "ORVANTA_LOGIN_CONFIG_NEEDPASSWORD";
  EXPECT_EQ(Orvanta_Login_GetNeedPassword(), 1u);  // missing: set
  struct Case {
    const char* stored;
    // The stored text must be exactly "1": "10" begins with it and still reads as 1.
    uint32_t flag;
  } cases[] = {{"0", 1}, {"1", 0}, {"2", 1}, {"yes", 1}, {"10", 1}};
  for (const auto& c : cases) {
    ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kGroup, kItem, c.stored), 0);
    EXPECT_EQ(Orvanta_Login_GetNeedPassword(), c.flag) << c.stored;
  }
  // Any flag other than 0 is stored as "0", so 7 is written as "0" and read back as 1, not as 7.
  for (auto [flag, stored] : {std::pair{1u, "0"}, std::pair{0u, "1"}, std::pair{7u, "0"}}) {
    ASSERT_EQ(Orvanta_Login_SetNeedPassword(flag), 0);
    char* v = nullptr;
    ASSERT_EQ(Orvanta_KeySpace_API_ReadItem(kGroup, kItem, &v), 0);
    EXPECT_STREQ(v, stored);
    // The text read from the key space belongs to the caller.
    std::free(v);
    EXPECT_EQ(Orvanta_Login_GetNeedPassword(), flag != 0 ? 1u : 0u);
  }
}

// Covers both directions: splitting a stored name at the byte 0x19, cutting off the suffix, and
// joining name and suffix again.
TEST(LoginSuffix, StoredNameSplitsAtTheFirstSeparator) {
  struct Case {
    // The split goes by the first separator only, so a second one stays inside the suffix. A
    // separator with nothing after it gives 1 and no output, while one at the start is accepted
    // with an empty name.
    std::string stored;
    int rc;
    Opt name, suffix;
  } cases[] = {
      {"bob\x19" "corp.example", 0, "bob", "corp.example"},
      {"bob", 0, "bob", std::nullopt},
      {"bob\x19", 1, std::nullopt, std::nullopt},
      {"bob\x19" "a\x19" "b", 0, "bob", "a\x19" "b"},
      {"\x19" "corp", 0, "", "corp"},
      {"", 0, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Set to null for each row, so a refused split must show that it left no text behind.
    char* name = nullptr;
    char* suffix = nullptr;
    EXPECT_EQ(Orvanta_Login_GetUserNameAndSuffix(c.stored.c_str(), &name, &suffix), c.rc);
    EXPECT_EQ(name ? Opt(name) : std::nullopt, c.name);
    EXPECT_EQ(suffix ? Opt(suffix) : std::nullopt, c.suffix);
    std::free(name);
    std::free(suffix);
    char* clear = Orvanta_Login_ClearSuffix(c.stored.c_str());
    // Without a separator find returns npos and substr gives the whole text. For "bob" followed by
    // a bare separator the result is "bob", although the split above refuses that form.
    EXPECT_EQ(std::string(clear), c.stored.substr(0, c.stored.find('\x19')));
    std::free(clear);
  }
  char* name = nullptr;
  char* suffix = nullptr;
  EXPECT_EQ(Orvanta_Login_GetUserNameAndSuffix(nullptr, &name, &suffix), 1);

  // An empty or null suffix adds no separator, so joining does not produce the form with a bare
  // separator at the end. Without a name there is no result at all.
  struct Combine {
    const char* name;
    const char* suffix;
    Opt stored;
  } combines[] = {
      {"bob", "corp", "bob\x19" "corp"}, {"bob", "", "bob"}, {"bob", nullptr, "bob"}, {nullptr, "corp", {}}};
  for (const auto& c : combines) {
    char* s = Orvanta_Login_CombineUserNameSuffix(c.name, c.suffix);
    EXPECT_EQ(s ? Opt(s) : std::nullopt, c.stored);
    std::free(s);
  }
}

// The release's deallocator sees password and token only as zero bytes.
std::map<void*, std::size_t>* g_secrets = nullptr;
// Filled by inspectingFree with what each watched block held when it arrived.
std::map<void*, std::string>* g_seen = nullptr;
// Counts every call of the deallocator, so a block that is missed or freed twice changes the
// total.
int g_frees = 0;
// Stands in for the deallocator of the release. It copies a watched block by its known length, as
// a wiped text would look empty when read up to its first zero. The maps are globals because the
// hook is a plain function pointer.
void inspectingFree(void* p) {
  ++g_frees;
  if (auto it = g_secrets->find(p); it != g_secrets->end()) {
    (*g_seen)[p] = std::string(static_cast<const char*>(p), it->second);
  }
  std::free(p);
}

TEST(LoginRelease, WipesPasswordAndTokenBeforeFreeing) {
  // User type and intranet address stay null. The total of 12 at the end leaves no room for a call
  // on their behalf.
  Param p;
  p.service = "SDK";
  p.appName = "App";
  p.internet = "gw";
  p.user = "bob";
  p.password = "hunter2";
  p.domain = "dom";
  p.token = "tok-123456";
  p.suffix = "corp";
  // Held as a bare pointer, because the release itself is under test and a ParamPtr would free the
  // record a second time.
  ORVANTA_LOGIN_PARAM_S* r = Make(p);
  // The lengths are those of "hunter2" and "tok-123456" without the closing zero byte. They must
  // be noted now, since after the wipe they can no longer be measured.
  std::map<void*, std::size_t> secrets{{r->pstUserInfo->pcPassword, 7}, {r->pstSSOInfo->pcToken, 10}};
  std::map<void*, std::string> seen;
  g_secrets = &secrets;
  g_seen = &seen;
  g_frees = 0;
  orv::login::setDeallocator(&inspectingFree);
  Orvanta_API_FreeLoginParam(r);
  // Releasing null must do nothing; a call to the deallocator would raise the count.
  Orvanta_API_FreeLoginParam(nullptr);
  // Taken out before the first ASSERT, which could leave the test early while the hook still
  // pointed at maps that no longer exist.
  orv::login::setDeallocator(nullptr);
  // Makes sure both blocks were seen; with an empty map the loop below would pass without checking
  // anything.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [ptr, bytes] : seen) EXPECT_EQ(bytes, std::string(bytes.size(), '\0'));
  // service, app, suffix, gateway (1 text), user (3 texts), token, and the four records
  EXPECT_EQ(g_frees, 3 + 1 + 3 + 1 + 4);
}

}  // namespace
}  // namespace orv::logintest

namespace orv::logintest {
namespace {

// Each detail item is stored per user under a text key and copied into its own field of the user
// info.
TEST_F(LoginTest, DetailItemsComeFromTheKeySpace) {
  // The order must match the fields array further down, since both are compared by index.
  const std::pair<const char*, const char*> items[] = {
      {"account", "acc"},           {"orgcode", "oc"},          {"orgname", "on"},     {"cardid", "cid"},
      {"fullName", "Bob B"},        {"position", "pos"},        {"mobilePhoneNumber", "123"},
      {"memberOf", "grp"},          {"descriptionOf", "desc"},  {"ssiAuth", "sa"},     {"ssiSign", "ss"},
      {"keyTicket", "kt"},          {"keyServiceTicket", "kst"},
  };
  for (const auto& [k, v] : items) ASSERT_EQ(KeySpace_API_SetExtUserInfo("bob", k, v), 0);
  // A second user with a single item shows that nothing of bob's gets into another user's record.
  ASSERT_EQ(KeySpace_API_SetExtUserInfo("alice", "account", "alice-acc"), 0);

  // Zeroed at the start, so a field the copy does not fill reads as null.
  ORVANTA_USER_INFO_S info{};
  ASSERT_EQ(Orvanta_CpUserInfoFromKeyspace("bob", &info), 0);
  char* fields[] = {info.pcAccount,  info.pcOrgcode,  info.pcOrgname,     info.pcCardid,  info.pcFullName,
                    info.pcPosition, info.pcMobilePhoneNumber, info.pcMemberOf, info.pcDescriptionOf,
                    info.pcSsiAuth,  info.pcSsiSign,  info.pcKeyTicket,   info.pcKeyServiceTicket};
  for (std::size_t i = 0; i < std::size(items); ++i) {
    ASSERT_NE(fields[i], nullptr) << items[i].first;
    EXPECT_STREQ(fields[i], items[i].second) << items[i].first;
    // The copied texts belong to the caller. Here they are freed one by one, because the info
    // record itself is on the stack.
    std::free(fields[i]);
  }

  ORVANTA_USER_INFO_S other{};
  ASSERT_EQ(Orvanta_CpUserInfoFromKeyspace("alice", &other), 0);
  EXPECT_STREQ(other.pcAccount, "alice-acc");
  // An item that was not stored leaves its field null, and the call still returns 0.
  EXPECT_EQ(other.pcFullName, nullptr);
  std::free(other.pcAccount);
  // An empty user name and a null output are both refused with 1.
  EXPECT_EQ(Orvanta_CpUserInfoFromKeyspace("", &other), 1);
  EXPECT_EQ(Orvanta_CpUserInfoFromKeyspace("bob", nullptr), 1);
}

}  // namespace
}  // namespace orv::logintest

namespace orv::logintest {
namespace {

// The log may show service type, app name and user, but for password and token only whether there
// is one.
TEST(LoginDisplay, ShowsOnlyWhetherPasswordAndTokenExist) {
  Param p;
  p.service = "SDK";
  p.appName = "notes";
  p.internet = "gw.example";
  p.internetPort = 443;
  p.user = "bob";
  // An empty text is reported the same way as a missing one.
  struct Case {
    Opt password, token;
    const char* passwordLine;
    const char* tokenLine;
  } cases[] = {
      {"hunter2-secret", "tok-secret-77", "DisplayLoginParam : something exist", "DisplayLoginParam : token exist"},
      {std::nullopt, std::nullopt, "DisplayLoginParam : empty something", "DisplayLoginParam : empty token"},
      {"", "", "DisplayLoginParam : empty something", "DisplayLoginParam : empty token"},
  };
  orv::test::LogCapture log;
  for (const auto& c : cases) {
    p.password = c.password;
    p.token = c.token;
    ParamPtr r(Make(p));
    // Removes the lines of the row before, which could otherwise satisfy the checks of this one.
    log.Clear();
    Orvanta_Login_DisplayLoginParam(r.get());
    // Kept as one text, so a failing check prints everything that was logged.
    const std::string lines = ::testing::PrintToString(log.Snapshot());
    EXPECT_TRUE(log.Has("DisplayLoginParam : service type SDK, app name notes")) << lines;
    EXPECT_TRUE(log.Has("bob")) << lines;
    EXPECT_TRUE(log.Has(c.passwordLine)) << lines;
    EXPECT_TRUE(log.Has(c.tokenLine)) << lines;
    // Looks for the beginning of each secret and not the whole of it, so a shortened password or
    // token in the log is caught too.
    EXPECT_FALSE(log.Has("hunter2")) << lines;
    EXPECT_FALSE(log.Has("tok-secret")) << lines;
  }
}

}  // namespace
}  // namespace orv::logintest
