// The advert banner on the virtual clock, phone and tablet: adverts from
// gateway and configuration entries and the picture check, the device's
// settings, the advance (period, wrap, drags, an empty list, the end with
// the banner), taps through the URL opener and the Notices port, pictures
// read off main with stale reads dropped, placeholders, and the look.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/shell/ports.h"
#include "app/store/advertisement.h"
#include "app/store/advertisement_view.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/sandbox.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using platform::testing::Query;
using test::KitWorld;
using test::Measure;

std::string Bundled(const std::string& name) { return platform::Bundle::main().bundlePath() + "/" + name; }
std::string AdvFolder() { return platform::Sandbox::current().home() + "/Documents/Orvanta/adv"; }

// A link left out is a null Value, which differs from an empty text: the description prints it as
// "(null)".
std::shared_ptr<Advertisement> Gateway(const std::string& fileName, Value url = {}, Value openType = 0) {
  return Advertisement::getAdvByGatewayDict(
      Value::dict({{"fileName", fileName}, {"url", url}, {"openType", openType}}));
}

// A world of the idiom with a key window; banners shown in its root view.
class Banner : public ::testing::Test {
 protected:
  // The behaviour tests keep the default measure; the look tests at the end pass kPainted for
  // their golden pictures.
  explicit Banner(platform::DeviceProfile device = platform::DeviceProfile::phone(), Measure measure = Measure::kFixed)
      : world(test::KitDevice(device), measure) {}
  void SetUp() override {
    window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    ASSERT_TRUE(world.driver.settle());
    // Three() and several tests write straight into this folder, so it has to exist before their
    // first copy or stream.
    fs::create_directories(AdvFolder());
  }
  void TearDown() override {
    window->setHidden(true);
    // Picture reads still on the background queue post to main when they
    // end: wait for them (no time passes), then settle what they posted.
    world.driver.advance(0);
    world.driver.settle();
  }

  // The frame takes its width from the current screen, so the same helper serves phone and tablet.
  // It settles before returning, so callers find the carousel laid out. The root view and the
  // caller then both hold the banner, which matters to a test that wants it destroyed.
  std::shared_ptr<AdvertisementView> Show(AdvertisementView::Datas datas) {
    const double width = ui::Screen::main().bounds().width();
    auto banner = AdvertisementView::initWithFrame({{0, 0}, {width, AdvertisementView::getAdvertisementHeight()}},
                                                   std::move(datas));
    window->rootViewController()->view()->addSubview(banner);
    EXPECT_TRUE(world.driver.settle());
    return banner;
  }
  // Three gateway adverts whose pictures are in the "adv" folder.
  AdvertisementView::Datas Three() {
    AdvertisementView::Datas out;
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      // Overwriting keeps the copy from failing when a picture of that name is already in the
      // folder.
      fs::copy_file(Bundled("poster" + std::to_string(i) + ".jpg"), AdvFolder() + "/" + name,
                    fs::copy_options::overwrite_existing);
      out.push_back(Gateway(name));
    }
    return out;
  }
  // Every loaded item view holds its picture.
  bool PicturesShown(const AdvertisementView& banner) {
    // Item pictures are read off the main thread, so this polls while the driver runs. An item
    // view that is not an image view, or has no image yet, means another round; with no visible
    // items the answer is true at once.
    return world.driver.runUntil([&] {
      for (long i : banner.carousel()->indexesForVisibleItems()) {
        auto view = std::dynamic_pointer_cast<ui::ImageView>(banner.carousel()->itemViewAtIndex(i));
        if (!view || !view->image()) return false;
      }
      return true;
    });
  }

  KitWorld world;
  std::shared_ptr<ui::Window> window;
};

class TabletBanner : public Banner {
 protected:
  TabletBanner() : Banner(platform::DeviceProfile::pad()) {}
};

