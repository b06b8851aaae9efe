// The app-store client against the test gateway's store pages: the requests
// as the gateway reads them, the store list and the texts the screens get,
// icons, details, the own version check, description images, and names from
// gateway or screen text that must stay inside their folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "mdm/store/store.h"
#include "mdm/support/world.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "sdk/context/ctx_state.h"
#include "sdk/gateway/http/http_client.h"
#include "security/fsm/fsm.h"
#include "support/process.h"
#include "support/store_list_dump.h"
#include "support/wait.h"
#include "workbench/dbm/dbm.h"
#include "workbench/gateway/conn.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/policy/policy.h"

namespace {

using namespace std::chrono_literals;
using coretest::Buf;
using coretest::Reply;
using orv::platform::Value;
using orv::test::RunCommand;
using orv::test::RunPython;

// The segments u7 and s9 are the uid and sid that SetUp gives the gateway. Tests write their URLs
// with x and y in these places and expect the page to be asked for under this prefix.
constexpr const char* kStore = "/mdm/u7/s9/Mdm/";

// Copies the text and releases it with free, so the caller's pointer is dead afterwards. A null
// pointer becomes "<null>", because building a std::string from null is undefined, and the
// comparison then fails with readable text.
std::string Take(char* text) {
  std::string out = text != nullptr ? text : "<null>";
  std::free(text);
  return out;
}

// Fixture for the store client: it gives the gateway a session, then lets a test set the gateway's
// replies through Cmd and read back what it recorded through Requests and Downloads. The file
// helpers go through the same store layer as the engine's files, not through plain file streams.
class Store : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before Cmd uses the gateway.
    if (HasFatalFailure()) return;
    Cmd("\"uid\":\"u7\",\"sid\":\"s9\"");
  }
  // The wait uses EXPECT, not ASSERT, so the base teardown still runs when the message fetch does
  // not end within 30 seconds.
  void TearDown() override {
    // A store list starts the message fetch: it ends before the session goes.
    EXPECT_TRUE(orv::test::Eventually([] { return !Mavlen_Msg_FetchRunning(); }, 30s));
    MdmWorld::TearDown();
  }

  // Sends one store command and returns the gateway's parsed reply. The argument is a list of JSON
  // members without the outer braces; an empty one sends the bare command, which tests use to read
  // the recorded state. A reply without ok fails the test but is still returned, and an unreadable
  // one gives an empty Value.
  static Value Cmd(const std::string& json) {
    std::string one = json;  // the command is one line
    // Catalogues are written as raw strings over several lines. Between JSON tokens a space means
    // the same as a line break, so the replacement does not change them.
    for (char& c : one) c = c == '\n' ? ' ' : c;
    // The comma is added only when members follow, since a trailing comma would make the command
    // invalid JSON.
    const std::string line = gw_->Command("{\"cmd\":\"store\"" + (one.empty() ? "" : "," + one) + "}");
    auto v = orv::platform::readJson(line);
    EXPECT_TRUE(v.has_value() && (*v)["ok"].asBool()) << line;
    return v ? *v : Value();
  }
  // Selects the recorded requests whose path is exactly the store prefix plus the page name, in
  // the gateway's order. The query is a separate field, so requests with different queries to one
  // page are returned together.
  static std::vector<orv::test::GatewayPageRequest> Requests(const std::string& page) {
    std::vector<orv::test::GatewayPageRequest> out;
    for (auto& r : gw_->PageRequests()) {
      if (r.path == kStore + page) out.push_back(r);
    }
    return out;
  }
  // HTTP header names are case-insensitive, hence strcasecmp; the first match wins. The "<absent>"
  // text tells a header that was not sent from one sent with an empty value.
  static std::string Header(const orv::test::GatewayPageRequest& r, const char* name) {
    for (const auto& [k, v] : r.headers) {
      if (strcasecmp(k.c_str(), name) == 0) return v;
    }
    return "<absent>";
  }
  std::string Icons() const { return home_ + "/OrvantaIconDownload"; }
  // A failed read returns "<missing>", so one string comparison can check both the content and the
  // absence of a file.
  static std::string Stored(const std::string& path) {
    std::string text;
    return fsmtest::StoreRead(path, &text) ? text : "<missing>";
  }
  static bool Exists(const std::string& path) { return kvy_access(path.c_str(), F_OK) == 0; }
  // Every missing folder of the path, through the store.
  static bool MakeDirs(const std::string& path) {
    // The search starts at index 1 to skip the leading slash, which would otherwise give an empty
    // first prefix. For "/a/b/c" the loop creates "/a" and "/a/b", and the line after it creates
    // the full path.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      if (!Exists(path.substr(0, at))) kvy_mkdir(path.substr(0, at).c_str());
    }
    if (!Exists(path)) kvy_mkdir(path.c_str());
    // The results of kvy_mkdir are ignored above; whether the last folder exists decides success.
    return Exists(path);
  }
  // Number of times the gateway served the named file. A file that was not asked for has no entry
  // in the reply and counts as 0.
  static long Downloads(const std::string& name) {
    const Value v = Cmd("");
    return v["downloads"].contains(name) ? static_cast<long>(v["downloads"][name].asInt()) : 0;
  }
};

// ---- Requests ----

