// The app mode's control channel: every line's answer, and the UI's
// commands on real views through the drive core, run as main-queue items as
// the app mode runs them.
#include "app/entry/control_channel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

using platform::ui::DriveResult;
using platform::ui::ViewQuery;

// Says what each command was asked, and answers done.
class RecordingExecutor : public ControlExecutor {
 public:
  // One entry per command that reached the executor, in order. A refused line must leave it empty,
  // which is how the table tells a parse error from a command that ran.
  std::vector<std::string> calls;
  DriveResult background() override { return record("bg"); }
  DriveResult foreground() override { return record("fg"); }
  DriveResult openUrl(const std::string& url) override { return record("url <" + url + ">"); }
  // The payload is written back as JSON, so the recorded text shows what was parsed and not how
  // the line was spaced: {"aps": {"alert": "hi"}} typed with blanks is recorded without them.
  DriveResult push(const platform::Value& payload) override {
    return record("push " + platform::writeJson(payload).value_or("unwritable"));
  }
  // The status is recorded as its number: 0 for none, 1 for wifi, 2 for wwan. The brackets make an
  // empty SSID visible, as in "net 2 <>".
  DriveResult setNetwork(platform::NetworkStatus status, const std::string& ssid) override {
    return record("net " + std::to_string(status) + " <" + ssid + ">");
  }
  // The description keeps the two kinds of query apart: a bare word is recorded as id=..., a
  // quoted one as text "...".
  DriveResult tap(const ViewQuery& q) override { return record("tap " + q.description()); }
  DriveResult type(const ViewQuery& q, const std::string& text) override {
    return record("type " + q.description() + " <" + text + ">");
  }
  // The text ends without a newline on purpose: the expected answer has one before "ok", so the
  // channel must add it for the final status to stand on its own line.
  DriveResult dump(std::string& out) override {
    out = "Window\n  Label \"Hello\"";
    return record("dump");
  }
  DriveResult shot(const std::string& file) override { return record("shot <" + file + ">"); }
  // Records the seconds the channel settled on, so a line without a number shows the default: wait
  // "Orvanta" is recorded with 30.
  DriveResult wait(const ViewQuery& q, double seconds) override {
    return record("wait " + q.description() + " " + platform::ui::formatNumber(seconds));
  }
  DriveResult quit() override { return record("quit"); }

 private:
  DriveResult record(std::string call) {
    calls.push_back(std::move(call));
    return DriveResult::done();
  }
};

