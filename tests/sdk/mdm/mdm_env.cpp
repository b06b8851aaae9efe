/*
 * Builds and takes down the surroundings of the device-management tests and gives them ways to
 * change and observe what the SDK sees. SetUp layers runtime, key space, configuration and
 * context, and then publishes a user and a policy; TearDown waits for threads before it removes
 * those layers. The Publish helpers replace whole configuration records, while Group and Order
 * read stored records back. Collector carries deliveries from the calling thread to the test
 * through a list guarded by a mutex.
 */
#include "mdm_env.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "base/tools/hash_table.h"
#include "platform/bundle.h"
#include "platform/threads.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/mdm/mdm_check.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/keyspace_env.h"
#include "support/store_env.h"

namespace orv::mdmtest {
// Texts are looked up in the bundle of the given runtime, so this has to be repeated for a further
// runtime. Existing files are overwritten, which allows a second copy into the same place.
void InstallTexts(platform::testing::ScopedRuntime& runtime) {
  namespace fs = std::filesystem;
  const fs::path from = fs::path(ORV_SOURCE_DIR) / "resources" / "orvantasdkBundle.bundle";
  const fs::path to = fs::path(runtime.runtime().mainBundle().bundlePath()) / "orvantasdkBundle.bundle";
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

platform::Runtime::Options OptionsFor(const std::string& language) {
  platform::Runtime::Options options;
  options.virtualClock = true;
  options.device.preferredLanguages = {language};
  return options;
}

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.id << ", " << s.policy << ", \"" << s.description << "\"}";
}

Collector::Collector() : delegate(std::make_shared<sdk::SDKMdmDelegate>()) {
  // The closure holds a bare pointer to the collector, which therefore has to outlive calls to the
  // delegate. Results are turned into plain values before the lock is taken, so the test does not
  // depend on the SDK's objects.
  delegate->onReceivedViolation = [this](const sdk::SDKMdmResults& results) {
    std::vector<Seen> seen;
    for (const auto& r : results) seen.push_back({r->getId(), r->getPolicy(), r->getDescription()});
    std::lock_guard lk(mu_);
    deliveries_.push_back(std::move(seen));
    cv_.notify_all();
  };
}

std::optional<std::vector<Seen>> Collector::Next(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // The condition is checked before sleeping and after waking, so a delivery that came earlier is
  // not missed and a spurious wake-up does not end the wait.
  if (!cv_.wait_for(lk, limit, [&] { return deliveries_.size() > taken_; })) return std::nullopt;
  // Taking moves an index and removes nothing, so Count still includes deliveries that were taken.
  return deliveries_[taken_++];
}

size_t Collector::Count() {
  std::lock_guard lk(mu_);
  return deliveries_.size();
}

void MdmTest::SetUp() {
  static std::atomic<int> counter{0};
  runtime = std::make_unique<platform::testing::ScopedRuntime>(OptionsFor("en"));
  InstallTexts(*runtime);
  fsmtest::WorkPath();
  kc = orv::test::InstallAppKeySpace(dir.file("keychain"));
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  KVY_SetInitState(KVY_INIT_READY);
  // The counter gives the tests of one process different folders, sdkmdm0, sdkmdm1 and so on.
  const std::string work = fsmtest::FreshDir("sdkmdm" + std::to_string(counter++));
  ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
  ASSERT_TRUE(orv::sdk::CreateCtx());
  PublishUser("alice");
  PublishMdmSwitch(1);
  sdk::SDKMdm::resetForTesting();
}

void MdmTest::TearDown() {
  // Check threads end before the records they read go.
  for (const std::string& name : runtime->runtime().threads().joinAll(std::chrono::seconds(10))) {
    ADD_FAILURE() << "thread still running: " << name;
  }
  // The delegate and the flags are process-wide; left as they are, they would change the outcome
  // of the next test.
  sdk::SDKMdm::resetForTesting();
  g_isMdmManager.store(0);
  g_enableMdmCheck.store(1);
  Orvanta_SDK_Config_Uninit();
  orv::sdk::DestroyCtx();
  orv::test::RemoveAppKeySpace();
  KVY_SetInitState(KVY_INIT_NONE);
  runtime.reset();
}

// A null user still publishes a record, one with an empty name; that is how the tests play "nobody
// logged in".
void MdmTest::PublishUser(const char* user) {
  auto r = std::make_shared<ORVANTA_BASE_CONFIG_S>();
  if (user) r->userName = user;
  orv::sdk::config::PublishBase(std::move(r));
}

// No value and 0 are different states: the first removes the policy, the second publishes one with
// the switch off.
void MdmTest::PublishMdmSwitch(std::optional<uint32_t> on) {
  if (!on) {
    orv::sdk::config::PublishPolicy(nullptr);
    return;
  }
  auto p = std::make_shared<ORVANTA_POLICY_CFG_S>();
  p->ulMdmEnable = *on;
  orv::sdk::config::PublishPolicy(std::move(p));
}

std::map<std::string, std::string> MdmTest::Group(const char* group, const char* user) {
  std::map<std::string, std::string> out;
  TOOLS_HASH_S* raw = nullptr;
  EXPECT_EQ(KeySpace_API_ReadGroup(group, &raw, user), 0);
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(raw); n != nullptr; n = Tools_API_Hash_Next(raw, n)) {
    // Keys and values are copied as C strings before the table is freed, so the returned map holds
    // no pointers into it.
    out[static_cast<const char*>(n->key.data)] = static_cast<const char*>(n->value);
  }
  Tools_API_Hash_Free(raw);
  return out;
}

// A vector keeps the walk order that the sorted map of Group loses.
std::vector<std::string> MdmTest::Order(const char* user) {
  std::vector<std::string> out;
  TOOLS_HASH_S* raw = nullptr;
  EXPECT_EQ(KeySpace_API_ReadGroup(kSdkMdmResultGroup, &raw, user), 0);
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(raw); n != nullptr; n = Tools_API_Hash_Next(raw, n)) {
    out.push_back(static_cast<const char*>(n->key.data));
  }
  Tools_API_Hash_Free(raw);
  return out;
}

}  // namespace orv::mdmtest
