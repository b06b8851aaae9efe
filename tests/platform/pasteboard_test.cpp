// Pasteboards: text and change count, values by type, and the files that
// let another process read the general and persistent named pasteboards.
#include "platform/pasteboard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/sandbox.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::platform {
namespace {

// Runs `body` in a child process (its own Pasteboard objects over the same
// machine folder); its answer is the exit status.
int InChild(const std::function<bool()>& body) {
  // The child works on a copy of the parent's memory, so nothing it changes there comes back; the
  // parent sees only files and the exit status.
  const pid_t pid = ::fork();
  // _exit() ends the child without running destructors or exit handlers, so the copied runtime and
  // test state are not torn down a second time.
  if (pid == 0) ::_exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 0 means `body` returned true, 1 that it returned false, and -1 that the child did not exit
  // normally, for example on a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Folder() { return Sandbox::current().machine() + "/pasteboards"; }

TEST(PasteboardTest, GeneralTextAndChangeCountAreSharedWithAnotherProcess) {
  testing::ScopedRuntime rt;
  Pasteboard& general = Pasteboard::general();
  EXPECT_EQ(general.string(), "");
  EXPECT_EQ(general.changeCount(), 0);
  general.setString("vendor-id 1234");
  EXPECT_EQ(general.changeCount(), 1);
  const std::string folder = Folder();
  ASSERT_EQ(InChild([&] {
              Pasteboard other(kPasteboardNameGeneral, folder, true);
              // Text and count 1 come from the parent's write; the child's own setString() then
              // makes the count 2 that the parent reads below.
              if (other.string() != "vendor-id 1234" || other.changeCount() != 1) return false;
              other.setString("from the child ü");
              return true;
            }),
            0);
  EXPECT_EQ(general.string(), "from the child ü");
  EXPECT_EQ(general.changeCount(), 2);
}

TEST(PasteboardTest, ValuesByTypeAndANewItemReplacesTheOld) {
  testing::ScopedRuntime rt;
  Pasteboard& general = Pasteboard::general();
  general.setValue(Value::data({0, 1, 2, 255}), "com.example.raw");
  EXPECT_EQ(general.valueForPasteboardType("com.example.raw").asData(), (Value::Data{0, 1, 2, 255}));
  EXPECT_EQ(general.string(), "");
  general.setString("text");
  EXPECT_TRUE(general.valueForPasteboardType("com.example.raw").isNull());
  EXPECT_EQ(general.changeCount(), 2);
}

TEST(PasteboardTest, NamedPasteboardsAreLocalUntilPersistent) {
  testing::ScopedRuntime rt;
  EXPECT_EQ(Pasteboard::named("com.example.ids", false), nullptr);
  auto board = Pasteboard::named("com.example.ids", true);
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(Pasteboard::named("com.example.ids", false), board);
  // A name that would lead out of the folder is refused even when creation is asked for.
  EXPECT_EQ(Pasteboard::named("../escape", true), nullptr);
  EXPECT_FALSE(board->persistent());
  board->setString("local");
  board->setString("local 2");
  const std::string folder = Folder();
  auto childReads = [&](const std::string& expected, std::int64_t count) {
    return InChild([&] {
      Pasteboard other("com.example.ids", folder, true);
      return other.string() == expected && other.changeCount() == count;
    });
  };
  // The outer 0 is the child's exit status: it found empty text and count 0, as if nothing had
  // been written.
  EXPECT_EQ(childReads("", 0), 0) << "a pasteboard that is not persistent left the process";
  board->setPersistent(true);
  // Becoming persistent shares what is already there: the latest text and the count of 2 from the
  // two local writes.
  EXPECT_EQ(childReads("local 2", 2), 0);
  board->setString("shared");
  EXPECT_EQ(childReads("shared", 3), 0);
  Pasteboard::removePasteboardWithName("com.example.ids");
  EXPECT_EQ(Pasteboard::named("com.example.ids", false), nullptr);
  EXPECT_EQ(childReads("", 0), 0);
}

}  // namespace
}  // namespace orv::platform
