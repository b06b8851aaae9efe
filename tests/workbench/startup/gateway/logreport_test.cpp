// The user log records to the gateway and the log archive handlers behind
// the dispatcher, against the test gateway's pages (their bodies decoded
// there: GBK texts, multipart parts, digests of large uploads).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/sandbox.h"
#include "sdk/start/sdk_env.h"
#include "support/process.h"
#include "support/shell_recorder.h"
#include "workbench/context/config.h"
#include "workbench/logreport/logreport.h"
#include "workbench/startup/gateway/core_gateway_env.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace {

using namespace std::chrono_literals;
using coretest::CoreGateway;
using coretest::Reply;
using orv::platform::Value;
using orv::test::Gateway;
using orv::test::GatewayPageReply;

// The records the gateway's pages kept, with what the pages added.
std::vector<Value> Records(Gateway& gw) {
  const auto reply = orv::platform::readJson(gw.Command(R"({"cmd":"page_requests"})"));
  // An unreadable answer becomes an empty list, so the callers' count checks report it as a
  // missing record instead of dereferencing nothing.
  if (!reply) return {};
  return (*reply)["requests"].asArray();
}

std::string Header(const Value& record, const std::string& name) {
  for (const auto& h : record["headers"].asArray()) {
    if (strcasecmp(h[0].asString().c_str(), name.c_str()) == 0) return h[1].asString();
  }
  return "<none>";
}

// A failing program is recorded as a non-fatal failure and whatever it printed is still returned,
// so the test goes on and later comparisons may fail too.
std::string Python(const std::string& program, const std::string& input = {}) {
  const auto r = orv::test::RunPython(program, input);
  EXPECT_EQ(r.status, 0) << program;
  return r.output;
}

std::string Gbk(const std::string& utf8) {
  return Python("import sys\nsys.stdout.buffer.write(sys.stdin.read().encode('gbk'))\n", utf8);
}

// The path travels on stdin, so it needs no quoting inside the Python source. The empty end
// argument keeps a newline off the digest, which is compared as an exact string.
std::string FileSha256(const std::string& path) {
  return Python("import hashlib,sys\nprint(hashlib.sha256(open(sys.stdin.read(),'rb').read()).hexdigest(),end='')\n",
                path);
}

// Fixture for the functions that report a single log record. It sets fixed session values (u7, s9,
// uuid-3) that the expected bodies repeat, and it clears the user name and entry version on both
// sides of a test because both are process-wide and would change the next test's body.
class LogReport : public CoreGateway {
 protected:
  void SetUp() override {
    CoreGateway::SetUp();
    Mavlen_Main_UpdateSessionInfo("u7", "s9");
    Mavlen_Main_SetUUID("uuid-3");
    g_szUserName[0] = '\0';
    Orvanta_API_setEntryVersion("");
  }
  void TearDown() override {
    g_szUserName[0] = '\0';
    Orvanta_API_setEntryVersion("");
    CoreGateway::TearDown();
  }
  // Waits up to ten seconds for a POST to the path, then asks for the records of the gateway as a
  // whole, so a stray request to another page fails the count as well. A wrong count yields a null
  // Value rather than an out-of-range access. Callers that loop must clear the pages before each
  // round.
  static Value Only(const char* path) {
    EXPECT_EQ(gw_->WaitPageRequests(1, 10s, "POST", path).size(), 1u) << path;
    const auto records = Records(*gw_);
    if (records.size() != 1) {
      ADD_FAILURE() << records.size() << " requests";
      return Value();
    }
    return records[0];
  }
};