TEST_F(Banner, AdvertsFromGatewayAndConfigurationEntries) {
  struct Case {
    const char* name;
    std::shared_ptr<Advertisement> adv;
    std::string description;
  };
  const std::string adv = AdvFolder();
  // An openType given as text counts like a number: "2" is described as 2, and a missing one as 0.
  // A missing file name still yields a path, ending in the text "(null)", while a configured
  // picture the bundle lacks leaves the path itself unset.
  const Case cases[] = {
      {"gateway, number type", Gateway("a.png", "https://a.example/x", 1),
       "Advertisement imagePath:" + adv + "/a.png url:https://a.example/x openType:1"},
      {"gateway, text type, no link", Gateway("b.png", {}, "2"),
       "Advertisement imagePath:" + adv + "/b.png url:(null) openType:2"},
      {"gateway without a file name", Advertisement::getAdvByGatewayDict(Value::dict({})),
       "Advertisement imagePath:" + adv + "/(null) url:(null) openType:0"},
      {"configuration, shipped picture",
       Advertisement::getAdvByConfigDict(
           Value::dict({{"advertise", "workshop_advert1.jpg"}, {"url", "tel:1"}, {"openType", "0"}})),
       "Advertisement imagePath:" + Bundled("workshop_advert1.jpg") + " url:tel:1 openType:0"},
      {"configuration, picture not shipped",
       Advertisement::getAdvByConfigDict(Value::dict({{"advertise", "absent.jpg"}, {"openType", 1}})),
       "Advertisement imagePath:(null) url:(null) openType:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.adv->description(), c.description);
  }
}

TEST_F(Banner, MissingPicturesAreReplacedByBundlePicturesOrPosters) {
  // The content is no real picture, which is enough here because the check replaces a path by
  // whether the file exists.
  std::ofstream(AdvFolder() + "/here.jpg") << "bytes";
  struct Case {
    const char* name;
    std::shared_ptr<Advertisement> adv;
    std::optional<std::string> path;  // after the check
  };
  // The poster follows from the advert's position in the list, as index % 3 + 1. Index 2 gives
  // poster3, index 3 gives poster1, index 4 gives poster2 and index 5 gives poster3 again. Moving
  // a row therefore changes the poster it must expect.
  const Case cases[] = {
      {"file present", Gateway("here.jpg"), AdvFolder() + "/here.jpg"},
      {"missing, a bundle picture of that name", Gateway("workshop_advert2.jpg"), Bundled("workshop_advert2.jpg")},
      {"third, neither", Gateway("gone3.png"), Bundled("poster3.jpg")},
      {"fourth, neither", Gateway("gone4.png"), Bundled("poster1.jpg")},
      {"fifth, neither", Gateway("gone5.png"), Bundled("poster2.jpg")},
      {"configuration, resource missing", Advertisement::getAdvByConfigDict(Value::dict({{"advertise", "absent.jpg"}})),
       Bundled("poster3.jpg")},
      {"configuration, resource shipped",
       Advertisement::getAdvByConfigDict(Value::dict({{"advertise", "workshop_advert1.jpg"}})),
       Bundled("workshop_advert1.jpg")},
  };
  AdvertisementView::Datas datas;
  for (const auto& c : cases) datas.push_back(c.adv);
  // Copying the list copies shared pointers, so both lists name the same adverts and a path the
  // banner replaces is seen through this one too.
  const AdvertisementView::Datas homeList = datas;
  auto banner = Show(datas);
  ASSERT_EQ(banner->advertiseDatas().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(banner->advertiseDatas()[i], homeList[i]) << "the home's own records";
    EXPECT_EQ(homeList[i]->imagePath, cases[i].path);
  }
  // Without posters in the bundle a path stays as it was.
  fs::remove(Bundled("poster1.jpg"));
  // A single advert has index 0, whose poster would be poster1.jpg (0 % 3 + 1), so removing that
  // one file is enough to leave it without a replacement.
  auto lone = Gateway("x.png");
  const auto before = lone->imagePath;
  banner->updateByNewDatas({lone});
  EXPECT_EQ(lone->imagePath, before);
  EXPECT_EQ(banner->carousel()->numberOfItems(), 1);
}

TEST_F(Banner, SettingsOnAPhone) {
  auto banner = Show(Three());
  const double width = ui::Screen::main().bounds().width();
  // The phone height keeps the proportion 320 to 180: a screen 375 wide gives 210.9375. The tablet
  // uses a fixed height instead.
  EXPECT_DOUBLE_EQ(AdvertisementView::getAdvertisementHeight(), 180 * width / 320);
  EXPECT_EQ(banner->bottomHeight(), 27);
  EXPECT_EQ(banner->carouselType(), carousel::kCarouselTypeLinear);
  EXPECT_EQ(banner->itemSize(), (ui::Size{width, AdvertisementView::getAdvertisementHeight()}));
  EXPECT_EQ(banner->itemWidth(), width);
  const auto& c = banner->carousel();
  EXPECT_EQ(c->frame(), banner->bounds());
  EXPECT_EQ(c->decelerationRate, 0.5);
  EXPECT_TRUE(c->isScrollEnabled());
  EXPECT_EQ(c->autoresizingMask(), static_cast<unsigned>(ui::kFlexibleWidth));
  EXPECT_EQ(c->itemViewAtIndex(0)->layer().cornerRadius, 0);
  EXPECT_TRUE(banner->isAnimating());
}

TEST_F(TabletBanner, SettingsOnATablet) {
  auto banner = Show(Three());
  EXPECT_EQ(AdvertisementView::getAdvertisementHeight(), 268);
  EXPECT_EQ(banner->bottomHeight(), 33);
  EXPECT_EQ(banner->carouselType(), carousel::kCarouselTypeCoverFlow2);
  EXPECT_EQ(banner->itemSize(), (ui::Size{406, 228}));
  // On the tablet the item width is less than the 406 of the picture, whereas on the phone both
  // equal the screen width.
  EXPECT_EQ(banner->itemWidth(), 290);
  EXPECT_EQ(banner->carousel()->itemViewAtIndex(0)->layer().cornerRadius, 12);
  EXPECT_EQ(banner->carousel()->itemViewAtIndex(0)->frame().size, (ui::Size{406, 228}));
  // Item 0 is current, yet 1 and 2 are loaded as well, because the row wraps and the last item is
  // also a neighbour of the first. The comparison covers the order of the indexes, not just which
  // ones are there.
  EXPECT_EQ(banner->carousel()->indexesForVisibleItems(), (std::vector<long>{1, 2, 0}));
}

TEST_F(Banner, AdvancesEveryFiveSecondsAndWrapsToTheFirst) {
  auto& main = platform::MainQueue::shared();
  // Read before the banner exists, because its timer starts while Show() runs and settling may
  // move the clock. Times counted from here stay absolute, so small advances do not add up to a
  // drift.
  const auto made = main.nowMs();
  auto banner = Show(Three());
  const auto& c = banner->carousel();
  // Seconds after the banner was made.
  auto at = [&](double seconds) { world.driver.advance((made + seconds * 1000 - main.nowMs()) / 1000.0); };
  // Half a second short of the first mark, and also the moment at which the repeated start below
  // would shift the period if it restarted the timer.
  at(4.5);
  EXPECT_EQ(c->currentItemIndex(), 0);
  // Asked again while it runs: the period goes on unchanged.
  banner->startAnimation();
  // The current item is compared 0.1 s before each mark and 0.5 s after it, which leaves the
  // scroll time to end. Step 3 is the wrap: index 2 before 15 s and 3 % 3 = 0 after. Step 4 ends
  // on index 1, the value expected to stay after the stop.
  for (int step = 1; step <= 4; ++step) {
    at(5.0 * step - 0.1);
    EXPECT_EQ(c->currentItemIndex(), (step - 1) % 3) << "before step " << step;
    at(5.0 * step + 0.5);
    EXPECT_EQ(c->currentItemIndex(), step % 3) << "after step " << step << ": the last is followed by the first";
    EXPECT_FALSE(c->isScrolling());
  }
  banner->stopAnimation();
  EXPECT_FALSE(banner->isAnimating());
  // The loop ended at 20.5 s, so this passes the marks at 25 s and 30 s, either of which would
  // have moved the item.
  at(32);
  EXPECT_EQ(c->currentItemIndex(), 1) << "no step once stopped";
}

TEST_F(Banner, ADragStopsTheAdvanceUntilFiveSecondsAfterTheFingerLifts) {
  auto banner = Show(Three());
  const auto& c = banner->carousel();
  // The drag begins 3 s into the first period, so a timer left running would fire about 2 s later.
  world.driver.advance(3);
  const double width = banner->bounds().width();
  // Six tenths of the width is more than half an item, so the carousel comes to rest on the next
  // advert and not back on the first.
  ASSERT_TRUE(world.driver.pan(Query::id("AdvertisementView.carousel"), {-width * 0.6, 0}));
  // Taken before settle(), which may let time pass while the carousel comes to rest; the new
  // period counts from the lift.
  const auto lifted = platform::MainQueue::shared().nowMs();
  ASSERT_TRUE(world.driver.settle());
  EXPECT_EQ(c->currentItemIndex(), 1) << "the drag's own step";
  EXPECT_TRUE(banner->isAnimating());
  // The old period's 5-second mark passes without a step.
  world.driver.advance((lifted + 4900 - platform::MainQueue::shared().nowMs()) / 1000.0);
  EXPECT_EQ(c->currentItemIndex(), 1);
  // This brings the clock to 5.5 s after the lift (4.9 + 0.6), past the new mark and with time for
  // the scroll.
  world.driver.advance(0.6);
  EXPECT_EQ(c->currentItemIndex(), 2) << "5 s after the finger lifted";
}

TEST_F(Banner, AnEmptyListKeepsTheTimerAndScrollsToTheFirst) {
  auto banner = Show({});
  const auto& c = banner->carousel();
  EXPECT_EQ(c->numberOfItems(), 0);
  EXPECT_TRUE(c->indexesForVisibleItems().empty());
  // The slot after the (absent) last item: light grey, no picture.
  auto placeholder = std::dynamic_pointer_cast<ui::ImageView>(c->placeholderViewAtSlot(1));
  ASSERT_TRUE(placeholder);
  EXPECT_FALSE(placeholder->image());
  EXPECT_EQ(placeholder->backgroundColor(), ui::Color::lightGray());
  // The three rounds add up to 16.5 s and pass the marks at 5, 10 and 15 s, so the advance runs
  // with no item to step to and must stay at index 0 and offset 0.
  for (int i = 0; i < 3; ++i) {
    world.driver.advance(5.5);
    EXPECT_TRUE(banner->isAnimating());
    EXPECT_EQ(c->currentItemIndex(), 0);
    EXPECT_EQ(c->scrollOffset(), 0);
  }
}

TEST_F(Banner, TheTimerEndsWithTheBanner) {
  auto banner = Show(Three());
  auto labels = platform::MainQueue::shared().pendingLabels();
  // Counting the label first shows that the timer is queued under this name; otherwise the zero
  // further down would prove nothing.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "advert advance"), 1);
  std::weak_ptr<AdvertisementView> weak = banner;
  // The root view and the local pointer both own the banner, so both have to let go before it can
  // be destroyed.
  banner->removeFromSuperview();
  banner.reset();
  EXPECT_TRUE(weak.expired()) << "the timer holds the banner weakly";
  labels = platform::MainQueue::shared().pendingLabels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "advert advance"), 0);
  // Longer than one period, so a callback left behind would run now, after the banner is gone.
  world.driver.advance(6);
}