// Runs each line against a recorder and compares both the answer and the calls. An unquoted SSID
// or typed text runs to the end of the line, blanks included, while a quoted one ends at its
// closing quote. So type "User name" alice smith types both words, but type username "alice" smith
// is refused for the extra word.
TEST(ControlChannel, EachLineGetsItsAnswer) {
  // An answer that ends in a newline is the whole expected answer; one without is only its
  // beginning. New rows must keep to this, since the loop picks the comparison by that last
  // character.
  struct Case {
    const char* line;
    const char* answer;
    const char* call;  // what the executor was asked; "" for nothing
  };
  const Case cases[] = {
      {"bg", "ok\n", "bg"},
      {"fg\r\n", "ok\n", "fg"},
      {"  quit  ", "ok\n", "quit"},
      {"dump", "Window\n  Label \"Hello\"\nok\n", "dump"},
      {"url orvanta://login?username=alice&domain=lab", "ok\n", "url <orvanta://login?username=alice&domain=lab>"},
      {"url \"a b\"", "ok\n", "url <a b>"},
      {"push {\"aps\": {\"alert\": \"hi\"}, \"openUrl\": \"x\"}", "ok\n",
       "push {\"aps\":{\"alert\":\"hi\"},\"openUrl\":\"x\"}"},
      {"net wifi lab", "ok\n", "net 1 <lab>"},
      {"net wifi Guest network", "ok\n", "net 1 <Guest network>"},
      {"net wifi \"Lab \\\"5G\\\"\"", "ok\n", "net 1 <Lab \"5G\">"},
      {"net wwan", "ok\n", "net 2 <>"},
      {"net none", "ok\n", "net 0 <>"},
      {"tap LoginViewController.loginBtn", "ok\n", "tap id=LoginViewController.loginBtn"},
      {"tap \"Sign in\"", "ok\n", "tap text \"Sign in\""},
      {"type username alice", "ok\n", "type id=username <alice>"},
      {"type \"User name\" alice smith", "ok\n", "type text \"User name\" <alice smith>"},
      {"type username \"  two\\nlines\\t\\\\\"", "ok\n", "type id=username <  two\nlines\t\\>"},
      {"type username \"\"", "ok\n", "type id=username <>"},
      {"shot /tmp/login.png", "ok\n", "shot </tmp/login.png>"},
      {"wait \"Orvanta\"", "ok\n", "wait text \"Orvanta\" 30"},
      {"wait Home.title 2.5", "ok\n", "wait id=Home.title 2.5"},
      {"wait Home.title 0", "ok\n", "wait id=Home.title 0"},
      // Unknown commands and empty lines.
      {"", "error: empty line\n", ""},
      {"   \r\n", "error: empty line\n", ""},
      {"jump", "error: unknown command \"jump\"\n", ""},
      {"BG", "error: unknown command \"BG\"\n", ""},
      {"\"bg\"", "error: unknown command \"\"bg\"\"\n", ""},
      // Extra arguments.
      {"bg now", "error: bg: unexpected \"now\"\n", ""},
      {"quit 0", "error: quit: unexpected \"0\"\n", ""},
      {"dump all", "error: dump: unexpected \"all\"\n", ""},
      {"net wwan 3g", "error: net wwan: unexpected \"3g\"\n", ""},
      {"tap a b", "error: tap: unexpected \"b\"\n", ""},
      {"tap \"Sign in\" twice", "error: tap: unexpected \"twice\"\n", ""},
      {"url \"a\" b", "error: url: unexpected \"b\"\n", ""},
      {"type username \"alice\" smith", "error: type: unexpected \"smith\"\n", ""},
      {"wait Home.title 5 more", "error: wait: unexpected \"more\"\n", ""},
      // Missing arguments.
      {"url", "error: url: missing URL\n", ""},
      {"shot", "error: shot: missing file\n", ""},
      {"shot \"\"", "error: shot: missing file\n", ""},
      {"push", "error: push: missing JSON\n", ""},
      {"net", "error: net: missing wifi, wwan or none\n", ""},
      {"net lte", "error: net: \"lte\" is not wifi, wwan or none\n", ""},
      {"net wifi", "error: net wifi: missing SSID\n", ""},
      {"tap", "error: tap: missing ID\n", ""},
      {"type", "error: type: missing ID\n", ""},
      {"type username", "error: type: missing text\n", ""},
      {"wait", "error: wait: missing ID\n", ""},
      // Quoting.
      {"tap \"Sign in", "error: tap: no closing quote\n", ""},
      {"tap \"Sign\"in", "error: tap: text follows a closing quote\n", ""},
      {"tap \"\"", "error: tap: an empty text names no view\n", ""},
      {"type username \"a\\qb\"", "error: type: unknown escape \\q\n", ""},
      {"type username \"ends in a backslash\\", "error: type: no closing quote\n", ""},
      {"url \"orvanta://x", "error: url: no closing quote\n", ""},
      // Numbers.
      {"wait Home.title soon", "error: wait: bad number \"soon\"\n", ""},
      {"wait Home.title -1", "error: wait: bad number \"-1\"\n", ""},
      {"wait Home.title 5s", "error: wait: bad number \"5s\"\n", ""},
      {"wait Home.title nan", "error: wait: bad number \"nan\"\n", ""},
      {"wait Home.title 1e3", "error: wait: bad number \"1e3\"\n", ""},
      // JSON.
      {"push {\"aps\": ", "error: push: bad JSON", ""},
      {"push {\"aps\": 1,}", "error: push: bad JSON", ""},
      {"push {\"aps\": 1} {}", "error: push: bad JSON", ""},
      {"push [1, 2]", "error: push: the payload is not a JSON object\n", ""},
      {"push \"text\"", "error: push: bad JSON", ""},
  };
  for (const auto& c : cases) {
    // A new recorder for each row, so that calls holds this line's command and nothing from the
    // rows before.
    RecordingExecutor executor;
    const std::string answer = answerControlLine(c.line, executor);
    const std::string expected = c.answer;
    if (expected.back() == '\n') {
      EXPECT_EQ(answer, expected) << c.line;
    } else {
      // The JSON reader's own words follow; the answer stays one line.
      EXPECT_EQ(answer.rfind(expected, 0), 0u) << c.line << " -> " << answer;
      // The first newline must also be the last character. An answer with no newline fails too,
      // because find then gives npos.
      EXPECT_EQ(answer.find('\n'), answer.size() - 1) << c.line << " -> " << answer;
    }
    // Comparing whole lists catches a command that ran twice as well as one that ran in spite of
    // an error answer.
    EXPECT_EQ(executor.calls,
              std::string(c.call).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
        << c.line;
  }
}

// A failure's text, whatever it holds, is one answer line.
TEST(ControlChannel, AFailureIsOneErrorLine) {
  // Fails in two awkward ways: with a message that contains a newline, and with a dump that has
  // already written part of its output.
  struct Failing : RecordingExecutor {
    DriveResult foreground() override { return DriveResult::failed("not in the background\nstill active"); }
    DriveResult dump(std::string& out) override {
      out = "partial";
      return DriveResult::failed("no window");
    }
  } executor;
  // The newline inside the message comes out as a space; left in, it would split the answer into
  // two lines.
  EXPECT_EQ(answerControlLine("fg", executor), "error: not in the background still active\n");
  // The text "partial" must not appear: output written before a failure is dropped and only the
  // error is answered.
  EXPECT_EQ(answerControlLine("dump", executor), "error: no window\n");
}

// The UI's half on a window with a text field and a button.
class UiCommands : public DriveExecutor {
 public:
  DriveResult background() override { return unused(); }
  DriveResult foreground() override { return unused(); }
  DriveResult openUrl(const std::string&) override { return unused(); }
  DriveResult push(const platform::Value&) override { return unused(); }
  DriveResult setNetwork(platform::NetworkStatus, const std::string&) override { return unused(); }
  DriveResult quit() override { return unused(); }

 private:
  // Fails instead of answering done, so a line that strays into one of these commands shows up as
  // an error with this text. The "fg" step below relies on it.
  static DriveResult unused() { return DriveResult::failed("the application's half is not under test"); }
};

// A window with one field and one button, driven through answer(). The button counts its taps, so
// a test can tell a touch that arrived from an answer that merely says ok.
class ControlChannelOnViews : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace ui = platform::ui;
    window = ui::make<ui::Window>(ui::Rect(0, 0, 375, 667));
    // The field spans y 100 to 140 and the button y 200 to 244. The gap lets the cover added later
    // hide the button alone.
    field = ui::make<ui::TextField>(ui::Rect(20, 100, 335, 40));
    field->setIdentifier("Form.user");
    window->addSubview(field);
    button = ui::make<ui::Button>(ui::ButtonType::kSystem, ui::Rect(20, 200, 335, 44));
    button->setIdentifier("Form.loginBtn");
    button->setTitle("Sign in", ui::kStateNormal);
    button->addTarget(
        window, [this](ui::Control&, const ui::Event*) { ++taps; }, ui::kTouchUpInside);
    window->addSubview(button);
    window->makeKeyAndVisible();
    driver.advance(0);
  }
  // As the app mode runs a line: one main-queue item.
  std::string answer(const std::string& line) {
    // The posted item writes into this local by reference, so it has to run before the return;
    // runUntilIdle does that. An item that did not run would leave the answer empty and fail the
    // comparison.
    std::string out;
    rt.main().post([&] { out = answerControlLine(line, commands); });
    rt.main().runUntilIdle();
    return out;
  }

  // Declared first, so it is built before the driver and the views and destroyed after them.
  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  UiCommands commands;
  std::shared_ptr<platform::ui::Window> window;
  std::shared_ptr<platform::ui::TextField> field;
  std::shared_ptr<platform::ui::Button> button;
  int taps = 0;
};

