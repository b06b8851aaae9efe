// The secure keyboard through its keys in the keyboard host window: code and
// echo, delete and long press, caps, the pads, done, attaching only to the
// input it serves; the digit order drawn from the strong source; and the
// key frames as a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/main_queue.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/ui/safe_keyboard.h"
#include "sdk_ui_env.h"
#include "support/process.h"
#include "support/safe_keyboard_keys.h"

namespace orv::sdk {
namespace {

namespace ui = platform::ui;

// Notes who holds the focus at the moment done is reported, so the order of the two events can be
// checked afterwards. A null entry means editing had already ended, and the size counts the calls.
struct DoneRecorder : SafeKeyboardDelegate {
  void safeKeyboardDoneButtonClick() override { firstAtDone.push_back(ui::UiContext::current().firstResponder()); }
  std::vector<std::shared_ptr<ui::Responder>> firstAtDone;
};

// A text field in a window with the secure keyboard as its input view. The tests focus the field
// by a tap and then press keys in the keyboard itself, so the whole path from touch to code is
// run.
class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bundle is put in place before the keyboard is built, and the tests without this fixture
    // keep the same order.
    testing::CopySdkBundle(rt);
    window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    // The keyboard is handed its delegate as a weak pointer, so the fixture must hold the recorder
    // or done would reach nobody.
    done = std::make_shared<DoneRecorder>();
    keyboard = SafeKeyboard::safeKeyboardWithDelegate(done);
    field = ui::make<ui::TextField>(ui::Rect{20, 100, 240, 30});
    field->setIdentifier("Form.password");
    // Set before the field is ever focused, so that the first focus already brings up this
    // keyboard.
    field->setInputView(keyboard);
    window->rootViewController()->view()->addSubview(field);
    driver.settle();
  }
  void TearDown() override {
    // The window goes first and the driver then settles, so the work this starts is done while the
    // runtime and the fixture's objects are still alive.
    window->setHidden(true);
    driver.settle();
  }

  ::testing::AssertionResult TapKey(const std::shared_ptr<ui::View>& key) { return orv::test::TapKey(driver, key); }
  // Finds a key by the title it shows now, and answers null when there is none: with caps on, "q"
  // is not found.
  std::shared_ptr<SafeKeyboardButton> Key(const std::string& title) { return orv::test::ShownKey(*keyboard, title); }
  ::testing::AssertionResult Type(const std::string& keys) { return orv::test::TypeOnSafeKeyboard(driver, *keyboard, keys); }
  ::testing::AssertionResult Focus() {
    // A failed tap is handed back as it is, so the test reports why the tap failed and not merely
    // that the keyboard is missing.
    if (auto r = driver.tap(platform::testing::Query::id("Form.password")); !r) return r;
    driver.settle();
    // The field is cast to its TextInput base because the two pointers are compared as that type.
    // This check keeps a test from typing into a keyboard that serves nothing.
    if (keyboard->textInput().get() != static_cast<ui::TextInput*>(field.get())) {
      return ::testing::AssertionFailure() << "the keyboard is not attached to the field";
    }
    return ::testing::AssertionSuccess();
  }
  void LongPressDelete() {
    auto point = orv::test::ScreenCentre(*keyboard->clearButton());
    // A failed assertion leaves only this helper; the calling test goes on and sees codeAtPress
    // and textAtPress as they were.
    ASSERT_TRUE(point);
    auto touch = driver.press(*point);
    driver.advance(0.6);
    // Read while the finger is still down. Reading after the release could not tell clearing at
    // the long press from clearing at the lift.
    codeAtPress = keyboard->getSafeCode();
    textAtPress = field->text();
    driver.release(touch);
    driver.settle();
  }

  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<DoneRecorder> done;
  std::shared_ptr<SafeKeyboard> keyboard;
  std::shared_ptr<ui::TextField> field;
  std::string codeAtPress, textAtPress;
};

