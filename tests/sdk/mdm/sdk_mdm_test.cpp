// The screen hooks: the watermark and the current screen by the
// appearance of controllers, the foreground check and the screenshot audit
// with its JPEG and Base64 lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mdm_env.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/plist.h"
#include "sdk/config/mdm_records.h"
#include "sdk/mdm/mdm_check.h"
#include "sdk/mdm/sdk_mdm.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/mdm/ui_standin.h"
#include "support/sec_tracker_env.h"

namespace orv::mdmtest {
namespace {

using namespace std::chrono_literals;
using sdk::standin::OrvantaWaterMarkManager;
using sdk::SDKMdm;

// A smooth picture: gradients with a little texture; compresses well.
sdk::ScreenPicture Smooth(uint32_t w, uint32_t h) {
  // Three bytes a pixel, red, green, blue, row after row. Widening the first factor keeps the
  // product out of 32-bit arithmetic.
  sdk::ScreenPicture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
      // The gradient runs from 0 to just under 255: with w = 64 the last column gives 63 * 255 /
      // 64 = 251.
      px[0] = static_cast<uint8_t>(x * 255 / w);
      px[1] = static_cast<uint8_t>(y * 255 / h);
      // A checkerboard of 8-pixel squares: x = 8, y = 0 gives 1 ^ 0 and so 200, while x = 8, y = 8
      // gives 1 ^ 1 and so 40.
      px[2] = static_cast<uint8_t>(((x / 8) ^ (y / 8)) & 1 ? 200 : 40);
    }
  return p;
}

// Every pixel random: no quality makes it small.
sdk::ScreenPicture Noise(uint32_t w, uint32_t h, uint32_t seed) {
  sdk::ScreenPicture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  // A fixed seed makes the generator repeat its sequence, so the size comparisons do not vary from
  // run to run.
  std::mt19937 gen(seed);
  for (uint8_t& b : p.rgb) b = static_cast<uint8_t>(gen());
  return p;
}

// Text with a detailed part: random blocks over a smooth background.
sdk::ScreenPicture Detailed(uint32_t w, uint32_t h, double noisyShare) {
  sdk::ScreenPicture p = Smooth(w, h);
  std::mt19937 gen(7);
  // The share is rounded down to whole rows: 0.12 of 1920 is 230.4, so the top 230 rows turn to
  // noise. A larger share makes the JPEG larger and forces a lower quality.
  const uint32_t noisyRows = static_cast<uint32_t>(h * noisyShare);
  for (uint32_t y = 0; y < noisyRows; ++y)
    for (uint32_t x = 0; x < w * 3; ++x) p.rgb[static_cast<size_t>(y) * w * 3 + x] = static_cast<uint8_t>(gen());
  return p;
}

// The user interface with a window of a fixed picture; it is asked on main.
class PictureUi : public sdk::SdkUi {
 public:
  explicit PictureUi(sdk::ScreenPicture picture) : picture_(std::move(picture)) {}
  std::optional<sdk::ScreenPicture> rootViewPicture() override {
    // The picture may be requested from another thread, but the window has to be asked on main;
    // this expectation fails the test if that hop is lost.
    EXPECT_TRUE(platform::MainQueue::shared().isMainThread());
    return picture_;
  }

