// The advert banner over the real chain: the workspace core fetches the test
// gateway's self-defined information and unpacks its picture package, the
// engine's "mdm_getselfdefinedinfo" answers through the bridge, and the
// banner made from that answer shows the unpacked pictures and opens their
// links.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/bridge.h"
#include "app/shell/ports.h"
#include "app/store/advertisement.h"
#include "app/store/advertisement_view.h"
#include "app/store/support/store_world.h"
#include "platform/sandbox.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"
#include "security/doclist/mavlen.h"
#include "workbench/context/context.h"
#include "workbench/settings/adv.h"

namespace orv::app::store_test {
namespace {

namespace fs = std::filesystem;
using platform::testing::Query;

class AdvertGateway : public StoreWorld {
 protected:
  void TearDown() override {
    g_stMavlenCTX.ulNewGatewayVersion.store(0);
    StoreWorld::TearDown();
  }
  // The item view of `index` once its picture arrived.
  std::shared_ptr<ui::ImageView> Shown(const AdvertisementView& banner, long index) {
    std::shared_ptr<ui::ImageView> view;
    EXPECT_TRUE(driver_->runUntil([&] {
      view = std::dynamic_pointer_cast<ui::ImageView>(banner.carousel()->itemViewAtIndex(index));
      return view && view->image();
    })) << "the picture of advert "
        << index;
    return view;
  }
};

TEST_F(AdvertGateway, GatewayAdvertsPointIntoTheUnpackedFolderAndShowTheirPictures) {
  // The app's process entry makes the core's home the sandbox's Documents;
  // this world gives the core a folder of its own, so its product folder
  // is linked into the sandbox.
  const std::string documents = platform::Sandbox::current().documents();
  fs::create_directories(std::string(g_homePath) + "/Orvanta");
  fs::create_directories(documents);
  fs::create_directory_symlink(std::string(g_homePath) + "/Orvanta", documents + "/Orvanta");
  orv::test::GatewayCommand(*gw_, "adv", R"("package":"posters")");
  g_stMavlenCTX.ulNewGatewayVersion.store(1);
  Mavlen_API_GetSelfDefinedInfo();
  ASSERT_TRUE(fs::exists(documents + "/Orvanta/adv/s1.png")) << "the package unpacked";

  platform::Value reply;
  bool answered = false;
  shell::AdptBridge::calltag("mdm/mdm_getselfdefinedinfo", {}, [&](const platform::Value& r) {
    reply = r;
    answered = true;
  });
  ASSERT_TRUE(Until([&] { return answered; }));
  ASSERT_EQ(reply["ret"].asString(), "1") << reply.description();
  const platform::Value info = reply["outputdata"];
  EXPECT_EQ(info["isShow"].asString(), "0");
  AdvertisementView::Datas datas;
  for (const auto& entry : info["advertiseDatas"].asArray()) datas.push_back(Advertisement::getAdvByGatewayDict(entry));
  ASSERT_EQ(datas.size(), 2u);
  EXPECT_EQ(datas[0]->description(), "Advertisement imagePath:" + documents +
                                         "/Orvanta/adv/s1.png url:https://intranet.example/news openType:1");
  EXPECT_EQ(datas[1]->description(),
            "Advertisement imagePath:" + documents + "/Orvanta/adv/s2.png url:https://www.example.com/ openType:0");

  const double width = ui::Screen::main().bounds().width();
  auto banner = AdvertisementView::initWithFrame({{0, 0}, {width, AdvertisementView::getAdvertisementHeight()}}, datas);
  window_->rootViewController()->view()->addSubview(banner);
  EXPECT_EQ(*datas[0]->imagePath, documents + "/Orvanta/adv/s1.png") << "present: not replaced";
  auto first = Shown(*banner, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->image()->pixelSize(), (ui::Size{64, 36}));
  ASSERT_TRUE(driver_->tap(Query::id("AdvertisementView.carousel")));
  std::vector<std::string> calls;
  for (const auto& call : shell::ports::notices()->recorder().calls()) calls.push_back(call.text);
  EXPECT_EQ(calls,
            std::vector<std::string>{"showWebAppByUrl https://intranet.example/news https://intranet.example/news 1"});

  driver_->advance(AdvertisementView::kAdvanceSeconds + 1);
  ASSERT_EQ(banner->carousel()->currentItemIndex(), 1);
  auto second = Shown(*banner, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->image()->pixelSize(), (ui::Size{64, 36}));
  ASSERT_TRUE(driver_->tap(Query::id("AdvertisementView.carousel")));
  const auto& opened = platform::UrlOpener::shared().openedURLs();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "https://www.example.com/");
  banner->removeFromSuperview();
}

}  // namespace
}  // namespace orv::app::store_test
