// The registration form's submission as tables: Register's four checks and
// their order, the persistent wrong-asset-code counter, what the
// registration defaults take, the request with and without the check-in
// values of a new-generation gateway, and the reaction to every answer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/logintime/device_input_model.h"
#include "platform/json.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/user_defaults.h"

namespace orv::app {
namespace {

using platform::Value;

// Parses a literal of a table. A text that does not parse records a failure with that text and
// yields a null Value, so the remaining cases still run.
Value SubmitJson(const std::string& text) {
  auto v = platform::readJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

// Each row makes one check fail while later ones would often fail too, which fixes the order:
// asset number, counter, asset code, then organisation and group. With company selected, an empty
// number and an empty code, the number's hint wins.
TEST(RegisterSubmission, TheFirstFailingCheckNamesItsHintAndOnlyThenTheCounterCounts) {
  struct Case {
    const char* name;
    // Nullopt means that neither mark has a value. The "group -1" row uses it to show that the
    // number is not demanded then.
    std::optional<bool> company;
    std::optional<std::string> number;
    std::int64_t assetEn;
    // What the counter would answer if asked. Two rows set it to false with assetEn 0 and still
    // expect no counter hint, because the counter is left out when no code is demanded.
    bool counterAllows;
    std::optional<std::string> code;
    std::string org, group;
    std::optional<std::string> hint;
    // The number of times the counter may be asked. Asking it also counts, so a form stopped by
    // the asset number check must leave it at 0.
    int counterAsked;
  } cases[] = {
      {"company, empty number, code missing too", true, "", 1, true, "", "o1", "g1", "MDM_INPUT_ASSETNUMB", 0},
      {"company, no number text", true, std::nullopt, 0, true, std::nullopt, "o1", "g1", "MDM_INPUT_ASSETNUMB", 0},
      {"counter at its limit before an empty code", true, "A1", 1, false, "", "-1", "g1", "REGISTER_WRONG_TIMES_LIMIT",
       1},
      {"personal with an empty number, empty code", false, "", 1, true, "", "o1", "g1", "MDM_INPUT_ASSET_CODE", 1},
      {"no code field with a code demanded", false, std::nullopt, 1, true, std::nullopt, "o1", "g1",
       "MDM_INPUT_ASSET_CODE", 1},
      {"organisation -1", true, "A1", 1, true, "C", "-1", "g1", "MDM_INPUT_DEPARTMENT_AND_ASSETGROUP", 1},
      {"group -1", std::nullopt, std::nullopt, 0, false, std::nullopt, "o1", "-1", "MDM_INPUT_DEPARTMENT_AND_ASSETGROUP",
       0},
      {"organisation absent", false, std::nullopt, 0, true, std::nullopt, "", "g1",
       "MDM_INPUT_DEPARTMENT_AND_ASSETGROUP", 0},
      {"all present", true, "A1", 1, true, "C", "o1", "g1", std::nullopt, 1},
      {"no code demanded, counter not asked", false, std::nullopt, 0, false, std::nullopt, "0", "0", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceInputModel m;
    m.assetEn = c.assetEn;
    m.orgValue = c.org;
    m.assetValue = c.group;
    RegisterEntries e;
    e.companySelected = c.company;
    // The two marks are opposites whenever one is given: company true makes personal false, and an
    // absent company leaves both absent.
    e.personalSelected = c.company ? std::optional<bool>(!*c.company) : std::nullopt;
    // The field exists exactly when the case has a number, even an empty one. Nullopt therefore
    // stands for a form without the field.
    e.hasPropertyField = c.number.has_value();
    e.propertyText = c.number;
    e.assetCodeText = c.code;
    int asked = 0;
    // The counter is passed in as a callable, so the check can be made without touching the stored
    // count and the number of calls can be observed.
    EXPECT_EQ(m.submissionHint(e,
                               [&] {
                                 ++asked;
                                 return c.counterAllows;
                               }),
              c.hint);
    EXPECT_EQ(asked, c.counterAsked);
  }
}

// The argument chooses between counting (false) and clearing (true). The hundred calls of the loop
// are allowed and the next one is refused.
TEST(RegisterSubmission, TheCounterAllowsAHundredCountsSurvivesARestartAndIsCleared) {
  platform::testing::ScopedRuntime first;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(DeviceInputModel::checkNumForRegisterAssetCodeErrorShouldClean(false)) << i;
  EXPECT_FALSE(DeviceInputModel::checkNumForRegisterAssetCodeErrorShouldClean(false));
  // The refused call does not raise the count: after 101 calls the stored value is still 100.
  EXPECT_EQ(platform::UserDefaults::standard().integerForKey("RegisterAssetCodeErrorKey"), 100);
  {
    // A new run over the same sandbox reads the stored count.
    platform::Runtime::Options options;
    // Sharing the first runtime's root gives the second one the same stored defaults, which is
    // what makes it act as a restart.
    options.root = first.root();
    platform::Runtime again(options);
    // Installing hands back the runtime that was current before. It is kept because uninstall
    // needs it at the end of the block to put it back.
    auto previous = again.install();
    EXPECT_FALSE(DeviceInputModel::checkNumForRegisterAssetCodeErrorShouldClean(false));
    // Clearing removes the key instead of storing 0, so the lookup on the next line finds null.
    EXPECT_TRUE(DeviceInputModel::checkNumForRegisterAssetCodeErrorShouldClean(true));
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("RegisterAssetCodeErrorKey").isNull());
    // Counting starts again after the clearing, and this single call leaves the value 1 that the
    // third run reads below.
    EXPECT_TRUE(DeviceInputModel::checkNumForRegisterAssetCodeErrorShouldClean(false));
    again.uninstall(previous);
  }
  platform::Runtime::Options options;
  options.root = first.root();
  platform::Runtime third(options);
  auto previous = third.install();
  EXPECT_EQ(platform::UserDefaults::standard().integerForKey("RegisterAssetCodeErrorKey"), 1) << "cleared, then one";
  third.uninstall(previous);
}

TEST(RegisterSubmission, TheDefaultsTakeTheDisplaysAndOnlyPresentTexts) {
  struct Case {
    const char* name;
    std::int64_t assetEn;
    std::string group;
    // Filled by position: personal mark, company mark, whether the number field exists, number,
    // code, user, e-mail, description, organisation display, group display. The personal mark
    // comes first, so {false, true, ...} is a company device with assetType "0".
    RegisterEntries entries;
    const char* expected;  // the pairs as one JSON object, in their order as an array
  } cases[] = {
      {"company with every text",
       1,
       "g1",
       {false, true, true, "A1", "C9", "Ann", "a@x", "desk", "Head", "Phones"},
       R"([["orgGroup",{"text":"Head","value":"o1"}],["assetGroup",{"text":"Phones","value":"g1"}],["assetType","0"],
           ["assetNumber","A1"],["assetCode","C9"],["assetUser","Ann"],["assetEmailAddress","a@x"],
           ["assetDescription","desk"]])"},
      {"personal: the number kept out, no code demanded, empty texts dropped",
       0,
       "0",
       {true, false, true, "A1", "C9", "", std::nullopt, "", "Head", "Phones"},
       R"([["orgGroup",{"text":"Head","value":"o1"}],["assetGroup",{"text":"Default","value":"0"}],
           ["assetType","1"]])"},
      {"no displays, no personal mark",
       1,
       "g1",
       {std::nullopt, std::nullopt, false, std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt},
       R"([["orgGroup",{"text":"Default","value":"o1"}],["assetGroup",{"text":"Default","value":"g1"}],
           ["assetType","1"]])"},
      {"company mark there, not selected as personal either",
       0,
       "g1",
       {false, false, true, "A1", std::nullopt, "Ann", std::nullopt, std::nullopt, "Head", "Phones"},
       R"([["orgGroup",{"text":"Head","value":"o1"}],["assetGroup",{"text":"Phones","value":"g1"}],
           ["assetType","0"],["assetUser","Ann"]])"},
  };
  // The expected pairs show these rules: the number is kept only with company selected, empty
  // texts are dropped, and an absent personal mark gives assetType "1". Group "0" is displayed as
  // Default even when the form shows "Phones".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceInputModel m;
    m.assetEn = c.assetEn;
    m.orgValue = "o1";
    m.assetValue = c.group;
    Value::Array got;
    // The pairs become an array of two-element arrays, so their order takes part in the
    // comparison.
    for (const auto& [key, value] : m.registerInfoEntries(c.entries, "Default")) {
      got.push_back(Value(Value::Array{Value(key), value}));
    }
    EXPECT_EQ(Value(got), SubmitJson(c.expected)) << Value(got).description();
  }
}

