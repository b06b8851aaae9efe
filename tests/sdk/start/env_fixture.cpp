/*
 * Prepares inputs for the SDK start tests: an encrypted configuration file on disk, a login record
 * pointing into its owner's strings, and a fixed-width login time.
 */
#include "env_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/tools/hash_table.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "platform/keychain.h"
#include "sdk/start/sdk_env.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/process.h"

namespace orv::sdk::test {

void WritePlainConfig(const std::string& work, const char* file, const char* key, const std::string& value) {
  Orvanta_SetRootKey(nullptr, 0, nullptr, 0);
  char* cipher = nullptr;
  ASSERT_EQ(Orvanta_EncryptAndEncode(value.c_str(), uint32_t(value.size()), &cipher), 0);
  TOOLS_HASH_S* table = Tools_API_Hash_New(13, TOOLS_HASH_FLAG_COPY_KEYS | TOOLS_HASH_FLAG_COPY_VALUES);
  ASSERT_EQ(Tools_API_Hash_AddKeyValue(table, key, cipher), 0);
  // The table was made with the copy flags, so the cipher text can go before the table is
  // serialised.
  free(cipher);
  char* text = nullptr;
  ASSERT_EQ(Tools_HashStream_FromHash(table, &text), 0);
  Tools_API_Hash_Free(table);
  std::filesystem::create_directories(work + "/OrvantaSDK");
  std::ofstream(work + "/OrvantaSDK/" + file, std::ios::binary) << text;
  free(text);
}

// The pointers lead into this object's own strings, which is why the class cannot be copied and
// must outlive any use of get().
AliceParam::AliceParam(std::string service) : service_(std::move(service)) {
  info_.pcUserName = user_.data();
  info_.pcPassword = password_.data();
  gateway_ = {internet_.data(), 443, intranet_.data(), 443};
  param_.pcServiceType = service_.data();
  param_.pstUserInfo = &info_;
  param_.pstGatewayInfo = &gateway_;
}

// 31 digits and the terminator fill the buffer exactly; 5 becomes thirty zeros and a 5.
std::string LoginTime(long seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%031ld", seconds);
  return buf;
}

}  // namespace orv::sdk::test