TEST_F(Banner, TapsOpenTheLinkAsTheAdvertSays) {
  struct Case {
    const char* name;
    Value url;
    Value openType;
    std::vector<std::string> opened;
    std::vector<std::string> notices;
  };
  // Type 0 hands the link to the system and type 1, as number or text, to the Notices port, which
  // gets the link twice and then the type. Any other type, an empty or missing link, and a link
  // that the system cannot open must leave both records untouched.
  const Case cases[] = {
      {"empty link", "", 0, {}, {}},
      {"no link", {}, 1, {}, {}},
      {"another open type", "https://x.example/2", 2, {}, {}},
      {"a link the system cannot open", "nothing-opens-this://x", 0, {}, {}},
      {"opened by the system", "https://x.example/0", 0, {"https://x.example/0"}, {}},
      {"a web app",
       "https://w.example/app?a=1",
       "1",
       {},
       {"showWebAppByUrl https://w.example/app?a=1 https://w.example/app?a=1 1"}},
  };
  AdvertisementView::Datas datas;
  // The file does not exist, so each advert shows a replacement picture; the cases differ in link
  // and type alone.
  for (const auto& c : cases) datas.push_back(Gateway("none.png", c.url, c.openType));
  auto banner = Show(datas);
  auto& opener = platform::UrlOpener::shared();
  auto& notices = shell::ports::notices()->recorder();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Scrolling without animation makes item i current at once, so the tap below lands on the
    // advert of this case.
    banner->carousel()->scrollToItemAtIndex(static_cast<long>(i), false);
    // The opener's list keeps growing over the cases, so its length is noted here and only what
    // was added after it is compared. The Notices recorder is cleared instead.
    const std::size_t openedBefore = opener.openedURLs().size();
    notices.clear();
    ASSERT_TRUE(world.driver.tap(Query::id("AdvertisementView.carousel")));
    EXPECT_EQ(std::vector<std::string>(opener.openedURLs().begin() + openedBefore, opener.openedURLs().end()),
              cases[i].opened);
    std::vector<std::string> calls;
    for (const auto& call : notices.calls()) calls.push_back(call.text);
    EXPECT_EQ(calls, cases[i].notices);
  }
  // An index beyond the list does nothing.
  notices.clear();
  const std::size_t opened = opener.openedURLs().size();
  // Called directly because no tap can reach an index equal to the list's size, the first one out
  // of range.
  banner->didSelectItemAtIndex(*banner->carousel(), static_cast<long>(std::size(cases)));
  EXPECT_TRUE(notices.calls().empty());
  EXPECT_EQ(opener.openedURLs().size(), opened);
}

