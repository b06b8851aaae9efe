// A fixture whose test suite shares one test gateway: started before the
// suite's first test and stopped after its last. `Options` gives the
// gateway's options (a client certificate asked for, say).
#pragma once

#include <gtest/gtest.h>

#include "support/gateway.h"

namespace orv::test {

inline GatewayOptions DefaultGatewayOptions() { return {}; }

template <class Base = ::testing::Test, GatewayOptions (*Options)() = DefaultGatewayOptions>
class GatewaySuite : public Base {
 protected:
  static void SetUpTestSuite() {
    gw_ = new Gateway(Options());
    ASSERT_TRUE(gw_->Start()) << gw_->error();
  }
  static void TearDownTestSuite() {
    delete gw_;
    gw_ = nullptr;
  }

  inline static Gateway* gw_ = nullptr;
};

}  // namespace orv::test