TEST_F(Store, PostIsGbkTxtHtmlWithoutAnExpectRound) {
  // A body large enough that the transfer library would ask for 100-continue.
  std::string utf8 = "name=\xE9\x82\xAE\xE4\xBB\xB6&";
  while (utf8.size() < 70000) utf8 += "abcdefghij";
  Page("POST", "/mdm/u7/s9/Mdm/post.html", {Reply(200, "taken")});
  std::string url = Gw() + "/mdm/x/y/Mdm/post.html?UserID=x&SessionID=y&k=1";
  // The call takes a writable char pointer, so it gets a copy, and utf8 stays unchanged for the
  // comparison below.
  std::string body = utf8;
  Buf buf;
  ASSERT_EQ(MDM_App_HttpPost(url.data(), body.data(), buf.p), 0);
  EXPECT_EQ(buf.Body(), "taken");
  const auto posts = gw_->WaitPageRequests(1, 10s, "POST", "/mdm/u7/s9/Mdm/post.html");
  ASSERT_EQ(posts.size(), 1u);
  // The x and y segments give way to the session's own u7 and s9, and UserID and SessionID leave
  // the query, so only k=1 remains.
  EXPECT_EQ(coretest::Target(posts[0]), "/mdm/u7/s9/Mdm/post.html?k=1");
  EXPECT_EQ(Header(posts[0], "Content-Type"), "txt/html");
  EXPECT_EQ(Header(posts[0], "Expect"), "<absent>");
  // The received bytes are decoded with Python's GBK codec rather than the engine's own
  // conversion, so an error made both ways in the engine cannot cancel itself out.
  const auto decoded = RunPython("import sys; sys.stdout.write(sys.stdin.buffer.read().decode('gbk'))",
                                 std::string(posts[0].body.begin(), posts[0].body.end()));
  EXPECT_EQ(decoded.output, utf8);
  // Another status keeps it for the caller.
  Page("POST", "/mdm/u7/s9/Mdm/post.html", {Reply(503, "busy")});
  url = Gw() + "/mdm/x/y/Mdm/post.html";
  body = "x";
  Buf refused;
  EXPECT_EQ(MDM_App_HttpPost(url.data(), body.data(), refused.p), MAVLEN_CONN_ERR_RESPONSE);
  EXPECT_EQ(refused.p->ulStatus, 503u);
}