TEST_F(Banner, PlaceholdersShowThePictureOfTheirIndexOrLightGrey) {
  auto banner = Show(Three());
  auto& c = *banner->carousel();
  struct Case {
    long index;
    bool picture;
  };
  // Of three adverts, 1 and 2 give a picture. Index 3 lies beyond the list, and index 0 is grey
  // although advert 0 exists and has a picture.
  for (const auto& k : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(k.index);
    auto view = std::dynamic_pointer_cast<ui::ImageView>(banner->placeholderViewAtIndex(c, k.index, nullptr));
    ASSERT_TRUE(view);
    // Nothing drives the clock between the call and this check, so the picture must be read during
    // the call, unlike an item view's, which arrives later.
    EXPECT_EQ(view->image() != nullptr, k.picture) << "read at once";
    if (k.picture) {
      EXPECT_EQ(view->image()->pixelSize(), (ui::Size{812, 456}));
    } else {
      EXPECT_EQ(view->backgroundColor(), ui::Color::lightGray());
    }
  }
}

// A picture whose bytes arrive when the test writes them: its read waits
// on a named pipe.
class HeldPicture {
 public:
  // mkfifo fails when the path already exists. A constructor cannot use ASSERT, so the result is
  // kept for the test to check through ok().
  explicit HeldPicture(std::string path) : path_(std::move(path)) { ok_ = ::mkfifo(path_.c_str(), 0600) == 0; }
  bool ok() const { return ok_; }
  // Writes the file's bytes and ends the pipe (the read is waiting).
  bool Give(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Opening a pipe for writing blocks until a reader has it open, so Give() would hang if no
    // read had been started on this path.
    const int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return false;
    // A picture larger than the pipe's buffer makes the write wait for the reader to drain it. A
    // short write counts as failure, and the close that follows gives the reader its end of file.
    const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return whole;
  }