// Unlike the saved defaults, the request keeps every key and puts an empty text where the form has
// none. The number is not filtered by the kind of device either.
TEST(RegisterSubmission, TheRequestSendsEveryEntryAndEmptyTextsForMissingOnes) {
  DeviceInputModel m;
  m.orgValue = "o1";
  m.assetValue = "g1";
  m.deviceID = "dev-1";
  // Switched to personal after typing a number: the number is still sent.
  RegisterEntries personal{true, false, true, "A1", std::nullopt, "Ann", "a@x", std::nullopt, "Head", "Phones"};
  EXPECT_EQ(m.registerRequest(personal), SubmitJson(R"({"assetType":"1","assetNumber":"A1","assetCode":"",
      "organizationId":"o1","assetGroupId":"g1","userName":"Ann","assetEmailAddress":"a@x","assetDescription":"",
      "deviceId":"dev-1"})"));
  // The display names are absent here and the request is still complete, since it carries the
  // model's organizationId and assetGroupId and not the displays.
  RegisterEntries company{false, true, true, "A2", "C9", std::nullopt, std::nullopt, "desk", std::nullopt, std::nullopt};
  EXPECT_EQ(m.registerRequest(company), SubmitJson(R"({"assetType":"0","assetNumber":"A2","assetCode":"C9",
      "organizationId":"o1","assetGroupId":"g1","userName":"","assetEmailAddress":"","assetDescription":"desk",
      "deviceId":"dev-1"})"));
}