// The page path the gateway sees: the service split off at the sixth "/"
// when the first segment is "mdm", the first UserID and
// SessionID taken out (the client puts the session's own back).
TEST_F(Store, UrlCutAndSessionParameters) {
  struct Case {
    const char* url;   // after the gateway's address
    const char* path;  // the page the gateway sees
    const char* query;
  } cases[] = {
      {"/mdm/x/y/Mdm/t1.html?UserID=x&SessionID=y&a=1", "/mdm/u7/s9/Mdm/t1.html", "a=1"},
      {"/mdm/x/y/Mdm/t2.html?a=1&UserID=x&b=2&SessionID=y&c=3", "/mdm/u7/s9/Mdm/t2.html", "a=1&b=2&c=3"},
      {"/mdm/x/y/Mdm/t3.html?UserID=x", "/mdm/u7/s9/Mdm/t3.html", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case has its own page name, so the wait below counts only the request of this case.
    Page("GET", c.path, {Reply(200, "ok")});
    std::string url = Gw() + c.url;
    Buf buf;
    ASSERT_EQ(MDM_App_HttpGet(url.data(), buf.p), 0);
    const auto got = gw_->WaitPageRequests(1, 10s, "GET", c.path);
    ASSERT_EQ(got.size(), 1u);
    // Removing a parameter from the middle must leave exactly one "&" between its neighbours:
    // "a=1&UserID=x&b=2&SessionID=y&c=3" becomes "a=1&b=2&c=3". When UserID was the only
    // parameter, the query is empty.
    EXPECT_EQ(got[0].query, c.query);
  }
}

// A store list holds install manifests: a POST checks the gateway's
// certificate by the same rule as a GET.
TEST_F(Store, PostChecksTheCertificateAsGetDoes) {
  // A second gateway with the foreign_ca option, whose certificate the client is expected to
  // accept only when checking is really off.
  orv::test::GatewayOptions options;
  options.foreign_ca = true;
  orv::test::Gateway foreign(options);
  ASSERT_TRUE(foreign.Start()) << foreign.error();
  ASSERT_TRUE(foreign.SetPage("POST", "/mdm/u7/s9/Mdm/p.html", {Reply(200, "ok")}, true));
  // The four rows are all combinations of the two settings. Only the opt-out together with verify
  // 0 lets the request through; either one alone still refuses it.
  struct Case {
    const char* name;
    uint32_t verify;
    bool optOut;
    bool refused;
  } cases[] = {
      {"switch on", 1, false, true},
      {"switch off without the opt-out", 0, false, true},
      {"opted out, switch on", 1, true, true},
      {"opted out, switch off", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime().ulOuterPort = foreign.port();
    Orvanta_API_SetAllowUnverifiedGateway(c.optOut ? 1 : 0);
    // The HTTP client is restarted for each case, so that nothing it holds from the previous case,
    // such as an open connection, decides the result.
    Orvanta_HttpClient_API_Fini();
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    g_ulSSLVerifyPeer.store(c.verify);
    std::string url = "https://127.0.0.1:" + std::to_string(foreign.port()) + "/mdm/x/y/Mdm/p.html";
    std::string body = "b";
    Buf buf;
    const int32_t rc = MDM_App_HttpPost(url.data(), body.data(), buf.p);
    if (c.refused) {
      EXPECT_NE(rc, 0);
      // A status of 0 shows that no HTTP reply was read, so the call failed at the connection and
      // not on an answer from the page.
      EXPECT_EQ(buf.p->ulStatus, 0u);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(buf.Body(), "ok");
    }
  }
  // The opt-out and the port are process-wide, so they are put back for the tests that follow. The
  // last case has already left the verify switch at 0.
  Orvanta_API_SetAllowUnverifiedGateway(0);
  Runtime().ulOuterPort = gw_->port();
}

// A download checks the certificate against the gateway configuration's
// domain name when one is set.
TEST_F(Store, DownloadChecksTheConfiguredDomainName) {
  orv::test::GatewayOptions options;
  options.server_cert = "otherip";  // the test CA's, for 127.0.0.9 and other.test
  orv::test::Gateway other(options);
  ASSERT_TRUE(other.Start()) << other.error();
  ASSERT_TRUE(other.SetPage("GET", "/mdm/u7/s9/Mdm/f.bin", {Reply(200, "file")}, true));
  struct Case {
    const char* domain;
    bool ok;
  } cases[] = {{"", false}, {"localhost", false}, {"other.test", true}};
  g_ulSSLVerifyPeer.store(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    std::snprintf(g_stMavlenGatewayCfg.acDomainName, sizeof g_stMavlenGatewayCfg.acDomainName, "%s", c.domain);
    Runtime().ulOuterPort = other.port();
    Orvanta_HttpClient_API_Fini();
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    std::string url = "https://127.0.0.1:" + std::to_string(other.port()) + "/mdm/x/y/Mdm/f.bin";
    // All cases write to this one path, so the refused ones come before the accepted one. A file
    // left by an earlier success could otherwise be read where "<missing>" is expected.
    const std::string file = home_ + "/f.bin";
    Buf buf;
    const int32_t rc = MDM_App_HttpGetFileWithoutProgress(url.data(), file.c_str(), buf.p);
    EXPECT_EQ(rc == 0, c.ok) << rc;
    EXPECT_EQ(Stored(file), c.ok ? "file" : "<missing>");
  }
  // The domain name, the verify switch and the port are global settings; left as they are, they
  // would affect later requests to the normal gateway.
  g_stMavlenGatewayCfg.acDomainName[0] = '\0';
  g_ulSSLVerifyPeer.store(0);
  Runtime().ulOuterPort = gw_->port();
}

TEST_F(Store, UrlsNeedTheSession) {
  char url[512];
  // With a last argument of 2, the fifth placeholder takes the given parameter, after the address,
  // port, user id and session id.
  ASSERT_EQ(MDM_App_FormatURL(url, sizeof url, "https://%s:%d/mdm/%s/%s/Mdm/detail?path=%s", "p1", 2), 0u);
  EXPECT_EQ(std::string(url), "https://127.0.0.1:" + std::to_string(gw_->port()) + "/mdm/u7/s9/Mdm/detail?path=p1");
  // The session is still valid here, so this refusal comes from the arguments and not from a
  // missing user id.
  EXPECT_EQ(MDM_App_FormatURL(url, sizeof url, "https://%s:%d/mdm/%s/%s/x", nullptr, 3), 1u);
  // Only the user id is emptied and s9 stays, so an empty user id alone is enough for the refusals
  // below.
  Mavlen_Main_UpdateSessionInfo("", "s9");
  EXPECT_EQ(MDM_App_FormatURL(url, sizeof url, "https://%s:%d/mdm/%s/%s/x", nullptr, 1), 1u);
  // No page of the store is asked for without a user id.
  char* out = nullptr;
  EXPECT_EQ(MDM_App_GetAppList(&out, "", "all", 0, 12), 1u);
  // The pointer stays null because no request was made; an HTTP failure would have returned a
  // state text instead, as StoreListFailuresAsStates shows.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(MDM_App_GetAppType(&out), 1u);
  char path[256];
  EXPECT_EQ(MDM_App_DownloadAppIcon("a.png", Icons().c_str(), path), 1u);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

// ---- Store list ----

TEST_F(Store, StoreListAsTheScreensGetIt) {
  ASSERT_EQ(Mavlen_API_MsgCenter_Init(), 0u);  // the message centre's rows of the fetched apps
  // A guard, so that the database is closed even when an ASSERT returns early. The order matters:
  // the message fetch must end before the database closes, and the main queue is drained last so
  // that no posted notice is left for a later test.
  struct CloseDb {
    ~CloseDb() {
      EXPECT_TRUE(orv::test::Eventually([] { return !Mavlen_Msg_FetchRunning(); }, 30s));
      EXPECT_EQ(DBM_API_Platform_UninitDB(), DBM_OK);
      orv::platform::MainQueue::shared().runUntilIdle();  // the refresh notices it posted
    }
  } closeDb;
  Cmd(R"("catalogue":[
    {"identifier":"com.a","appName":"邮件 & <more>","appType":"office","appSize":1048576,"plist":"https://x/a.plist",
     "iconURL":"a.png","isMDMInstall":true,"cfbundleurlschemes":"a://"},
    {"identifier":"com.b","appName":"日历","appType":"tools","appSize":0,"appSource":true,"plist":"12345"}])");
  char* out = nullptr;
  // With lGroupWare at 0 the list request carries no query. With 1, set further down, its query
  // begins with hasModule=true.
  g_stMavlenCTX.lGroupWare.store(0);
  ASSERT_EQ(MDM_App_GetAppList(&out, "邮件 & <more>", "all", 0, 12), 0u);
  const std::string text = Take(out);
  // The reply still holds the bodies recorded so far, and clearing makes bodies[0] the next
  // request's body. The page request log is not cleared by this, which is why two list requests
  // are still found below.
  const Value v = Cmd("\"clear\":true");
  ASSERT_EQ(v["bodies"].count(), 1u) << text;
  const Value& asked = v["bodies"][0];
  EXPECT_EQ(asked["appName"].asString(), "邮件 & <more>");
  // The type "all" is sent to the gateway as an empty appType.
  EXPECT_EQ(asked["appType"].asString(), "");
  EXPECT_EQ(asked["pageSize"].asInt(), 12);
  EXPECT_EQ(asked["deviceFamily"].asString(), "iphone");
  // Checks the screen text with an independent JSON reader, including the order of the first keys.
  // Only com.a matches the name, so totalcnt is 1 while count stays at the page size of 12. The
  // size of 1048576 bytes becomes "1.00" (1048576 / 1048576), and the boolean isMDMInstall becomes
  // "1".
  const auto check = RunPython(R"(
import json, sys
d = json.loads(sys.stdin.read())
assert list(d)[:3] == ["start", "count", "totalcnt"] and (d["start"], d["count"], d["totalcnt"]) == (0, 12, 1), d
[a] = d["items"]
assert a["appName"] == "邮件 & <more>" and a["appSize"] == "1.00" and a["state"] == "caninstall", a
assert a["isMDMInstall"] == "1" and a["appAbsolutePath"] == "/OrvantaDownload/邮件 & <more>.apk"
print("ok")
)",
                               text);
  EXPECT_EQ(check.output, "ok\n");
  // The list stays the engine's until the next fetch.
  {
    // The list is shared engine state and may be read only under this mutex. The inner block
    // releases it before the next MDM_App_GetAppList, which replaces the list.
    MdmLock lock(&g_mutexGWStoreAppList);
    ASSERT_NE(g_pstAPPStoreList, nullptr);
    EXPECT_EQ(g_pstAPPStoreList->ulTotalCount, 1u);
  }
  // The fetched app has its message-centre row.
  DBM_APP_INFO_S* row = nullptr;
  ASSERT_EQ(DBM_API_Platform_GetAppByBuddle("com.a", &row), DBM_OK);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->acAppType, "native");
  // The row's URL comes from the app's cfbundleurlschemes, and its logo is the local path in the
  // icon folder, not the iconURL the gateway sent.
  EXPECT_STREQ(row->acAppURL, "a://");
  EXPECT_EQ(std::string(row->acLogoURL), Icons() + "/a.png");
  // The row was allocated for the caller and has to be given back with Mavlen_FreeAppInfo.
  Mavlen_FreeAppInfo(row);
  // A type chosen, and a groupware gateway's page.
  g_stMavlenCTX.lGroupWare.store(1);
  ASSERT_EQ(MDM_App_GetAppList(&out, "", "tools", 0, 12), 0u);
  EXPECT_NE(Take(out).find("\"identifier\":\"com.b\""), std::string::npos);
  g_stMavlenCTX.lGroupWare.store(0);
  const auto lists = Requests("getapplist.html");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].query, "");
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // query is left open.
  EXPECT_EQ(lists[1].query.rfind("hasModule=true", 0), 0u) << lists[1].query;
  EXPECT_EQ(Cmd("\"clear\":true")["bodies"][0]["appType"].asString(), "tools");
  // Entities and markup of the filter reach the gateway as typed.
  const char* filter = "1&lt;2</string><key>appType</key><string>x";
  ASSERT_EQ(MDM_App_GetAppList(&out, filter, "", 0, 12), 0u);
  std::free(out);
  const Value scanned = Cmd("")["bodies"][0];
  // The filter contains the markup that would close its own element and add a second appType. It
  // must come back as one literal name, "&lt;" included, with appType still empty.
  EXPECT_EQ(scanned["appName"].asString(), filter);
  EXPECT_EQ(scanned["appType"].asString(), "");
}