 private:
  sdk::ScreenPicture picture_;
};

class ScreenHooksTest : public MdmTest {
 protected:
  void SetUp() override {
    // The base goes first: it creates the runtime that the rest of this method needs.
    MdmTest::SetUp();
    // Watermark manager and lock agent are shared objects that outlive a test, so they are put
    // back both here and in TearDown.
    OrvantaWaterMarkManager::getInstance().reset();
    sdk::standin::OrvantaGestureLockConfigurationAgent::getInstance().setAppLockStatus(0);
    SDKMdm::registerProjectClasses({"HomeViewController", "DetailViewController"});
    SDKMdm& mdm = SDKMdm::getInstance();
    // The class list is not complete when registerProjectClasses returns. Main has to run until
    // both names are in, or the first appearance could be taken for a foreign screen.
    ASSERT_TRUE(runtime->main().runUntil([&] { return mdm.allClassInProject().size() == 2; }, 10000ms));
  }
  void TearDown() override {
    OrvantaWaterMarkManager::getInstance().reset();
    sdk::standin::OrvantaGestureLockConfigurationAgent::getInstance().setAppLockStatus(0);
    // Tracker and user interface are taken away while the runtime is still there; the base
    // TearDown, which ends it, has to come last.
    orv::test::SecTrackerEnv::Stop();
    sdk::InstallSdkUi(nullptr);
    MdmTest::TearDown();
  }
  // Posts the notification that the SDK observes, so a test needs addScreenShortOb first.
  static void Screenshot() {
    platform::NotificationCenter::defaultCenter().post(sdk::kUserDidTakeScreenshotNotification);
  }

  // The security tracker over this work folder, uploading to the test
  // gateway as after a login there.
  void StartTracker() { tracker.Start(); }
  static void SetWatchLog(bool on) { orv::test::SecTrackerEnv::SetWatchLog(on); }
  static std::string Waiting() { return orv::test::SecTrackerEnv::Waiting(); }
  std::vector<std::vector<platform::Value>> Posted() { return tracker.Posted(); }

  orv::test::SecTrackerEnv tracker;
};

// A registered class becomes the current screen and clears the system flag; other names leave the
// current screen alone. The remote mail controller sets the flag and its disappearance clears it.
// Composers hide the watermark and bring it back with "resume"; the remaining steps refresh it
// with "show:0" unless it is hidden at that moment.
TEST_F(ScreenHooksTest, AppearanceKeepsWatermarkAndCurrentScreen) {
  OrvantaWaterMarkManager& marks = OrvantaWaterMarkManager::getInstance();
  marks.setShouldShowWaterMarks(true);
  struct Step {
    bool appear;
    const char* name;
    std::string current;
    bool system;
    std::vector<std::string> calls;  // watermark calls of this step
  } steps[] = {
      {true, "HomeViewController", "HomeViewController", false, {"show:0"}},
      {true, "MFMailComposeViewController", "HomeViewController", false, {"hide"}},
      {true, "MFMailComposeRemoteViewController", "HomeViewController", true, {}},  // hidden: no refresh
      {true, "BaseAlertView", "HomeViewController", true, {}},
      {true, "OrvantaGestureLockViewController", "HomeViewController", true, {}},
      {false, "MFMailComposeViewController", "HomeViewController", true, {"resume"}},
      {false, "MFMailComposeRemoteViewController", "HomeViewController", false, {"show:0"}},
      {true, "DetailViewController", "DetailViewController", false, {"show:0"}},
      {true, "OrvantaBaseAlertView", "DetailViewController", false, {"show:0"}},
      {true, "OrvantaForgetGestureLockViewController", "DetailViewController", false, {"show:0"}},
      {true, "SomeSystemController", "DetailViewController", false, {"show:0"}},
      {true, "SLRemoteComposeViewController", "DetailViewController", false, {"hide"}},
      {false, "SLRemoteComposeViewController", "DetailViewController", false, {"resume"}},
      {true, "MFMailComposeRemoteViewController", "DetailViewController", true, {"show:0"}},
      {true, "HomeViewController", "HomeViewController", false, {"show:0"}},  // an own screen clears the flag
      {false, "HomeViewController", "HomeViewController", false, {"show:0"}},
  };
  size_t seen = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.appear ? "appear " : "disappear ") + s.name);
    if (s.appear)
      SDKMdm::hookViewDidAppear(s.name);
    else
      SDKMdm::hookViewDidDisappear(s.name);
    EXPECT_EQ(SDKMdm::getInstance().getCurViewControllerClassName(), s.current);
    EXPECT_EQ(SDKMdm::getInstance().isSystemInterface(), s.system);
    const std::vector<std::string> all = marks.calls();
    // The manager's call list grows over the whole test, so the step is judged by what lies behind
    // the part already seen. The minimum keeps the start inside the list if that ever became
    // shorter.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end()),
              s.calls);
    seen = all.size();
  }
  // Watermarks off: no refresh.
  marks.setShouldShowWaterMarks(false);
  SDKMdm::hookViewDidAppear("DetailViewController");
  SDKMdm::hookViewDidDisappear("DetailViewController");
  // Both calls would have refreshed the watermark with the setting on, as the last steps of the
  // table show; the count has to stand still.
  EXPECT_EQ(marks.calls().size(), seen);
}