TEST_F(LogReport, BodyGenerationFollowsTheEntryVersionAsText) {
  struct Case {
    const char* version;
    bool newer;
  };
  const Case cases[] = {
      {"2.2.10.9", true}, {"2.2.10.89", true}, {"2.2.10.100", false}, {"2.2.10.88", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(gw_->ClearPages());
    Orvanta_API_setEntryVersion(c.version);
    EXPECT_EQ(Orvanta_IsNewGatewayIntfaceVersion(), c.newer ? 1u : 0u);
    EXPECT_EQ(Orvanta_API_SendLogtoGateway("dev1", 4, 0, "restoreAll", "restoreAll"), 0u);
    const Value r = Only("/orvantalog.html");
    const std::string common = "DeviceID=dev1&loglevel=4&ruletype=0&logtype=restoreAll&logInfo=restoreAll&";
    // The conditional binds looser than the plus signs: a newer version expects the three identity
    // fields followed by the common part, an older one the common part alone.
    EXPECT_EQ(r["text"].asString(), c.newer ? "UserID=u7&SessionID=s9&UUID=uuid-3&" + common : common);
  }
}

// The text splits at "$nxsp;" into two halves, and each half gets the name behind its own label. A
// text without that separator goes out with no name at all, even though one is set, which is the
// second case.
TEST_F(LogReport, UserNameGoesIntoBothHalvesOfABilingualText) {
  const std::string name = "\xE5\xBC\xA0\xE4\xB8\x89 li";  // two CJK characters, a blank, latin
  std::snprintf(g_szUserName, sizeof g_szUserName, "%s", name.c_str());
  // The expected name is converted to GBK first and percent-encoded after that, so the escapes
  // stand for GBK bytes and the blank becomes %20. The name keeps this quoted form even in logInfo
  // as the gateway decodes it.
  const std::string quoted = Python(
      "import sys,urllib.parse\nprint(urllib.parse.quote(sys.stdin.read().encode('gbk'),safe=\"'()*\"),end='')\n",
      name);
  const std::string chinese = "\xE8\xBF\x9D\xE8\xA7\x84";  // "violation"
  struct Case {
    std::string sent;      // GBK, as the MDM engine passes it
    std::string expected;  // logInfo as the gateway decodes it
  };
  const Case cases[] = {
      {"Violation$nxsp;" + Gbk(chinese),
       "[User:" + quoted + "]Violation$nxsp;[\xE7\x94\xA8\xE6\x88\xB7\xEF\xBC\x9A" + quoted + "]" + chinese},
      {"Violation " + Gbk(chinese), "Violation " + chinese},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(gw_->ClearPages());
    EXPECT_EQ(Orvanta_API_SendLogtoGateway("dev1", 2, 3, "violate", c.sent.c_str()), 0u);
    const Value r = Only("/orvantalog.html");
    EXPECT_EQ(r["fields"]["logInfo"].asString(), c.expected);
  }
  // Without a user name the text goes unchanged.
  g_szUserName[0] = '\0';
  char out[64];
  Orvanta_InsertUserNameToLogInfo(out, sizeof out, "a$nxsp;b");
  EXPECT_STREQ(out, "a$nxsp;b");
}

TEST_F(LogReport, LoginFailureArrivesAsGbk) {
  const std::string info = "\xE7\x99\xBB\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5 carol";  // "login failed"
  EXPECT_EQ(Orvanta_API_SendLoginFailLogtoGateway("dev2", 3, info.c_str()), 0u);
  const Value r = Only("/MdmUserLog.html");
  EXPECT_EQ(r["text"].asString(), "DeviceID=dev2&loglevel=3&logInfo=" + info + "&");
  // The text comparison above goes through the gateway's decoding. Comparing the raw bytes as hex
  // as well pins the encoding that was really on the wire.
  const std::string gbkHex = Python("import sys\nprint(sys.stdin.read().encode('gbk').hex(),end='')\n",
                                    "DeviceID=dev2&loglevel=3&logInfo=" + info + "&");
  EXPECT_EQ(r["body_hex"].asString(), gbkHex);
}

TEST_F(LogReport, OfflineLoginAndFailuresSendNothingOrAnswerOne) {
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(1);
  EXPECT_EQ(Orvanta_API_SendLogtoGateway("dev1", 4, 0, "restoreAll", "restoreAll"), 1u);
  EXPECT_EQ(Orvanta_API_SendLoginFailLogtoGateway("dev1", 4, "x"), 1u);
  // Offline login has to be off again here, otherwise the null arguments below would be refused
  // for the wrong reason.
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(0);
  EXPECT_EQ(Orvanta_API_SendLogtoGateway(nullptr, 4, 0, "t", "x"), 1u);
  EXPECT_EQ(Orvanta_API_SendLoginFailLogtoGateway("dev1", 4, nullptr), 1u);
  EXPECT_TRUE(gw_->PageRequests().empty());

  // An HTTP error status gives the same result 1 as a refusal before sending. The count of two
  // requests tells them apart and shows that neither function sends again after the error.
  Page("POST", "/orvantalog.html", {Reply(500)});
  Page("POST", "/MdmUserLog.html", {Reply(404)});
  EXPECT_EQ(Orvanta_API_SendLogtoGateway("dev1", 4, 0, "t", "x"), 1u);
  EXPECT_EQ(Orvanta_API_SendLoginFailLogtoGateway("dev1", 4, "x"), 1u);
  EXPECT_EQ(gw_->PageRequests().size(), 2u);
}

// A host that makes the URL longer than 63 characters still reaches the
// report page: 127.0.0.1 written as one hexadecimal number with leading
// zeros, 60 characters.
TEST_F(LogReport, LongHostNameGivesTheFullUrl) {
  const std::string host = "0x" + std::string(50, '0') + "7f000001";
  ASSERT_EQ(host.size(), 60u);
  Runtime().outerDomain = host;
  char url[256];
  ASSERT_EQ(Orvanta_SendLog_FormatURL(url, sizeof url, "https://%s:%d/orvantalog.html"), 0u);
  EXPECT_EQ(std::string(url), "https://" + host + ":" + std::to_string(gw_->port()) + "/orvantalog.html");
  EXPECT_EQ(Orvanta_API_SendLogtoGateway("dev1", 4, 0, "t", "x"), 0u);
  EXPECT_EQ(Only("/orvantalog.html")["path"].asString(), "/orvantalog.html");
}

// ---- Uploads through the dispatcher ----

class LogUpload : public CoreGateway {
 protected:
  void SetUp() override {
    CoreGateway::SetUp();
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(Mavlen_Main_Init(), 0u);
    Mavlen_Main_UpdateSessionInfo("u7", "s9");
    Mavlen_Main_SetDeviceID("dev9");
  }
  // The web server context is stopped first and the recorder pumped after it, so replies already
  // queued are taken while the recorder and the gateway still exist.
  void TearDown() override {
    EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
    rec_.Pump();
    CoreGateway::TearDown();
  }

  // Writes a file of exactly the given size from a repeated 64 KiB block and returns its path. The
  // bytes follow a fixed pattern (7, 138, 13, ...) that runs through all 256 values, so zeros and
  // bytes above 127 are covered. The content is no real zip archive. Size 0 leaves an empty file,
  // and a name used again is overwritten.
  std::string Archive(size_t size, const char* name = "a.zip") {
    const std::string path = dir_.file(name);
    std::ofstream out(path, std::ios::binary);
    std::string block(64 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    for (size_t left = size; left > 0;) {
      const size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return path;
  }

  // One request of `function` and its reply.
  orv::test::ShellEvent Call(const std::string& function, const std::string& param) {
    // Replies accumulate in the recorder over a test, so the count taken before the request tells
    // the new reply from older ones. If none arrives within 60 seconds, the caller gets a default
    // event after the recorded failure.
    const size_t before = rec_.Replies().size();
    EXPECT_EQ(WUIKM_API_CWebserverSendRequest(("mavlen/" + function).c_str(), function.c_str(), param.c_str(), 1), 0u);
    EXPECT_TRUE(rec_.PumpUntil(before + 1, 60s));
    const auto replies = rec_.Replies();
    return replies.size() > before ? replies.back() : orv::test::ShellEvent{};
  }
  orv::test::ShellEvent Send(const std::string& param) { return Call("mavlen_asyncsendLogToGateway", param); }

  std::string UploadUrl() const { return "http://127.0.0.1:" + std::to_string(gw_->http_port()) + "/logupload.html"; }

  orv::test::ShellRecorder rec_;
  orv::test::TempDir dir_;
};

TEST_F(LogUpload, CrashArchiveAtTheLimitArrivesWholeWithoutExpect) {
  const std::string path = Archive(MAVLEN_CRASH_LOG_MAX);
  // Parameters are separated by "&nxsp", so the second key here is postFilePath. A packageName
  // leads to the crash log page, while the multipart tests name their target with gateWayUrl.
  const auto reply = Send("packageName=com.corp.mail&nxsppostFilePath=" + path);
  EXPECT_EQ(reply.ret, "1");
  EXPECT_FALSE(reply.hasText);
  const auto records = Records(*gw_);
  ASSERT_EQ(records.size(), 1u);
  const Value& r = records[0];
  EXPECT_EQ(r["path"].asString(), "/mdm/appCrashLogReport.html");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // further query fields may follow.
  EXPECT_EQ(r["query"].asString().rfind("packageName=com.corp.mail&UserID=u7&SessionID=s9&DeviceId=dev9", 0), 0u)
      << r["query"].asString();
  EXPECT_EQ(r["body_len"].asInt(), static_cast<int64_t>(MAVLEN_CRASH_LOG_MAX));
  EXPECT_EQ(r["body_sha256"].asString(), FileSha256(path));
  EXPECT_EQ(Header(r, "Content-Type"), "application/zip");
  // libcurl can add "Expect: 100-continue" to large request bodies by itself, so its absence has
  // to be checked on a body of this size.
  EXPECT_EQ(Header(r, "Expect"), "<none>");
}

TEST_F(LogUpload, CrashArchiveOneByteOverIsRefusedWithoutRequest) {
  // Together with the test at the limit this fixes the bound as inclusive. Here the refusal
  // carries a reply text with an error code, unlike the refusals for missing parameters or empty
  // files.
  const auto reply = Send("packageName=com.corp.mail&nxsppostFilePath=" + Archive(MAVLEN_CRASH_LOG_MAX + 1));
  EXPECT_EQ(reply.ret, "0");
  EXPECT_EQ(reply.text, "{\"isSuccess\":\"false\",\"errorCode\":\"-3005\"}");
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(LogUpload, CrashLogAnswersDecideTheReply) {
  struct Case {
    const char* name;
    GatewayPageReply answer;
    const char* ret;
    const char* text;  // null: no reply text
  };
  // An answer without a body counts as accepted. A refusal in the body is handed on word for word,
  // and an error status fails the upload even when the body claims success, with no text handed
  // on.
  const Case cases[] = {
      {"accepted", Reply(200, "{\"isSuccess\":\"true\",\"n\":1}"), "1", nullptr},
      {"refused", Reply(200, "{\"isSuccess\":\"false\",\"errorCode\":\"7\"}"), "0",
       "{\"isSuccess\":\"false\",\"errorCode\":\"7\"}"},
      {"no body", Reply(200), "1", nullptr},
      {"error status", Reply(500, "{\"isSuccess\":\"true\"}"), "0", nullptr},
  };
  const std::string path = Archive(3000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page("POST", "/mdm/appCrashLogReport.html", {c.answer});
    const auto reply = Send("packageName=p&nxsppostFilePath=" + path);
    EXPECT_EQ(reply.ret, c.ret);
    EXPECT_EQ(reply.hasText, c.text != nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(reply.text, c.text);
    }
  }
}

TEST_F(LogUpload, MultipartUploadSendsOnePartAndWantsOne) {
  const std::string path = Archive(200000);
  auto reply = Send("gateWayUrl=" + UploadUrl() + "&nxsppostFilePath=" + path);
  EXPECT_EQ(reply.ret, "1");
  auto records = Records(*gw_);
  ASSERT_EQ(records.size(), 1u);
  // The reference points into records, which therefore has to stay alive and unchanged while the
  // parts are checked.
  const auto& parts = records[0]["parts"].asArray();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]["name"].asString(), "content");
  EXPECT_EQ(parts[0]["filename"].asString(), "gateWayLog.zip");
  EXPECT_EQ(parts[0]["type"].asString(), "application/zip");
  EXPECT_EQ(parts[0]["len"].asInt(), 200000);
  EXPECT_EQ(parts[0]["sha256"].asString(), FileSha256(path));

  // Status 200 is not enough for the multipart upload: an empty body, which the crash log upload
  // accepts, fails here, and so does the text "ok".
  Page("POST", "/logupload.html", {Reply(200, "")});
  reply = Send("gateWayUrl=" + UploadUrl() + "&nxsppostFilePath=" + path);
  EXPECT_EQ(reply.ret, "0");
  EXPECT_FALSE(reply.hasText);
  Page("POST", "/logupload.html", {Reply(200, "ok")});
  EXPECT_EQ(Send("gateWayUrl=" + UploadUrl() + "&nxsppostFilePath=" + path).ret, "0");
}

// The URL path leaves libcurl's peer check on: the test CA is not in the
// system's store.
// The multipart upload checks the gateway like every gateway request: the
// suite's gateway (its CA among the device's system CAs) gets the file, a
// gateway of a CA nobody trusts gets nothing.
TEST_F(LogUpload, MultipartUploadChecksThePeerAgainstTheDevicesCas) {
  std::string data = "zip";
  Page("POST", "/logupload.html", {coretest::Reply(200, "ok")}, true);
  orv::test::GatewayOptions options;
  options.foreign_ca = true;
  orv::test::Gateway foreign(options);
  ASSERT_TRUE(foreign.Start()) << foreign.error();
  struct Case {
    const char* name;
    orv::test::Gateway* gw;
    int32_t rc;
    size_t requests;
  } cases[] = {
      {"trusted", gw_, 0, 1},
      {"foreign CA", &foreign, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.gw->ClearPages());
    // The read function advances through this structure as it is consumed, so each round needs a
    // fresh one.
    MAVLEN_POST_BODY_S body{data.data(), data.size()};
    MAVLEN_RECV_BUF_S answer{};
    uint32_t status = 0;
    const std::string url = "https://127.0.0.1:" + std::to_string(c.gw->port()) + "/logupload.html";
    EXPECT_EQ(Mavlen_API_HttpPostUploadFile(url.c_str(), &status, MAVLEN_LogPost_UploadCallBack, &body,
                                            MAVLEN_LogPost_CheckCallBack, &answer),
              c.rc);
    // The collector's buffer belongs to the caller. It may still be null when no answer arrived,
    // which free accepts.
    std::free(answer.pcData);
    EXPECT_EQ(c.gw->PageRequests().size(), c.requests);
  }
}

// An answer over the bound ends either upload with the client's named error;
// the collector never holds more than the bound.
TEST_F(LogUpload, AnswersOverTheBoundEndTheUpload) {
  GatewayPageReply huge = Reply(200, "0123456789abcdef");
  // The answer is 512 MiB, sent in chunks of 65536 bytes. Chunked transfer announces no total
  // length, so the bound can only take effect by counting what arrives.
  huge.stream_size = 512ull << 20;
  huge.chunked = true;
  huge.chunk_size = 64 << 10;
  Page("POST", "/mdm/appCrashLogReport.html", {huge});
  Page("POST", "/logupload.html", {huge});
  std::string data = "zip";
  for (const bool multipart : {false, true}) {
    SCOPED_TRACE(multipart ? "multipart" : "crash log");
    MAVLEN_POST_BODY_S body{data.data(), data.size()};
    MAVLEN_RECV_BUF_S answer{};
    int32_t rc = 0;
    if (multipart) {
      uint32_t status = 0;
      rc = Mavlen_API_HttpPostUploadFile(UploadUrl().c_str(), &status, MAVLEN_LogPost_UploadCallBack, &body,
                                         MAVLEN_LogPost_CheckCallBack, &answer);
    } else {
      // The upload function takes a mutable character pointer, so the URL needs a string of its
      // own instead of a temporary's c_str().
      std::string url = Gw() + "/mdm/appCrashLogReport.html";
      rc = Mavlne_UploadLogToGateWay(url.data(), &body, &answer);
    }
    EXPECT_EQ(rc, ORVANTA_HTTP_ERR_TOO_LARGE);
    EXPECT_LE(answer.ulLen, MAVLEN_UPLOAD_REPLY_MAX);
    std::free(answer.pcData);
  }
  // The sink alone stops at the bound as well.
  MAVLEN_RECV_BUF_S answer{};
  std::string piece(MAVLEN_UPLOAD_REPLY_MAX, 'a');
  // Exactly the bound is still accepted. One byte more returns 0, and a count other than the one
  // offered makes libcurl abort the transfer. The length stays at the bound, so the refused piece
  // is not stored in part.
  EXPECT_EQ(MAVLEN_LogPost_CheckCallBack(piece.data(), 1, piece.size(), &answer), piece.size());
  EXPECT_EQ(MAVLEN_LogPost_CheckCallBack(piece.data(), 1, 1, &answer), 0u);
  EXPECT_EQ(answer.ulLen, MAVLEN_UPLOAD_REPLY_MAX);
  std::free(answer.pcData);
}

TEST_F(LogUpload, MissingParametersAndEmptyArchivesAreRefusedBeforeAnyRequest) {
  const std::string empty = Archive(0, "empty.zip");
  const std::string some = Archive(10, "some.zip");
  // In order: an empty file for each kind of upload, no file path, no destination, both
  // destinations present but empty, and a path at which no file was created.
  const std::string params[] = {
      "packageName=p&nxsppostFilePath=" + empty,
      "gateWayUrl=" + UploadUrl() + "&nxsppostFilePath=" + empty,
      "packageName=p&nxsp",
      "postFilePath=" + some,
      "packageName=&nxspgateWayUrl=&nxsppostFilePath=" + some,
      "packageName=p&nxsppostFilePath=" + dir_.file("missing.zip"),
  };
  for (const auto& p : params) {
    const auto reply = Send(p);
    EXPECT_EQ(reply.ret, "0") << p;
    EXPECT_FALSE(reply.hasText) << p;
  }
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(LogUpload, CompressHandlerZipsTheLogFolder) {
  const std::string product = orv::platform::Sandbox::current().documents() + "/Orvanta";
  // The folder and the archive are removed first, so that the missing folder is really what the
  // first call meets and an old log.zip cannot satisfy the listing later.
  std::filesystem::remove_all(product + "/log");
  std::filesystem::remove(product + "/log.zip");
  EXPECT_EQ(Call("mavlen_compressLogToZip", "").ret, "0");  // no log folder

  std::filesystem::create_directories(product + "/log/sub");
  // These temporary streams close at the end of their statements, so the contents are on disk
  // before the handler runs.
  std::ofstream(product + "/log/orvanta_log.txt") << "line one\nline two\n";
  std::ofstream(product + "/log/0_orvanta_log.txt") << std::string(100000, 'x');
  std::ofstream(product + "/log/sub/inner.txt") << "not listed";
  const auto reply = Call("mavlen_compressLogToZip", "");
  EXPECT_EQ(reply.ret, "1");
  EXPECT_FALSE(reply.hasText);
  const std::string listing = Python("import zipfile\nz=zipfile.ZipFile('" + product +
                                     "/log.zip')\nfor i in sorted(z.infolist(),key=lambda i:i.filename):\n"
                                     "    print(i.filename, len(z.read(i)), z.read(i)[:8])\n");
  // Entries carry bare file names without the folder, and the file in the subfolder is left out.
  // The 18 bytes are two lines of nine, newlines included.
  EXPECT_EQ(listing, "0_orvanta_log.txt 100000 b'xxxxxxxx'\norvanta_log.txt 18 b'line one'\n");
}

TEST(LogUploadFunctions, ReadFunctionCopiesWhatIsAskedAndSinkCollects) {
  std::string data = "0123456789";
  MAVLEN_POST_BODY_S body{data.data(), data.size()};
  char out[8];
  EXPECT_EQ(MAVLEN_LogPost_UploadCallBack(out, 1, 4, &body), 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  // Size times count asks for 8 bytes, but only 6 remain after the first call. The result is a
  // number of bytes, not of items, and the call after it returns 0 as the end of the data.
  EXPECT_EQ(MAVLEN_LogPost_UploadCallBack(out, 2, 4, &body), 6u);
  EXPECT_EQ(std::string(out, 6), "456789");
  EXPECT_EQ(MAVLEN_LogPost_UploadCallBack(out, 1, 4, &body), 0u);
  EXPECT_EQ(MAVLEN_LogPost_UploadCallBack(nullptr, 1, 4, &body), 0u);

  MAVLEN_RECV_BUF_S collector{};
  char a[] = "abc";
  char b[] = "de";
  EXPECT_EQ(MAVLEN_LogPost_CheckCallBack(a, 1, 3, &collector), 3u);
  EXPECT_EQ(MAVLEN_LogPost_CheckCallBack(b, 2, 1, &collector), 2u);
  ASSERT_NE(collector.pcData, nullptr);
  // The second piece is appended to the first, and the string comparison relies on a terminating
  // zero that the length of 5 does not count.
  EXPECT_STREQ(collector.pcData, "abcde");
  EXPECT_EQ(collector.ulLen, 5u);
  EXPECT_EQ(MAVLEN_LogPost_CheckCallBack(a, 1, 3, nullptr), 0u);
  std::free(collector.pcData);
}

}  // namespace
