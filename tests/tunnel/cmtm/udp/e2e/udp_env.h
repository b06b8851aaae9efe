// One library start and one test gateway (UDP channel, bypass on, a VIP
// segment around the tunnel's address) for every UDP end-to-end test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/gateway.h"

namespace orv::test::udp {

orv::test::Gateway& gw();

template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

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
};

}  // namespace orv::test::udp
