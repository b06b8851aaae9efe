// Owner: main, the handler on main; loop() on the reader thread
// (control_reader.h).
#include "app/entry/control_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/threads.h"

namespace orv::app {

namespace {
constexpr const char* kGroup = "control-channel";
// How long one wait for main lasts before the stop flag is looked at again.
constexpr std::chrono::milliseconds kMainSlice{200};
}  // namespace

ControlReader::ControlReader(int in, int out, Handler handler, std::string endLine)
    : runtime_(platform::Runtime::current()),
      in_(in),
      out_(out),
      handler_(std::move(handler)),
      endLine_(std::move(endLine)) {}

ControlReader::~ControlReader() { stop(); }

bool ControlReader::start() {
  if (started_) return true;
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) return false;
  if (!runtime_.threads().start(
          "control reader", [this] { loop(); }, kGroup)) {
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    stopPipe_[0] = stopPipe_[1] = -1;
    return false;
  }
  started_ = true;
  return true;
}

bool ControlReader::stop() {
  if (!started_) return true;
  started_ = false;
  stopping_.store(true);
  const char byte = 0;
  while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  const bool ended = runtime_.threads().joinGroup(kGroup, std::chrono::seconds(10)).empty();
  if (ended) {
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    stopPipe_[0] = stopPipe_[1] = -1;
  }
  return ended;
}

bool ControlReader::onMain(const std::string& line, Answer& answer) {
  auto& main = runtime_.mainQueue();
  while (!stopping_.load()) {
    if (main.runSync([&] { answer = handler_(line); }, kMainSlice)) return true;
  }
  return false;
}

void ControlReader::write(const std::string& text) {
  std::size_t done = 0;
  while (!outGone_ && done < text.size()) {
    // A reader of the answers that stopped reading must not keep this
    // thread from its stop: wait for room, or for the stop, first. A pipe
    // with room takes one page without blocking.
    pollfd fds[2] = {{out_, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      outGone_ = true;
      break;
    }
    if (fds[1].revents != 0) return;
    const std::size_t chunk = std::min<std::size_t>(text.size() - done, 4096);
    const ssize_t n = ::write(out_, text.data() + done, chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Nobody reads the answers any more (EPIPE with SIGPIPE ignored): the
    // commands still run until the end of input.
    if (n <= 0) {
      outGone_ = true;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
}

void ControlReader::loop() {
  std::string pending;
  bool skipping = false;  // inside a line that was too long
  char buffer[4096];
  for (;;) {
    // Whole lines first, as many as the buffer holds.
    std::size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (skipping) {  // the rest of a line already refused
        skipping = false;
        continue;
      }
      if (line.size() > kMaxLine) {
        write("error: line too long\n");
        continue;
      }
      Answer answer;
      if (!onMain(line, answer)) return;
      write(answer.text);
      if (answer.last) {
        finished_.store(true);
        return;
      }
    }
    if (pending.size() > kMaxLine) {
      if (!skipping) write("error: line too long\n");
      skipping = true;
      pending.clear();
    }
    pollfd fds[2] = {{in_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0 || stopping_.load()) return;
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(in_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  // The end of input: a last line without its line break runs first.
  Answer answer;
  if (!pending.empty() && !skipping) {
    if (!onMain(pending, answer)) return;
    write(answer.text);
    if (answer.last) {
      finished_.store(true);
      return;
    }
  }
  if (onMain(endLine_, answer)) finished_.store(true);
}

}  // namespace orv::app