TEST_F(ScreenHooksTest, ForegroundRunsTheCheck) {
  // Nothing in this test calls the check directly; the notification alone has to lead to a
  // delivery of this stored result.
  ASSERT_EQ(Orvanta_API_SetMdmViolationResult(4, 2), 0);
  Collector collector;
  SDKMdm::getInstance().setMdmCheckCallback(collector.delegate);
  platform::NotificationCenter::defaultCenter().post(sdk::kWillEnterForegroundNotification);
  const auto got = collector.Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Seen>{{4, 2, "The operating system version is not allowed."}}));
}

TEST_F(ScreenHooksTest, ScreenshotAuditSendsTheScreenAndItsPicture) {
  StartTracker();
  SDKMdm::addScreenShortOb();
  sdk::InstallSdkUi(std::make_shared<PictureUi>(Smooth(64, 48)));
  // Makes this the current screen. Its class name is what the delegate is asked about and what the
  // event carries when the delegate has no text to offer.
  SDKMdm::hookViewDidAppear("DetailViewController");
  SetWatchLog(true);

  auto answering = [](std::optional<std::string> answer) {
    auto d = std::make_shared<sdk::SDKMdmDelegate>();
    // The answer is captured by value because the delegate lives on after this helper has
    // returned.
    d->didReceivedScreenShotEvent = [answer](const std::string& name) {
      EXPECT_EQ(name, "DetailViewController");
      return answer;
    };
    return d;
  };
  struct Case {
    const char* what;
    std::shared_ptr<sdk::SDKMdmDelegate> delegate;
    std::string interfaceName;
  } cases[] = {
      {"the delegate's description", answering("Order <details> & more"), "Order <details> & more"},
      {"an empty answer", answering(""), "DetailViewController"},
      {"no answer", answering(std::nullopt), "DetailViewController"},
      {"a delegate without the operation", std::make_shared<sdk::SDKMdmDelegate>(), "DetailViewController"},
      {"no delegate", nullptr, "DetailViewController"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The SDK does not keep the delegate alive; the cases array does, for the length of the loop.
    SDKMdm::getInstance().setMdmCheckCallback(c.delegate);
    Screenshot();
    // One event, uploaded at once: nothing stays behind.
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_EQ(posted[0].size(), 1u);
    EXPECT_EQ(Waiting(), "");
    const platform::Value& event = posted[0][0];
    EXPECT_EQ(event["category"].asString(), "sdk");
    EXPECT_EQ(event["action"].asString(), "mdm");
    EXPECT_EQ(event["label"].asString(), "screen shot");
    EXPECT_EQ(event["InterfaceName"].asString(), c.interfaceName);
    const std::string image = event["screenShotImage"].asString();
    const auto jpeg = platform::base64Decode(image);
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 4u);
    // FF D8 is the marker that a JPEG file begins with.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    // Encoding the same picture again has to give the same bytes, so the whole file can be
    // compared and not just its first two.
    EXPECT_EQ(*jpeg, sdk::ScreenshotJpeg(Smooth(64, 48)));
    EXPECT_EQ(image, sdk::Base64Lines(*jpeg));
  }

  // A user interface without a window: the event carries no picture.
  sdk::InstallSdkUi(nullptr);
  Screenshot();
  const auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_EQ(posted[0].size(), 1u);
  EXPECT_EQ(posted[0][0]["screenShotImage"].asString(), "");
}