TEST_F(Keyboard, KeysWriteTheCodeAndARandomEcho) {
  ASSERT_TRUE(Focus());
  ASSERT_TRUE(Type("ab"));
  EXPECT_EQ(keyboard->getSafeCode(), "ab");
  const std::size_t marks = orv::test::EchoMarks(field->text());
  // Each character is echoed by one to four marks, so two characters give between 2 and 8.
  EXPECT_GE(marks, 2u);
  EXPECT_LE(marks, 8u);
  EXPECT_EQ(field->text(), keyboard->getFakeCode());
  ASSERT_EQ(keyboard->randomNumArray().size(), 2u);
  // The array keeps one mark count for each character, in typing order: counts of 3 and 1 mean
  // four marks in the field. Delete depends on this to take off the right number.
  EXPECT_EQ(marks, std::size_t(keyboard->randomNumArray()[0] + keyboard->randomNumArray()[1]));

  // The same code typed again gives another echo length at least once.
  std::set<std::size_t> lengths{marks};
  // Stops at the first differing length. The limit of 20 keeps a fixed echo from looping for ever;
  // it would then fail the check below.
  for (int i = 0; i < 20 && lengths.size() < 2; ++i) {
    // Empties code and echo together, so each round types "ab" from nothing and not onto the last
    // one.
    keyboard->setSafeCode("");
    ASSERT_TRUE(Type("ab"));
    ASSERT_EQ(keyboard->getSafeCode(), "ab");
    lengths.insert(orv::test::EchoMarks(field->text()));
  }
  EXPECT_GT(lengths.size(), 1u);

  // Shown: the next key writes the code itself.
  keyboard->setShowSafeCode(true);
  ASSERT_TRUE(Type("c"));
  EXPECT_EQ(field->text(), "abc");
  // Switching either way is checked only after another key, which rewrites the whole field: after
  // the space it holds the echo of all four characters, not "abc" with marks added.
  keyboard->setShowSafeCode(false);
  ASSERT_TRUE(Type(" "));
  EXPECT_EQ(keyboard->getSafeCode(), "abc ");
  EXPECT_EQ(field->text(), keyboard->getFakeCode());
}

TEST_F(Keyboard, CapsIsALockAndUpperCaseReachesTheCode) {
  ASSERT_TRUE(Focus());
  // letterStatus is true for lower case, so turning caps on makes it false.
  ASSERT_TRUE(TapKey(keyboard->capsLockButton()));
  EXPECT_FALSE(keyboard->letterStatus());
  // Two letters after one tap: a shift that fell back after one letter would leave no "W" key to
  // press.
  ASSERT_TRUE(Type("QW"));
  EXPECT_EQ(Key("q"), nullptr);
  ASSERT_TRUE(TapKey(keyboard->capsLockButton()));
  EXPECT_TRUE(keyboard->letterStatus());
  ASSERT_TRUE(Type("e"));
  EXPECT_EQ(keyboard->getSafeCode(), "QWe");
  // The letters are kept in keyboard order, so the first is q and the last m, and both the list
  // and the key titles must have returned to lower case.
  EXPECT_EQ(keyboard->alphabet().front(), "q");
  EXPECT_EQ(keyboard->letterButtons().back()->currentTitle(), "m");
}

TEST_F(Keyboard, DeleteAndLongPressEmptyTheCodeAndTheField) {
  ASSERT_TRUE(Focus());
  ASSERT_TRUE(Type("xyz"));
  ASSERT_TRUE(TapKey(keyboard->clearButton()));
  EXPECT_EQ(keyboard->getSafeCode(), "xy");
  // The mark count of the deleted character goes with it, so code and counts keep the same length
  // and the field is rebuilt from the two left.
  EXPECT_EQ(keyboard->randomNumArray().size(), 2u);
  EXPECT_EQ(field->text(), keyboard->getFakeCode());

  LongPressDelete();
  // Both values were saved during the press, before the finger was lifted.
  EXPECT_EQ(codeAtPress, "") << "cleared when the press began";
  EXPECT_EQ(textAtPress, "");
  EXPECT_EQ(keyboard->getSafeCode(), "");
  EXPECT_TRUE(keyboard->randomNumArray().empty());
  // The flag set for a long press must be down again once the finger has lifted.
  EXPECT_FALSE(keyboard->clearButtonLongPressGesture());

  // Delete on an empty code keeps it empty.
  ASSERT_TRUE(TapKey(keyboard->clearButton()));
  // With nothing to remove, delete must leave code and field empty and not reach before the start.
  EXPECT_EQ(keyboard->getSafeCode(), "");
  EXPECT_EQ(field->text(), "");

  // A code set from outside loses its last character whole.
  field->resignFirstResponder();
  ASSERT_TRUE(Focus());
  // The last character takes two bytes in UTF-8. Dropping one byte would leave a broken character
  // behind the p, so the check below expects both to go. The returned echo is written by hand, as
  // setSafeCode empties the field.
  field->setText(keyboard->setSafeCode("p\xC3\xA9"));
  ASSERT_TRUE(TapKey(keyboard->clearButton()));
  EXPECT_EQ(keyboard->getSafeCode(), "p");
}