// Works through find, touch and focus in turn: the steps on the plain window, then a covered
// button, then a hidden one.
TEST_F(ControlChannelOnViews, TapTypeAndTheirFailures) {
  namespace ui = platform::ui;
  struct Step {
    const char* line;
    const char* answer;
    std::function<void()> then;
  };
  // The steps share the views and the counter, so their order matters. Typing adds to what is
  // there: "alice", then the quoted " smith" with its leading blank, gives "alice smith". Quoting
  // Form.user looks for shown text instead of an identifier and finds nothing. Typing into the
  // button taps it first to focus it, which makes the third tap.
  const Step steps[] = {
      {"tap Form.loginBtn", "ok\n", [&] { EXPECT_EQ(taps, 1); }},
      {"tap \"Sign in\"", "ok\n", [&] { EXPECT_EQ(taps, 2); }},
      {"type Form.user alice", "ok\n",
       [&] {
         EXPECT_EQ(field->text(), "alice");
         EXPECT_TRUE(field->isFirstResponder());
       }},
      {"type Form.user \" smith\"", "ok\n", [&] { EXPECT_EQ(field->text(), "alice smith"); }},
      {"type \"Form.user\" x", "error: no view matches text \"Form.user\"\n",
       [&] { EXPECT_EQ(field->text(), "alice smith"); }},
      {"tap Form.nothing", "error: no view matches id=Form.nothing\n", [&] { EXPECT_EQ(taps, 2); }},
      {"type Form.loginBtn abc", "error: Button id=Form.loginBtn \"Sign in\" did not become first responder\n",
       [&] { EXPECT_EQ(taps, 3) << "the button took the focusing tap"; }},
      {"application's half", "error: unknown command \"application's\"\n", [] {}},
      {"fg", "error: the application's half is not under test\n", [] {}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(answer(s.line), s.answer) << s.line;
    s.then();
  }

  // A view over the button takes the touch: the answer names it.
  auto cover = ui::make<ui::View>(ui::Rect(0, 150, 375, 200));
  // The cover spans y 150 to 350 over the full width, so it lies over the whole button.
  cover->setIdentifier("Form.cover");
  window->addSubview(cover);
  driver.advance(0);
  // The tap goes to the button's middle: x is 20 + 335 / 2 = 187.5 and y is 200 + 44 / 2 = 222.
  // The button is still found; it is the touch that lands elsewhere.
  EXPECT_EQ(answer("tap Form.loginBtn"),
            "error: tap on Button id=Form.loginBtn \"Sign in\" at (187.5, 222) reached View id=Form.cover\n");
  EXPECT_EQ(answer("tap \"Sign in\""),
            "error: tap on Button id=Form.loginBtn \"Sign in\" at (187.5, 222) reached View id=Form.cover\n");
  EXPECT_EQ(taps, 3);
  // A hidden view is not there to tap.
  button->setHidden(true);
  // This fails at the search, before any touch, so the answer names the query and not what was
  // reached.
  EXPECT_EQ(answer("tap Form.loginBtn"), "error: no view matches id=Form.loginBtn\n");
}

TEST_F(ControlChannelOnViews, DumpAndShot) {
  // The driver's dump already ends in a newline, and the channel adds no second one; compare the
  // recorder's dump, which has none.
  const std::string dumped = answer("dump");
  EXPECT_EQ(dumped, driver.dump() + "ok\n");
  EXPECT_NE(dumped.find("Button id=Form.loginBtn \"Sign in\""), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("TextField id=Form.user"), std::string::npos) << dumped;

  const auto dir = std::filesystem::path(::testing::TempDir()) / "control_channel_shot";
  std::filesystem::create_directories(dir);
  const auto file = dir / "screen.png";
  // Removes a picture left by an earlier run, so the bytes read below can only come from this
  // shot.
  std::filesystem::remove(file);
  // Quoted, so that a blank in the temporary directory's path stays part of the file name.
  EXPECT_EQ(answer("shot \"" + file.string() + "\""), "ok\n");
  std::ifstream in(file, std::ios::binary);
  // Eight bytes, the length of the PNG signature. A missing or shorter file leaves zeros here and
  // fails the comparison.
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  std::filesystem::remove_all(dir);

  // The directory was removed just above, so neither it nor "missing" exists: a shot reports the
  // failed write and does not create directories.
  const std::string nowhere = (dir / "missing" / "screen.png").string();
  EXPECT_EQ(answer("shot " + nowhere), "error: cannot write " + nowhere + "\n");
}

TEST_F(ControlChannelOnViews, WaitFollowsTheQueueUntilTheViewShows) {
  namespace ui = platform::ui;
  // The reply that brings the home comes later on the clock.
  std::shared_ptr<ui::Label> title;
  // Due at 2 s, between the first two waits: the first gives up at 1 s with the label still
  // unmade, the second starts there and has 30 s by default.
  rt.main().postAfter(std::chrono::seconds(2), [&] {
    title = ui::make<ui::Label>(ui::Rect(20, 40, 200, 21));
    title->setText("Home");
    window->addSubview(title);
  });
  EXPECT_EQ(answer("wait \"Home\" 1"), "error: no view matches text \"Home\" after 1 s\n");
  EXPECT_FALSE(title);
  EXPECT_EQ(answer("wait \"Home\""), "ok\n");
  ASSERT_TRUE(title);
  // With 0 seconds a view already on screen is still found, so the look comes before the time
  // limit counts.
  EXPECT_EQ(answer("wait \"Home\" 0"), "ok\n") << "already there";
  // Shown means visible: hidden, or moved off the window, it is not.
  title->setHidden(true);
  // A hidden view is not matched at all, while one moved away is matched but reported as not
  // visible. The two answers differ for that reason.
  EXPECT_EQ(answer("wait \"Home\" 0.5"), "error: no view matches text \"Home\" after 0.5 s\n");
  title->setHidden(false);
  // The window is 375 wide, so a label starting at x 400 lies wholly beyond its right edge.
  title->setFrame(ui::Rect(400, 40, 200, 21));
  EXPECT_EQ(answer("wait \"Home\" 0.5"), "error: Label \"Home\" is not visible after 0.5 s\n");

  // A screen that comes during the wait has its frames from the layout pass
  // (at a turn's end, which the nested wait never reaches by itself).
  struct Column : ui::View {
    // The label is made without a frame and gets one only in layoutSubviews, so it cannot count as
    // visible until a layout pass has run.
    std::shared_ptr<ui::Label> label = ui::make<ui::Label>();
    void layoutSubviews() override { label->setFrame(ui::Rect(20, 80, 200, 21)); }
  };
  std::shared_ptr<Column> column;
  rt.main().postAfter(std::chrono::seconds(1), [&] {
    column = ui::make<Column>();
    column->setFrame(window->bounds());
    column->label->setText("Laid out");
    column->addSubview(column->label);
    window->addSubview(column);
    // This only asks for layout. The wait has to bring the pass about itself, or the label would
    // stay without its frame until the 5 s ran out.
    column->setNeedsLayout();
  });
  EXPECT_EQ(answer("wait \"Laid out\" 5"), "ok\n");
}

}  // namespace
}  // namespace orv::app