TEST(RegisterSubmission, EveryAnswerHasItsReaction) {
  using R = RegisterReaction;
  // The code is looked at together with the reply's state: state "1" leads to the login page with
  // code 1 but to an alert with code 0. The state may be text or a number, as the row with a bare
  // 2 shows, and unlisted or missing states stay on the form.
  struct Case {
    std::int64_t code;
    const char* reply;
    RegisterOutcome outcome;
  } cases[] = {
      {1, R"({"state":"1"})", {R::kLoginPage, ""}},
      {1, R"({"state":2})", {R::kRegistered, ""}},
      {1, R"({"state":"16"})", {R::kRegistered, ""}},
      {1, R"({"state":"9"})", {R::kCountCode, ""}},
      {1, R"({"state":"11"})", {R::kAlert, "MDM_BEING_SYN_DATA"}},
      {1, R"({"state":"14"})", {R::kAlert, "MDM_FAILBIND_NOFUNCTION"}},
      {1, R"({"state":"3"})", {R::kStay, ""}},
      {1, "null", {R::kStay, ""}},
      {1, R"({})", {R::kStay, ""}},
      {0, R"({"state":"1"})", {R::kAlert, "MDM_FAIL_REGISTER_USER_OFFLINE"}},
      {0, R"({"state":"2"})", {R::kStay, ""}},
      {0, "null", {R::kStay, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.reply);
    // The word null in the table becomes a default Value directly, without going through the
    // parser.
    const Value reply = std::string(c.reply) == "null" ? Value() : SubmitJson(c.reply);
    EXPECT_EQ(DeviceInputModel::registerOutcome(c.code, reply), c.outcome);
  }
}

}  // namespace
}  // namespace orv::app
