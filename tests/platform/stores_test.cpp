// User defaults: domains, typed reads, change notifications, the managed
// configuration hook, and crash-safe synchronize.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/notification_center.h"
#include "platform/plist.h"
#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/user_defaults.h"
#include "support/process.h"

namespace orv::platform {
namespace {

// Binary mode hands the bytes to readPlist unaltered. A file that cannot be opened gives an empty
// string rather than an error, so a missing file first shows up in the caller's check of the
// parsed list.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(UserDefaults, TypedReadsFollowThePlatformsConversions) {
  test::TempDir dir;
  UserDefaults d(dir.file("d.plist"), nullptr);
  d.setObject("s", "42abc");
  d.setObject("yes", "YES");
  d.setObject("n", 7);
  d.setObject("f", 2.5);
  d.setObject("t", true);
  d.setObject("dict", Value::dict({{"a", 1}}));
  struct Case {
    const char* key;
    std::int64_t integer;
    bool b;
    std::optional<std::string> str;
  };
  // "YES" has no leading digits, so it is 0 as an integer yet true as a bool, while "42abc" keeps
  // the digits it starts with. 2.5 is cut to 2 as an integer but keeps its fraction as a string. A
  // dictionary and an absent key read alike: 0, false and no string.
  const Case cases[] = {
      {"s", 42, true, "42abc"}, {"yes", 0, true, "YES"},      {"n", 7, true, "7"},          {"f", 2, true, "2.5"},
      {"t", 1, true, "1"},      {"dict", 0, false, std::nullopt}, {"absent", 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d.integerForKey(c.key), c.integer);
    EXPECT_EQ(d.boolForKey(c.key), c.b);
    EXPECT_EQ(d.stringForKey(c.key), c.str);
  }
  EXPECT_DOUBLE_EQ(d.doubleForKey("s"), 42);
  EXPECT_EQ(d.dictionaryForKey("dict")["a"].asInt(), 1);
  // The collection getters do not convert: a value of another type reads as null, just as an
  // absent key does.
  EXPECT_TRUE(d.dictionaryForKey("s").isNull());
  EXPECT_TRUE(d.arrayForKey("dict").isNull());
  EXPECT_TRUE(d.dataForKey("absent").isNull());
}

TEST(UserDefaults, RegistrationDomainIsReadButNeverStored) {
  test::TempDir dir;
  const std::string file = dir.file("d.plist");
  {
    UserDefaults d(file, nullptr);
    d.registerDefaults({{"fallback", "registered"}, {"shadowed", 1}});
    d.setObject("shadowed", 2);
    d.setObject("blob", Value::data({0, 1, 2}));
    d.setObject("when", Value::date(std::chrono::system_clock::from_time_t(1490616000)));
    EXPECT_EQ(d.stringForKey("fallback"), "registered");
    EXPECT_EQ(d.integerForKey("shadowed"), 2);
    // The four keys are fallback, shadowed, blob and when. shadowed is in both domains at this
    // point and counts once.
    EXPECT_EQ(d.dictionaryRepresentation().count(), 4u);
    d.removeObjectForKey("shadowed");
    EXPECT_EQ(d.integerForKey("shadowed"), 1);  // the registered value shows again
    ASSERT_TRUE(d.synchronize());
  }
  // An independent reader sees only the app domain, types intact.
  const auto py = test::RunPython(
      "import plistlib\nd=plistlib.load(open('" + file + "','rb'))\nprint(sorted(d.keys()), d['blob'], d['when'].isoformat())");
  // shadowed is missing because its stored value was removed before the synchronize, and fallback
  // because it was only ever registered.
  EXPECT_EQ(py.output, "['blob', 'when'] b'\\x00\\x01\\x02' 2017-03-27T12:00:00\n");
  UserDefaults again(file, nullptr);
  // This instance registers nothing itself, so a value here could only have come from the file.
  EXPECT_TRUE(again.objectForKey("fallback").isNull());
  EXPECT_EQ(again.dataForKey("blob"), Value::data({0, 1, 2}));
}

TEST(UserDefaults, EveryChangePostsTheChangeNotification) {
  testing::ScopedRuntime rt;
  UserDefaults& d = UserDefaults::standard();
  std::vector<std::string> seen;
  auto reg = NotificationCenter::defaultCenter().addObserver(
      kUserDefaultsDidChangeNotification, &d, [&](const Notification& n) {
        // Posted after the change is visible.
        seen.push_back(d.dictionaryRepresentation().description());
        EXPECT_EQ(n.object, &d);
      });
  d.setBool("a", true);
  d.setBool("a", true);  // same value: still a change notice
  d.registerDefaults({{"r", 1}});
  d.removeObjectForKey("a");
  d.setManagedConfiguration(Value::dict({{"ServerURL", "https://gw.example"}}));
  // One notice for each of the five calls above, the repeated setBool and the registration
  // included.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(d.dictionaryForKey(kManagedConfigurationKey)["ServerURL"].asString(), "https://gw.example");
  EXPECT_EQ(d.file(), rt.runtime().sandbox().preferences() + "/app.plist");
}

TEST(UserDefaults, AMalformedFileReadsAsEmptyAndIsReplacedWhole) {
  test::TempDir dir;
  const std::string file = dir.file("d.plist");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before UserDefaults opens it.
  std::ofstream(file) << "<plist><dict><key>half";
  UserDefaults d(file, nullptr);
  EXPECT_EQ(d.dictionaryRepresentation().count(), 0u);
  d.setString("k", "v");
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(readPlist(slurp(file)), Value::dict({{"k", "v"}}));
}

// A child rewrites the defaults in a loop and reports each finished
// synchronize on a pipe; the parent kills it with SIGKILL at once. Whatever
// the moment, the file holds the last reported generation or the next one,
// whole.
TEST(UserDefaults, SigkillDuringSynchronizeLeavesTheOldOrTheNewFile) {
  test::TempDir dir;
  const std::string file = dir.file("d.plist");
  // The rounds share one file, so a child goes on from the generation that the killed one before
  // it left behind.
  for (int round = 0; round < 20; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Built after the fork, so that the child loads what is on disk now and takes its first
      // generation from there.
      UserDefaults d(file, nullptr);
      for (std::int64_t gen = d.integerForKey("gen") + 1;; ++gen) {
        d.setInteger("gen", gen);
        // Length and letter both follow from the generation: 27 gives 20000 + 6 * 1000 = 26000
        // times 'b'. A file that mixed two neighbouring generations would therefore not match its
        // own number.
        d.setString("blob", std::string(20000 + static_cast<std::size_t>(gen % 7) * 1000, static_cast<char>('a' + gen % 26)));
        // _exit leaves without running the test framework's exit code in the forked copy. An
        // ordinary exit also fails the parent's WIFSIGNALED check, so an error in the child cannot
        // pass for a kill.
        if (!d.synchronize()) ::_exit(3);
        // Reported only after synchronize has returned, which is what lets the parent demand at
        // least this generation on disk.
        if (::write(fds[1], &gen, sizeof gen) != sizeof gen) ::_exit(4);
      }
    }
    ::close(fds[1]);
    std::int64_t last = 0, gen = 0;
    // Waits for round % 5 + 1 reports, from one to five, so the kill lands after differing numbers
    // of writes.
    for (int n = 0; n <= round % 5; ++n) {
      ASSERT_EQ(::read(fds[0], &gen, sizeof gen), static_cast<ssize_t>(sizeof gen));
      last = gen;
    }
    ::kill(child, SIGKILL);
    // The child is reaped before the pipe is drained. With both write ends closed by then, the
    // draining loop meets end of file instead of blocking.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Reports the child wrote before it died and we had not read yet.
    while (::read(fds[0], &gen, sizeof gen) == static_cast<ssize_t>(sizeof gen)) last = gen;
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    const auto v = readPlist(slurp(file));
    ASSERT_TRUE(v) << "round " << round << ": the file is not a whole property list";
    const std::int64_t onDisk = (*v)["gen"].asInt();
    // With 12 as the last report, 12 is on disk if the kill came before the file was replaced, and
    // 13 if it came after that but before the report.
    EXPECT_TRUE(onDisk == last || onDisk == last + 1) << "round " << round << ": " << onDisk << " after " << last;
    const std::string& blob = (*v)["blob"].asString();
    EXPECT_EQ(blob, std::string(20000 + static_cast<std::size_t>(onDisk % 7) * 1000, static_cast<char>('a' + onDisk % 26)));
  }
}

TEST(UserDefaults, ConcurrentSettersAndSynchronizeStayConsistent) {
  test::TempDir dir;
  UserDefaults d(dir.file("d.plist"), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // A thread writes only its own key, so the final value of a key does not depend on how the
        // threads interleave.
        d.setInteger("k" + std::to_string(t), i);
        // Runs at i = 0, 50, 100 and 150, while other threads may be in the middle of setting.
        if (i % 50 == 0) d.synchronize();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Needed for the expected 199, since the last synchronize inside a thread may come as early as i
  // = 150.
  ASSERT_TRUE(d.synchronize());
  UserDefaults again(dir.file("d.plist"), nullptr);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(again.integerForKey("k" + std::to_string(t)), 199);
}

}  // namespace
}  // namespace orv::platform
