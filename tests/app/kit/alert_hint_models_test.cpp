// The alert centre's and the hint centre's queue rules, the alert layout
// and the hint panel geometry, as plain functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/alert_layout.h"
#include "app/kit/alert_queue.h"
#include "app/kit/hint_queue.h"

namespace orv::app::test {
namespace {

// Alerts named by a letter: the id is the letter's address in this table.
const char kIds[] = "ABCDEFGH";
// Only 'A' to 'H' name an alert: 'C' gives &kIds[2], and name() gets the letter back from the
// pointer's distance to the start of the table.
const void* id(char c) { return &kIds[c - 'A']; }
char name(const void* p) { return p == nullptr ? '-' : kIds[static_cast<const char*>(p) - kIds]; }

// Keeps the order of the ids, so one string compare checks both who is queued and in which place.
std::string names(const std::vector<const void*>& ids) {
  std::string out;
  for (const void* p : ids) out += name(p);
  return out;
}

// For '-' the level, key and added fields are ignored, so the kAppended in those rows means
// nothing.
struct QueueStep {
  char op;     // '+' add, '-' remove
  char alert;
  double level;
  std::vector<std::string> key;
  AlertQueue::Added added;  // for '+'
};

TEST(AlertQueue, OrderDuplicatesAndRemoval) {
  using A = AlertQueue::Added;
  struct Case {
    const char* name;
    std::vector<QueueStep> steps;
    char shown;         // the alert check() answers after the steps
    const char* queue;  // the queue, first to last
  };
  // In these rows the alert shown is the last letter of the queue, because the queue is sorted by
  // level and, within one level, by arrival. A at 0, B at 5 and C at 0 give "ACB": C goes behind A
  // but stays below B. Keys are compared text by text, so {"ab", "c"} and {"a", "bc"} differ
  // although both join to "abc".
  const Case cases[] = {
      {"the newer of equal levels shows", {{'+', 'A', 0, {"a", "", "OK"}, A::kAppended}, {'+', 'B', 0, {"b", "", "OK"}, A::kAppended}}, 'B', "AB"},
      {"answering the newer brings the older back",
       {{'+', 'A', 0, {"a", "", "OK"}, A::kAppended}, {'+', 'B', 0, {"b", "", "OK"}, A::kAppended}, {'-', 'B', 0, {}, A::kAppended}},
       'A', "A"},
      {"the highest level shows whatever came later",
       {{'+', 'A', 0, {"a"}, A::kAppended}, {'+', 'B', 5, {"b"}, A::kAppended}, {'+', 'C', 0, {"c"}, A::kAppended}},
       'B', "ACB"},
      {"a duplicate is dropped", {{'+', 'A', 0, {"t", "m", "OK"}, A::kAppended}, {'+', 'B', 0, {"t", "m", "OK"}, A::kDuplicate}}, 'A', "A"},
      {"the same alert twice", {{'+', 'A', 0, {"t"}, A::kAppended}, {'+', 'A', 0, {"t"}, A::kAlreadyQueued}}, 'A', "A"},
      {"texts that only join alike are both kept",
       {{'+', 'A', 0, {"ab", "c"}, A::kAppended}, {'+', 'B', 0, {"a", "bc"}, A::kAppended}}, 'B', "AB"},
      {"a message that equals a button title is not the same alert",
       {{'+', 'A', 0, {"t", "", "OK", "Go"}, A::kAppended}, {'+', 'B', 0, {"t", "OK", "Go"}, A::kAppended}}, 'B', "AB"},
      {"a displaced alert leaving brings the newer back",
       {{'+', 'A', 0, {"a"}, A::kAppended}, {'+', 'B', 0, {"b"}, A::kAppended}, {'-', 'A', 0, {}, A::kAppended}}, 'B', "B"},
      {"removing what is not queued changes nothing", {{'+', 'A', 0, {"a"}, A::kAppended}, {'-', 'C', 0, {}, A::kAppended}}, 'A', "A"},
      {"the last one answered: hide", {{'+', 'A', 0, {"a"}, A::kAppended}, {'-', 'A', 0, {}, A::kAppended}}, '-', ""},
      {"a dropped duplicate comes in once the first left",
       {{'+', 'A', 0, {"x"}, A::kAppended}, {'-', 'A', 0, {}, A::kAppended}, {'+', 'B', 0, {"x"}, A::kAppended}}, 'B', "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlertQueue queue;
    for (const auto& s : c.steps) {
      if (s.op == '+') {
        EXPECT_EQ(queue.add({id(s.alert), s.level, s.key}), s.added) << s.alert;
      } else {
        EXPECT_EQ(queue.remove(id(s.alert)), std::string(names(queue.ids())).find(s.alert) != std::string::npos);
      }
    }
    EXPECT_EQ(name(queue.check()), c.shown);
    EXPECT_EQ(names(queue.ids()), c.queue);
    EXPECT_EQ(queue.count(), std::string(c.queue).size());
  }
}

TEST(AlertQueue, AnswerToAWindowBecomingKey) {
  using K = AlertQueue::KeyAnswer;
  struct Case {
    bool queued, windowExists, isAlertWindow;
    K answer;
  };
  // With alerts queued, a new check is due only when an alert window exists and some other window
  // became key. With none queued there is something to do only when the alert window itself became
  // key.
  const Case cases[] = {
      {true, true, false, K::kCheck},     // another window took the key: take it back
      {true, true, true, K::kNothing},    // the alert window itself, with alerts
      {false, true, true, K::kHide},      // the alert window with nothing queued
      {false, true, false, K::kNothing},  // another window, nothing queued
      {true, false, false, K::kNothing},  // no alert window yet
  };
  for (const auto& c : cases) {
    // Message writes a bool as true or false, so the first row is traced as "truetruefalse".
    SCOPED_TRACE(::testing::Message() << c.queued << c.windowExists << c.isAlertWindow);
    AlertQueue queue;
    if (c.queued) queue.add({id('A'), 0, {"a"}});
    EXPECT_EQ(queue.windowBecameKey(c.windowExists, c.isAlertWindow), c.answer);
  }
}

TEST(AlertLayout, ButtonsRowsAndBodyCentre) {
  const double m = 0.5;
  struct Case {
    const char* name;
    AlertLayoutInput in;
    std::vector<PlainRect> buttons;  // empty: not checked
    std::vector<std::int32_t> types;
    double bodyHeight;  // 0: not checked
    double centreY;
  };
  // Builds an alert with no title and no message on a view 320 wide, so the expected numbers
  // depend only on the buttons, style, fields, device family and view height.
  auto input = [&](int buttons, std::int32_t style = 0, int fields = 0, double viewHeight = 568, bool pad = false) {
    AlertLayoutInput in;
    in.buttonCount = buttons;
    in.style = style;
    in.fieldCount = fields;
    in.margin = m;
    in.pad = pad;
    in.view = {320, viewHeight};
    return in;
  };
  auto table = [&](long rows) {
    AlertLayoutInput in = input(1, 4);
    in.rowCount = rows;
    return in;
  };
  const double row = 15 + m;  // buttons of an alert without texts start here
  // Two buttons share the 270 width with one margin between them: with m = 0.5 the first ends at
  // 134.75 and the second starts at 135.25. One button or four are stacked at full width with a
  // margin after each, so four give a body of 15.5 + 4 * 44.5 = 193.5. Corner type 4 goes to the
  // left end of a row, 5 to the right end, 1 to the last of a stack and 3 to the others.
  const Case cases[] = {
      {"two buttons", input(2), {{0, row, 135 - m / 2, 44}, {135 + m / 2, row, 135 - m / 2, 44}}, {4, 5}, row + 44, 284 - 40},
      {"three buttons",
       input(3),
       {{0, row, 90 - m / 3, 44}, {90 + m / 3, row, 90 - m / 3, 44}, {2 * (90 + m / 3), row, 90 - m / 3, 44}},
       {4, 3, 5},
       row + 44,
       244},
      {"one button", input(1), {{0, row, 270, 44}}, {1}, row + 44 + m, 244},
      {"four buttons",
       input(4),
       {{0, row, 270, 44}, {0, row + 44 + m, 270, 44}, {0, row + 2 * (44 + m), 270, 44}, {0, row + 3 * (44 + m), 270, 44}},
       {3, 3, 3, 1},
       row + 4 * (44 + m),
       244},
      {"a table of 7 rows shows 5", table(7), {{0, 15 + 220 + m, 270, 44}}, {1}, 15 + 220 + m + 44 + m, 244},
      {"an empty table", table(0), {}, {1}, 15 + m + 44 + m, 244},
      {"nothing at all", input(0), {}, {}, 15 + m, 244},
      {"phone 480 high, style 1", input(2, 1, 1, 480), {}, {4, 5}, 0, 170},
      {"phone 568 high, style 1", input(2, 1, 1, 568), {}, {4, 5}, 0, 244},
      {"phone 480 high, no fields", input(2, 0, 0, 480), {}, {4, 5}, 0, 200},
      {"phone 480 high, table", [&] { auto in = table(3); in.view = {320, 480}; return in; }(), {}, {1}, 0, 200},
      {"tablet 480 high, style 3", input(2, 3, 2, 480, true), {}, {4, 5}, 0, 200},
      {"phone 480 high, style 3", input(2, 3, 2, 480), {}, {4, 5}, 0, 170},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AlertLayout l = layoutAlert(c.in);
    // An empty button list means unchecked, so the row without buttons relies on its empty corner
    // list, which is compared in every case.
    if (!c.buttons.empty()) {
      EXPECT_EQ(l.buttons, c.buttons);
    }
    EXPECT_EQ(l.cornerTypes, c.types);
    if (c.bodyHeight > 0) {
      EXPECT_DOUBLE_EQ(l.body.height, c.bodyHeight);
    }
    EXPECT_EQ(l.body.width, 270);
    EXPECT_EQ(l.bodyCenterX, 160);
    // The body sits 40 above the middle of the view: 480 / 2 - 40 = 200. A phone of that height
    // with input fields expects 170, another 30 up, while a tablet, a table or an alert without
    // fields stays at 200.
    EXPECT_EQ(l.bodyCenterY, c.centreY);
  }
}

TEST(AlertLayout, TextsFieldsAndTheFill) {
  AlertLayoutInput in;
  in.title = PlainSize{100, 21};
  in.message = PlainSize{240, 36};
  in.fieldCount = 2;
  in.style = 3;
  in.buttonCount = 2;
  in.margin = 1;
  in.view = {320, 568};
  // Going down the body: the title ends at 15 + 21 = 36, the message starts 15 below at 51 and
  // ends at 87, and the first field starts 10 below at 97. The second follows after a gap of 8 at
  // 135 and ends at 165. The fill ends at 175, the buttons start one margin lower at 176, and 44
  // more gives 220. Labels get the full 240 width, whatever the measured one.
  const AlertLayout l = layoutAlert(in);
  EXPECT_EQ(l.title, (PlainRect{15, 15, 240, 21}));
  EXPECT_FALSE(l.table);
  EXPECT_EQ(l.message, (PlainRect{15, 51, 240, 36}));
  ASSERT_EQ(l.fields.size(), 2u);
  EXPECT_EQ(l.fields[0], (PlainRect{15, 97, 240, 30}));
  EXPECT_EQ(l.fields[1], (PlainRect{15, 135, 240, 30}));
  EXPECT_EQ(l.fillHeight, 175);  // 10 below the last field
  EXPECT_EQ(l.buttons[0].y, 176);
  EXPECT_EQ(l.body.height, 220);

  // A table alert keeps the title, then the rows.
  AlertLayoutInput t;
  t.title = PlainSize{50, 21};
  t.style = 4;
  t.rowCount = 2;
  t.buttonCount = 1;
  t.view = {320, 568};
  // The rows start 15 below the title, at 15 + 21 + 15 = 51, and two rows of 44 make 88. The fill
  // ends with the rows at 139, without the gap that follows fields.
  const AlertLayout tl = layoutAlert(t);
  EXPECT_EQ(tl.table, (PlainRect{0, 51, 270, 88}));
  EXPECT_EQ(tl.fillHeight, 139);

  EXPECT_EQ(alertMessageMaxHeight(6.1), 400);
  EXPECT_EQ(alertMessageMaxHeight(7.0), 200);
}

TEST(HintQueue, FirstInFirstOutAgainstTheLastText) {
  // Step 'p' carries 0 instead of a letter, so id() must not be called for it; added is read for
  // '+' alone.
  struct Step {
    char op;  // '+' add, '-' remove, 'p' the head was placed
    char hint;
    const char* text;  // nullptr: none
    bool added;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    char head;  // what check() places now ('-' nothing)
    const char* queue;
  };
  // check() names the head until markShown(), then answers '-' until a remove(). In A, B, A the
  // hint C repeats A's text, but the last queued text is B's, so C is kept. Removing C after it
  // was dropped takes nothing out of the queue, yet the head B is due to be placed again.
  const Case cases[] = {
      {"the same text twice", {{'+', 'A', "Saved", true}, {'p', 0, nullptr, true}, {'+', 'B', "Saved", false}}, '-', "A"},
      {"the same text after the first went",
       {{'+', 'A', "Saved", true}, {'p', 0, nullptr, true}, {'-', 'A', nullptr, true}, {'+', 'B', "Saved", true}}, 'B', "B"},
      {"A, B, A: only the last is compared",
       {{'+', 'A', "one", true}, {'p', 0, nullptr, true}, {'+', 'B', "two", true}, {'+', 'C', "one", true}}, '-', "ABC"},
      {"the next shows when the head goes",
       {{'+', 'A', "one", true}, {'p', 0, nullptr, true}, {'+', 'B', "two", true}, {'-', 'A', nullptr, true}}, 'B', "B"},
      {"dismissing a dropped hint places the head again",
       {{'+', 'B', "two", true}, {'p', 0, nullptr, true}, {'+', 'C', "two", false}, {'-', 'C', nullptr, true}}, 'B', "B"},
      {"no text is never a duplicate",
       {{'+', 'A', nullptr, true}, {'p', 0, nullptr, true}, {'+', 'B', nullptr, true}}, '-', "AB"},
      {"nothing placed yet", {{'+', 'A', "one", true}}, 'A', "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HintQueue queue;
    for (const auto& s : c.steps) {
      std::optional<std::string> text;
      // A null pointer has to stay an empty optional, since making a std::string from nullptr is
      // undefined.
      if (s.text) text = s.text;
      switch (s.op) {
        case '+': EXPECT_EQ(queue.add({id(s.hint), text}), s.added) << s.hint; break;
        case '-': queue.remove(id(s.hint)); break;
        case 'p': queue.markShown(); break;
      }
    }
    EXPECT_EQ(name(queue.check()), c.head);
    EXPECT_EQ(names(queue.ids()), c.queue);
  }
}

TEST(HintPanel, LabelPanelAndCentres) {
  struct Case {
    const char* name;
    PlainSize text;
    bool pad, spinner;
    PlainRect label;
    PlainSize panel;
  };
  // The text gets 6 on each side on a phone and 8 on a tablet, and a spinner moves it 25 to the
  // right. For a phone with spinner the label starts at 6 + 25 = 31 and the panel is 40 + 12 + 25
  // = 77 wide.
  const Case cases[] = {
      {"phone toast", {40, 20}, false, false, {6, 6, 40, 20}, {52, 32}},
      {"phone with spinner", {40, 20}, false, true, {31, 6, 40, 20}, {77, 32}},
      {"tablet toast", {50, 24}, true, false, {8, 8, 50, 24}, {66, 40}},
      {"tablet with spinner", {528, 48}, true, true, {33, 8, 528, 48}, {569, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HintPanel p = layoutHintPanel(c.text, c.pad, c.spinner);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.panel, c.panel);
  }
  EXPECT_EQ(hintMetrics(false).maxWidth, 264);
  EXPECT_EQ(hintMetrics(true).maxWidth, 528);
  // A queued hint is centred 100 above the bottom on a phone and 140 on a tablet; a direct one
  // sits 30 below the given point.
  EXPECT_EQ(queuedHintCenter(160, 568, false), (PlainPoint{160, 468}));
  EXPECT_EQ(queuedHintCenter(384, 1024, true), (PlainPoint{384, 884}));
  EXPECT_EQ(directHintCenter(160, 284), (PlainPoint{160, 314}));
}

}  // namespace
}  // namespace orv::app::test