// The function keys take touches exclusively: a letter pressed while delete
// is held types nothing.
TEST_F(Keyboard, ALetterPressedWhileDeleteIsHeldTypesNothing) {
  ASSERT_TRUE(Focus());
  ASSERT_TRUE(Type("ab"));
  auto del = orv::test::ScreenCentre(*keyboard->clearButton());
  auto letter = Key("c");
  ASSERT_TRUE(del);
  ASSERT_TRUE(letter);
  auto letterPoint = orv::test::ScreenCentre(*letter);
  ASSERT_TRUE(letterPoint);
  auto held = driver.press(*del);
  auto second = driver.press(*letterPoint);
  // The letter is released first, while delete is still held. Lifting delete first would end the
  // hold before the letter's press was complete.
  driver.release(second);
  driver.release(held);
  driver.settle();
  EXPECT_EQ(keyboard->getSafeCode(), "a") << "delete acted, the letter did not";
}

TEST_F(Keyboard, SetSafeCodeAnswersTheEchoAndEmptiesTheField) {
  ASSERT_TRUE(Focus());
  ASSERT_TRUE(Type("old"));
  const std::string echo = keyboard->setSafeCode("abcd");
  EXPECT_EQ(keyboard->getSafeCode(), "abcd");
  // Four characters at one to four marks each: 4 to 16.
  EXPECT_GE(orv::test::EchoMarks(echo), 4u);
  EXPECT_LE(orv::test::EchoMarks(echo), 16u);
  EXPECT_EQ(echo, keyboard->getFakeCode());
  EXPECT_EQ(field->text(), "") << "the caller writes the echo";
}

TEST_F(Keyboard, AttachesOnlyToTheInputItServes) {
  auto other = ui::make<ui::TextField>(ui::Rect{20, 200, 240, 30});
  other->setIdentifier("Form.other");
  window->rootViewController()->view()->addSubview(other);
  auto notes = ui::make<ui::TextView>(ui::Rect{20, 250, 240, 60});
  notes->setIdentifier("Form.notes");
  // The same keyboard serves the notes view as well as the field, so it has to tell which input is
  // being edited. The other field is given no such input view.
  notes->setInputView(keyboard);
  window->rootViewController()->view()->addSubview(notes);
  driver.settle();

  ASSERT_TRUE(driver.type(platform::testing::Query::id("Form.other"), "zz"));
  // Editing an input with its own keyboard must neither attach this one nor bring the typed "zz"
  // into its code.
  EXPECT_EQ(keyboard->textInput(), nullptr);
  EXPECT_EQ(keyboard->getSafeCode(), "");

  // Keys pressed while nothing is attached do nothing.
  keyboard->letterButtons().front()->sendActionsForControlEvents(ui::kTouchUpInside);
  keyboard->clearButtonAction();
  EXPECT_EQ(keyboard->getSafeCode(), "");

  ASSERT_TRUE(driver.tap(platform::testing::Query::id("Form.notes")));
  driver.settle();
  // A text view attaches like a text field; the keyboard deals with both through their TextInput
  // base.
  EXPECT_EQ(keyboard->textInput().get(), static_cast<ui::TextInput*>(notes.get()));
  ASSERT_TRUE(Type("k"));
  EXPECT_EQ(notes->text(), keyboard->getFakeCode());

  // Any input ending its editing lets go.
  ASSERT_TRUE(driver.tap(platform::testing::Query::id("Form.other")));
  driver.settle();
  // Tapping the other field ends the editing of the notes, and the keyboard must drop its input
  // then, or later keys would still write there.
  EXPECT_EQ(keyboard->textInput(), nullptr);
}

TEST_F(Keyboard, DoneEndsEditingThenTellsTheDelegate) {
  ASSERT_TRUE(Focus());
  ASSERT_TRUE(TapKey(keyboard->doneButton()));
  // Exactly one report for one tap; the entry read next also depends on there being one.
  ASSERT_EQ(done->firstAtDone.size(), 1u);
  EXPECT_EQ(done->firstAtDone[0], nullptr) << "editing had ended";
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_TRUE(keyboard->enableInputClicksWhenVisible());
}

