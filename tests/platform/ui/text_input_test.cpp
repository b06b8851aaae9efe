// Text fields in the platform's order, the keyboard's notices, and the
// first responder's chain, on the virtual clock.
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// A delegate that logs every question and answers as told.
struct LoggingDelegate : TextFieldDelegate {
  // Points to the fixture's log and is not owned. It has to be set before the first callback,
  // since each of them writes through it unchecked.
  CallLog* log = nullptr;
  std::string name;
  // The answers to should-begin, should-end, should-clear and should-return. Tests flip one to see
  // what a refusal stops.
  bool begin = true, end = true, clear = true, ret = true;
  // Decides on a change, and may rewrite the field itself before refusing. When empty, every
  // change is allowed.
  std::function<bool(TextField&, Range, const std::string&)> change;

  // The comma operator logs the question first and then yields the stored answer, so a refused
  // question still shows in the log.
  bool textFieldShouldBeginEditing(TextField&) override { return log->add(name + " shouldBegin"), begin; }
  void textFieldDidBeginEditing(TextField&) override { log->add(name + " didBegin"); }
  bool shouldChangeCharactersInRange(TextField& f, Range r, const std::string& s) override {
    // Location and length count UTF-16 units, so a character outside the basic plane has length 2.
    log->add(name + " shouldChange {" + std::to_string(r.location) + "," + std::to_string(r.length) + "} '" + s + "'");
    return change ? change(f, r, s) : true;
  }
  bool textFieldShouldClear(TextField&) override { return log->add(name + " shouldClear"), clear; }
  bool textFieldShouldReturn(TextField&) override { return log->add(name + " shouldReturn"), ret; }
  bool textFieldShouldEndEditing(TextField&) override { return log->add(name + " shouldEnd"), end; }
  void textFieldDidEndEditing(TextField&) override { log->add(name + " didEnd"); }
};

// Members are public because the case lambdas reach the fixture through a TextFields reference.
// TEST_F bodies belong to derived classes, and C++ refuses them protected members through a
// reference to the base.
class TextFields : public UiTest {
 public:
  using UiTest::driver;
  void SetUp() override {
    window = make<Window>(Rect(0, 0, 375, 667));
    for (const char* name : {"A", "B"}) {
      // The fields lie 100 points apart and are 30 high, so a tap on the middle of one cannot land
      // on the other.
      auto f = make<TextField>(Rect(20, name[0] == 'A' ? 100 : 200, 200, 30));
      f->setIdentifier(std::string("Form.") + name);
      auto d = std::make_shared<LoggingDelegate>();
      d->log = &log;
      d->name = name;
      f->setDelegate(d);
      for (auto [e, word] : {std::pair{kEditingDidBegin, "EditingDidBegin"}, {kEditingChanged, "EditingChanged"},
                             {kEditingDidEnd, "EditingDidEnd"}, {kEditingDidEndOnExit, "EditingDidEndOnExit"}}) {
        // The target is registered under owner, which lets a test remove it later by that key. The
        // text is read when the event fires, so the log shows what a handler would see at that
        // moment.
        f->addTarget(owner, [this, name, word = std::string(word)](Control& c, const Event*) {
          log.add(std::string(name) + " " + word + " '" + static_cast<TextField&>(c).text() + "'");
        }, e);
      }
      window->addSubview(f);
      fields.push_back(f);
      delegates.push_back(d);
    }
    for (auto [n, word] : {std::pair{kTextFieldTextDidBeginEditingNotification, "note begin"},
                           {kTextFieldTextDidChangeNotification, "note change"},
                           {kTextFieldTextDidEndEditingNotification, "note end"}}) {
      // With no object given, the observer hears every sender, so the handler has to work out
      // whose note it is. The registrations are kept in the fixture for as long as the test runs.
      regs.push_back(NotificationCenter::defaultCenter().addObserver(n, nullptr, [this, word = std::string(word)](
                                                                                    const Notification& note) {
        // Any sender other than the first field is logged as B. A test that adds a further text
        // field and reads this log would see its notes under that name.
        log.add(std::string(note.object == fields[0].get() ? "A " : "B ") + word);
      }));
    }
    window->makeKeyAndVisible();
    driver.advance(0);
  }
  void TearDown() override { window->setHidden(true); }

  std::shared_ptr<Window> window;
  std::vector<std::shared_ptr<TextField>> fields;
  std::vector<std::shared_ptr<LoggingDelegate>> delegates;
  std::vector<Registration> regs;
  // Serves only as the key for adding and removing targets; its value is not read.
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  CallLog log;
};

