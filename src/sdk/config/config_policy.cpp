// PolicyConfig and the two stored gateway replies.
#include <cstdlib>
#include <cstring>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/config/config_files.h"
#include "security/doclist/doclist.h"

using namespace orv::sdk::config;

namespace {

// Stores the policy in two forms: a small table with two settings, and the gateway's policy and
// MDM replies as whole texts. Loading publishes a record from the table first and then parses the
// stored replies, so the two settings remain available when no reply is stored. Without a usable
// table it falls back to the default policy and does not look at the replies.
constexpr const char* kPolicyConfig = "PolicyConfig";
constexpr const char* kPolicyResponse = "PolicyResponse";
constexpr const char* kMdmPolicyResponse = "MdmPolicyResponse";

// Returns 1 for a null text or when the configuration folder does not exist; otherwise the result
// of the store write.
int SaveReply(const char* name, const char* text) {
  if (text == nullptr) return 1;
  if (!FSM_API_IsExist(Orvanta_SDK_Config_GetConfigRoot())) {
    TLOG(DIAG_LEVEL_ERR, "config directory missing, %s not saved", name);
    return 1;
  }
  return WriteStoreFile(FilePath(name), text);
}

}  // namespace

int Orvanta_SDK_Config_SyncPolicy(void) {
  auto p = Orvanta_SDK_Config_GetPolicy();
  if (!p) return 1;
  HashPtr table = NewTable();
  if (!table) return 3;
  // These key names must match those read in LoadPolicy.
  const bool ok =
      Tools_API_Hash_AddKeyNum(table.get(), "Automatic_Login_enable", p->ulAutoLoginEnable) == 0 &&
      Tools_API_Hash_AddKeyNum(table.get(), "intranet_connectway_flag", p->ulL4VpnMode) == 0;
  if (!ok) return 1;
  return WriteRecordFile(kPolicyConfig, table.get());
}

int Orvanta_SDK_Config_LoadPolicy(void) {
  if (Orvanta_API_GetCtx() == nullptr) return ORVANTA_ERR_NO_CTX;
  HashPtr table;
  if (ReadRecordFile(kPolicyConfig, &table) != 0) {
    // The default policy is set even though 1 is returned. That code also ends LoadConfig's chain,
    // so the authentication result is not loaded after it.
    Orvanta_SDK_Config_InitDefaultPolicy();
    return 1;
  }
  if (!table) {
    TLOG(DIAG_LEVEL_NOTICE, "Load policy : policy config file not exist: first use!");
    Orvanta_SDK_Config_InitDefaultPolicy();
    return 0;
  }
  // Only the two stored values, all else 0; the rest comes from the stored reply.
  auto policy = std::make_shared<ORVANTA_POLICY_CFG_S>();
  policy->ulSecureBrowserEnable = 0;
  policy->ulDataIsolationEnable = 0;
  policy->ulL4VpnMode = TableNumber(table.get(), "intranet_connectway_flag").value_or(0);
  policy->ulAutoLoginEnable = TableNumber(table.get(), "Automatic_Login_enable").value_or(0);
  PublishPolicy(std::move(policy));
  // An MDM record is published before parsing, so a record is there even when no MDM reply can be
  // read.
  PublishMdmPolicy(std::make_shared<ORVANTA_MDM_POLICY_S>());

  std::string reply;
  if (ReadStoreFile(FilePath(kPolicyResponse), &reply) == ReadResult::kOk) {
    // A reply that fails to parse is logged and the function still returns 0. The MDM reply is
    // parsed just after the policy reply has parsed without error.
    if (Orvanta_SDK_Config_ParsePolicy(reply.data()) != 0) {
      TLOG(DIAG_LEVEL_ERR, "LoadPolicy : failed to get web app policy with error");
    } else {
      std::string mdm;
      if (ReadStoreFile(FilePath(kMdmPolicyResponse), &mdm) == ReadResult::kOk &&
          Orvanta_SDK_Config_ParseMdmPolicy(mdm.data()) != 0) {
        TLOG(DIAG_LEVEL_ERR, "LoadPolicy : failed to parse app mdm policy with error");
      }
    }
  }
  return 0;
}

int Orvanta_SDK_Config_SavePolicyResponse(const char* text) { return SaveReply(kPolicyResponse, text); }

int Orvanta_SDK_Config_SaveMdmPolicyResponse(const char* text) {
  return SaveReply(kMdmPolicyResponse, text);
}

// On success the caller owns *text and releases it with free. An absent or unreadable reply also
// returns 0, with *text null and *length 0, so callers must test the pointer; 1 is returned for
// null arguments.
int Orvanta_SDK_Config_GetMdmPolicyFromFile(char** text, uint32_t* length) {
  if (text == nullptr || length == nullptr) return 1;
  *text = nullptr;
  *length = 0;
  std::string reply;
  if (ReadStoreFile(FilePath(kMdmPolicyResponse), &reply) != ReadResult::kOk) return 0;
  *text = strdup(reply.c_str());
  if (*text != nullptr) *length = static_cast<uint32_t>(reply.size());
  return 0;
}
