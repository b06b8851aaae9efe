// 10,000 replies of the login service's observed requests routed on main:
// ours through the service's dispatcher (the observation of the name ended,
// the code and data read, the route found by the name's ending in the
// table's order, the slot called), beside the same replies looked up by
// their whole name in a std::unordered_map and handed to the same slot.
// The names are the nine routes whose handler is the slot itself (the
// login's own handler is the whole login and not routing); the one found
// last in the table is among them.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/login/login_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/value.h"
#include "support/ui_runtime.h"

namespace {

using orv::app::LoginManager;
using orv::platform::Notification;
using orv::platform::Value;

constexpr int kReplies = 10000;
constexpr std::array<const char*, 9> kNames = {
    "mdm/mdm_checkbind",
    "mdm/mdm_enable_ios",
    "mdm/mdm_checkEscape",
    "mdm/mdm_checkselfversion",
    "mdm/mdm_registerAsset",
    "mdm/mdm_upgrade",
    "mdm/mdm_logoutpreviousassets",
    "mdm/mdm_waitNavigationInfo",
    "mdm/mdm_getAssetGroups",
};

// The replies in turn over the names, as the bridge delivers them.
std::vector<Notification> Replies() {
  const Value reply = Value::dict({{"ret", "1"}, {"outputdata", Value::dict({{"state", "2"}})}});
  std::vector<Notification> out;
  out.reserve(kReplies);
  for (int i = 0; i < kReplies; ++i) out.push_back(Notification{kNames[i % kNames.size()], nullptr, reply});
  return out;
}

void OursReplyRouting(benchmark::State& state) {
  orv::bench::BenchRuntime rt;
  auto manager = std::make_shared<LoginManager>();
  long calls = 0;
  auto two = [&calls](std::int64_t, const Value&) { ++calls; };
  auto three = [&calls](std::int64_t, const Value&, bool) { ++calls; };
  // Each request stores its slot before it is sent; an answer the bridge
  // gives meanwhile (no dispatcher runs here) is taken before the figure.
  const Value info = Value::dict({});
  manager->checkBindWithInfo(info, three);
  manager->safetyStrategyWithInfo(info, two);
  manager->CheckEscapeWithInfo(info, two);
  manager->checkSelfVersionWithInfo(info, two);
  manager->registerWithInfo(info, two);
  manager->updateWithInfo(info, two);
  manager->bindLogoutWithInfo(info, two);
  manager->waitNavigationWithInfo(info, three);
  manager->getAssetGroupsWithInfo(info, two);
  orv::platform::MainQueue::shared().runUntilIdle();
  const long before = calls;
  const std::vector<Notification> replies = Replies();
  for (auto _ : state) {
    for (const Notification& n : replies) manager->onLoginManagerCallback(n);
  }
  if (calls - before != static_cast<long>(state.iterations()) * kReplies) {
    state.SkipWithError("a reply did not reach its slot");
  }
  state.SetItemsProcessed(state.iterations() * kReplies);
}

void RefUnorderedMap(benchmark::State& state) {
  long calls = 0;
  const std::function<void(std::int64_t, const Value&)> slot = [&calls](std::int64_t, const Value&) { ++calls; };
  std::unordered_map<std::string, const std::function<void(std::int64_t, const Value&)>*> routes;
  for (const char* name : kNames) routes.emplace(name, &slot);
  const std::vector<Notification> replies = Replies();
  for (auto _ : state) {
    for (const Notification& n : replies) {
      const auto it = routes.find(n.name);
      if (it == routes.end()) continue;
      const Value& ret = n.userInfo["ret"];
      const std::int64_t code =
          ret.type() == Value::Type::kString ? std::strtoll(ret.asString().c_str(), nullptr, 10) : 0;
      const Value data = n.userInfo["outputdata"];
      (*it->second)(code, data);
    }
  }
  if (calls != static_cast<long>(state.iterations()) * kReplies) state.SkipWithError("a reply was not routed");
  state.SetItemsProcessed(state.iterations() * kReplies);
}

}  // namespace

BENCHMARK(OursReplyRouting)->Name("ours/login_reply_routing_10000")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefUnorderedMap)->Name("ref/login_reply_routing_10000")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
