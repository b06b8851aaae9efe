// The MDM engine's helpers the core calls: JSON escaping, the install-time
// estimate, and its two gateway downloads against the test gateway.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/gateway/http/http_client.h"
#include "security/fsm/fsm.h"
#include "support/process.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/startup/gateway/core_gateway_env.h"

namespace {

using namespace std::chrono_literals;
using coretest::Buf;
using coretest::CoreGateway;
using coretest::Reply;
using coretest::Target;
using orv::test::GatewayPageReply;

// Runs tables of inputs through the text helpers, checks the engine's hooks and app-store list,
// then downloads from a local test gateway. The text tests need no gateway. The download tests
// derive from CoreGateway: they script a page's replies, make the call, and compare the return
// code with the buffer or stored file and with what the gateway saw. The last test mounts a file
// system in a child process, so it needs the privilege to do that.
TEST(MdmText, JsonEscapingIntoANewBuffer) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\xE4\xB8\xAD/'", "\xE4\xB8\xAD/'"},
      {"", ""},
      // Other control bytes would make the template no JSON.
      {"a\x01" "b\x1f" "\x7f", "a\\u0001b\\u001f\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* out = nullptr;
    ASSERT_EQ(Orvanta_API_ProcJsonSpecChar(c.text.c_str(), &out), 0u);
    EXPECT_EQ(std::string(out), c.escaped);
    // The escaped text is a new C allocation owned by the caller, so each round releases it with
    // free.
    std::free(out);
  }
  char* out = nullptr;
  EXPECT_EQ(Orvanta_API_ProcJsonSpecChar(nullptr, &out), 1u);
  EXPECT_EQ(Orvanta_API_ProcJsonSpecChar("x", nullptr), 1u);
}

