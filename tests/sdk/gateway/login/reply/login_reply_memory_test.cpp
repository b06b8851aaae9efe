// The login reply read while memory runs out: each allocation of the reading
// fails in turn (support/alloc_fault.h replaces `operator new` in this
// program only). The reader answers for itself, never by an exception, and
// leaks nothing (LeakSanitizer in the sanitizer builds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_login.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/alloc_fault.h"
#include "support/keyspace_env.h"
#include "support/process.h"

namespace {

class LoginReplyMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    keychain = orv::test::InstallAppKeySpace(dir.file("keychain"));
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    Orvanta_API_GetCtx()->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
  }
  void TearDown() override {
    orv::test::NewFailed();
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    orv::sdk::DestroyCtx();
    orv::test::RemoveAppKeySpace();
  }
  static std::string ListValue(const char* key) {
    char* v = Orvanta_Login_CopyGatewayAuthenticationValue(key);
    const std::string out = v != nullptr ? v : "<none>";
    std::free(v);
    return out;
  }
  static std::string ExtItem(const std::string& user, const char* key) {
    char* v = nullptr;
    KeySpace_API_GetExtUserInfo(user.c_str(), key, &v);
    const std::string out = v != nullptr ? v : "";
    std::free(v);
    return out;
  }

  orv::test::TempDir dir;
  std::unique_ptr<orv::platform::Keychain> keychain;
};

TEST_F(LoginReplyMemory, EachFailedAllocationRefusesTheReplyWithNothingPublished) {
  char name[] = "bob";
  ORVANTA_USER_INFO_S user{};
  user.pcUserName = name;
  ORVANTA_LOGIN_PARAM_S param{};
  param.pstUserInfo = &user;
  const std::string reply =
      "<userid>u1</userid><sessionid>s1</sessionid><entry_version>V2</entry_version>"
      "<chkcert_enable>1</chkcert_enable><clientCertType>0</clientCertType><token>tok</token>"
      "<ticket>tk</ticket><mdmserver_deploystatus>0</mdmserver_deploystatus><mdm>m1</mdm>"
      "<Email_addr>b@x</Email_addr><serviceTicket>st</serviceTicket><secure_monitor>1</secure_monitor>";
  int refused = 0;
  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 5000) << "every reading met its failure";
    SCOPED_TRACE("allocation " + std::to_string(n));
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    orv::test::FailNthNew(n);
    const int rc = OrvantaMavlen_Main_ParseLoginRes(&param, reply.c_str());
    if (!orv::test::NewFailed()) {
      EXPECT_EQ(rc, 0);
      break;
    }
    // A failure the reader works around still reads the reply whole.
    if (rc == 0) {
      EXPECT_EQ(Orvanta_Login_GetHadLogin(), 1u);
      EXPECT_EQ(ListValue("mdm"), "m1");
      continue;
    }
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(Orvanta_Login_GetHadLogin(), 0u);
    EXPECT_EQ(ListValue("mdm"), "<none>");
    ++refused;
  }
  EXPECT_GT(refused, 10) << "of " << n - 1 << " allocations";
  EXPECT_EQ(ListValue("Email_addr"), "b@x");
  EXPECT_EQ(ListValue("serviceTicket"), "st");
}

// A detail item without memory counts as missing; the others are still kept.
TEST_F(LoginReplyMemory, DetailItemsOutlastAFailedAllocation) {
  const char* reply = "<orgCode>c</orgCode><account>a</account><fullName>f</fullName>";
  orv::test::FailNthNew(1);  // the first item's buffer
  EXPECT_EQ(OrvantaMavlen_Main_ParseAndSaveDetailUserinfo("carol", reply), 0);
  ASSERT_TRUE(orv::test::NewFailed());
  EXPECT_EQ(ExtItem("carol", "orgcode"), "");
  EXPECT_EQ(ExtItem("carol", "account"), "a");
  EXPECT_EQ(ExtItem("carol", "fullName"), "f");
  // Without a user nothing goes to the key space: each of the reader's own
  // allocations fails in turn.
  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 1000) << "every reading met its failure";
    orv::test::FailNthNew(n);
    EXPECT_EQ(OrvantaMavlen_Main_ParseAndSaveDetailUserinfo(nullptr, reply), 0) << "allocation " << n;
    if (!orv::test::NewFailed()) break;
  }
  EXPECT_GT(n, 11) << "one allocation per detail item at least";
}

}  // namespace