// A worker that asks for the picture waits for main to take it, so main has to keep working
// through its queue meanwhile.
TEST_F(ScreenHooksTest, ThePictureIsTakenOnMainForAnotherThread) {
  sdk::InstallSdkUi(std::make_shared<PictureUi>(Smooth(32, 24)));
  std::optional<sdk::ScreenPicture> fromWorker;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fromWorker = SDKMdm::convertRootViewToImage();
    done = true;
  });
  // Joining right here instead would block main while the worker waits for it, and neither would
  // get on.
  const bool finished = runtime->main().runUntil([&] { return done.load(); }, 20000ms);
  // The join comes before the fatal assertions: leaving the test with a joinable thread would end
  // the process. It also makes fromWorker ready to be read here.
  worker.join();
  ASSERT_TRUE(finished) << "the worker's picture";
  ASSERT_TRUE(fromWorker);
  EXPECT_EQ(fromWorker->rgb, Smooth(32, 24).rgb);
}

TEST_F(ScreenHooksTest, NoAuditWhereItMustNotLook) {
  StartTracker();
  SDKMdm::addScreenShortOb();
  sdk::InstallSdkUi(std::make_shared<PictureUi>(Smooth(16, 16)));
  SDKMdm::hookViewDidAppear("HomeViewController");
  struct Case {
    const char* what;
    // The defaults describe a situation in which the audit runs. A row changes one of them, so a
    // missing event can be put down to that one condition.
    bool trackerOn = true;
    bool auditing = true;
    int lockStatus = 0;
    bool mailComposer = false;
  } cases[] = {
      {"tracker off", false},
      {"auditing stopped", true, false},
      {"gesture lock showing", true, true, 1},
      {"mail composer showing", true, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The conditions are set anew in each pass, so that the previous row leaves nothing behind.
    SetWatchLog(c.trackerOn);
    if (c.auditing)
      SDKMdm::getInstance().startScreenShotAuditing();
    else
      SDKMdm::getInstance().stopScreenShotAuditing();
    sdk::standin::OrvantaGestureLockConfigurationAgent::getInstance().setAppLockStatus(c.lockStatus);
    // This controller raises the system interface flag; its disappearance below lowers it again
    // for what follows.
    if (c.mailComposer) SDKMdm::hookViewDidAppear("MFMailComposeRemoteViewController");
    Screenshot();
    EXPECT_TRUE(Posted().empty());
    // The audit must not have left an event for a later upload either, so both the gateway and the
    // waiting records are looked at.
    EXPECT_EQ(Waiting(), "");
    if (c.mailComposer) SDKMdm::hookViewDidDisappear("MFMailComposeRemoteViewController");
  }
  // Everything allowed again: audited.
  SetWatchLog(true);
  SDKMdm::getInstance().startScreenShotAuditing();
  sdk::standin::OrvantaGestureLockConfigurationAgent::getInstance().setAppLockStatus(0);
  // The counter-check: the same call with nothing in the way gives one event, so the silence above
  // was not due to a missing observer.
  Screenshot();
  const auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].size(), 1u);
}