 private:
  std::string path_;
  bool ok_ = false;
};

TEST_F(Banner, AStaleReadNeverReplacesANewerPictureOfARecycledView) {
  auto datas = Three();
  HeldPicture pipe(AdvFolder() + "/held.jpg");
  ASSERT_TRUE(pipe.ok());
  // The pipe exists as a file, so the picture check keeps this path and does not put a poster in
  // its place.
  datas[0] = Gateway("held.jpg");
  // Laid out by hand: moving the clock would wait for the held read.
  const double width = ui::Screen::main().bounds().width();
  auto banner = AdvertisementView::initWithFrame({{0, 0}, {width, 180}}, datas);
  auto& c = *banner->carousel();
  c.layoutIfNeeded();
  // The carousel asked for item 0, whose read waits on the pipe; the same
  // view, recycled, is asked for item 1 before that read completes.
  auto view = std::dynamic_pointer_cast<ui::ImageView>(c.itemViewAtIndex(0));
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->image());
  // Passing the view in as the one to reuse must return the same object. Advert 1's picture then
  // has to arrive while advert 0's read is still blocked, so the two reads must not wait for one
  // another.
  ASSERT_EQ(banner->viewForItemAtIndex(c, 1, view), view);
  ASSERT_TRUE(
      platform::MainQueue::shared().runUntil([&] { return view->image() != nullptr; }, std::chrono::seconds(30)))
      << "advert 1's picture";
  // Kept as a pointer, because the checks below compare identity: a late picture would be a
  // different object even if it had the same size.
  const auto newer = view->image();
  EXPECT_EQ(newer->pixelSize(), (ui::Size{812, 456}));
  // Advert 0's read completes last, with a picture of its own: dropped.
  ASSERT_TRUE(pipe.Give(Bundled("workshop_advert1.jpg")));
  world.driver.advance(0.1);  // the read done and its answer posted
  world.driver.advance(0.1);  // and run on main
  EXPECT_EQ(view->image(), newer) << "advert 0's late read replaced advert 1's picture";
  // The view's own advert read afresh shows its picture again.
  ASSERT_EQ(banner->viewForItemAtIndex(c, 2, view), view);
  // An image that has merely been cleared also differs from the newer one, so the check after this
  // one makes sure that a picture is really there.
  ASSERT_TRUE(world.driver.runUntil([&] { return view->image() != newer; }));
  EXPECT_TRUE(view->image());
}

