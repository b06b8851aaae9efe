// The device-information upload: fixed figures through the measurement
// table give the six texts in their forms, and after a gateway-policy reply
// the engine's device-information result reaches the test gateway.
#include "app/notice/device_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/login/login_setting.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_port.h"
#include "platform/text.h"
#include "support/gateway_command.h"
#include "support/log_tail.h"
#include "support/notice_world.h"
#include "support/wait.h"

namespace orv::app::notice_test {
namespace {

using platform::HostStats;
using platform::Value;

// The ull suffix makes the whole product 64-bit; sizes such as 64 * kGiB do not fit in 32 bits.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// One set of readings for the fake measurement table. An empty optional stands for a reading that
// failed, while threads can only be an empty list.
struct Figures {
  std::vector<HostStats::ThreadUsage> threads;
  std::optional<HostStats::Memory> memory;
  std::optional<HostStats::Disk> disk;
};

// Builds a table that returns the same figures on each call. The lambdas capture the figures by
// value because the callers pass temporaries or loop entries, and the table is used after this
// function returns.
DeviceMeasures Fixed(const Figures& f) {
  DeviceMeasures m;
  m.bootTime = [] { return std::optional<std::int64_t>(1'700'000'000); };
  m.threads = [f] { return std::optional(f.threads); };
  m.memory = [f] { return f.memory; };
  m.disk = [f](const std::string&, int& error) {
    // The error is set only when there is no disk reading; this 13 is the code the log test looks
    // for.
    if (!f.disk) error = 13;
    return f.disk;
  };
  return m;
}

// Free and inactive bytes are kept apart because the available figure is their sum: 1 GiB free and
// 0.5 GiB inactive read as 1.500000.
HostStats::Memory Memory(std::uint64_t total, std::uint64_t free, std::uint64_t inactive) {
  HostStats::Memory m;
  m.totalBytes = total;
  m.freeBytes = free;
  m.inactiveBytes = inactive;
  return m;
}

class DeviceInfo : public NoticeWorld {
 protected:
  void TearDown() override {
    // The table set by a test outlives its fixture, so it is dropped here; otherwise the boot time
    // test, which reads the host, could get fixed figures.
    setDeviceMeasures(std::nullopt);
    NoticeWorld::TearDown();
  }
};

TEST_F(DeviceInfo, FiguresInTheirTextForms) {
  struct Case {
    const char* name;
    Figures figures;
    const char* cpu;
    const char* ramTotal;
    const char* ramFree;
    const char* romTotal;
    const char* romFree;
  };
  // Thread usage counts in thousandths: 250 + 125 gives 37.5, with the idle thread's 500 left out,
  // and 700 + 600 would give 130 but is capped at 100.0. With no memory reading the total is 0.00,
  // but the available figure is 2147483647, not zero.
  const Case cases[] = {
      {"idle threads",
       {{{1, 0, true}, {2, 0, true}},
        Memory(8 * kGiB, kGiB, kGiB / 2),
        HostStats::Disk{64 * kGiB, 10 * kGiB + kGiB / 4}},
       "0.0",
       "8.00",
       "1.500000",
       "64.00",
       "10.25"},
      {"busy threads, an idle one not counted",
       {{{1, 250, false}, {2, 125, false}, {3, 500, true}},
        Memory(3 * kGiB + kGiB / 2, 0, kGiB / 8),
        HostStats::Disk{kGiB, 0}},
       "37.5",
       "3.50",
       "0.125000",
       "1.00",
       "0.00"},
      {"above the scale is capped",
       {{{1, 700, false}, {2, 600, false}}, Memory(kGiB, kGiB / 3, 0), HostStats::Disk{2 * kGiB, kGiB}},
       "100.0",
       "1.00",
       "0.333333",
       "2.00",
       "1.00"},
      {"unreadable memory and file system",
       {{}, std::nullopt, std::nullopt},
       "0.0",
       "0.00",
       "2147483647.000000",
       "0.00",
       "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setDeviceMeasures(Fixed(c.figures));
    char cpu[16];
    // cpu_usage gives a fraction, so 0.375 becomes 37.5 here.
    std::snprintf(cpu, sizeof cpu, "%.1f", cpu_usage() * 100);
    EXPECT_STREQ(cpu, c.cpu);
    EXPECT_EQ(getTotalMemorySize(), c.ramTotal);
    char ram[32];
    std::snprintf(ram, sizeof ram, "%f", availableMemory());
    EXPECT_STREQ(ram, c.ramFree);
    EXPECT_EQ(getAllDiskspace(), c.romTotal);
    // An unreadable disk gives no free value, which reads here as 0.00, the same text as a full
    // disk. The next check tells the two apart: the busy case has 0 bytes free and still must hold
    // a value.
    EXPECT_EQ(getFreeDiskspace().value_or("0.00"), c.romFree);
    EXPECT_EQ(getFreeDiskspace().has_value(), c.figures.disk.has_value());
  }
}

TEST_F(DeviceInfo, AnUnreadableFileSystemIsLoggedAndSentAsZero) {
  // Created before the readings, so that the line they log is in the text taken below.
  orv::test::LogTail log;
  setDeviceMeasures(Fixed({{}, Memory(kGiB, 0, 0), std::nullopt}));
  // The total falls back to the text 0.00 by itself, whereas the free space comes back empty and
  // leaves the fallback to its caller.
  EXPECT_EQ(getAllDiskspace(), "0.00");
  EXPECT_FALSE(getFreeDiskspace());
  const std::string text = log.take();
  EXPECT_NE(text.find("Error Obtaining System Memory Info: Domain = NSPOSIXErrorDomain, Code = 13"), std::string::npos)
      << text;
}

// The policy reply's sequence measures and sends; the engine turns it into
// its device-information result for the gateway.
TEST_F(DeviceInfo, APolicyReplySendsTheFiguresToTheEngine) {
  bindNoticeManagerPort();
  orv::test::GatewayCommand(*gw_, "mdm", R"("post_replies":["ok"])");
  // The port, the gateway's reply and these figures are all in place before the policy request,
  // because its reply sets off the measuring. One thread at 125 gives 12.5, and 1 GiB free plus 1
  // GiB inactive gives 2 available out of 4.
  setDeviceMeasures(Fixed({{{1, 125, false}}, Memory(4 * kGiB, kGiB, kGiB), HostStats::Disk{32 * kGiB, 8 * kGiB}}));
  LoginSetting::shareManage().getPolicyWithcallback(nullptr);
  // The engine's device-information result among what it posted.
  Value doc;
  // No callback is passed, so the gateway's list of results is polled instead. doc stays null
  // until an entry with the wanted CommandUUID turns up, which ends the wait.
  ASSERT_TRUE(Until([&] {
    const Value state = orv::test::GatewayCommand(*gw_, "mdm");
    for (const auto& r : state["results"].asArray()) {
      if (r["plist"]["CommandUUID"].asString() == "OrvantaDeviceInformation") doc = r["plist"];
    }
    return !doc.isNull();
  }));
  const Value& q = doc["QueryResponses"];
  // The expected text is formatted in local time from the same fixed second, so the comparison
  // holds in whatever time zone the test runs.
  const std::string boot = platform::formatLocalDate(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)), "yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(q["BootTime"].asString(), boot);
  EXPECT_EQ(q["CpuUsage"].asString(), "12.5");
  EXPECT_DOUBLE_EQ(q["RamCapacity"].asDouble(), 4);
  EXPECT_DOUBLE_EQ(q["AvailableRamCapacity"].asDouble(), 2);
  EXPECT_DOUBLE_EQ(q["DeviceCapacity"].asDouble(), 32);
  EXPECT_DOUBLE_EQ(q["AvailableDeviceCapacity"].asDouble(), 8);
}

// The host's own figures: the boot time stays put between calls.
TEST_F(DeviceInfo, TheBootTimeIsTheSameOnCallsSecondsApart) {
  const std::string first = getUptimeStr();
  const auto from = std::chrono::system_clock::now();
  // The gap is two seconds, wider than the one-second tolerance below, so a boot time that moved
  // along with the clock would fail.
  ASSERT_TRUE(orv::test::Eventually([&] { return std::chrono::system_clock::now() - from >= std::chrono::seconds(2); },
                                    std::chrono::seconds(10), std::chrono::milliseconds(100)));
  const std::string second = getUptimeStr();
  const auto a = platform::parseLocalDate(first, "yyyy-MM-dd HH:mm:ss");
  const auto b = platform::parseLocalDate(second, "yyyy-MM-dd HH:mm:ss");
  ASSERT_TRUE(a && b) << first << " " << second;
  // The texts carry whole seconds, so rounding alone may set them one second apart.
  EXPECT_LE(std::chrono::abs(*a - *b), std::chrono::seconds(1)) << first << " " << second;
  EXPECT_LT(*a, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace orv::app::notice_test