TEST_F(Keyboard, DoneTitleFollowsTheLastLoginStyleSet) {
  struct Case {
    int make;  // 0 default maker, 1 login style on, 2 login style off
    const char* title;
  };
  // The order of the rows matters, because the style is shared between keyboards and the default
  // maker takes whatever was set last: row 3 still says "Sign In" after row 2, and row 5 "Done"
  // after row 4. The first row needs the style off at the start, and the last setting leaves it
  // off again.
  const Case cases[] = {{0, "Done"}, {1, "Sign In"}, {0, "Sign In"}, {2, "Done"}, {0, "Done"}};
  for (const Case& c : cases) {
    // The one-argument maker leaves the style alone; the other sets it, to true only for 1.
    auto k = c.make == 0 ? SafeKeyboard::safeKeyboardWithDelegate(done)
                         : SafeKeyboard::safeKeyboardWithDelegate(done, c.make == 1);
    EXPECT_EQ(k->doneButton()->currentTitle(), c.title) << "maker " << c.make;
  }
}

TEST_F(Keyboard, PadsShowTheirKeysAndTheDigitsComeShuffledEachVisit) {
  ASSERT_TRUE(Focus());
  // The names of the function keys now visible, as a set, so one comparison catches both a missing
  // key and one too many.
  auto shown = [this] {
    std::set<std::string> out;
    for (const auto& k : {keyboard->capsLockButton(), keyboard->clearButton(), keyboard->switchToNumberButton(),
                          keyboard->switchToOtherSignButton(), keyboard->switchToAlphabetButton(),
                          keyboard->spaceButton(), keyboard->doneButton()}) {
      // Cuts the 13-character prefix off the identifier and leaves the bare name, such as
      // "doneButton". A change of prefix length must be followed here; an identifier shorter than
      // 13 would make substr throw.
      if (!k->isHidden()) out.insert(k->identifier().substr(13));
    }
    return out;
  };
  // Keys of the other pads exist all the time and are only hidden, so the visible ones are
  // counted, not the size of the list.
  auto visible = [](const auto& keys) {
    return std::count_if(keys.begin(), keys.end(), [](const auto& k) { return !k->isHidden(); });
  };
  EXPECT_EQ(keyboard->curKeyboardPad(), SafeKeyboardPad::kLetters);
  EXPECT_EQ(shown(), (std::set<std::string>{"capsLockButton", "clearButton", "switchToNumberButton",
                                            "switchToOtherSignButton", "spaceButton", "doneButton"}));

  std::vector<std::vector<std::string>> orders;
  // The first visit comes from the letters and the second from the symbols, so a new shuffle is
  // checked on both ways in.
  for (int visit = 0; visit < 2; ++visit) {
    ASSERT_TRUE(TapKey(keyboard->switchToNumberButton()));
    EXPECT_EQ(keyboard->curKeyboardPad(), SafeKeyboardPad::kDigits);
    EXPECT_EQ(shown(), (std::set<std::string>{"switchToAlphabetButton", "switchToOtherSignButton", "clearButton",
                                              "doneButton"}));
    EXPECT_EQ(visible(keyboard->letterButtons()), 0);
    EXPECT_EQ(visible(keyboard->numberButtons()), 10);
    std::vector<std::string> order;
    for (const auto& k : keyboard->numberButtons()) order.push_back(k->currentTitle());
    // The titles on the keys must follow the shuffled list, or a key would type a digit other than
    // the one it shows.
    EXPECT_EQ(order, keyboard->numbers());
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Sorting removes the order and leaves the contents: every digit once, none lost or doubled by
    // the shuffle.
    EXPECT_EQ(sorted, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    orders.push_back(order);
    // Presses the fourth key, whatever digit it carries; the code is later compared with the digit
    // noted for that place in each visit.
    ASSERT_TRUE(TapKey(keyboard->numberButtons()[3]));
    ASSERT_TRUE(TapKey(visit == 0 ? keyboard->switchToOtherSignButton() : keyboard->switchToAlphabetButton()));
  }
  // Equal with a chance of 1 in 10!.
  EXPECT_NE(orders[0], orders[1]);
  // The code carries over from pad to pad, so it holds one digit from each visit, in that order.
  EXPECT_EQ(keyboard->getSafeCode(), orders[0][3] + orders[1][3]);
  EXPECT_EQ(keyboard->curKeyboardPad(), SafeKeyboardPad::kLetters);

  ASSERT_TRUE(TapKey(keyboard->switchToOtherSignButton()));
  EXPECT_EQ(keyboard->curKeyboardPad(), SafeKeyboardPad::kSymbols);
  EXPECT_EQ(shown(), (std::set<std::string>{"switchToAlphabetButton", "switchToNumberButton", "spaceButton",
                                            "clearButton", "doneButton"}));
  EXPECT_EQ(visible(keyboard->symbolButtons()), 32);
  // Removes the two digits, so the code below is made of symbols only.
  keyboard->setSafeCode("");
  // Five symbols including the backslash and the double quote, which need care in C++ strings but
  // must reach the code as single plain characters.
  ASSERT_TRUE(Type("[\\\"`@"));
  EXPECT_EQ(keyboard->getSafeCode(), "[\\\"`@");
}

// The digit order of a fresh keyboard's first visit, one line of digits.
std::string FirstDigitOrder() {
  // Each call has its own runtime and keyboard, so nothing from an earlier order can carry over.
  platform::testing::ScopedRuntime rt;
  testing::CopySdkBundle(rt);
  auto k = SafeKeyboard::safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate>{});
  // Going to the digit pad is what draws the order, so numbers() is read after it.
  k->switchToNumberPad();
  std::string order;
  for (const auto& d : k->numbers()) order += d;
  // Runs what the keyboard has queued while the runtime still exists; it ends when this function
  // returns.
  platform::MainQueue::shared().runUntilIdle();
  return order;
}