TEST(ScreenshotJpeg, QualityStepsDownUntilSmallEnough) {
  platform::testing::ScopedRuntime rt;
  // A picture whose best quality is too large but a lower one fits.
  const sdk::ScreenPicture detailed = Detailed(1080, 1920, 0.12);
  // Guards the test picture itself: if it fitted at quality 100, no step down would take place and
  // the checks below would show nothing.
  ASSERT_GT(sdk::EncodeJpeg(detailed, 100).size(), sdk::kScreenshotMaxBytes);
  int tenths = 0;
  const std::vector<uint8_t> jpeg = sdk::ScreenshotJpeg(detailed, &tenths);
  EXPECT_LE(jpeg.size(), sdk::kScreenshotMaxBytes);
  EXPECT_LT(tenths, 10);
  // Together with the check before it this puts the step between 2 and 9, so the next higher step
  // used below is a valid quality of at most 100.
  EXPECT_GT(tenths, 1);
  EXPECT_EQ(jpeg, sdk::EncodeJpeg(detailed, tenths * 10));
  // It is the first step that fits.
  EXPECT_GT(sdk::EncodeJpeg(detailed, (tenths + 1) * 10).size(), sdk::kScreenshotMaxBytes);

  // A small picture stays at the best quality.
  const sdk::ScreenPicture small = Smooth(320, 240);
  EXPECT_EQ(sdk::ScreenshotJpeg(small, &tenths), sdk::EncodeJpeg(small, 100));
  EXPECT_EQ(tenths, 10);

  // Noise stays too large: the steps end at the lowest quality.
  const sdk::ScreenPicture noise = Noise(1500, 2000, 3);
  // The last attempt is returned even though it is over the limit. A caller cannot take
  // kScreenshotMaxBytes as an upper bound for the result.
  const std::vector<uint8_t> big = sdk::ScreenshotJpeg(noise, &tenths);
  EXPECT_EQ(tenths, 1);
  EXPECT_GT(big.size(), sdk::kScreenshotMaxBytes);
  EXPECT_EQ(big, sdk::EncodeJpeg(noise, 10));

  // The same answer as stepping down by 0.1 from the top, one encode per
  // step, for pictures needing few, many and all steps.
  struct Picture {
    const char* what;
    sdk::ScreenPicture picture;
  } pictures[] = {
      {"plain screen", Smooth(1080, 1920)},           {"detailed band", Detailed(1080, 1920, 0.12)},
      {"detailed third", Detailed(1080, 1920, 0.3)},  {"detailed half", Detailed(1080, 1920, 0.5)},
      {"mostly detailed", Detailed(1080, 1920, 0.8)}, {"noise", Noise(1080, 1920, 5)},
  };
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.what);
    int expectTenths = 10;
    std::vector<uint8_t> expect = sdk::EncodeJpeg(p.picture, 100);
    // The plain reference: from quality 100 down in steps of 10, ending at 10, so at most ten
    // encodes. ScreenshotJpeg may find its step another way but has to agree in both the bytes and
    // the step.
    while (expect.size() > sdk::kScreenshotMaxBytes && expectTenths > 1) {
      --expectTenths;
      expect = sdk::EncodeJpeg(p.picture, expectTenths * 10);
    }
    EXPECT_EQ(sdk::ScreenshotJpeg(p.picture, &tenths), expect);
    EXPECT_EQ(tenths, expectTenths);
  }

  // What cannot be encoded gives nothing.
  EXPECT_TRUE(sdk::EncodeJpeg(sdk::ScreenPicture{}, 100).empty());
  // A 4 by 4 picture needs 4 * 4 * 3 = 48 bytes; with 10 the size does not match, and the answer
  // is empty instead of a read past the end.
  EXPECT_TRUE(sdk::EncodeJpeg(sdk::ScreenPicture{4, 4, std::vector<uint8_t>(10)}, 100).empty());
}

// Three bytes become four characters, so 48 bytes fill one line of 64. 49 bytes need 68
// characters, a full line and one of 4; 100 bytes need 136, which is 64 + 64 + 8.
TEST(ScreenshotBase64, LinesOfSixtyFour) {
  struct Case {
    size_t bytes;
    std::vector<size_t> lines;
  } cases[] = {
      {0, {}}, {1, {4}}, {48, {64}}, {49, {64, 4}}, {96, {64, 64}}, {100, {64, 64, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> data(c.bytes);
    // 37 is odd, so the pattern repeats after 256 bytes at the earliest and a swapped or lost byte
    // shows up in the decoded data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string text = sdk::Base64Lines(data);
    std::vector<size_t> lengths;
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find("\r\n", at);
      lengths.push_back((end == std::string::npos ? text.size() : end) - at);
      // The last line has no break behind it and ends the loop. An empty text does not enter the
      // loop at all and yields no lines.
      if (end == std::string::npos) break;
      at = end + 2;
    }
    EXPECT_EQ(lengths, c.lines);
    // The decoder has to pass over the line breaks, and an empty text has to decode to an empty
    // list, not to a failure.
    EXPECT_EQ(platform::base64Decode(text), std::optional<std::vector<uint8_t>>(data));
  }
}

}  // namespace
}  // namespace orv::mdmtest
