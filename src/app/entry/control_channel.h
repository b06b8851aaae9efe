// The control channel of the app mode: one command per line, each answered
// by one line, "ok" or "error: <why>" (a dump's lines come before its "ok").
//
//   bg | fg | url TEXT | push JSON | net wifi SSID | net wwan | net none
//   tap ID | type ID TEXT | dump | shot FILE | wait ID [SECONDS] | quit
//
// ID is a view's identifier, or in double quotes the text a user reads.
// TEXT, SSID and FILE are the rest of the line, or one double-quoted string
// (there \" \\ \n and \t are escapes: the only way to type a line break or
// leading spaces). SECONDS is a positive decimal number, 30 when left out.
// JSON is the rest of the line; a push payload is a JSON object.
//
// Parsing is pure; running a command goes through a ControlExecutor, whose
// UI half (tap, type, dump, shot, wait) DriveExecutor does through the drive
// core, while the application's half (life cycle, URL, push, network, quit)
// belongs to the program that owns the application.
//
// Owner: parsing on any thread; running on main.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/reachability.h"
#include "platform/ui/drive.h"
#include "platform/value.h"

namespace orv::app {

// A view named on the channel.
struct ViewRef {
  bool byText = false;  // the text a user reads, else an identifier
  std::string value;
  platform::ui::ViewQuery query() const;
  bool operator==(const ViewRef&) const = default;
};

namespace control {
struct Background {};
struct Foreground {};
struct OpenUrl {
  std::string url;
};
struct Push {
  platform::Value payload;
};
struct Network {
  platform::NetworkStatus status = platform::NotReachable;
  std::string ssid;  // Wi-Fi only
};
struct Tap {
  ViewRef target;
};
struct Type {
  ViewRef target;
  std::string text;
};
struct Dump {};
struct Shot {
  std::string file;
};
struct Wait {
  ViewRef target;
  double seconds = 30;
};
struct Quit {};
}  // namespace control

using ControlCommand =
    std::variant<control::Background, control::Foreground, control::OpenUrl, control::Push, control::Network,
                 control::Tap, control::Type, control::Dump, control::Shot, control::Wait, control::Quit>;

// The command of one line, or why the line is none.
struct ControlParse {
  std::optional<ControlCommand> command;
  std::string error;  // set when `command` is not
};
ControlParse parseControlLine(std::string_view line);

// What the commands do. Each member answers done or why not.
class ControlExecutor {
 public:
  virtual ~ControlExecutor() = default;
  // Resign, then the background.
  virtual platform::ui::DriveResult background() = 0;
  // The foreground, then active.
  virtual platform::ui::DriveResult foreground() = 0;
  // Another app opens this URL in ours.
  virtual platform::ui::DriveResult openUrl(const std::string& url) = 0;
  virtual platform::ui::DriveResult push(const platform::Value& payload) = 0;
  virtual platform::ui::DriveResult setNetwork(platform::NetworkStatus status, const std::string& ssid) = 0;
  virtual platform::ui::DriveResult tap(const platform::ui::ViewQuery& q) = 0;
  virtual platform::ui::DriveResult type(const platform::ui::ViewQuery& q, const std::string& text) = 0;
  // The dump's text in `out`.
  virtual platform::ui::DriveResult dump(std::string& out) = 0;
  // The screen as a PNG file.
  virtual platform::ui::DriveResult shot(const std::string& file) = 0;
  // Done once a visible view matches; a failure after `seconds`.
  virtual platform::ui::DriveResult wait(const platform::ui::ViewQuery& q, double seconds) = 0;
  // Ends the program's run after this answer.
  virtual platform::ui::DriveResult quit() = 0;
};

// Runs a parsed command: the answer's lines, each ending in "\n".
std::string runControlCommand(const ControlCommand& command, ControlExecutor& executor);
// Parses and runs one line (main only).
std::string answerControlLine(std::string_view line, ControlExecutor& executor);

// The UI's half through the drive core, on the runtime's views and main
// queue. `wait` runs the main queue nested until the view shows or the
// seconds passed on its clock (a virtual clock moves as it waits).
class DriveExecutor : public ControlExecutor {
 public:
  explicit DriveExecutor(std::shared_ptr<platform::ui::UiContext> context = platform::ui::UiContext::currentShared());

  platform::ui::DriveResult tap(const platform::ui::ViewQuery& q) override;
  platform::ui::DriveResult type(const platform::ui::ViewQuery& q, const std::string& text) override;
  platform::ui::DriveResult dump(std::string& out) override;
  platform::ui::DriveResult shot(const std::string& file) override;
  platform::ui::DriveResult wait(const platform::ui::ViewQuery& q, double seconds) override;

 protected:
  platform::ui::Drive drive_;
};

}  // namespace orv::app