// Generated store lists (Chinese names in GBK, up to 500 apps) served by the
// gateway: the list the engine keeps equals Python's reading of each.
TEST_F(Store, GeneratedListsServedByTheGateway) {
  constexpr int kLists = 200;
  const std::string script = std::string(ORV_SOURCE_DIR) + "/tests/workbench/mdmhooks/store_lists.py";
  const auto gen = RunCommand("python3 " + script + " gen 58 " + std::to_string(kLists));
  ASSERT_EQ(gen.status, 0);
  std::string dumps;
  size_t at = 0;
  for (int i = 0; i < kLists; ++i) {
    // The generator ends each list with a zero byte. The search stops at it, and the next one
    // starts one byte later.
    const size_t end = gen.output.find('\0', at);
    ASSERT_NE(end, std::string::npos);
    orv::test::GatewayPageReply reply;
    // The body is passed as raw bytes because GBK text is generally not valid UTF-8 and must reach
    // the client unchanged.
    reply.body_bytes = std::vector<uint8_t>(gen.output.begin() + at, gen.output.begin() + end);
    at = end + 1;
    Page("POST", "/mdm/u7/s9/Mdm/getapplist.html", {reply});
    char* out = nullptr;
    ASSERT_EQ(MDM_App_GetAppList(&out, "", "", 0, 12), 0u) << i;
    std::free(out);
    // Held to the end of the iteration, because the list is both edited and dumped below; it is
    // released before the next fetch replaces the list.
    MdmLock lock(&g_mutexGWStoreAppList);
    // The kept list is processed: its icons are paths in the icon folder,
    // the names the reader read follow the folder.
    const std::string folder = Icons() + "/";
    for (TOOLS_LIST_NODE_S* n = g_pstAPPStoreList->pstList->head; n != nullptr; n = n->next) {
      auto* node = static_cast<MDM_APP_JSON_NODE_S*>(n->data);
      if (node->pcIconUrl == nullptr) continue;
      // This has to hold before the move below: with a string shorter than the folder, the length
      // subtraction would wrap around to a huge size.
      ASSERT_EQ(std::string(node->pcIconUrl).rfind(folder, 0), 0u) << node->pcIconUrl;
      // Shifts the name to the front of its own buffer. Source and target overlap, hence memmove,
      // and the + 1 takes the terminator along: for the folder followed by "a.png", 6 bytes move.
      std::memmove(node->pcIconUrl, node->pcIconUrl + folder.size(), std::strlen(node->pcIconUrl) - folder.size() + 1);
    }
    dumps += orv::test::DumpStoreList(g_pstAPPStoreList);
  }
  // The check run gets the same two arguments as the gen run, so both have to be changed together.
  const auto check = RunCommand("python3 " + script + " check 58 " + std::to_string(kLists), dumps);
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(Store, StoreListFailuresAsStates) {
  // An HTTP failure makes the call return 1 but still hands out an allocated text for the screen:
  // state 1 for 404 and state 0 for 500. The caller frees it as it would a list.
  struct Case {
    int status;
    const char* text;
  } cases[] = {{404, "{\"state\":1}"}, {500, "{\"state\":0}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Cmd("\"status\":{\"getapplist.html\":" + std::to_string(c.status) + ",\"getapptype.html\":" +
        std::to_string(c.status) + "}");
    char* out = nullptr;
    EXPECT_EQ(MDM_App_GetAppList(&out, "", "", 0, 12), 1u);
    EXPECT_EQ(Take(out), c.text);
    EXPECT_EQ(MDM_App_GetAppType(&out), 1u);
    EXPECT_EQ(Take(out), c.text);
  }
  // A reply that is no list leaves no list behind.
  Cmd("\"status\":{\"getapplist.html\":200}");
  Page("POST", "/mdm/u7/s9/Mdm/getapplist.html", {Reply(200, "<html>maintenance</html>")});
  char* out = nullptr;
  EXPECT_EQ(MDM_App_GetAppList(&out, "", "", 0, 12), 1u);
  // Here the HTTP request succeeded and only the content was wrong, so there is no state text,
  // unlike the status failures above.
  EXPECT_EQ(out, nullptr);
  MdmLock lock(&g_mutexGWStoreAppList);
  EXPECT_EQ(g_pstAPPStoreList, nullptr);
}

TEST_F(Store, AppTypesWithTheLanguage) {
  Cmd(R"("types":["办公","Say \"hi\""])");
  char* out = nullptr;
  ASSERT_EQ(MDM_App_GetAppType(&out), 0u);
  // Each type serves as both path and name. The quotes in the second type arrive unescaped after
  // parsing and must be escaped again in the output.
  EXPECT_EQ(Take(out),
            "{\"items\":[{\"path\":\"办公\",\"name\":\"办公\"},{\"path\":\"Say \\\"hi\\\"\",\"name\":\"Say \\\"hi\\\"\"}]}");
}