TEST_F(TextFields, EditsFollowThePlatformsOrder) {
  // One case is a preparation, an act, and the exact log and text it must leave. The log is
  // cleared between the two, so the expected string holds only what the act itself caused.
  struct Case {
    const char* name;
    std::function<void(TextFields&)> before;  // after A has the focus, log cleared
    std::function<void(TextFields&)> act;
    const char* expected;
    const char* text;  // A's text after
  } cases[] = {
      {"type a", {}, [](TextFields& t) { EXPECT_TRUE(t.driver.type(Query::id("Form.A"), "a")); },
       "A shouldChange {0,0} 'a', A EditingChanged 'a', A note change", "a"},
      {"refused", [](TextFields& t) { t.delegates[0]->change = [](auto&, auto, auto&) { return false; }; },
       [](TextFields& t) { EXPECT_TRUE(t.driver.type(Query::id("Form.A"), "a")); }, "A shouldChange {0,0} 'a'", ""},
      {"rewritten",
       [](TextFields& t) {
         // The delegate writes the text itself and refuses the change. For "ab" it turns 'a' into
         // "A", and is then asked about 'b' at {1,0}, the caret having followed. Neither setText
         // nor the refusal sends EditingChanged or a note.
         t.delegates[0]->change = [](TextField& f, Range, const std::string& s) {
           f.setText(f.text() + (s == "a" ? "A" : s));
           return false;
         };
       },
       [](TextFields& t) { EXPECT_TRUE(t.driver.type(Query::id("Form.A"), "ab")); },
       "A shouldChange {0,0} 'a', A shouldChange {1,0} 'b'", "Ab"},
      {"clear refused",
       [](TextFields& t) {
         // setText asks no delegate, so the text is in place even though clearing is about to be
         // refused. The mode has to allow the button while editing, or there would be nothing to
         // tap.
         t.fields[0]->setText("xy");
         t.fields[0]->setClearButtonMode(TextFieldViewMode::kWhileEditing);
         t.delegates[0]->clear = false;
       },
       [](TextFields& t) { EXPECT_TRUE(t.driver.tap(Query::id("TextField.clearButton"))); }, "A shouldClear", "xy"},
      {"clear allowed",
       [](TextFields& t) {
         t.fields[0]->setText("xy");
         t.fields[0]->setClearButtonMode(TextFieldViewMode::kWhileEditing);
       },
       [](TextFields& t) { EXPECT_TRUE(t.driver.tap(Query::id("TextField.clearButton"))); },
       "A shouldClear, A EditingChanged '', A note change", ""},
      {"return with an end-on-exit target",
       [](TextFields& t) { t.fields[0]->addTarget(t.owner, [](Control&, const Event*) {}, kEditingDidEndOnExit); },
       [](TextFields& t) { EXPECT_TRUE(t.driver.pressReturn()); },
       "A shouldReturn, A EditingDidEndOnExit '', A shouldEnd, A didEnd, A EditingDidEnd '', A note end", ""},
      {"return refused", [](TextFields& t) { t.delegates[0]->ret = false; },
       [](TextFields& t) { EXPECT_TRUE(t.driver.pressReturn()); }, "A shouldReturn", ""},
      {"focus to B while A refuses to end", [](TextFields& t) { t.delegates[0]->end = false; },
       [](TextFields& t) { EXPECT_TRUE(t.driver.tap(Query::id("Form.B"))); }, "B shouldBegin, A shouldEnd", ""},
      {"focus to B",
       {},
       [](TextFields& t) { EXPECT_TRUE(t.driver.tap(Query::id("Form.B"))); },
       "B shouldBegin, A shouldEnd, A didEnd, A EditingDidEnd '', A note end, B didBegin, B EditingDidBegin '', "
       "B note begin",
       ""},
      {"surrogate pair and CJK",
       {},
       [](TextFields& t) {
         // In UTF-16 units the 'a' is at 0, the emoji takes 1 and 2, and the CJK character is at
         // 3. Two backward deletes therefore ask for {3,1} and then {1,2}: the surrogate pair goes
         // as a whole.
         EXPECT_TRUE(t.driver.type(Query::id("Form.A"), "a\xF0\x9F\x98\x80\xE4\xB8\xAD"));
         // Typing logs its own questions and changes; they are dropped so that only the two
         // deletes are compared.
         t.log.calls.clear();
         EXPECT_TRUE(t.driver.deleteBackward(2));
       },
       "A shouldChange {3,1} '', A EditingChanged 'a\xF0\x9F\x98\x80', A note change, A shouldChange {1,2} '', "
       "A EditingChanged 'a', A note change",
       "a"},
      {"secure entry replaces the old text",
       [](TextFields& t) {
         // The focus leaves A and comes back, because the old text is replaced only by the first
         // input after editing begins. The 'x' then arrives as a change of {0,3}, the whole of
         // "old".
         EXPECT_TRUE(t.driver.tap(Query::id("Form.B")));
         t.fields[0]->setText("old");
         t.fields[0]->setSecureTextEntry(true);
         EXPECT_TRUE(t.driver.tap(Query::id("Form.A")));
         t.log.calls.clear();
       },
       [](TextFields& t) {
         // Accessibility sees one bullet for each character and not the text.
         EXPECT_EQ(t.fields[0]->accessibleText(), "\u2022\u2022\u2022");
         EXPECT_TRUE(t.driver.type(Query::id("Form.A"), "x"));
       },
       "A shouldChange {0,3} 'x', A EditingChanged 'x', A note change", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left A's delegate refusing to end, and the answers are reset only
    // below. An ordinary resign could be refused here, and A would keep the focus into the next
    // case.
    UiContext::current().forceResign(UiContext::current().firstResponder());
    for (auto& d : delegates) {
      d->begin = d->end = d->clear = d->ret = true;
      d->change = nullptr;
    }
    fields[0]->setText("");
    fields[0]->setSecureTextEntry(false);
    fields[0]->setClearButtonMode(TextFieldViewMode::kNever);
    // Removes every end-on-exit target registered under owner: the logging one, and the silent one
    // added by the return case. Without this the target added next would pile up, and the event
    // would be logged once per copy.
    fields[0]->removeTargets(owner.get(), kEditingDidEndOnExit);
    fields[0]->addTarget(owner, [this](Control& c, const Event*) {
      log.add("A EditingDidEndOnExit '" + static_cast<TextField&>(c).text() + "'");
    }, kEditingDidEndOnExit);
    driver.advance(0);
    EXPECT_TRUE(driver.tap(Query::id("Form.A")));
    ASSERT_TRUE(fields[0]->isFirstResponder());
    // The preparation runs with A already focused, as several cases need it to be in editing.
    if (c.before) c.before(*this);
    driver.advance(0);
    // Drops what focusing A and the preparation logged.
    log.calls.clear();
    c.act(*this);
    EXPECT_EQ(log.joined(), c.expected);
    EXPECT_EQ(fields[0]->text(), c.text);
  }
}

TEST_F(TextFields, FocusIsAskedForAndAnnouncedBeforeEditing) {
  EXPECT_TRUE(driver.tap(Query::id("Form.A")));
  EXPECT_EQ(log.joined(), "A shouldBegin, A didBegin, A EditingDidBegin '', A note begin");
  log.calls.clear();
  // A refusal by B stops the move before A is involved: A is not asked to end and stays first
  // responder.
  delegates[1]->begin = false;
  EXPECT_TRUE(driver.tap(Query::id("Form.B")));
  EXPECT_EQ(log.joined(), "B shouldBegin");
  EXPECT_TRUE(fields[0]->isFirstResponder());
  // A forced end does not ask.
  delegates[0]->end = false;
  log.calls.clear();
  EXPECT_FALSE(window->endEditing(false));
  EXPECT_TRUE(window->endEditing(true));
  // The one shouldEnd comes from the unforced call, which A refused. The forced call adds the
  // remaining three entries without a question.
  EXPECT_EQ(log.joined(), "A shouldEnd, A didEnd, A EditingDidEnd '', A note end");
  EXPECT_FALSE(fields[0]->isFirstResponder());
}

TEST_F(TextFields, PasteAsksTheResponderAndAnOverrideRefuses) {
  struct Guarded : TextField {
    using TextField::TextField;
    // The override has the first word and passes every other action to the base, so paste is
    // refused whatever the field itself would answer.
    bool canPerformAction(const std::string& a, Responder* s) const override {
      return a != "paste:" && TextField::canPerformAction(a, s);
    }
  };
  auto guarded = make<Guarded>(Rect(20, 300, 200, 30));
  guarded->setIdentifier("Form.guarded");
  window->addSubview(guarded);
  // The pasteboard holds a string for both attempts, so the second can fail only through the
  // override.
  Pasteboard::general().setString("pasted");
  EXPECT_TRUE(driver.tap(Query::id("Form.A")));
  EXPECT_TRUE(driver.paste());
  EXPECT_EQ(fields[0]->text(), "pasted");
  EXPECT_TRUE(driver.tap(Query::id("Form.guarded")));
  EXPECT_FALSE(driver.paste());
  EXPECT_EQ(guarded->text(), "");
}

// The edit menu of both text inputs: what it offers, then what one action
// does to the text, the pasteboard and the selection.
TEST_F(TextFields, EditActionsOfFieldAndViewAsOneTable) {
  // Each case builds a fresh input holding "hello", checks which actions it offers, performs one
  // and compares the state left behind. The action need not be among those offered.
  struct Case {
    const char* name;
    bool view;  // a text view, else a text field
    bool secure, editable, selectable, focus;
    // In UTF-16 units; {1, 3} selects "ell".
    Range selection;
    const char* offered;  // of paste:, copy:, cut:, select:, selectAll:
    const char* action;
    const char* text;
    const char* pasteboard;
    // The selection once the action is done. A cut leaves the caret where the selection began, {1,
    // 0}; pasting "XY" there leaves it behind the new text, at 1 + 2 = 3.
    Range after;
  } cases[] = {
      {"field cut", false, false, true, true, true, {1, 3}, "paste: copy: cut: select: selectAll:", "cut:", "ho",
       "ell", {1, 0}},
      {"field copy", false, false, true, true, true, {1, 3}, "paste: copy: cut: select: selectAll:", "copy:",
       "hello", "ell", {1, 3}},
      {"field paste over the selection", false, false, true, true, true, {1, 3},
       "paste: copy: cut: select: selectAll:", "paste:", "hXYo", "XY", {3, 0}},
      {"secure field keeps its text", false, true, true, true, true, {1, 3}, "paste: select: selectAll:", "copy:",
       "hello", "XY", {1, 3}},
      {"field not editing, all selected", false, false, true, true, false, {0, 5}, "copy: cut:", "copy:", "hello",
       "hello", {0, 5}},
      {"view select all", true, false, true, true, true, {0, 0}, "paste: select: selectAll:", "selectAll:", "hello",
       "XY", {0, 5}},
      {"read-only view copies", true, false, false, true, true, {1, 3}, "copy: select: selectAll:", "copy:", "hello",
       "ell", {1, 3}},
      {"read-only view does not cut", true, false, false, true, true, {1, 3}, "copy: select: selectAll:", "cut:",
       "hello", "XY", {1, 3}},
      {"view neither editable nor selectable", true, false, false, false, false, {1, 3}, "", "copy:", "hello", "XY",
       {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Serves as the text to paste and as a marker: if "XY" is still there after a copy or cut,
    // nothing was written to the pasteboard.
    Pasteboard::general().setString("XY");
    std::shared_ptr<View> input;
    if (c.view) {
      auto v = make<TextView>(Rect(20, 300, 200, 100));
      v->setText("hello");
      v->setEditable(c.editable);
      v->setSelectable(c.selectable);
      input = v;
    } else {
      auto f = make<TextField>(Rect(20, 300, 200, 30));
      f->setText("hello");
      f->setSecureTextEntry(c.secure);
      input = f;
    }
    window->addSubview(input);
    if (c.focus) {
      ASSERT_TRUE(input->becomeFirstResponder());
    }
    // View and TextInput are separate bases of both inputs, so getting from one to the other takes
    // a run-time cast.
    auto* text = dynamic_cast<TextInput*>(input.get());
    // Set after the focus is taken, so the case's range is the one in force when the menu is asked
    // and the action runs.
    text->setSelectedRange(c.selection);
    std::string offered;
    // The order of this list fixes the order of the words in the expected string.
    for (const char* a : {"paste:", "copy:", "cut:", "select:", "selectAll:"}) {
      if (input->canPerformAction(a, nullptr)) offered += (offered.empty() ? "" : " ") + std::string(a);
    }
    EXPECT_EQ(offered, c.offered);
    // The action counts as handled even when it was not offered. Copying from the secure field and
    // cutting in the read-only view both return true, yet leave text and pasteboard as they were.
    EXPECT_TRUE(input->performAction(c.action, nullptr, nullptr));
    EXPECT_EQ(c.view ? static_cast<TextView&>(*input).text() : static_cast<TextField&>(*input).text(), c.text);
    EXPECT_EQ(Pasteboard::general().string(), c.pasteboard);
    EXPECT_EQ(text->selectedRange().location, c.after.location);
    EXPECT_EQ(text->selectedRange().length, c.after.length);
    input->removeFromSuperview();
    // Longer than the keyboard's 0.25 s animation, so its leaving does not run into the next case.
    driver.advance(0.3);
  }
}

TEST_F(TextFields, DriverTypesEachCharacterThroughTheDelegate) {
  delegates[0]->change = [](TextField&, Range, const std::string& s) {
    // The size is in bytes, so only a single ASCII digit is refused; an accented letter or a flag
    // arrives as a longer string. This also relies on the driver sending one character at a time:
    // "a1" in one piece would pass.
    return !(s.size() == 1 && s[0] >= '0' && s[0] <= '9');
  };
  EXPECT_TRUE(driver.type(Query::id("Form.A"), "a1b2\xC3\xA9\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"));
  EXPECT_EQ(fields[0]->text(), "ab\xC3\xA9\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
  // e + combining acute and a flag are one character each.
  EXPECT_EQ(platform::testing::Driver::characters("e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7x").size(), 3u);
  // The driver marks the text and then commits it, so no composition is left over afterwards.
  EXPECT_TRUE(driver.typeMarked("\xE4\xB8\xAD"));
  EXPECT_EQ(fields[0]->markedRange().location, kNotFound);
}

TEST_F(TextFields, ResignActionWithNoTargetHidesTheKeyboard) {
  EXPECT_TRUE(driver.tap(Query::id("Form.A")));
  // Well past the 0.25 s the keyboard takes to come up.
  driver.advance(1);
  EXPECT_TRUE(UiContext::current().keyboard().isVisible());
  // With no target the action goes to the first responder. It returns true while one handles it,
  // and false on the second call, when nobody has the focus.
  EXPECT_TRUE(sendAction("resignFirstResponder", nullptr, nullptr));
  driver.advance(1);
  EXPECT_FALSE(UiContext::current().keyboard().isVisible());
  EXPECT_FALSE(sendAction("resignFirstResponder", nullptr, nullptr));  // nobody is first now
}

struct TextViewLog : TextViewDelegate {
  CallLog log;
  bool refuseDigits = false;
  bool textViewShouldBeginEditing(TextView&) override { return log.add("shouldBegin"), true; }
  void textViewDidBeginEditing(TextView&) override { log.add("didBegin"); }
  bool shouldChangeTextInRange(TextView&, Range r, const std::string& s) override {
    // A newline is written as a backslash and an n here, but textViewDidChange logs it raw. The
    // expected strings differ in the same way.
    log.add("shouldChange {" + std::to_string(r.location) + "," + std::to_string(r.length) + "} '" +
            (s == "\n" ? std::string("\\n") : s) + "'");
    return !(refuseDigits && s.size() == 1 && s[0] >= '0' && s[0] <= '9');
  }
  void textViewDidChange(TextView& v) override { log.add("didChange '" + v.text() + "'"); }
};

TEST_F(TextFields, TextViewTypesLinesThroughItsDelegate) {
  auto view = make<TextView>(Rect(20, 300, 200, 100));
  view->setIdentifier("Form.notes");
  auto d = std::make_shared<TextViewLog>();
  d->refuseDigits = true;
  view->setDelegate(d);
  window->addSubview(view);
  auto reg = NotificationCenter::defaultCenter().addObserver(kTextViewTextDidChangeNotification, view.get(),
                                                             [&](const Notification&) { d->log.add("note change"); });
  const double before = view->contentSize().height;
  EXPECT_TRUE(driver.type(Query::id("Form.notes"), "a1\nb"));
  // The refused '1' changes nothing, so the newline is asked about at the same {1,0}. A refused
  // change is followed by neither didChange nor a note.
  EXPECT_EQ(d->log.joined(),
            "shouldBegin, didBegin, shouldChange {0,0} 'a', didChange 'a', note change, shouldChange {1,0} '1', "
            "shouldChange {1,0} '\\n', didChange 'a\n', note change, shouldChange {2,0} 'b', didChange 'a\nb', "
            "note change");
  // Two lines of the 12-point font (15 points each) inside the 8-point insets.
  EXPECT_EQ(before, 16);
  EXPECT_EQ(view->contentSize().height, 46);
  // Read-only: it may take the focus to select, but no keyboard comes.
  view->resignFirstResponder();
  view->setEditable(false);
  driver.advance(1);
  EXPECT_TRUE(driver.tap(Query::id("Form.notes")));
  driver.advance(1);
  EXPECT_TRUE(view->isFirstResponder());
  EXPECT_FALSE(UiContext::current().keyboard().isVisible());
  // The driver reports success although a read-only view takes no text, so the text is what has to
  // be checked.
  EXPECT_TRUE(driver.type(Query::id("Form.notes"), "x"));
  EXPECT_EQ(view->text(), "a\nb");
}

// An in-app keyboard writes through replace: no delegate is asked (the
// field's refuses every change), the notices are those of typing, the
// range is clamped to the document, and the caret ends after the text.
TEST_F(TextFields, ReplaceSkipsTheDelegateAndSendsTheChangeNotices) {
  auto view = make<TextView>(Rect(20, 300, 200, 100));
  auto vd = std::make_shared<TextViewLog>();
  view->setDelegate(vd);
  window->addSubview(view);
  auto reg = NotificationCenter::defaultCenter().addObserver(kTextViewTextDidChangeNotification, view.get(),
                                                             [&](const Notification&) { vd->log.add("note change"); });
  // If replace asked the delegate, each change to the field would be refused and the texts below
  // would not match.
  delegates[0]->change = [](auto&, auto, auto&) { return false; };
  struct Case {
    const char* before;
    Range range;  // location kNotFound: the whole document
    const char* with;
    const char* after;
    // In UTF-16 units. Replacing the emoji {1, 2} in front of "b" with "x" gives "axb" and a caret
    // at 2.
    std::size_t caret;
  };
  // The last two ranges are out of bounds for "abc". {1, 99} is cut to the two units that exist
  // and leaves "a"; {7, 0} is moved to the end, so "d" is appended and the caret is at 4.
  const Case cases[] = {
      {"hello", {kNotFound, 0}, "", "", 0},
      {"", {0, 0}, "\u25CF\u25CF", "\u25CF\u25CF", 2},
      {"a\xF0\x9F\x98\x80" "b", {1, 2}, "x", "axb", 2},
      {"abc", {1, 99}, "", "a", 1},
      {"abc", {7, 0}, "d", "abcd", 4},
  };
  // Only the field gets the focus. The text view is written without it, so replace is tried in
  // both states.
  EXPECT_TRUE(driver.tap(Query::id("Form.A")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    // The same case runs on both inputs through their common TextInput interface.
    for (TextInput* input : {static_cast<TextInput*>(fields[0].get()), static_cast<TextInput*>(view.get())}) {
      const bool isField = input == fields[0].get();
      if (isField) fields[0]->setText(c.before); else view->setText(c.before);
      // Cleared after the text is set, so what remains in the logs comes from replace alone.
      log.calls.clear();
      vd->log.calls.clear();
      // The whole document can be measured only now, since its end depends on the text just set.
      const Range r = c.range.location == kNotFound ? Range{0, input->endOfDocument()} : c.range;
      input->replace(r, c.with);
      if (isField) {
        EXPECT_EQ(fields[0]->text(), c.after);
        EXPECT_EQ(log.joined(), std::string("A EditingChanged '") + c.after + "', A note change");
      } else {
        EXPECT_EQ(view->text(), c.after);
        EXPECT_EQ(vd->log.joined(), std::string("didChange '") + c.after + "', note change");
      }
      EXPECT_EQ(input->selectedRange(), (Range{c.caret, 0}));
      EXPECT_EQ(input->endOfDocument(), toUtf16(c.after).size());
    }
  }
  // A read-only text view is not written.
  view->setText("kept");
  view->setEditable(false);
  // A valid range, so it is the read-only state that keeps the text.
  view->replace({0, 4}, "");
  EXPECT_EQ(view->text(), "kept");
}

// Keyboard notices.
struct NoticeLog {
  CallLog log;
  // The userInfo of each notice, in step with the log: entry n of one belongs to entry n of the
  // other. A test that clears one has to clear both.
  std::vector<Value> infos;
  std::vector<Registration> regs;
  // Observes from construction on, so notices posted earlier are not recorded. The handlers hold
  // this pointer, so the object must not be copied or moved while the registrations live.
  NoticeLog() {
    for (const char* n : {kKeyboardWillShowNotification, kKeyboardDidShowNotification, kKeyboardWillHideNotification,
                          kKeyboardDidHideNotification}) {
      regs.push_back(NotificationCenter::defaultCenter().addObserver(n, nullptr, [this](const Notification& note) {
        // The prefix takes 10 characters and the suffix 12, hence 22.
        // "UIKeyboardWillShowNotification" has 30, which leaves the 8 of "WillShow".
        log.add(note.name.substr(10, note.name.size() - 22));  // "UIKeyboard" … "Notification"
        infos.push_back(note.userInfo);
      }));
    }
  }
};

TEST(KeyboardNotices, FramesByDeviceAndOrientation) {
  struct Case {
    const char* name;
    DeviceProfile profile;
    InterfaceOrientation orientation;
    // The keyboard sits on the bottom edge at the screen's full width. On the phone in portrait
    // 667 - 216 = 451 is its top; in landscape it is 375 - 162 = 213.
    Rect end;
  } cases[] = {
      {"phone portrait", DeviceProfile{}, InterfaceOrientation::kPortrait, Rect(0, 451, 375, 216)},
      {"phone landscape", DeviceProfile{}, InterfaceOrientation::kLandscapeLeft, Rect(0, 213, 667, 162)},
      {"pad portrait", DeviceProfile::pad(), InterfaceOrientation::kPortrait, Rect(0, 760, 768, 264)},
      {"pad landscape", DeviceProfile::pad(), InterfaceOrientation::kLandscapeRight, Rect(0, 416, 1024, 352)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each device gets a runtime of its own, and the driver is made after it.
    platform::testing::ScopedRuntime rt(Runtime::Options{true, {}, c.profile});
    platform::testing::Driver driver;
    // Turned before the window is made and the field focused, so the keyboard comes up for the
    // final orientation.
    UiContext::current().setOrientation(c.orientation);
    auto window = make<Window>();
    auto field = make<TextField>(Rect(10, 10, 100, 30));
    window->addSubview(field);
    window->makeKeyAndVisible();
    NoticeLog notices;
    ASSERT_TRUE(field->becomeFirstResponder());
    // Just short of the 0.25 s animation: will-show has been posted and did-show has not. The next
    // hundredth completes it.
    driver.advance(0.24);
    EXPECT_EQ(notices.log.joined(), "WillShow");
    driver.advance(0.01);
    EXPECT_EQ(notices.log.joined(), "WillShow, DidShow");
    const Value& info = notices.infos.front();
    EXPECT_EQ(rectFromValue(info[kKeyboardFrameEndUserInfoKey]), c.end);
    // The keyboard starts one full height lower, exactly below the screen: 451 + 216 = 667 on the
    // phone in portrait.
    EXPECT_EQ(rectFromValue(info[kKeyboardFrameBeginUserInfoKey]), c.end.offsetBy(0, c.end.height()));
    EXPECT_EQ(rectFromValue(info[kKeyboardBoundsUserInfoKey]), Rect(0, 0, c.end.width(), c.end.height()));
    EXPECT_EQ(info[kKeyboardAnimationDurationUserInfoKey].asDouble(), 0.25);
    EXPECT_EQ(info[kKeyboardAnimationCurveUserInfoKey].asInt(), kKeyboardAnimationCurve);
    EXPECT_EQ(UiContext::current().keyboard().hostWindow()->frame(), c.end);
    window->setHidden(true);
  }
}

// A rotation while a field is focused decides the keyboard again: will-show
// and did-show with the frame of the new orientation, begun below the
// turned screen; with no focus a rotation posts nothing.
TEST(KeyboardNotices, RotationDecidesTheFrameAgain) {
  struct Step {
    InterfaceOrientation to;
    Rect end;
  };
  struct Case {
    const char* name;
    DeviceProfile profile;
    // The steps follow on from each other, starting in portrait, so the second one turns the
    // device back from the first.
    std::vector<Step> steps;
  } cases[] = {
      {"phone", DeviceProfile{},
       {{InterfaceOrientation::kLandscapeLeft, Rect(0, 213, 667, 162)},
        {InterfaceOrientation::kPortrait, Rect(0, 451, 375, 216)}}},
      {"pad", DeviceProfile::pad(),
       {{InterfaceOrientation::kLandscapeRight, Rect(0, 416, 1024, 352)},
        {InterfaceOrientation::kPortrait, Rect(0, 760, 768, 264)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::ScopedRuntime rt(Runtime::Options{true, {}, c.profile});
    platform::testing::Driver driver;
    auto window = make<Window>();
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    auto field = make<TextField>(Rect(10, 100, 100, 30));
    root->view()->addSubview(field);
    window->makeKeyAndVisible();
    driver.advance(0.5);
    NoticeLog notices;
    // Hidden: turning posts nothing.
    ASSERT_TRUE(driver.rotate(c.steps[0].to));
    driver.advance(1);
    EXPECT_EQ(notices.log.joined(), "");
    // Goes back to portrait, so the first step below is a real turn. The notices stay empty
    // throughout, as no field has the focus yet.
    ASSERT_TRUE(driver.rotate(InterfaceOrientation::kPortrait));
    driver.advance(1);
    ASSERT_TRUE(field->becomeFirstResponder());
    // Lets the first showing finish, so that its did-show is not counted with the rotation's
    // notices.
    driver.advance(0.3);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(static_cast<int>(step.to));
      notices.log.calls.clear();
      notices.infos.clear();
      ASSERT_TRUE(driver.rotate(step.to));
      // Will-show is posted within the rotation itself, before any time passes; did-show follows
      // after 0.25 s.
      EXPECT_EQ(notices.log.joined(), "WillShow");
      driver.advance(0.25);
      EXPECT_EQ(notices.log.joined(), "WillShow, DidShow");
      ASSERT_EQ(notices.infos.size(), 2u);
      EXPECT_EQ(rectFromValue(notices.infos[0][kKeyboardFrameEndUserInfoKey]), step.end);
      // Measured on the turned screen: for the phone in landscape 213 + 162 = 375, its new height.
      // The begin frame is not the keyboard's place before the turn.
      EXPECT_EQ(rectFromValue(notices.infos[0][kKeyboardFrameBeginUserInfoKey]),
                step.end.offsetBy(0, step.end.height()));
      EXPECT_EQ(rectFromValue(notices.infos[1][kKeyboardFrameEndUserInfoKey]), step.end);
      EXPECT_EQ(UiContext::current().keyboard().frame(), step.end);
      EXPECT_EQ(UiContext::current().keyboard().hostWindow()->frame(), step.end);
      EXPECT_TRUE(field->isFirstResponder());
      driver.advance(0.2);  // the rotation's did-calls
    }
    window->setHidden(true);
  }
}

TEST_F(TextFields, KeyboardNoticesFollowTheFocusAtTheEndOfTheTurn) {
  NoticeLog notices;
  // Only the heights count: 180 and the accessory's 44 make a keyboard of 224 points, with its top
  // at 667 - 224 = 443. The width of 10 gives way to the screen's 375.
  auto input = make<View>(Rect(0, 0, 10, 180));
  input->setIdentifier("Pad.keys");
  auto accessory = make<View>(Rect(0, 0, 10, 44));
  // The cases form one sequence, and each relies on the focus the one before it left, so they
  // cannot be reordered or run alone.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* expected;
    std::optional<Rect> end;  // of the last notice
  } cases[] = {
      {"focus", [&] { EXPECT_TRUE(driver.tap(Query::id("Form.A"))); }, "WillShow, DidShow", Rect(0, 451, 375, 216)},
      {"focus moved to B", [&] { EXPECT_TRUE(driver.tap(Query::id("Form.B"))); }, "", std::nullopt},
      {"moved in one turn through no focus",
       [&] {
         // For a moment nobody has the focus, but the keyboard is decided only at the end of the
         // turn. By then A is first, the frame is the same, and nothing is posted.
         fields[1]->resignFirstResponder();
         fields[0]->becomeFirstResponder();
       },
       "", std::nullopt},
      {"an input view with an accessory",
       [&] {
         // B does not have the focus yet, so setting the views posts nothing. The tap then moves
         // to a field whose keyboard is 224 points high and not 216, which is why will-show and
         // did-show come again.
         fields[1]->setInputView(input);
         fields[1]->setInputAccessoryView(accessory);
         EXPECT_TRUE(driver.tap(Query::id("Form.B")));
       },
       "WillShow, DidShow", Rect(0, 443, 375, 224)},
      {"resign", [&] { fields[1]->resignFirstResponder(); }, "WillHide, DidHide", Rect(0, 667, 375, 224)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.log.calls.clear();
    notices.infos.clear();
    c.act();
    // Ends the turn and outlasts the 0.25 s animation, so both the will and the did notice fall
    // inside the case.
    driver.advance(0.3);
    EXPECT_EQ(notices.log.joined(), c.expected);
    if (c.end) {
      ASSERT_FALSE(notices.infos.empty());
      EXPECT_EQ(rectFromValue(notices.infos.back()[kKeyboardFrameEndUserInfoKey]), *c.end);
    }
  }
  // The in-app keyboard is tapped like any view, in its host window.
  fields[1]->becomeFirstResponder();
  driver.advance(0.3);
  auto host = UiContext::current().keyboard().hostWindow();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->windowLevel(), window->windowLevel() + 1);
  // The host window spans 443 to 667 with the accessory in its top 44 points, so y = 600 falls on
  // the input view.
  EXPECT_EQ(driver.hitTestScreen({100, 600}), input);
}


TEST_F(TextFields, ClassGuardIsAskedBeforeEachInputsOwnAnswer) {
  // A subclass with its own answer, a secure field and a text view.
  struct Refusing : TextField {
    using TextField::TextField;
    // Refuses paste before the base is asked, so a guard in the base never hears of that action
    // from this class.
    bool canPerformAction(const std::string& a, Responder* s) const override {
      return a != "paste:" && TextField::canPerformAction(a, s);
    }
  };
  auto own = make<Refusing>(Rect(10, 300, 200, 30));
  auto secure = make<TextField>(Rect(10, 340, 200, 30));
  secure->setSecureTextEntry(true);
  auto view = make<TextView>(Rect(10, 380, 200, 60));
  // The cast gives both list entries the same pointer type, which the braced list needs.
  for (auto* f : {static_cast<TextField*>(own.get()), secure.get()}) f->setText("hello");
  view->setText("hello");
  window->addSubview(own);
  window->addSubview(secure);
  window->addSubview(view);
  // Part of the text: copy and both selects are offered.
  own->setSelectedRange({0, 3});
  secure->setSelectedRange({0, 3});
  view->setSelectedRange({0, 3});

  auto offered = [](const Responder& r) {
    std::string out;
    for (const char* a : kEditMenuActions) {
      if (r.canPerformAction(a, nullptr)) out += (out.empty() ? "" : " ") + std::string(a);
    }
    return out;
  };
  // The platform's answers: the two panels go with copy.
  EXPECT_EQ(offered(*own), "copy: cut: select: selectAll: _define: _addShortcut:");
  EXPECT_EQ(offered(*secure), "select: selectAll:");
  EXPECT_EQ(offered(*view), "copy: select: selectAll: _define: _addShortcut:");

  std::vector<std::string> asked;
  // Set on the class, so it holds for all text fields at once. True or false settles the answer,
  // and nullopt leaves it to the field. The lambda refers to locals of this test and has to be
  // taken out before the test returns.
  TextField::setEditActionGuard([&](const std::string& a, const Responder& r) -> std::optional<bool> {
    EXPECT_TRUE(&r == own.get() || &r == secure.get());
    asked.push_back(a);
    if (a == "_define:") return false;
    if (a == "select:") return true;
    return std::nullopt;
  });
  EXPECT_EQ(offered(*own), "copy: cut: select: selectAll: _addShortcut:");
  EXPECT_EQ(offered(*secure), "select: selectAll:");
  EXPECT_EQ(offered(*view), "copy: select: selectAll: _define: _addShortcut:") << "the text view's guard is apart";
  // The secure field asks about every action and the subclass about all but paste:, hence twice
  // the number less one.
  EXPECT_EQ(asked.size(), 2 * kEditMenuActions.size() - 1) << "the subclass refuses paste: before asking its base";

  TextView::setEditActionGuard([](const std::string& a, const Responder&) -> std::optional<bool> {
    if (a == "copy:") return false;
    return std::nullopt;
  });
  EXPECT_EQ(offered(*view), "select: selectAll: _define: _addShortcut:");
  // An empty guard restores the platform's answers, which the two checks below confirm. Left in
  // place, it would reach later tests with references to locals that are gone.
  TextField::setEditActionGuard({});
  TextView::setEditActionGuard({});
  EXPECT_EQ(offered(*own), "copy: cut: select: selectAll: _define: _addShortcut:");
  EXPECT_EQ(offered(*view), "copy: select: selectAll: _define: _addShortcut:");
  for (auto& v : std::vector<std::shared_ptr<View>>{own, secure, view}) v->removeFromSuperview();
}

}  // namespace
}  // namespace orv::platform::ui::test

namespace orv::platform::ui::test {
namespace {

// The input mode answers the keyboard the device has, as the profile gives
// it and as the user switches it, while a composition is marked.
TEST(TextInputMode, PrimaryLanguageFollowsTheDevicesKeyboard) {
  {
    // The inner scope ends this runtime before the second one is made. With no profile given, the
    // keyboard language is en-US.
    platform::testing::ScopedRuntime rt;
    auto field = make<TextField>(Rect(0, 0, 200, 30));
    EXPECT_EQ(field->textInputMode().primaryLanguage, "en-US");
  }
  Runtime::Options options;
  options.virtualClock = true;
  options.device = DeviceProfile::phone();
  // Set in the options, so the device has this keyboard from the moment the runtime starts.
  options.device.keyboardLanguage = "zh-Hans";
  platform::testing::ScopedRuntime rt(options);
  auto window = make<Window>(Rect(0, 0, 375, 667));
  auto field = make<TextField>(Rect(20, 100, 200, 30));
  window->addSubview(field);
  window->makeKeyAndVisible();
  ASSERT_TRUE(field->becomeFirstResponder());
  // Marks two units as a composition, with the caret behind them. It stays marked while the
  // language is read and switched.
  field->setMarkedText("ni", {2, 0});
  EXPECT_EQ(field->textInputMode().primaryLanguage, "zh-Hans");
  EXPECT_EQ(field->markedRange(), (Range{0, 2}));
  // Switches the keyboard in the middle of the composition. The focused field answers with the new
  // language at once, and so does a field made afterwards that is in no window: the mode is the
  // device's and not the field's.
  Device::current().setKeyboardLanguage("ja-JP");
  EXPECT_EQ(field->textInputMode().primaryLanguage, "ja-JP");
  EXPECT_EQ(make<TextField>()->textInputMode().primaryLanguage, "ja-JP");
  // Ends the composition but keeps its text, so "ni" stays as ordinary text.
  field->unmarkText();
  EXPECT_EQ(field->markedRange().location, kNotFound);
  EXPECT_EQ(field->text(), "ni");
  field->resignFirstResponder();
  window->setHidden(true);
  // Runs the work still queued on the main loop before the runtime goes out of scope.
  rt.main().runUntilIdle();
}

}  // namespace
}  // namespace orv::platform::ui::test
