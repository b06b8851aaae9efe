// The best-effort gateway request on the virtual clock and the scripted
// reachability, and the gateway authentication id against an independent
// model in Python.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "platform/clock.h"
#include "support/process.h"
#include "support/wait.h"
#include "workbench/startup/gateway/core_gateway_env.h"

namespace {

using namespace std::chrono_literals;
using coretest::Buf;
using coretest::CoreGateway;
using coretest::Reply;

// Checks that the best-effort page request keeps to its time limit, and that the authentication id
// is encoded as expected. The request tests run the blocking call on a second thread while the
// test thread moves the virtual clock, so seconds of retrying pass without real waiting. The
// gateway's recorded page requests then show how often it was asked. The id tests compare the
// encoder with fixed byte strings, then the whole id with a Python script fed the same device and
// user.
class BestEffort : public CoreGateway {};

TEST_F(BestEffort, NoTimeMeansNoRequest) {
  Buf buf;
  // A time of 0 leaves no room for a first attempt, so the call fails before it sends anything.
  EXPECT_EQ(Mavlen_Main_ConnectGWBest("best.html", buf.p, 0), 1u);
  EXPECT_EQ(Mavlen_Main_ConnectGWBestNew(nullptr, nullptr, buf.p, 5), 1u);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(BestEffort, UnreachableNetworkEndsAfterOneCheckWith999) {
  reach_->set(orv::platform::NotReachable);
  Buf buf;
  EXPECT_EQ(Mavlen_Main_ConnectGWBest("best.html", buf.p, 30), 1u);
  // The test never moves the clock here, so a call that waited for a retry would hang instead of
  // returning with 999.
  EXPECT_EQ(buf.p->ulStatus, 999u);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(BestEffort, RefusingGatewayIsAskedAgainOnceASecond) {
  Page("GET", "/best.html", {Reply(503), Reply(503), Reply(503), Reply(200, "at last")});
  orv::platform::VirtualClock* clock = rt_.runtime().virtualClock();
  ASSERT_NE(clock, nullptr);
  const auto start = clock->now();
  Buf buf;
  auto done = std::async(std::launch::async, [&] { return Mavlen_Main_ConnectGWBest("best.html", buf.p, 10); });
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // The loop waits on the clock after each refusal, one second each time.
    ASSERT_TRUE(orv::test::Eventually([&] {
      // The clock may move only once the worker has registered its wait. Moved earlier, the worker
      // would count its second from the later time and the total of three seconds would not hold.
      const auto next = clock->nextDeadline();
      return next.has_value() && *next - clock->now() == std::chrono::seconds(1);
    }));
    // Each request goes out before its wait, so round 1 already sees one request.
    EXPECT_EQ(gw_->PageRequests().size(), static_cast<size_t>(round));
    clock->advanceBy(1s);
  }
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0u);
  EXPECT_EQ(buf.Body(), "at last");
  // Four requests have three waits between them, and the 200 ends the loop without a further wait.
  EXPECT_EQ(clock->now() - start, std::chrono::seconds(3));
  EXPECT_EQ(gw_->PageRequests().size(), 4u);
}

TEST_F(BestEffort, GivesUpAtTheDeadline) {
  Page("GET", "/never.html", {Reply(503)}, true);
  orv::platform::VirtualClock* clock = rt_.runtime().virtualClock();
  Buf buf;
  auto done = std::async(std::launch::async, [&] { return Mavlen_Main_ConnectGWBest("never.html", buf.p, 2); });
  ASSERT_TRUE(orv::test::Eventually([&] {
    const auto next = clock->nextDeadline();
    return next.has_value() && *next - clock->now() == std::chrono::seconds(1);
  }));
  // One step is enough for a limit of 2: requests go out at seconds 0 and 1, and the call then
  // returns without another wait on the clock.
  clock->advanceBy(1s);
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(done.get(), 1u);
  EXPECT_EQ(buf.p->ulStatus, 0u);
  EXPECT_EQ(gw_->PageRequests().size(), 2u);
}

// ---- Authentication id ----

TEST(AuthId, ModifiedUtf7OfTheDigestBytes) {
  // Bytes are taken in pairs as 16-bit units. 0x0041 is printable and stays "A", 0x0026 becomes
  // "&-", and 0x1234 becomes "@EjQ-", the unpadded base64 of its two bytes between "@" and "-".
  // Neighbouring unprintable units share one run, as 0x5678 and 0x9ABC do in "@VniavA-".
  struct Case {
    std::vector<unsigned char> bytes;
    const char* text;
  } cases[] = {
      {{0x00, 0x41, 0x00, 0x26}, "A&-"},
      {{0x12, 0x34}, "@EjQ-"},
      {{0x12, 0x34, 0x00, 0x41, 0x56, 0x78, 0x9A, 0xBC}, "@EjQ-A@VniavA-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* out = Mavlen_Encodebase64(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.text);
    std::free(out);
  }
  const unsigned char none = 0;
  // Empty input gives an allocated empty string, which must be freed, while null input gives null.
  char* empty = Mavlen_Encodebase64(&none, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
  EXPECT_EQ(Mavlen_Encodebase64(nullptr, 2), nullptr);
  unsigned char digest[20];
  EXPECT_EQ(Mavlen_Main_GenerateAuthId(nullptr, "x", digest), 1u);
}

// The model: SHA-1 of the device id and the GBK user name, the modified
// UTF-7 with '@', percent-encoding stopped once 29 characters are written.
constexpr const char* kModel = R"PY(
import base64, hashlib, sys
device, name = sys.stdin.buffer.read().split(b'\0')
d = hashlib.sha1(device + name.decode('utf-8').encode('gbk')).digest()
out, run = '', b''
def flush():
    global out, run
    if run:
        out += '@' + base64.b64encode(run).decode().rstrip('=').replace('/', ',') + '-'
        run = b''
for i in range(0, 20, 2):
    u = d[i] << 8 | d[i + 1]
    if 0x20 <= u <= 0x7e:
        flush()
        out += chr(u) + ('-' if u == 0x26 else '')
    else:
        run += d[i:i + 2]
flush()
safe = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'()*-._~")
enc = ''
for b in out.encode():
    if len(enc) >= 29:
        break
    enc += chr(b) if b in safe else '%%%02X' % b
sys.stdout.write(enc)
)PY";

TEST(AuthId, MatchesTheIndependentModel) {
  orv::platform::testing::ScopedRuntime rt;
  struct Case {
    const char* device;
    const char* user;
  } cases[] = {
      {"dev-0001", "alice"},
      {"A1B2C3D4E5F6", "\xE5\xBC\xA0\xE4\xB8\x89"},                // two CJK characters
      {"0123456789abcdef0123456789abcdef", "bob@corp.example"},  // domain suffix
      {"", "x"},
      {"uuid-\x01", "\xE6\x9D\x8E\xE5\x9B\x9B@\xE5\x85\xAC\xE5\x8F\xB8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " / " + c.user);
    ASSERT_EQ(Mavlen_Main_SetAuthID(c.device, c.user), 0);
    // The length is tested before each byte, so an escape begun at 28 characters ends at 31. With
    // the terminator that fills exactly 32 bytes.
    char id[32] = {};
    ASSERT_EQ(Mavlen_Main_CopyAuthID(id, sizeof id), 0u);
    // The zero byte is added as a char so that it stays in the string; the script splits on it and
    // expects exactly two parts.
    std::string input = std::string(c.device) + '\0' + c.user;
    const auto model = orv::test::RunPython(kModel, input);
    ASSERT_EQ(model.status, 0);
    EXPECT_EQ(std::string(id), model.output);
  }
  EXPECT_EQ(Mavlen_Main_SetAuthID(nullptr, "x"), 1);
  EXPECT_EQ(Mavlen_Main_SetAuthID("d", nullptr), 1);
}

}  // namespace