// ---- Icons ----

TEST_F(Store, IconsAreKeptOnlyWholeAndPictures) {
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {{"i.png", true}, {"i.bmp", true}, {"i.gif", true}, {"i.jpg", true},
               {"i.txt", false}, {"cut-i.png", false}, {"missing.dat", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char path[256] = {};
    // The call returns 0 and fills in the path even when nothing was kept, so a caller cannot take
    // the result as proof that the file exists.
    EXPECT_EQ(MDM_App_DownloadAppIcon(c.name, Icons().c_str(), path), 0u);
    EXPECT_EQ(std::string(path), Icons() + "/" + c.name);
    EXPECT_EQ(Exists(path), c.kept);
    // The temporary ".download" file must be gone in both outcomes: a kept icon has its final
    // name, and a refused one leaves nothing behind.
    EXPECT_FALSE(Exists(std::string(path) + ".download"));
    if (c.kept) {
      EXPECT_GT(Stored(path).size(), 8u);
    }
  }
  // An existing file is not fetched again, even when it is no picture.
  ASSERT_TRUE(fsmtest::StoreWrite(Icons() + "/old.png", "no picture"));
  char path[256];
  EXPECT_EQ(MDM_App_DownloadAppIcon("old.png", Icons().c_str(), path), 0u);
  EXPECT_EQ(Downloads("old.png"), 0);
  EXPECT_EQ(Stored(path), "no picture");
  // Names that would leave the folder are refused before any request.
  for (const char* name : {"../x.png", "a/b.png", "", "..", "a\\b.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MDM_App_DownloadAppIcon(name, Icons().c_str(), path), 1u);
  }
  // From the icon folder, "../x.png" would resolve to this path in the home folder.
  EXPECT_FALSE(Exists(home_ + "/x.png"));
}

// Two requests for one icon at once: one download, and the file is whole.
TEST_F(Store, OneDownloadPerIcon) {
  // Both threads block on the shared future until the promise is set, so that their calls overlap
  // rather than run one after the other.
  std::promise<void> go;
  auto started = go.get_future().share();
  auto fetch = [&] {
    started.wait();
    char path[256];
    return MDM_App_DownloadAppIcon("slow-both.png", Icons().c_str(), path);
  };
  auto a = std::async(std::launch::async, fetch);
  auto b = std::async(std::launch::async, fetch);
  go.set_value();
  ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(a.get(), 0u);
  EXPECT_EQ(b.get(), 0u);
  // Both callers get success although only one transfer took place, so the second one shared the
  // first one's file.
  EXPECT_EQ(Downloads("slow-both.png"), 1);
  const std::string stored = Stored(Icons() + "/slow-both.png");
  ASSERT_GE(stored.size(), 8u);
  // A PNG file starts with the byte 0x89 followed by the letters "PNG", hence the offset of 1.
  EXPECT_EQ(stored.substr(1, 3), "PNG");
}

// ---- Details and images ----

TEST_F(Store, DetailAndItsFallback) {
  // The list head belongs to the caller and must be initialised before use. Its nodes are released
  // with Orvanta_Util_FreeImageList, after which the same head serves the later calls.
  KVY_DLIST_S fresh;
  KVY_DList_HeadInit(&fresh);
  char* out = nullptr;
  ASSERT_EQ(MDM_App_GetAppDetail(&out, nullptr, &fresh, 4096, "pkg-1", "com.a"), 0u);
  const std::string text = Take(out);
  EXPECT_NE(text.find("\"description\":\"详情\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"packageName\":\"com.a\""), std::string::npos);
  Orvanta_Util_FreeImageList(&fresh);
  Cmd(R"("details":{"pkg-2":"<html>not json</html>"})");
  // A reply that arrived but is not JSON still counts as success: the fields hold the text "null",
  // the description is empty, and the package name comes from the argument. Only the HTTP failure
  // further down returns 1.
  ASSERT_EQ(MDM_App_GetAppDetail(&out, nullptr, &fresh, 4096, "pkg-2", "com.b"), 0u);
  EXPECT_EQ(Take(out),
            "{\"updateTime\":\"null\",\"os\":\"null\",\"osVersion\":\"null\",\"description\":\"\","
            "\"packageName\":\"com.b\",\"descriptionImages\":[]}");
  Cmd("\"status\":{\"detail\":500}");
  EXPECT_EQ(MDM_App_GetAppDetail(&out, nullptr, &fresh, 4096, "pkg-3", "com.c"), 1u);
}

// Fixture for description images. Detail puts a package's image list into the state a detail reply
// would give it, and FlagOf and Settled watch the download flags that other threads may change.
class Images : public Store {
 protected:
  // The package's node with the names of one detail reply merged in.
  MDM_IMAGE_HASH_NODE_S* Detail(const char* package, const std::vector<std::string>& names) {
    // The lock covers both the search and the insertion, so no other thread can add the same
    // package in between.
    MDM_Image_Lock(&g_mtHashName);
    MDM_IMAGE_HASH_NODE_S* node = MDM_APP_FindHashNode(package);
    if (node == nullptr) MDM_APP_AddImageHeadtoHash(package, MDM_APP_NewImageList(), &node);
    MDM_Image_Unlock(&g_mtHashName);
    KVY_DLIST_S fresh;
    KVY_DList_HeadInit(&fresh);
    for (const auto& n : names) KVY_DList_AddPrev(&MDM_APP_NewImageNode(n.c_str())->stList, &fresh);
    // Merges the new names into the package's list. Calling this again for a known package reuses
    // its node, and a name listed again can be requested once more.
    EXPECT_EQ(Orvanta_Util_CompareWithOldImageNameList(node, node->pstImageList, &fresh), 0u);
    Orvanta_Util_FreeImageList(&fresh);
    // The node stays in the engine's table, so the caller must not free it.
    return node;
  }
  // Looks up the name under the list's own mutex. The value 99 stands for a name that is not in
  // the list, which DownloadPassSweepAndRequests uses to see that an entry was used up.
  static uint32_t FlagOf(MDM_IMAGE_HASH_NODE_S* node, const char* name) {
    MDM_Image_Lock(&node->stListMutex);
    MDM_IMAGE_NAME_NODE_S* n = MDM_APP_GetImageNodeByImgName(name, node->pstImageList);
    const uint32_t flag = n != nullptr ? n->ulFlag.load() : 99;
    MDM_Image_Unlock(&node->stListMutex);
    return flag;
  }
  // True once each name is either downloaded or failed. A name missing from the list reads as 99
  // and counts as unsettled, so waiting for it would run into the timeout.
  static bool Settled(MDM_IMAGE_HASH_NODE_S* node, const std::vector<const char*>& names) {
    for (const char* n : names) {
      const uint32_t f = FlagOf(node, n);
      if (f != MDM_IMAGE_FLAG_DOWNLOADED && f != MDM_IMAGE_FLAG_FAILED) return false;
    }
    return true;
  }
};

TEST_F(Images, DownloadPassSweepAndRequests) {
  const std::string folder = Icons() + "/com.pics";
  ASSERT_TRUE(MakeDirs(folder));
  ASSERT_TRUE(fsmtest::StoreWrite(folder + "/stale.png", "old"));
  // The GIF signature is enough for this file to count as a picture, while bad.png holds plain
  // text and does not.
  ASSERT_TRUE(fsmtest::StoreWrite(folder + "/have.gif", std::string("GIF89a") + std::string(20, '\0')));
  ASSERT_TRUE(fsmtest::StoreWrite(folder + "/bad.png", "no picture"));
  ASSERT_EQ(kvy_mkdir((folder + "/sub").c_str()), 0);
  MDM_IMAGE_HASH_NODE_S* node = Detail("com.pics", {"new.jpg", "have.gif", "bad.png", "gone.dat"});
  // Lists new.jpg a second time, which is why two requests for it succeed below and the third does
  // not.
  Detail("com.pics", {"new.jpg"});
  ASSERT_EQ(MDM_App_DownloadDescriptionImage("com.pics", node), 0u);
  // bad.png is left out of the wait, because this pass removes it without fetching it.
  ASSERT_TRUE(orv::test::Eventually([&] { return Settled(node, {"new.jpg", "have.gif", "gone.dat"}); }));
  // The stale file is gone, the folder inside stays (only plain files go).
  EXPECT_FALSE(Exists(folder + "/stale.png"));
  EXPECT_TRUE(Exists(folder + "/sub"));
  EXPECT_EQ(FlagOf(node, "new.jpg"), MDM_IMAGE_FLAG_DOWNLOADED);
  EXPECT_EQ(FlagOf(node, "have.gif"), MDM_IMAGE_FLAG_DOWNLOADED);
  // The valid file already on disk was accepted as downloaded without asking the gateway.
  EXPECT_EQ(Downloads("have.gif"), 0);
  EXPECT_EQ(FlagOf(node, "gone.dat"), MDM_IMAGE_FLAG_FAILED);
  EXPECT_FALSE(Exists(folder + "/gone.dat"));
  // The non-picture was removed and is not fetched in this pass.
  EXPECT_FALSE(Exists(folder + "/bad.png"));
  EXPECT_EQ(Downloads("bad.png"), 0);
  // JPEG data starts with the bytes FF D8, so this shows that the picture itself was stored.
  EXPECT_EQ(Stored(folder + "/new.jpg").substr(0, 2), "\xFF\xD8");
  // Two details listed new.jpg: two requests use it up.
  char path[256];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(MDM_App_GetDescriptionImage("new.jpg", "com.pics", sizeof path, path), 0u);
    EXPECT_EQ(std::string(path), folder + "/new.jpg");
  }
  EXPECT_EQ(FlagOf(node, "new.jpg"), 99u);
  EXPECT_EQ(MDM_App_GetDescriptionImage("new.jpg", "com.pics", sizeof path, path), 1u);
  // A failed download answers with the path all the same.
  ASSERT_EQ(MDM_App_GetDescriptionImage("gone.dat", "com.pics", sizeof path, path), 0u);
  EXPECT_EQ(std::string(path), folder + "/gone.dat");
  // A name that was never listed and a package that is not known both return 1, unlike a listed
  // image whose download failed.
  EXPECT_EQ(MDM_App_GetDescriptionImage("never.png", "com.pics", sizeof path, path), 1u);
  EXPECT_EQ(MDM_App_GetDescriptionImage("a.png", "com.unknown", sizeof path, path), 1u);
}

// The request waits for a running download in 2-second steps for 30 s at
// most, then answers the path.
TEST_F(Images, RequestWaitsThirtySecondsAtMost) {
  MDM_IMAGE_HASH_NODE_S* node = Detail("com.wait", {"w.png"});
  // No download pass runs in this test, so the folder is set by hand, and the image's flag never
  // reaches a final state. That makes the request wait for its full time.
  snprintf(node->pstImageList->acFolder, sizeof node->pstImageList->acFolder, "%s", "/f");
  orv::platform::VirtualClock* clock = rt_.runtime().virtualClock();
  ASSERT_NE(clock, nullptr);
  const auto start = clock->now();
  // The request blocks, so it runs on its own thread while this one moves the virtual clock.
  auto done = std::async(std::launch::async, [] {
    char path[256] = {};
    const uint32_t rc = MDM_App_GetDescriptionImage("w.png", "com.wait", sizeof path, path);
    return std::make_pair(rc, std::string(path));
  });
  // The engine's sleeps wait in slices of a second.
  for (int step = 0; step < 30; ++step) {
    // Before each advance, the request must be asleep with a deadline exactly one second ahead.
    // Moving the clock too early would not count toward its wait, and the total would no longer
    // come to 30 seconds.
    ASSERT_TRUE(orv::test::Eventually([&] {
      const auto next = clock->nextDeadline();
      return next.has_value() && *next - clock->now() == std::chrono::seconds(1);
    })) << step;
    clock->advanceBy(1s);
  }
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  const auto [rc, path] = done.get();
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(path, "/f/w.png");
  // Thirty advances of one second each: the wait lasts exactly 30 virtual seconds, however long
  // the test really takes.
  EXPECT_EQ(clock->now() - start, std::chrono::seconds(30));
}

TEST_F(Images, HostilePackageNamesCreateAndRemoveNothing) {
  ASSERT_TRUE(MakeDirs(Icons()));
  // This file and the one below show whether the sweep of unlisted files ran in the wrong place:
  // an empty package name would point it at the icon folder itself, and ".." at the home folder.
  ASSERT_TRUE(fsmtest::StoreWrite(Icons() + "/keep.png", "icon"));
  ASSERT_TRUE(fsmtest::StoreWrite(home_ + "/outside.txt", "mine"));
  for (const char* package : {"../x", "a/b", "", ".."}) {
    SCOPED_TRACE(package);
    // The list accepts such a name without complaint; it is the download call that refuses it,
    // before any folder is created or swept.
    MDM_IMAGE_HASH_NODE_S* node = Detail(package, {"z.png"});
    EXPECT_EQ(MDM_App_DownloadDescriptionImage(package, node), 1u);
  }
  EXPECT_TRUE(Exists(Icons() + "/keep.png"));
  EXPECT_TRUE(Exists(home_ + "/outside.txt"));
  EXPECT_FALSE(Exists(home_ + "/x"));
  // "a/b" would have needed the folder "a" inside the icon folder, just as "../x" would have
  // created "x" in the home folder.
  EXPECT_FALSE(Exists(Icons() + "/a"));
  EXPECT_EQ(Downloads("z.png"), 0);
}

// ---- Own version ----

uint32_t IosName(char** out) {
  *out = strdup("iPhone OS");
  return 0;
}

TEST_F(Store, SelfVersionBodyAndReply) {
  // The device says it runs the phone OS the check knows.
  ORVANTA_SHELL_FUNCS_S table = Orvanta_Shell_Installed();
  // The installed table is copied and only this entry replaced, so the other shell functions keep
  // working.
  table.pfnGetOsName = IosName;
  Orvanta_Shell_Install(&table);
  static char body[65536];
  // Both "iOS" and "iPhone OS" are sent as "ios". An unknown system is refused with 1, and no body
  // is checked for it.
  struct Os {
    const char* name;
    const char* sent;  // null: refused
  } oses[] = {{"iOS", "ios"}, {"iPhone OS", "ios"}, {"Android", "android"}, {"Windows", nullptr}};
  for (const Os& o : oses) {
    SCOPED_TRACE(o.name);
    const uint32_t rc = MDM_APP_FormatSelfVersionBody(o.name, "com.example.orvanta", "5.1.0", body);
    if (o.sent == nullptr) {
      EXPECT_EQ(rc, 1u);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(std::string(body), std::string("<xml><dict><key>os</key><string>") + o.sent +
                                     "</string><key>packageName</key><string>com.example.orvanta</string>"
                                     "<key>appVersion</key><string>5.1.0</string><key>signature</key><string>"
                                     "</string></dict></xml>");
  }
  // A canUpdate of 0 refuses even 5.2.0, and 2.2.1000 and 2.2.1069 are refused despite a 1.
  // 2.2.1070 and 2.2.9 are offered although the client reports 5.1.0, so an offer does not depend
  // on being newer than the installed version.
  struct Reply {
    const char* version;
    int can;
    bool offered;
  } replies[] = {{"5.2.0", 1, true}, {"5.2.0", 0, false}, {"2.2.1069", 1, false}, {"2.2.1000", 1, false},
                 {"2.2.1070", 1, true}, {"2.2.9", 1, true}};
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.version + std::string(" ") + std::to_string(r.can));
    char reply[512];
    // The name and description are written as GBK bytes, as the gateway sends them; the check
    // below expects them as "移动" and "新".
    std::snprintf(reply, sizeof reply,
                  "{\"canUpdate\":%d,\"items\":[{\"appVersion\":\"%s\",\"identifier\":\"com.example.orvanta\","
                  "\"packageURL\":\"https://x/o.plist\",\"appName\":\"\xD2\xC6\xB6\xAF\",\"appSize\":\"2097152\","
                  "\"description\":\"\xD0\xC2\",\"iconURL\":\"o.png\",\"plist\":\"p\"}]}",
                  r.can, r.version);
    // Turns the GBK reply into a quoted JSON string, so that it can be embedded in the gateway
    // command.
    const auto quoted = RunPython("import json,sys; sys.stdout.write(json.dumps(sys.stdin.buffer.read().decode('gbk')))",
                                  reply);
    Cmd("\"self\":" + quoted.output);
    char out[2048] = {};
    uint32_t length = 0;
    // The version is taken out of the longer text: "Ver. Orvanta 5.1.0" yields 5.1.0, as the
    // posted body and the client version below confirm.
    const uint32_t rc = MDM_AppCheckSelfVersion("appVersion=Ver. Orvanta 5.1.0&nxsp", nullptr, out, sizeof out, &length);
    EXPECT_EQ(rc, r.offered ? 0u : 1u);
    if (!r.offered) continue;
    // The reported length does not count the terminator.
    EXPECT_EQ(length, std::strlen(out));
    // Comparing the key list also fixes the order of the members. The size of 2097152 bytes
    // becomes "2.00" (2097152 / 1048576).
    const auto check = RunPython(R"(
import json, sys
d = json.loads(sys.stdin.read())
assert list(d) == ["appVersion", "identifier", "appName", "appSize", "packageURL", "iconURL", "plist",
                   "description", "forseUpdate", "netstate"], list(d)
assert d["appName"] == "移动" and d["description"] == "新" and d["appSize"] == "2.00" and d["forseUpdate"] == "0"
print(d["appVersion"])
)",
                                 out);
    EXPECT_EQ(check.output, std::string(r.version) + "\n");
    EXPECT_STREQ(g_stMavlenCTX.acOwnAppIdentifier, "com.example.orvanta");
  }
  const Value v = Cmd("");
  ASSERT_GE(v["posts"].count(), 1u);
  EXPECT_NE(v["posts"][0].asString().find("<key>appVersion</key><string>5.1.0</string>"), std::string::npos);
  EXPECT_STREQ(Orvanta_API_GetClientVersion(), "5.1.0");
  const auto selfPosts = Requests("orvantaselfupdatecheck.html");
  ASSERT_FALSE(selfPosts.empty());
  EXPECT_NE(selfPosts[0].query.find("deviceId=dev-1&language="), std::string::npos) << selfPosts[0].query;
  EXPECT_NE(selfPosts[0].query.find("&deviceFamily=iphone"), std::string::npos);
  // A request text without appVersion is refused.
  EXPECT_EQ(MDM_AppCheckSelfVersion("other=1&nxsp", nullptr, body, 2048, nullptr), 1u);
}

