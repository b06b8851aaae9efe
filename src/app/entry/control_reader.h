// The control channel's reader: a tracked thread of the installed runtime
// that reads one command per line from a file descriptor, runs each line on
// main as one item and writes that item's answer to another descriptor.
// The end of input counts as one more line (`endLine`, "quit") whose answer
// nobody reads. A stop pipe wakes the thread when the program ends first (a
// viewer window closed).
//
// Owner: made, started and stopped on main; the handler runs on main.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace orv::platform {
class Runtime;
}

namespace orv::app {

class ControlReader {
 public:
  struct Answer {
    std::string text;   // written as it is
    bool last = false;  // no line is read after this one
  };
  using Handler = std::function<Answer(const std::string& line)>;

  // Lines longer than this are refused whole ("error: line too long").
  static constexpr std::size_t kMaxLine = 1 << 20;

  // `in` and `out` stay the caller's (not closed here).
  ControlReader(int in, int out, Handler handler, std::string endLine = "quit");
  ~ControlReader();
  ControlReader(const ControlReader&) = delete;
  ControlReader& operator=(const ControlReader&) = delete;

  // False when the stop pipe or the thread could not be made.
  bool start();
  // Wakes the thread (a line waiting for main is dropped) and joins it.
  // True when it ended within the bound.
  bool stop();
  // The thread read its last line (the end of input or a `last` answer).
  bool finished() const { return finished_.load(); }

 private:
  void loop();
  // Runs the handler on main unless stopping; false when stopped first.
  bool onMain(const std::string& line, Answer& answer);
  void write(const std::string& text);

  platform::Runtime& runtime_;
  const int in_, out_;
  Handler handler_;
  const std::string endLine_;
  int stopPipe_[2] = {-1, -1};
  bool started_ = false;
  bool outGone_ = false;  // reader thread only: the reader of `out` left
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace orv::app
