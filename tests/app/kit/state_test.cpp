// The shared UI state: one instance per runtime however it is first asked
// for, every property empty in a fresh runtime, and the shell's Kit port
// reaching it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/kit/kit_port.h"
#include "app/kit/pricacy_setting.h"
#include "app/shell/ports.h"
#include "support/kit_fixture.h"

namespace orv::app::test {
namespace {

void ExpectEmpty(const pricacySetting& s) {
  EXPECT_EQ(s.locationstate(), "");
  EXPECT_EQ(s.aboutcontact(), "");
  EXPECT_EQ(s.aboutcontent(), "");
  EXPECT_EQ(s.diagnoseLog(), "");
  EXPECT_FALSE(s.indexPath());
  EXPECT_FALSE(s.showGroup());
  EXPECT_EQ(s.webAppVC(), nullptr);
  EXPECT_FALSE(s.webAppBlock());
  EXPECT_EQ(s.dowloadMdmState(), "");
  EXPECT_EQ(s.hasClickNext(), "");
  EXPECT_EQ(s.autoWifiRepair(), "");
  EXPECT_EQ(s.isClickWifiRepair(), "");
}

TEST(PricacySetting, EightFirstCallersShareOneInstanceAndTheNextRuntimeStartsEmpty) {
  const pricacySetting* first = nullptr;
  {
    KitWorld world;
    std::atomic<bool> go{false};
    std::vector<const pricacySetting*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        seen[i] = &pricacySetting::sharePricacySetting();
        // The one property with atomic access may be set from any thread.
        seen[i]->showGroup();
      });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
    first = seen[0];
    auto& s = pricacySetting::sharePricacySetting();
    EXPECT_EQ(&s, first);
    ExpectEmpty(s);

    // Values are kept as given; the block is a copy that runs once per call.
    int runs = 0;
    std::function<void()> block = [&runs] { ++runs; };
    s.setWebAppBlock(block);
    block = nullptr;
    ASSERT_TRUE(s.webAppBlock());
    s.webAppBlock()();
    EXPECT_EQ(runs, 1);
    s.setIndexPath(platform::ui::IndexPath{0, 3});
    EXPECT_EQ(s.indexPath(), (platform::ui::IndexPath{0, 3}));
    s.setShowGroup(true);
    s.setHasClickNext("1");
    s.setAboutcontact("+1 555 0199");
    s.setWebAppVC(std::make_shared<platform::ui::ViewController>());
  }
  KitWorld next;
  ExpectEmpty(pricacySetting::sharePricacySetting());
}

// The shell's foreground step reads and sets the download state through its
// Kit port; bound to the kit, that is the shared state.
TEST(PricacySetting, TheKitPortReadsAndSetsTheDownloadState) {
  KitWorld world;
  bindKitPort();
  auto port = shell::ports::kit();
  auto& s = pricacySetting::sharePricacySetting();
  s.setDowloadMdmState("1");
  EXPECT_EQ(port->dowloadMdmState(), "1");
  port->setDowloadMdmState("2");
  EXPECT_EQ(s.dowloadMdmState(), "2");
  EXPECT_TRUE(port->recorder().calls().empty()) << "the kit answers, not the recording default";
}

}  // namespace
}  // namespace orv::app::test
