// The SDK's usage tracker switched on for a store test, reading back the
// store's events ("orvanta.appShop").
#pragma once

#include <string>
#include <vector>

#include "mdm/support/world.h"
#include "platform/value.h"
#include "support/gateway.h"
#include "support/usage_tracker.h"

namespace orv::app::store_test {

inline constexpr const char* kStoreUsageCategory = "orvanta.appShop";

class UsageTracker : public orv::test::UsageTracker {
 public:
  // `home` the test's sandbox; failures are reported, the tracker stays off.
  UsageTracker(const std::string& home, const orv::test::Gateway& gw)
      : orv::test::UsageTracker(home, gw, kStoreUsageCategory, mdmtest::kUserId, mdmtest::kSessionId) {}

  // The store's events the tracker recorded so far.
  static std::vector<platform::Value> Events() { return EventsOf(kStoreUsageCategory); }
};

}  // namespace orv::app::store_test
