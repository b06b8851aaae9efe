// The app mode's control channel end to end on pipes: the reader thread
// hands each line to main as one item and writes its answer; the end of
// input quits; a stop while a line waits for main drops it.
#include "app/entry/control_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/testing/scoped_runtime.h"
#include "support/wait.h"

namespace orv::app {
namespace {

class ControlReaderTest : public ::testing::Test {
 protected:
  ControlReaderTest() {
    EXPECT_EQ(pipe(in_), 0);
    EXPECT_EQ(pipe(out_), 0);
  }
  ~ControlReaderTest() override {
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  // Each line seen on main; "stop" answers last, everything else "ok <line>".
  ControlReader::Handler recorder() {
    return [this](const std::string& line) {
      onMain_ = onMain_ && rt_.main().isMainThread();
      seen_.push_back(line);
      return ControlReader::Answer{"ok " + line + "\n", line == "stop"};
    };
  }
  void send(const std::string& text) { ASSERT_EQ(write(in_[1], text.data(), text.size()), ssize_t(text.size())); }
  void closeInput() {
    close(in_[1]);
    in_[1] = -1;
  }
  // Pumps main until the reader has finished.
  bool pumpUntilFinished(const ControlReader& reader) {
    return orv::test::Eventually([&] {
      rt_.main().runUntilIdle();
      return reader.finished();
    });
  }
  // What the reader wrote, up to the end of the pipe.
  std::string written() {
    close(out_[1]);
    out_[1] = -1;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out_[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  platform::testing::ScopedRuntime rt_{false};
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::vector<std::string> seen_;
  bool onMain_ = true;
};

TEST_F(ControlReaderTest, EachLineRunsOnMainAndTheEndOfInputQuitsUnanswered) {
  ControlReader reader(in_[0], out_[1], recorder());
  ASSERT_TRUE(reader.start());
  send("first\nsecond\r\n");
  // A line split over two writes is one line.
  send("thi");
  ASSERT_TRUE(orv::test::Eventually([&] {
    rt_.main().runUntilIdle();
    return seen_.size() == 2;
  }));
  send("rd\nno line break");
  closeInput();
  ASSERT_TRUE(pumpUntilFinished(reader));
  EXPECT_TRUE(reader.stop());
  EXPECT_EQ(seen_, (std::vector<std::string>{"first", "second\r", "third", "no line break", "quit"}));
  EXPECT_TRUE(onMain_);
  EXPECT_EQ(written(), "ok first\nok second\r\nok third\nok no line break\n");
}

TEST_F(ControlReaderTest, ALastAnswerEndsTheReadingAndALongLineIsRefusedWhole) {
  ControlReader reader(in_[0], out_[1], recorder());
  ASSERT_TRUE(reader.start());
  send(std::string(ControlReader::kMaxLine + 10, 'x') + "\nafter\nstop\nnever\n");
  ASSERT_TRUE(pumpUntilFinished(reader));
  EXPECT_TRUE(reader.stop());
  EXPECT_EQ(seen_, (std::vector<std::string>{"after", "stop"}));
  EXPECT_EQ(written(), "error: line too long\nok after\nok stop\n");
}

TEST_F(ControlReaderTest, StopEndsTheReaderWhileItWaitsForInputOrForMain) {
  {
    ControlReader idle(in_[0], out_[1], recorder());
    ASSERT_TRUE(idle.start());
    EXPECT_TRUE(idle.stop());
    EXPECT_FALSE(idle.finished());
  }
  // A line that main never takes (the program is ending) is dropped.
  ControlReader waiting(in_[0], out_[1], recorder());
  ASSERT_TRUE(waiting.start());
  send("dropped\n");
  ASSERT_TRUE(orv::test::Eventually([&] { return rt_.main().pending() > 0; })) << "the line waits for main";
  EXPECT_TRUE(waiting.stop());
  rt_.main().runUntilIdle();
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(written(), "");
}

TEST_F(ControlReaderTest, AnAnswerThatNobodyReadsDoesNotHoldTheStopUp) {
  ControlReader reader(in_[0], out_[1], [this](const std::string& line) {
    seen_.push_back(line);
    return ControlReader::Answer{std::string(1 << 20, 'a') + "\n"};  // more than the pipe holds
  });
  ASSERT_TRUE(reader.start());
  send("dump\n");
  ASSERT_TRUE(orv::test::Eventually([&] {
    rt_.main().runUntilIdle();
    return !seen_.empty();
  }));
  EXPECT_TRUE(reader.stop());
}

TEST_F(ControlReaderTest, CommandsStillRunWhenNobodyReadsTheAnswers) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  close(out_[0]);
  out_[0] = -1;
  ControlReader reader(in_[0], out_[1], recorder());
  ASSERT_TRUE(reader.start());
  send("one\ntwo\n");
  closeInput();
  ASSERT_TRUE(pumpUntilFinished(reader));
  EXPECT_TRUE(reader.stop());
  EXPECT_EQ(seen_, (std::vector<std::string>{"one", "two", "quit"}));
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace orv::app
