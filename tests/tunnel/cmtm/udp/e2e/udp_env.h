// One library start and one test gateway (UDP channel, bypass on, a VIP
// segment around the tunnel's address) for every UDP end-to-end test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/gateway.h"
#include "support/resources.h"
#include "support/wait.h"

namespace orv::test::udp {

orv::test::Gateway& gw();

using orv::test::Eventually;

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Creates a mode-3 tunnel and waits until it is online.
  static bool OnlineInModeThree();
  // Result bytes of the key answers (201) and modes of the switches (206)
  // the gateway received over TLS.
  static std::vector<int> KeyAnswers();
  static std::vector<int> Switches();
  static std::vector<orv::test::GatewayUdpFrame> Probes();

 private:
  ResourceCheck resources_;
};

}  // namespace orv::test::udp