// The look at scale 2: three adverts in a row on a phone, turned
// neighbours with rounded corners on a tablet.
class BannerLook : public Banner {
 protected:
  BannerLook() : Banner(platform::DeviceProfile::phone(), Measure::kPainted) {}
};
class TabletBannerLook : public Banner {
 protected:
  TabletBannerLook() : Banner(platform::DeviceProfile::pad(), Measure::kPainted) {}
};

TEST_F(BannerLook, ThreeAdvertsOnAPhone) {
  auto banner = Show(Three());
  // Gives the parts that no picture covers a fixed colour in the golden picture.
  banner->setBackgroundColor(ui::Color::white());
  // Without this wait the golden comparison could catch item views whose pictures are still being
  // read.
  ASSERT_TRUE(PicturesShown(*banner));
  EXPECT_TRUE(world.expectGolden(*banner, "advert-banner-phone"));
}

TEST_F(TabletBannerLook, ThreeAdvertsOnATablet) {
  auto banner = Show(Three());
  banner->setBackgroundColor(ui::Color::white());
  // Several items are visible at once on the tablet, and the wait covers all of them, not just the
  // one in the centre.
  ASSERT_TRUE(PicturesShown(*banner));
  EXPECT_TRUE(world.expectGolden(*banner, "advert-banner-tablet"));
}

}  // namespace
}  // namespace orv::app
