// The device-management check in tests: a key space over a keychain in a
// temporary folder, a fresh SDK context with user "alice" and a policy
// with the management switch on, a platform runtime on a virtual clock
// whose main bundle carries the SDK's texts, and a delegate that collects
// what it is handed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/mdm/sdk_mdm.h"
#include "support/process.h"

namespace orv::mdmtest {

// Copies the SDK's text tables into the runtime's main bundle.
void InstallTexts(platform::testing::ScopedRuntime& runtime);
// Runtime options of a device whose first preferred language is `language`.
platform::Runtime::Options OptionsFor(const std::string& language);

// One delivered result as plain values.
struct Seen {
  int32_t id = 0;
  int32_t policy = 0;
  std::string description;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s);

// A delegate that keeps every delivery; waits are bounded.
class Collector {
 public:
  Collector();
  std::shared_ptr<sdk::SDKMdmDelegate> delegate;
  // The next delivery not taken yet, waiting up to `limit`.
  std::optional<std::vector<Seen>> Next(std::chrono::milliseconds limit = std::chrono::seconds(20));
  size_t Count();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<Seen>> deliveries_;
  size_t taken_ = 0;
};

class MdmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static void PublishUser(const char* user);
  static void PublishMdmSwitch(std::optional<uint32_t> on);  // none: no policy
  // The user's result group as {type text: actions text}.
  static std::map<std::string, std::string> Group(const char* group, const char* user = "alice");
  // The keys of the user's result group in the order the table walks them.
  static std::vector<std::string> Order(const char* user = "alice");

  std::unique_ptr<platform::testing::ScopedRuntime> runtime;
  orv::test::TempDir dir;
  std::unique_ptr<platform::Keychain> kc;
};

}  // namespace orv::mdmtest
