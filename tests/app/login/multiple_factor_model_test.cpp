// The second-factor screen's model: the kinds table, the masking, the code
// request's parameters and refusal, what each reply does, the countdown's
// steps, the phone field's length rule and the failure counter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/login/multiple_factor_model.h"
#include "platform/bundle.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::app {
namespace {

using platform::Value;
using Kind = FactorCheckAction::Kind;

// Both the fixture and the tests that build their own runtime take these options. Everything but
// the clock keeps its default.
platform::Runtime::Options Virtual() {
  platform::Runtime::Options o;
  o.virtualClock = true;
  return o;
}

class FactorModel : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts in a fresh runtime.
  // The failure counter is shared within a runtime, and the exact count checked further down
  // relies on this.
  platform::testing::ScopedRuntime rt_{Virtual()};
};

// Kinds and settings must be in place before dataInit runs. Several tests set phoneNumbers or
// isPhoneNumberTextField on the returned model, so those two have to be read when a method is
// called and not fixed by dataInit.
MultipleFactorModel Model(std::vector<std::string> kinds, MultipleFactorSettings settings = {}) {
  MultipleFactorModel m;
  m.factorTypes = std::move(kinds);
  m.settings = settings;
  m.dataInit();
  return m;
}

// Wraps a server answer: ret is passed as a string, and outputdata is present even when no output
// is given, holding a null value in that case.
Value Reply(const char* ret, Value output = Value()) {
  return Value::dict({{"ret", ret}, {"outputdata", std::move(output)}});
}

// Masking needs eight digits at the very end of the text: the first four of them become stars and
// whatever stands before them is kept. So "139-12345678" turns into "139-****5678", while seven
// digits or a trailing letter leave the text as it was.
TEST_F(FactorModel, PhoneNumbersAreMaskedInTheirLastEightDigits) {
  struct Case {
    const char* number;
    const char* shown;
  } cases[] = {
      {"13912345678", "139****5678"},
      {"1234567", "1234567"},
      {"+00 13912345678", "+00 139****5678"},
      {"12345678", "****5678"},
      {"139-12345678", "139-****5678"},
      {"1391234567a", "1391234567a"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultipleFactorModel::securityPhoneNumberByOriginNum(c.number), c.shown) << c.number;
  }
}