TEST_F(Store, AClientBelowTheGatewaysLowestVersionIsForcedToUpgrade) {
  ORVANTA_SHELL_FUNCS_S table = Orvanta_Shell_Installed();
  table.pfnGetOsName = IosName;
  Orvanta_Shell_Install(&table);
  // The reply is JSON inside a JSON string, so its quotes stay escaped even in the raw literals,
  // which are joined into one line.
  Cmd(R"("self":"{\"canUpdate\":1,\"items\":[{\"appVersion\":\"5.2.0\",\"identifier\":\"com.example.orvanta\",)"
      R"(\"packageURL\":\"https://x/o.plist\",\"appName\":\"O\",\"appSize\":\"1\",\"description\":\"d\"}]}")");
  // The client reports 5.1.0 throughout. A lowest version of 5.0.9 or 5.1.0 does not force the
  // upgrade, since being equal is enough, while 5.1.1 and 5.2.0 do. An empty text and the word
  // "null" both mean that there is no lower limit.
  struct Row {
    const char* lowest;  // the gateway policy's lowest client version
    const char* forced;
  } rows[] = {{"", "0"}, {"null", "0"}, {"5.0.9", "0"}, {"5.1.0", "0"}, {"5.1.1", "1"}, {"5.2.0", "1"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lowest);
    std::snprintf(g_stMavlenPolicyCfg.acClientLowestVersion, sizeof g_stMavlenPolicyCfg.acClientLowestVersion, "%s",
                  r.lowest);
    char out[2048] = {};
    // The length pointer may be null when the caller does not need the length.
    ASSERT_EQ(MDM_AppCheckSelfVersion("appVersion=5.1.0&nxsp", nullptr, out, sizeof out, nullptr), 0u);
    const auto reply = orv::platform::readJson(out);
    ASSERT_TRUE(reply) << out;
    EXPECT_EQ((*reply)["forseUpdate"].asString(), r.forced) << out;
  }
  // The policy is global, so the limit is cleared again for the tests that follow.
  g_stMavlenPolicyCfg.acClientLowestVersion[0] = '\0';
}

}  // namespace
