// The gateway's login reply as arbitrary GBK bytes, for no user and for a
// user: read without overrun; a reply taken as a login leaves its list with
// "mdm" and the whole text.
//
// A reply may come after the byte 0xFF (never a GBK lead byte) and a count n
// from 1 to 255: the n-th allocation made while the reply is read then fails,
// which every item's clean-up must survive, with nothing leaked and no
// exception leaving the reader.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../tests/support/alloc_fault.h"
#include "base/tools/string_tools.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/login/gateway_login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  static const bool ready = [] {
    if (!orv::sdk::CreateCtx()) return false;
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard guard(ctx->lock);
    ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    return true;
  }();
  if (!ready) std::abort();
  long failAt = 0;
  if (size >= 2 && data[0] == 0xFF) {
    failAt = data[1];
    data += 2;
    size -= 2;
  }
  const std::string gbk(reinterpret_cast<const char*>(data), size);
  char* reply = nullptr;
  if (Tools_String_GBKToUtf8(gbk.c_str(), static_cast<unsigned int>(gbk.size()), &reply) != 0) return 0;
  // Once without a user (nothing goes to the key space), once for a user
  // whose tickets and details the key space is asked to keep.
  char name[] = "alice";
  ORVANTA_USER_INFO_S user{};
  user.pcUserName = name;
  orv::test::FailNthNew(failAt);
  for (const bool withUser : {false, true}) {
    ORVANTA_LOGIN_PARAM_S param{};
    if (withUser) param.pstUserInfo = &user;
    Orvanta_Login_FreeGatewayAuthenticationResult();
    Orvanta_Login_CleanLoginFlag();
    const int rc = OrvantaMavlen_Main_ParseLoginRes(&param, reply);
    if (rc == 0) {
      if (Orvanta_Login_GetHadLogin() != 1) std::abort();
      char* mdm = Orvanta_Login_CopyGatewayAuthenticationValue("mdm");
      char* whole = Orvanta_Login_CopyGatewayAuthenticationValue("GatewayAuthenticationResponse");
      if (mdm == nullptr || whole == nullptr || std::strcmp(whole, reply) != 0) std::abort();
      std::free(mdm);
      std::free(whole);
    } else if (Orvanta_Login_GetHadLogin() != 0) {
      std::abort();
    }
    OrvantaMavlen_Main_ParseAndSaveDetailUserinfo(withUser ? name : nullptr, reply);
  }
  orv::test::NewFailed();
  std::free(reply);
  return 0;
}
