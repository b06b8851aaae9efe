// The store's two judging callbacks as tables of paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdk/start/env_priv.h"
#include "sdk/start/sdk_env.h"
#include "security/fsm/fsm.h"
#include "support/store_env.h"

namespace {

// Feeds the two judging callbacks tables of paths inside and outside one work folder and compares
// each answer with the expected one. The key callback fills in a decision and a 64-byte key; the
// path callback returns the position in the path where encoded names begin. Both depend on the
// work path kept by SetJudgeWorkPath, so the fixture sets it before each test and clears it
// afterwards.
constexpr const char* kWork = "/data/app/Documents";

class JudgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fsmtest::WorkPath();  // store keys ready
    // This path ends in a slash and kWork does not; the tables append their own slash, so w +
    // "x/config/a" falls outside the folder.
    orv::sdk::env::SetJudgeWorkPath("/data/app/Documents/");
  }
  void TearDown() override { orv::sdk::env::SetJudgeWorkPath(nullptr); }
};

// Which of the store's two keys an answer must carry; kNone means 64 zero bytes.
enum class Key { kNone, kSteady, kOffline };

TEST_F(JudgeTest, KeyJudgeChoosesByPath) {
  uint8_t steady[64];
  uint8_t offline[64];
  ASSERT_EQ(FSM_GetSteadyKey(steady), 0);
  ASSERT_EQ(FSM_GetOrvantaSteadyKey(offline), 0);
  // With equal keys the table could not tell which one the callback chose.
  ASSERT_NE(std::memcmp(steady, offline, 64), 0);
  const std::string w = kWork;
  struct Case {
    std::string path;
    int decision;
    Key key;
  };
  const Case cases[] = {
      {"/Orvanta/config/smime/cert", 0, Key::kNone},
      {"/Orvanta/MailContent/flags", 0, Key::kNone},
      {"/cfg/MDMpolicyfromkvy", 1, Key::kOffline},
      {w + "/x/encdatabases/msg.db", 1, Key::kSteady},
      {"/elsewhere/encodeconfig/a", 1, Key::kOffline},
      {w + "/serviceconfig", 1, Key::kOffline},
      {"/elsewhere/file", 0, Key::kNone},
      {w + "x/config/a", 0, Key::kNone},  // a sibling folder is not under the work path
      {w + "/config/identity", 1, Key::kOffline},
      {w + "/config/gateway", 1, Key::kOffline},
      {w + "/config/other", 1, Key::kSteady},
      {w + "/config", 1, Key::kSteady},
      {w + "//config/identity", 1, Key::kOffline},
      {w + "/MailContent/x", -1, Key::kNone},
      {w + "/MailContent", -1, Key::kNone},
      {w + "/download/encAttachment/a", -1, Key::kNone},
      {w + "/tmp/dcEnc/a", -1, Key::kNone},
      {w + "/download/tmp/dcEnc", -1, Key::kNone},
      {w + "/MailContentX/a", 0, Key::kNone},
      {w + "/Orvanta/ThirdAppOSS/a", -1, Key::kNone},
      {w + "/docs/a.txt", 0, Key::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ORVANTA_JUDGE_KEY_S out;
    // The 0xAA fill shows that the callback writes the whole key: a decision of 0 or -1 must leave
    // zeros, not the fill.
    std::memset(&out, 0xAA, sizeof out);
    ASSERT_EQ(Orvanta_API_JudgeKeyCallBack(c.path.c_str(), &out), 0);
    EXPECT_EQ(out.decision, c.decision);
    const uint8_t zero[64] = {};
    const uint8_t* expected = c.key == Key::kSteady ? steady : c.key == Key::kOffline ? offline : zero;
    EXPECT_EQ(std::memcmp(out.key, expected, 64), 0);
  }
  ORVANTA_JUDGE_KEY_S out;
  EXPECT_EQ(Orvanta_API_JudgeKeyCallBack(nullptr, &out), 1);
  EXPECT_EQ(Orvanta_API_JudgeKeyCallBack("/a", nullptr), 1);
}

TEST_F(JudgeTest, PathJudgeFindsWhereNamesAreEncoded) {
  const std::string w = kWork;
  struct Case {
    std::string path;
    std::string plainPart;  // the path up to the position returned
  };
  // Where nothing is to be encoded, the position is the path's full length. Otherwise it lies
  // after the folder's slashes: "/x/serviceconfig//a/b" has 21 characters and gives 18, so a/b is
  // the encoded part.
  const Case cases[] = {
      {w + "/Orvanta/config/smime/a", w + "/Orvanta/config/smime/a"},
      {w + "/Orvanta/MailContent/flags", w + "/Orvanta/MailContent/flags"},
      {"/x/serviceconfig//a/b", "/x/serviceconfig//"},
      {w + "/serviceconfig", w + "/serviceconfig"},
      {"/elsewhere/config/a", "/elsewhere/config/a"},
      {w + "/config/identity", w + "/config/identity"},
      {w + "/config/gateway", w + "/config/gateway"},
      {w + "/config/a/b", w + "/config/"},
      {w + "/config//a", w + "/config//"},
      {w + "/config", w + "/config"},
      {w + "/MailContent/m1", w + "/MailContent/"},
      {w + "/download/encAttachment/f", w + "/download/encAttachment/"},
      {w + "/tmp/dcEnc/f", w + "/tmp/dcEnc/"},
      {w + "/download/tmp/dcEnc/f", w + "/download/tmp/dcEnc/"},
      {w + "/tmp/dcEnc", w + "/tmp/dcEnc"},
      {w + "/docs/a", w + "/docs/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Orvanta_API_JudgePathCallBack(c.path.c_str(), int(c.path.size())), int(c.plainPart.size()));
  }
  EXPECT_EQ(Orvanta_API_JudgePathCallBack(nullptr, 0), -1);
  // Without a work path even a path under config, which gave a position above, is answered with
  // -1.
  orv::sdk::env::SetJudgeWorkPath(nullptr);
  const std::string p = w + "/config/a";
  EXPECT_EQ(Orvanta_API_JudgePathCallBack(p.c_str(), int(p.size())), -1);
}

}  // namespace