TEST(MdmText, InPlaceEscapingInsideQuotedStrings) {
  struct Case {
    const char* name;
    std::string json;
    uint32_t size;  // 0: room enough
    uint32_t rc;
    std::string result;
  } cases[] = {
      // The core's three pairs only: a backslash stays single.
      {"tab inside a string", "{\"a\":\"x\ty\",\"b\\c\":1}", 0, 0, "{\"a\":\"x\\ty\",\"b\\c\":1}"},
      {"CR LF escaped, lone LF kept", "[\"a\r\nb\nc\"]", 0, 0, "[\"a\\r\\nb\nc\"]"},
      {"an escaped quote ends the string", "{\"k\":\"a\\\"\t}", 0, 0, "{\"k\":\"a\\\"\t}"},
      {"outside strings untouched", "{\n\"a\":\t1}", 0, 0, "{\n\"a\":\t1}"},
      {"unclosed quote", "{\"a\":\"x", 0, 1, "{\"a\":\"x"},
      {"cut to the room", "\"\t\"", 4, 0, "\"\\t"},
      {"exactly room", "\"\t\"", 5, 0, "\"\\t\""},
      {"size 0", "\"a\"", 0xFFFFFFFF, 1, "\"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.json;
    // Doubling leaves room for each character to become a two-character escape, and the zero
    // padding keeps the result terminated; 3 bytes of input get a buffer of 14.
    buffer.resize(2 * c.json.size() + 8, '\0');
    // Picks the room passed in: 0 in the table means the whole buffer, 0xFFFFFFFF asks for a real
    // size of 0, and other values go through unchanged. The quoted tab grows from 3 bytes to 4
    // characters plus the terminator, so 5 holds it whole and 4 loses the closing quote.
    const uint32_t size = c.size == 0 ? static_cast<uint32_t>(buffer.size()) : c.size == 0xFFFFFFFF ? 0 : c.size;
    EXPECT_EQ(Orvanta_Util_ReplaceSepcialSymbolInJson(buffer.data(), size), c.rc);
    // Reading through c_str stops at the first NUL, which drops the padding and shows where a cut
    // result ends.
    EXPECT_EQ(std::string(buffer.c_str()), c.result);
  }
  EXPECT_EQ(Orvanta_Util_ReplaceSepcialSymbolInJson(nullptr, 8), 1u);
  EXPECT_EQ(Orvanta_Util_GetLocalEndian(), 0u);
}

TEST(MdmText, InstallTimeFromTheAppSize) {
  // The expected seconds fit size * 1024 / 30 rounded down, with a floor of 60: 100 gives 3413,
  // 3000 gives 102400 with the unit after it ignored, and 1 would give 34 and so becomes 60.
  struct Case {
    const char* size;
    uint32_t seconds;
  } cases[] = {
      {nullptr, 60}, {"0", 60}, {"1", 60}, {"100", 3413}, {"big", 60}, {"3000 KB", 102400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size ? c.size : "null");
    EXPECT_EQ(itms_downloadAppTime(c.size), c.seconds);
  }
}

TEST(MdmHooks, NullUntilTheEngineInstallsThem) {
  // The hooks are process-wide, so these checks hold only while no earlier test in the same
  // process has installed one.
  EXPECT_EQ(g_funcIllegalActFileExists.load(), nullptr);
  EXPECT_EQ(g_funcptrRestoreIllegalActStateAndTimeForSdk.load(), nullptr);
  EXPECT_EQ(g_funcLocationResetFlags.load(), nullptr);
  EXPECT_EQ(g_funcRestoreInstalledAppListToRam.load(), nullptr);
  EXPECT_EQ(g_funcRestoreIllegalActStateAndTimeForGateWay.load(), nullptr);
  EXPECT_EQ(g_funcWipeWifiData.load(), nullptr);
  EXPECT_EQ(g_funcWifiAutoProcess.load(), nullptr);
  EXPECT_EQ(g_funcApplyAndSetCert.load(), nullptr);
  EXPECT_EQ(g_funcGetFileWithoutProgress.load(), nullptr);
  // The app-store list owns its apps' texts (the sanitizer sees a leak).
  g_pstAPPStoreList = static_cast<MDM_APP_JSON_LIST_S*>(std::calloc(1, sizeof(MDM_APP_JSON_LIST_S)));
  g_pstAPPStoreList->pstList = Tools_API_List_New();
  ASSERT_NE(g_pstAPPStoreList->pstList, nullptr);
  // The node and its two texts are separate C allocations handed over to the list; the test frees
  // none of them itself.
  auto* app = static_cast<MDM_APP_JSON_NODE_S*>(std::calloc(1, sizeof(MDM_APP_JSON_NODE_S)));
  app->pcIdentifier = strdup("com.example.app");
  app->pcAppName = strdup("App");
  ASSERT_EQ(Tools_API_List_InsertAfter(g_pstAPPStoreList->pstList, nullptr, app), 0);
  MDM_API_FreeAppStoreList();
  EXPECT_EQ(g_pstAPPStoreList, nullptr);
}

class MdmDownload : public CoreGateway {
 protected:
  // The marker keeps a file that cannot be read apart from an empty one, which gives an empty
  // text.
  std::string Stored(const std::string& path) const {
    std::string text;
    return fsmtest::StoreRead(path, &text) ? text : "<missing>";
  }
};

TEST_F(MdmDownload, GetCutsTheUrlAndJudgesTheStatus) {
  // Two replies are queued for one page, so the first call gets 200 and the second 404.
  Page("GET", "/mdm/u7/s9/Mdm/msg.html", {Reply(200, "messages"), Reply(404, "none")});
  std::string url = Gw() + "/mdm/x/y/Mdm/msg.html?UserID=x&SessionID=y&n=1";
  Buf buf;
  ASSERT_EQ(MDM_App_HttpGet(url.data(), buf.p), 0);
  EXPECT_EQ(buf.Body(), "messages");
  // The x and y segments arrive as u7 and s9, and the UserID and SessionID parameters are gone,
  // while n=1 survives as the first parameter.
  EXPECT_EQ(Target(One("GET", "/mdm/u7/s9/Mdm/msg.html")), "/mdm/u7/s9/Mdm/msg.html?n=1");
  url = Gw() + "/mdm/x/y/Mdm/msg.html";
  Buf missing;
  EXPECT_EQ(MDM_App_HttpGet(url.data(), missing.p), MAVLEN_CONN_ERR_RESPONSE);
  EXPECT_EQ(MDM_App_HttpGet(nullptr, missing.p), 1);
}

TEST_F(MdmDownload, FileIsWholeOrAbsent) {
  const std::string file = home_ + "/app.ipa";
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>('a' + i % 26);
  GatewayPageReply whole = Reply(200, bytes);
  GatewayPageReply cut = Reply(200, bytes.substr(0, 1000));
  // Announces 70000 bytes but delivers 1000, so the transfer breaks off after a good status.
  cut.content_length = bytes.size();
  struct Case {
    const char* name;
    GatewayPageReply reply;
    bool ok;
    int32_t rc;  // when not ok; 0: any transfer error
  } cases[] = {
      {"whole", whole, true, 0},
      {"404", Reply(404, "not here"), false, MAVLEN_CONN_ERR_RESPONSE},
      {"moved", Reply(302, "elsewhere"), false, MAVLEN_CONN_ERR_RESPONSE},
      {"cut by the gateway", cut, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case stores the file, so without this removal a later failing case would start
    // with a whole file in place.
    kvy_remove(file.c_str());
    Page("GET", "/pkg/app.ipa", {c.reply});
    std::string url = Gw() + "/pkg/app.ipa";
    Buf buf;
    const int32_t rc = MDM_App_HttpGetFileWithoutProgress(url.data(), file.c_str(), buf.p);
    if (c.ok) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(buf.p->ulStatus, 200u);
      EXPECT_EQ(Stored(file), bytes);
    } else {
      if (c.rc != 0) {
        EXPECT_EQ(rc, c.rc);
      } else {
        EXPECT_NE(rc, 0);
        // The gateway did answer 200 here, so the error must differ from the one for a bad status.
        EXPECT_NE(rc, MAVLEN_CONN_ERR_RESPONSE);
      }
      EXPECT_EQ(Stored(file), "<missing>");
    }
  }
}

// A package over the download limit, or announcing more than the free space
// where it goes (a small file system of its own, mounted in a child's mount
// namespace), ends with the named error before a byte is stored: no file is
// left, and the gateway got to send a small part of it.
TEST_F(MdmDownload, PackageOverALimitLeavesNoFile) {
  constexpr unsigned long long kRoom = 32ull << 20;
  GatewayPageReply overLimit = Reply(200, "0123456789abcdef");
  overLimit.stream_size = MAVLEN_CONN_FILE_MAX + 1;
  GatewayPageReply overRoom = overLimit;
  // 64 MiB is twice the 32 MiB file system mounted below, so the announced size cannot fit.
  overRoom.stream_size = 2 * kRoom;
  GatewayPageReply fits = overLimit;
  fits.stream_size = 1 << 20;
  struct Case {
    const char* name;
    GatewayPageReply reply;
    bool ok;
  } cases[] = {
      {"over the download limit", overLimit, false},
      {"over the free space", overRoom, false},
      {"within both", fits, true},
  };
  const std::string small = home_ + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0) << std::strerror(errno);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->ClearPages(true));
    Page("GET", "/pkg/app.ipa", {c.reply});
    orv::test::RunInChild([&] {
      ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
      // Makes the mounts private first; from a shared root the tmpfs would propagate into the
      // parent's namespace.
      ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
      ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, ("size=" + std::to_string(kRoom)).c_str()), 0)
          << std::strerror(errno);
      const std::string file = small + "/app.ipa";
      std::string url = Gw() + "/pkg/app.ipa";
      Buf buf;
      const int32_t rc = MDM_App_HttpGetFileWithoutProgress(url.data(), file.c_str(), buf.p);
      if (c.ok) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(Stored(file).size(), *c.reply.stream_size);
      } else {
        EXPECT_EQ(rc, ORVANTA_HTTP_ERR_TOO_LARGE);
        EXPECT_EQ(Stored(file), "<missing>");
        EXPECT_EQ(::access(file.c_str(), F_OK), -1);
      }
    });
    if (c.ok) continue;
    const auto request = One("GET", "/pkg/app.ipa");
    // The count of sent bytes is read after the close, since an open connection could still be
    // sending.
    ASSERT_TRUE(gw_->WaitPageClosed(request.connection, 30s));
    for (const auto& conn : gw_->PageConnections()) {
      if (conn.connection == request.connection) {
        EXPECT_LT(conn.body_sent, kRoom);
      }
    }
  }
}

}  // namespace