TEST(SafeKeyboardDigits, OrdersDifferAcrossProcessesAndDoNotFollowTheCGenerator) {
  // Two processes started alike: an unseeded generator would give both the
  // same order.
  orv::test::TempDir dir;
  for (const char* name : {"first", "second"}) {
    // The order travels through a file, because a variable changed in a child process does not
    // change in its parent.
    orv::test::RunInChild([&] { std::ofstream(dir.file(name)) << FirstDigitOrder(); });
  }
  auto read = [&](const char* name) {
    std::ifstream in(dir.file(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // A file never written reads as an empty string, so ten characters show that the first child
  // really delivered an order.
  ASSERT_EQ(read("first").size(), 10u);
  EXPECT_NE(read("first"), read("second"));

  // Seeding alike before both calls makes rand() repeat itself, so a shuffle drawing on it would
  // give a equal to b. Two independent orders agree only once in 10! cases.
  std::srand(1);
  const std::string a = FirstDigitOrder();
  std::srand(1);
  const std::string b = FirstDigitOrder();
  EXPECT_NE(a, b);
}

TEST(SafeKeyboardDigits, EveryDigitLandsInEveryPlaceAlike) {
  platform::testing::ScopedRuntime rt;
  testing::CopySdkBundle(rt);
  auto k = SafeKeyboard::safeKeyboardWithDelegate(std::weak_ptr<SafeKeyboardDelegate>{});
  int counts[10][10] = {};
  for (int i = 0; i < 1000; ++i) {
    // Called again while the digit pad is already showing, and still each call draws a new order;
    // the counts rest on that.
    k->switchToNumberPad();
    // A digit is held as a one-character string, so "7" at place 2 adds one to counts[7][2].
    for (int place = 0; place < 10; ++place) ++counts[k->numbers()[place][0] - '0'][place];
  }
  // 100 expected each, sd about 9.5: six deviations either way.
  for (int digit = 0; digit < 10; ++digit) {
    for (int place = 0; place < 10; ++place) {
      // Over 1000 rounds the deviation is the root of 1000 * 0.1 * 0.9, about 9.5, and six of them
      // are 57, so counts from 43 to 157 pass. The wide band keeps a fair shuffle from failing by
      // chance across the 100 cells.
      EXPECT_NEAR(counts[digit][place], 100, 57) << "digit " << digit << " at " << place;
    }
  }
  platform::MainQueue::shared().runUntilIdle();
}

// Frames as (x, y, width, height) against the sizes worked out by hand.
TEST(SafeKeyboardLayout, KeyFramesByPad) {
  using P = SafeKeyboardPad;
  // Width, height, gap between keys, pad. On the phone four rows of 53.5 and four gaps of 0.5 fill
  // the 216, and ten letters of 31.55 with nine gaps fill the 320.
  const SafeKeyboardFrames letters = safeKeyboardFrames(320, 216, 0.5, P::kLetters);
  const SafeKeyboardFrames digits = safeKeyboardFrames(320, 216, 0.5, P::kDigits);
  const SafeKeyboardFrames symbols = safeKeyboardFrames(320, 216, 0.5, P::kSymbols);
  const SafeKeyboardFrames pad = safeKeyboardFrames(768, 264, 1, P::kLetters);
  EXPECT_EQ(letters.keyHeight, 53.5);
  EXPECT_NEAR(letters.letterWidth, 31.55, 1e-12);
  // Three columns with two gaps: (320 - 1) / 3.
  EXPECT_NEAR(digits.digitWidth, 106.3333333333, 1e-9);
  EXPECT_EQ(pad.keyHeight, 66);

  // n is a digit key's width, and half is what remains when two keys and a gap share one column:
  // (106.33 - 0.5) / 2 = 52.92. The done key starts at 1.5 + 2.5 * n = 267.33 and so ends at
  // 320.25.
  const double n = 319.0 / 3, half = (n - 0.5) / 2;
  struct Case {
    const char* what;
    // Optional, since a function key has a frame only on the pads that show it; the plain letter
    // and digit frames convert to it.
    std::optional<ui::Rect> got;
    ui::Rect want;
  };
  // Edge keys take up what the row leaves over. In the second letter row "a" is one and a half
  // letters wide, 47.325, and "l" is half a point wider, 47.825, so that 272.175 + 47.825 ends
  // exactly at 320.
  const Case cases[] = {
      {"q", letters.letters[0], {0, 0.5, 31.55, 53.5}},
      {"p", letters.letters[9], {288.45, 0.5, 31.55, 53.5}},
      {"a", letters.letters[10], {0, 54.5, 47.325, 53.5}},
      {"s", letters.letters[11], {47.825, 54.5, 31.55, 53.5}},
      {"k", letters.letters[17], {240.125, 54.5, 31.55, 53.5}},
      {"l", letters.letters[18], {272.175, 54.5, 47.825, 53.5}},
      {"z", letters.letters[19], {47.825, 108.5, 31.55, 53.5}},
      {"m", letters.letters[25], {240.125, 108.5, 31.55, 53.5}},
      {"caps", letters.capsLock, {0, 108.5, 47.325, 53.5}},
      {"delete", letters.clear, {272.175, 108.5, 47.825, 53.5}},
      {"123", letters.toNumbers, {0, 162.5, 39.4375, 53.5}},
      {"#+=", letters.toSymbols, {39.9375, 162.5, 39.4375, 53.5}},
      {"space", letters.space, {79.875, 162.5, 159.75, 53.5}},
      {"done", letters.done, {240.125, 162.5, 79.875, 53.5}},
      {"digit key 1", digits.digits[0], {0, 0.5, n, 53.5}},
      {"digit key 5", digits.digits[4], {n + 0.5, 54.5, n, 53.5}},
      {"digit key 9", digits.digits[8], {2 * n + 1, 108.5, n, 53.5}},
      {"digit key 10", digits.digits[9], {n + 0.5, 162.5, n, 53.5}},
      {"digits ABC", digits.toLetters, {0, 162.5, half, 53.5}},
      {"digits #+=", digits.toSymbols, {0.5 + half, 162.5, half, 53.5}},
      {"digits delete", digits.clear, {1 + 2 * n, 162.5, half, 53.5}},
      {"digits done", digits.done, {1.5 + 2.5 * n, 162.5, half, 53.5}},
      {"[", symbols.symbols[0], {0, 0.5, 31.55, 53.5}},
      {"?", symbols.symbols[19], {288.45, 54.5, 31.55, 53.5}},
      {"@", symbols.symbols[29], {288.45, 108.5, 31.55, 53.5}},
      {"double quote", symbols.symbols[30], {64.1, 162.5, 31.55, 53.5}},
      {"backquote", symbols.symbols[31], {192.3, 162.5, 31.55, 53.5}},
      {"symbols ABC", symbols.toLetters, {0, 162.5, 31.55, 53.5}},
      {"symbols 123", symbols.toNumbers, {32.05, 162.5, 31.55, 53.5}},
      {"symbols space", symbols.space, {96.15, 162.5, 95.65, 53.5}},
      {"symbols delete", symbols.clear, {224.35, 162.5, 31.55, 53.5}},
      {"symbols done", symbols.done, {256.4, 162.5, 63.1, 53.5}},
      {"tablet l", pad.letters[18], {653.15, 68, 114.85, 66}},
      {"tablet done", pad.done, {576.25, 202, 191.75, 66}},
  };
  for (const Case& c : cases) {
    // Stops the test before a missing frame is read, and names the key.
    ASSERT_TRUE(c.got.has_value()) << c.what;
    // Compared within a tolerance, because widths such as 319 / 3 have no exact binary value.
    EXPECT_NEAR(c.got->origin.x, c.want.origin.x, 1e-9) << c.what;
    EXPECT_NEAR(c.got->origin.y, c.want.origin.y, 1e-9) << c.what;
    EXPECT_NEAR(c.got->size.width, c.want.size.width, 1e-9) << c.what;
    EXPECT_NEAR(c.got->size.height, c.want.size.height, 1e-9) << c.what;
  }
  // Keys a pad hides have no frame there.
  EXPECT_FALSE(letters.toLetters);
  // An optional counts as true when it holds a frame, so one check covers several keys: any frame
  // among them fails it.
  EXPECT_FALSE(digits.capsLock || digits.toNumbers || digits.space);
  EXPECT_FALSE(symbols.capsLock || symbols.toSymbols);
}

TEST(SafeKeyboardLayout, EveryPadFitsItsRowsWithoutOverlap) {
  // Width, height and gap for two phone widths and a tablet. The first entry spells out
  // std::tuple, which fixes the type for the braced entries after it.
  for (auto [W, H, s] : {std::tuple{320.0, 216.0, 0.5}, {375.0, 216.0, 0.5}, {768.0, 264.0, 1.0}}) {
    for (SafeKeyboardPad pad : {SafeKeyboardPad::kLetters, SafeKeyboardPad::kDigits, SafeKeyboardPad::kSymbols}) {
      const SafeKeyboardFrames f = safeKeyboardFrames(W, H, s, pad);
      std::vector<ui::Rect> shown;
      // Only the key list of the pad being checked is taken; the function keys are added below
      // where they have a frame.
      if (pad == SafeKeyboardPad::kLetters) shown.assign(f.letters.begin(), f.letters.end());
      if (pad == SafeKeyboardPad::kDigits) shown.assign(f.digits.begin(), f.digits.end());
      if (pad == SafeKeyboardPad::kSymbols) shown.assign(f.symbols.begin(), f.symbols.end());
      for (const auto& key : {f.capsLock, f.clear, f.toNumbers, f.toSymbols, f.toLetters, f.space, f.done}) {
        if (key) shown.push_back(*key);
      }
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const ui::Rect& a = shown[i];
        // Solves y = (row + 1) * s + row * keyHeight for the row: at y 108.5, 108 / 54 gives row
        // 2. Rounding always finds some row, so the next check puts it back into the formula to
        // prove the key sits on it.
        const int row = static_cast<int>(std::lround((a.origin.y - s) / (f.keyHeight + s)));
        EXPECT_NEAR(a.origin.y, (row + 1) * s + row * f.keyHeight, 1e-9);
        EXPECT_GE(a.origin.x, 0);
        // The digit pad's done key runs half a gap past the edge, as drawn.
        EXPECT_LE(a.origin.x + a.size.width, W + s / 2 + 1e-9);
        // Starting at i + 1 compares each pair once and never a key with itself.
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
          const ui::Rect& b = shown[j];
          // Two keys are apart when one ends before the other begins, or when their rows differ.
          // The small allowance lets edges that meet exactly pass in spite of rounding.
          const bool apart = a.origin.x + a.size.width <= b.origin.x + 1e-9 ||
                             b.origin.x + b.size.width <= a.origin.x + 1e-9 || a.origin.y != b.origin.y;
          EXPECT_TRUE(apart) << "pad " << int(pad) << " keys " << i << " and " << j << " overlap";
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::sdk