TEST_F(FactorModel, KindsTableGivesSegmentsRowsHintsAndButtons) {
  struct Case {
    const char* name;
    std::vector<std::string> kinds;
    // Filled by position in this file: first the message-number switch, then the value that hides
    // the warning line when it is 1, then the intranet-names flag, and last the language.
    // Reordering the struct's fields would silently change what the cases mean.
    MultipleFactorSettings settings;
    bool phoneEntry;
    bool selector;
    std::vector<std::string> titles;
    long rows;  // of the first kind
    const char* hint;
    bool button;
    bool warning;
  } cases[] = {
      {"static code alone", {"3"}, {}, false, false, {"static_code_verification"}, 1,
       "static_factor_senttarget_hint", false, true},
      {"SMS then e-mail", {"1", "2"}, {}, false, true, {"sms_verification", "email_verification"}, 2,
       "sms_factor_senttarget_hint", true, true},
      {"e-mail", {"2", "3"}, {}, false, true, {"email_verification", "static_code_verification"}, 2,
       "email_factor_senttarget_hint", true, true},
      {"an unknown kind is a static code", {"7"}, {}, false, false, {"static_code_verification"}, 1,
       "static_factor_senttarget_hint", false, true},
      {"message number: three rows", {"1"}, {1, 0, false, ""}, false, false, {"sms_verification"}, 3,
       "sms_factor_senttarget_hint", true, true},
      {"phone entry", {"1"}, {}, true, false, {"sms_verification"}, 2, "sms_factor_senttarget_hint_tuvo", true,
       false},
      {"warning hidden by the setting", {"2"}, {0, 1, false, ""}, false, false, {"email_verification"}, 2,
       "email_factor_senttarget_hint", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand instead of through Model, so that the phone-entry flag is already set when
    // dataInit runs.
    MultipleFactorModel m;
    m.factorTypes = c.kinds;
    m.settings = c.settings;
    m.isPhoneNumberTextField = c.phoneEntry;
    m.dataInit();
    // The expected kind comes from the first list entry, so an unknown "7" has to be mapped the
    // same way by both calls. front() needs a non-empty list, which is why the empty one is
    // checked apart from the table.
    EXPECT_EQ(m.currFactorType(), MultipleFactorModel::kindOf(c.kinds.front()));
    EXPECT_EQ(m.showsSelector(), c.selector);
    EXPECT_EQ(m.segmentTitleKeys(), c.titles);
    EXPECT_EQ(m.numberOfRows(m.currFactorType()), c.rows);
    EXPECT_EQ(m.headerHintKey(m.currFactorType()), c.hint);
    EXPECT_EQ(MultipleFactorModel::hasGetCodeButton(m.currFactorType()), c.button);
    EXPECT_EQ(m.showsWarningLine(), c.warning);
  }
  // The message-number row draws no separator; the others do.
  auto withNumber = Model({"1"}, {1, 0, false, ""});
  // Rows count from zero, so the message number is row 2, the third row.
  EXPECT_TRUE(withNumber.rowHasSeparator(0));
  EXPECT_TRUE(withNumber.rowHasSeparator(1));
  EXPECT_FALSE(withNumber.rowHasSeparator(2));
  // With the message number off the same index keeps its separator: the rule depends on the
  // setting as well as on the row.
  EXPECT_TRUE(Model({"1"}).rowHasSeparator(2));
  // No kind to show: an empty list or a first kind of "0".
  EXPECT_EQ(Model({}).currFactorType(), 0);
  // A leading "0" decides the result alone; the model does not move on to the valid "2" behind it.
  EXPECT_EQ(Model({"0", "2"}).currFactorType(), 0);
  // A segment switches the kind; one outside the list changes nothing.
  auto two = Model({"1", "2"});
  // The argument is a zero-based position in the kinds list, not a kind: position 1 holds "2", the
  // e-mail kind.
  two.selectSegment(1);
  EXPECT_EQ(two.currFactorType(), 2);
  two.selectSegment(5);
  EXPECT_EQ(two.currFactorType(), 2);
}

// The minimum is 110 for a language starting with zh-Hans and 140 for the others tried here. A
// segment laid out at 100 in English is widened to 140, and one already at 155 is left alone.
TEST_F(FactorModel, StaticCodeSegmentGetsItsMinimumPastIndexZero) {
  struct Case {
    const char* name;
    std::vector<std::string> kinds;
    const char* language;
    double laidOut;
    // Position of the static code among the kinds, or -1 when it is not offered.
    long index;
    // No value means the laid-out width stays. That covers a segment that is wide enough, one at
    // index 0 even if it is narrower than the minimum, and a list without a static code.
    std::optional<double> width;
  } cases[] = {
      {"zh-Hans at index 1", {"2", "3"}, "zh-Hans", 100, 1, 110},
      {"zh-Hans-CN", {"2", "3"}, "zh-Hans-CN", 100, 1, 110},
      {"English", {"2", "3"}, "en", 100, 1, 140},
      {"wide enough already", {"2", "3"}, "en", 155, 1, std::nullopt},
      {"zh-Hant is not zh-Hans", {"1", "2", "3"}, "zh-Hant", 103, 2, 140},
      {"index 0 keeps the automatic width", {"3", "1"}, "en", 100, 0, std::nullopt},
      {"no static code", {"1", "2"}, "en", 100, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Model(c.kinds, {0, 0, false, c.language});
    EXPECT_EQ(m.staticCodeSegmentIndex(), c.index);
    EXPECT_EQ(m.staticCodeSegmentWidth(c.laidOut), c.width);
  }
}

TEST_F(FactorModel, PhoneErrorAndChoiceFollowTheNumbersAndTheKind) {
  auto none = Model({"1", "2"});
  // phoneNumbers has not been assigned yet. An unset list and an empty one, assigned next, both
  // count as an error for the SMS kind.
  EXPECT_TRUE(none.phoneNumIsError());
  none.phoneNumbers = std::vector<std::string>{};
  EXPECT_TRUE(none.phoneNumIsError());
  none.selectSegment(1);
  EXPECT_FALSE(none.phoneNumIsError()) << "the e-mail kind needs no number";

  auto entry = Model({"1"});
  entry.isPhoneNumberTextField = true;
  // With phone entry the user types the number, so a missing list is no error and there is nothing
  // to choose from.
  EXPECT_FALSE(entry.phoneNumIsError());
  EXPECT_FALSE(entry.offersPhoneChoice(0));

  auto two = Model({"1"});
  two.phoneNumbers = std::vector<std::string>{"13912345678", "13800001111"};
  // Only row 0 offers the choice, and only when there is more than one number; the single-number
  // model below gets none.
  EXPECT_TRUE(two.offersPhoneChoice(0));
  EXPECT_FALSE(two.offersPhoneChoice(1));
  EXPECT_EQ(two.maskedPhoneNumbers(), (std::vector<std::string>{"139****5678", "138****1111"}));
  two.setCurrPhoneIndex(1);
  EXPECT_EQ(two.currentMaskedPhone(), "138****1111");
  // One past the last of two numbers. The setter takes the index, and the lookup answers with no
  // value instead of reading outside the list.
  two.setCurrPhoneIndex(2);
  EXPECT_EQ(two.currentMaskedPhone(), std::nullopt);

  auto one = Model({"1"});
  one.phoneNumbers = std::vector<std::string>{"13912345678"};
  EXPECT_FALSE(one.offersPhoneChoice(0));
}

TEST_F(FactorModel, CodeRequestParametersPerKind) {
  struct Case {
    const char* name;
    std::vector<std::string> kinds;
    std::int64_t shouldGetMsgNum;
    bool phoneEntry;
    std::optional<std::string> typed;
    long phoneIndex;
    // No value means the request is refused, and the refusal below then names the text to show.
    // Accepted requests leave the refusal string empty.
    std::optional<shell::Params> params;
    const char* refusal;
  } cases[] = {
      {"SMS with the message number", {"1"}, 1, false, std::nullopt, 1,
       shell::Params{{"factorType", "1"}, {"phoneNumber", "13800001111"}, {"messageUUID", "000042"}}, ""},
      {"SMS without it", {"1"}, 0, false, std::nullopt, 0,
       shell::Params{{"factorType", "1"}, {"phoneNumber", "13912345678"}}, ""},
      {"index beyond the list sends an empty number", {"1"}, 0, false, std::nullopt, 2,
       shell::Params{{"factorType", "1"}, {"phoneNumber", ""}}, ""},
      {"e-mail sends its kind alone", {"2"}, 1, false, std::nullopt, 0, shell::Params{{"factorType", "2"}}, ""},
      {"static code", {"3"}, 1, false, std::nullopt, 0, shell::Params{{"factorType", "3"}}, ""},
      {"phone entry of four", {"1"}, 0, true, "1234", 0,
       shell::Params{{"factorType", "1"}, {"phoneNumber", "1234"}}, ""},
      {"phone entry of three", {"1"}, 0, true, "123", 0, std::nullopt, "phonenumber_cannot_null"},
      {"phone entry of five", {"1"}, 0, true, "12345", 0, std::nullopt, "phonenumber_cannot_null"},
      {"phone entry empty", {"1"}, 1, true, "", 0, std::nullopt, "phonenumber_cannot_null"},
      {"phone entry absent", {"1"}, 1, true, std::nullopt, 0, std::nullopt, "phonenumber_cannot_null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Model(c.kinds, {c.shouldGetMsgNum, 0, false, ""});
    // Set for every kind on purpose: the e-mail and static-code cases must leave the number out
    // although one is available, and the phone-entry cases must use the typed text instead of the
    // list.
    m.phoneNumbers = std::vector<std::string>{"13912345678", "13800001111"};
    m.isPhoneNumberTextField = c.phoneEntry;
    m.setCurrPhoneIndex(c.phoneIndex);
    // A fixed draw makes the message number predictable: the last six digits of 1000042 are 42,
    // padded with zeros to "000042".
    m.setRandomSource([] { return 1000042u; });
    std::string refusal;
    EXPECT_EQ(m.factorRequestParams(c.typed, &refusal), c.params);
    EXPECT_EQ(refusal, c.refusal);
  }
  // Each request draws a new number: the largest value keeps six digits.
  auto m = Model({"1"}, {1, 0, false, ""});
  m.phoneNumbers = std::vector<std::string>{"13912345678"};
  // 4294967295 modulo 1000000 is 967295. The source then steps down by one, so a second request
  // that really draws again must give 967294.
  std::uint32_t next = 0xFFFFFFFFu;
  m.setRandomSource([&next] { return next--; });
  // The refusal pointer may be null when the caller has no use for the reason.
  ASSERT_TRUE(m.factorRequestParams(std::nullopt, nullptr));
  EXPECT_EQ(m.msgNumberStr(), "967295");
  m.factorRequestParams(std::nullopt, nullptr);
  EXPECT_EQ(m.msgNumberStr(), "967294");
}

// Only the success reply starts the countdown. For a failed one, response code 410 is looked at
// before the state, and state 4 gives the same result as a string or as a number. A reply without
// output falls back to the general failure text.
TEST_F(FactorModel, CodeRequestRepliesAreNeverCounted) {
  struct Case {
    const char* name;
    Value reply;
    bool countdown;
    FactorMessage message;
  } cases[] = {
      {"success", Reply("1"), true, {}},
      {"410 wins over state 4", Reply("0", Value::dict({{"state", "4"}, {"responseCode", "410"}})), false,
       {FactorMessage::Kind::kAlert, "factor_request_falied_usertimeout", 0}},
      {"state 4", Reply("0", Value::dict({{"state", "4"}, {"responseCode", "200"}})), false,
       {FactorMessage::Kind::kToast, "factor_request_falied_network", 3}},
      {"state 4 as a number", Reply("0", Value::dict({{"state", 4}, {"responseCode", 0}})), false,
       {FactorMessage::Kind::kToast, "factor_request_falied_network", 3}},
      {"another code", Reply("0", Value::dict({{"state", "12"}, {"responseCode", "200"}})), false,
       {FactorMessage::Kind::kToast, "factor_request_falied", 3}},
      {"no output", Reply("0"), false, {FactorMessage::Kind::kToast, "factor_request_falied", 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = MultipleFactorModel::requestReplyAction(c.reply);
    EXPECT_EQ(a.startCountdown, c.countdown);
    EXPECT_EQ(a.message, c.message);
  }
}

// The limit of 20 is inclusive and counts characters: the mixed text below is 24 bytes long, two
// characters of three bytes each plus 18 letters, and still passes.
TEST_F(FactorModel, CheckRefusesAbsentEmptyAndOverlongCodes) {
  EXPECT_TRUE(MultipleFactorModel::factorValueIsRefused(std::nullopt));
  EXPECT_TRUE(MultipleFactorModel::factorValueIsRefused(""));
  EXPECT_FALSE(MultipleFactorModel::factorValueIsRefused(std::string(20, '7')));
  EXPECT_TRUE(MultipleFactorModel::factorValueIsRefused(std::string(21, '7')));
  // Twenty characters of two scripts are twenty, not their bytes.
  EXPECT_FALSE(MultipleFactorModel::factorValueIsRefused("\xE9\xAA\x8C\xE8\xAF\x81" + std::string(18, 'a')));
  auto m = Model({"3"});
  EXPECT_EQ(m.checkParams("4711"), (shell::Params{{"factorType", "3"}, {"factorValue", "4711"}}));
}

TEST_F(FactorModel, CheckRepliesInTheTablesOrder) {
  // Builds the output part of a reply. A null state leaves the key out altogether, which is how
  // the case without a state is made.
  const auto out = [](Value state, const char* code = "200") {
    Value::Dict d{{"responseCode", code}};
    if (!state.isNull()) d["state"] = std::move(state);
    return Value(d);
  };
  // The order tested is ret, then code 410, then the state. A ret of "0" is therefore a plain
  // failure even with state "0", and 410 wins over an accepted state. A state outside the known
  // numbers is taken as a ticket only when the intranet flag is on.
  struct Case {
    const char* name;
    Value reply;
    bool intranet;
    Kind kind;
    FactorMessage message;
    // Tells whether the failure belongs in the failure count. Expired, wrong and network failures
    // do; a ret of "0" and the user timeout do not.
    bool counted;
    // The typed code is cleared when it was expired or wrong. After a network failure it stays in
    // the field, though that failure is counted too.
    bool clear;
    const char* ticket;
  } cases[] = {
      {"ret 0", Reply("0", out("0")), true, Kind::kFailureToast, {FactorMessage::Kind::kToast, "check_failure", 3},
       false, false, ""},
      {"410 before the state", Reply("1", out("0", "410")), true, Kind::kUserTimeout,
       {FactorMessage::Kind::kAlert, "factor_request_falied_usertimeout", 0}, false, false, ""},
      {"accepted", Reply("1", out("0")), false, Kind::kSuccess, {FactorMessage::Kind::kToast, "check_success", 1},
       false, false, ""},
      {"expired", Reply("1", out("1")), false, Kind::kCountedFailure,
       {FactorMessage::Kind::kAlert, "factor_code_expired", 0}, true, true, ""},
      {"wrong", Reply("1", out("2")), false, Kind::kCountedFailure,
       {FactorMessage::Kind::kAlert, "check_failure", 0}, true, true, ""},
      {"no errorcode", Reply("1", out("3")), false, Kind::kCountedFailure,
       {FactorMessage::Kind::kAlert, "check_failure", 0}, true, true, ""},
      {"network", Reply("1", out(4, "0")), false, Kind::kCountedFailure,
       {FactorMessage::Kind::kAlert, "check_failure_net_err", 0}, true, false, ""},
      {"a ticket with intranet names", Reply("1", out("ST-77")), true, Kind::kTicket, {}, false, false, "ST-77"},
      {"the same without them", Reply("1", out("ST-77")), false, Kind::kNothing, {}, false, false, ""},
      {"no state holds no ticket", Reply("1", out(Value())), true, Kind::kNothing, {}, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Model({"2"}, {0, 0, c.intranet, ""});
    const auto a = m.checkReplyAction(c.reply);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.counted, c.counted);
    EXPECT_EQ(a.clearField, c.clear);
    EXPECT_EQ(a.ticket, c.ticket);
  }
}

TEST_F(FactorModel, CountdownRunsFromSixtyToOneThenEnds) {
  std::vector<int> titles;
  long elapsed = 0;
  // Elapsed values 0 to 59 give the titles 60 down to 1. The step showing 1 is the one that
  // reports the end, so no 0 is shown, and the loop relies on that report to stop.
  for (;;) {
    const auto step = MultipleFactorModel::countdownStep(elapsed);
    titles.push_back(step.remaining);
    if (!step.continues) break;
    ++elapsed;
  }
  ASSERT_EQ(titles.size(), 60u);
  EXPECT_EQ(titles.front(), 60);
  EXPECT_EQ(titles.back(), 1);
  // A late tick (a loaded machine) still shows at least 1 and ends.
  const auto late = MultipleFactorModel::countdownStep(75);
  // 60 minus 75 would be negative, so the remaining value is held at 1.
  EXPECT_EQ(late.remaining, 1);
  EXPECT_FALSE(late.continues);
}

// Every case fits one rule: location, replaced length and replacement length may add up to 4 at
// most. Deleting the fourth character gives 3 + 1 + 0 = 4 and passes; 2 + 2 + 1 = 5 is refused.
TEST_F(FactorModel, PhoneFieldTakesAtMostFourCharacters) {
  struct Case {
    long location, length, replacement;
    bool accepted;
  } cases[] = {{0, 0, 1, true}, {3, 0, 1, true}, {4, 0, 1, false}, {0, 0, 4, true},
               {0, 0, 5, false}, {3, 1, 0, true}, {2, 2, 1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(MultipleFactorModel::phoneFieldAcceptsChange(c.location, c.length, c.replacement), c.accepted)
        << c.location << "," << c.length << "," << c.replacement;
  }
}

TEST_F(FactorModel, FiveFailuresGoOnTheSixthStopsAndNothingLowersTheCount) {
  auto& counter = FactorErrorCounter::shared();
  EXPECT_EQ(&counter, &FactorErrorCounter::shared()) << "one per runtime";
  // raise returns true while the count is at most 5. The sixth and seventh calls return false but
  // are still counted, which makes the final count 7.
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(counter.raise()) << i;
  EXPECT_FALSE(counter.raise());
  EXPECT_FALSE(counter.raise());
  EXPECT_EQ(counter.count(), 7);
}

// A plain TEST without the fixture, because it creates and destroys the runtimes itself.
TEST(FactorModelRuntime, EachRuntimeCountsAfresh) {
  for (int round = 0; round < 2; ++round) {
    platform::testing::ScopedRuntime rt{Virtual()};
    EXPECT_EQ(FactorErrorCounter::shared().count(), 0) << round;
    // Leaves a count of 1 behind. If the counter outlived its runtime, the second round would find
    // that 1 instead of 0.
    FactorErrorCounter::shared().raise();
  }
}

TEST(FactorModelTexts, EveryKeyTheLoginScreensShowHasAnEnglishText) {
  // A key without a text shows as the key itself: the model's tables, the
  // screens' alert chrome, and the login settings' titles and hints.
  const auto english = platform::Bundle(std::string(ORV_SOURCE_DIR) + "/resources/app", {"en"});
  // Keys listed by hand; the blocks below add the ones the model produces, so a renamed key in its
  // tables is picked up here without editing the list.
  std::vector<std::string> keys = {"COMMON_HINT", "COMMON_CONFIRM", "COMMON_CANCEL", "COMMON_WAITING",
                                   "COMMON_LANGUAGE", "ORVANTA", "LOGIN_DIAGNOSE_NOTICE",
                                   "LOGIN_FAILLOG_ORVANTA_CERTIFICATE", "authentication", "commit",
                                   "get_factor", "re_get_factor", "second", "message_number",
                                   "factor_alert_message", "factor_phone_error", "input_phone_hint",
                                   "input_factor_hint", "MDM_PLEASE_CHOOSE_ITEM", "giveup_and_quit_calibration",
                                   "factor_trytoomanytimes", "factor_cannot_null"};
  for (long kind : {1, 2, 3}) {
    keys.push_back(MultipleFactorModel::segmentTitleKey(kind));
    // The header hint of the SMS kind differs with phone entry, so both settings are collected.
    for (bool entry : {false, true}) {
      auto m = Model({std::to_string(kind)});
      m.isPhoneNumberTextField = entry;
      keys.push_back(m.headerHintKey(kind));
    }
  }
  {
    auto m = Model({"1"});
    m.isPhoneNumberTextField = true;
    std::string refusal;
    // Two characters are not the required four, so the request is refused and its refusal key
    // joins the list.
    EXPECT_FALSE(m.factorRequestParams(std::string("12"), &refusal).has_value());
    keys.push_back(refusal);
  }
  const auto out = [](Value state, const char* code) { return Value::dict({{"state", std::move(state)}, {"responseCode", code}}); };
  // One reply for each failure text: the general one, the network one and the user timeout.
  // Success is left out because its message has no key.
  for (const Value& reply : {Reply("0"), Reply("0", out("4", "200")), Reply("0", out("4", "410"))}) {
    keys.push_back(MultipleFactorModel::requestReplyAction(reply).message.key);
  }
  // These replies reach the failure toast, the timeout, the success, the expired code, the wrong
  // code and the network error. A ticket or an ignored reply carries an empty message and would
  // trip the empty-key check below.
  for (const Value& reply : {Reply("0", out("0", "200")), Reply("1", out("0", "410")), Reply("1", out("0", "200")),
                             Reply("1", out("1", "200")), Reply("1", out("2", "200")), Reply("1", out("4", "200"))}) {
    keys.push_back(Model({"2"}).checkReplyAction(reply).message.key);
  }
  for (const auto& key : keys) {
    // An empty key means one of the calls above gave no message, so the test stops there instead
    // of looking it up.
    ASSERT_FALSE(key.empty());
    const std::string text = english.localizedString(key);
    EXPECT_NE(text, key) << "no English text for " << key;
    EXPECT_FALSE(text.empty()) << key;
  }
}

}  // namespace
}  // namespace orv::app
