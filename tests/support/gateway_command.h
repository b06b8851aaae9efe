// One command of the test gateway's channel read as JSON, for the pages'
// scripted state ("enrol", "store", "set40", ...).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"
#include "platform/value.h"
#include "support/gateway.h"

namespace orv::test {

// Sends {"cmd": cmd, members...} (`members`: JSON members without braces)
// and returns the answer; a failure when the gateway does not say "ok".
inline platform::Value GatewayCommand(Gateway& gw, const std::string& cmd, const std::string& members = {}) {
  const auto v = platform::readJson(gw.Command("{\"cmd\":\"" + cmd + "\"" + (members.empty() ? "" : "," + members) + "}"));
  EXPECT_TRUE(v.has_value() && (*v)["ok"].asBool()) << cmd << " " << members;
  return v.value_or(platform::Value());
}

}  // namespace orv::test
