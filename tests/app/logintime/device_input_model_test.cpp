// The registration form's decisions as tables: its sections for every
// combination of organisation list, company type and asset code; the
// start values from the registration defaults; the group lists and their
// cache; the rule that enables Register; and the input limits, which never
// keep half a character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/logintime/device_input_model.h"
#include "platform/json.h"

namespace orv::app {
namespace {

using platform::Value;
using Section = DeviceInputSection;
using Row = DeviceInputRow;

// The text "null" gives a default Value without parsing. Text that fails to parse is reported with
// EXPECT, since ASSERT cannot be used in a function that returns a value; the caller then goes on
// with a default Value.
Value Json(const std::string& text) {
  if (text == "null") return Value();
  auto v = platform::readJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

// The type, user, email and description sections appear in all rows; the other three come and go
// independently, and the order stays fixed. For example, organisations with a personal type and
// code 1 give O, T, C, U, E, D: six sections, with the code at index 2 instead of 3 because the
// number section is gone.
TEST(DeviceInputSections, CountAndPlaceForEveryCombination) {
  const Section O = Section::kOrganisation, T = Section::kAssetType, N = Section::kAssetNumber,
                C = Section::kAssetCode, U = Section::kUser, E = Section::kEmail, D = Section::kDescription;
  struct Case {
    bool orgs;
    bool company;
    std::int64_t assetEn;
    std::vector<Section> sections;
  } cases[] = {
      {true, true, 1, {O, T, N, C, U, E, D}},
      {true, true, 0, {O, T, N, U, E, D}},
      {true, false, 1, {O, T, C, U, E, D}},
      {true, false, 0, {O, T, U, E, D}},
      {false, true, 1, {T, N, C, U, E, D}},
      {false, true, 0, {T, N, U, E, D}},
      {false, false, 1, {T, C, U, E, D}},
      {false, false, 0, {T, U, E, D}},
      // Any asset-code value but 1 demands none.
      {false, true, 2, {T, N, U, E, D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "orgs " << c.orgs << " company " << c.company << " code " << c.assetEn);
    DeviceInputModel m;
    // The organisation section depends on this optional holding a list, so the other cases leave
    // it unset instead of assigning an empty list.
    if (c.orgs) m.departPickerData = DeviceInputModel::Texts{"Head office"};
    m.showPropertyCode = c.company;
    m.assetEn = c.assetEn;
    // Asserted, not expected: the loop below runs to the model's sectionNum and indexes the
    // table's vector, so a larger count would read past its end.
    ASSERT_EQ(m.numberOfSections(), static_cast<long>(c.sections.size()));
    EXPECT_EQ(m.sectionNum, static_cast<long>(c.sections.size()));
    for (long s = 0; s < m.sectionNum; ++s) {
      EXPECT_EQ(m.sectionKind(s), c.sections[s]) << "section " << s;
      // The asset type takes two rows, personal and company. The organisation section has one here
      // because neither the group row nor a picker is shown.
      EXPECT_EQ(m.rowsInSection(s), c.sections[s] == T ? 2 : 1) << "section " << s;
      // section() is the inverse of sectionKind(): kind to index and back must agree, or code that
      // looks a section up by kind would reach the wrong one.
      EXPECT_EQ(m.section(c.sections[s]), s);
    }
    // One index past the end answers kNone, so an out-of-range section has a defined result.
    EXPECT_EQ(m.sectionKind(m.sectionNum), Section::kNone);
    // The description is last and taller; other rows by idiom.
    EXPECT_EQ(m.rowHeight(m.sectionNum - 1, 0, false), 160);
    EXPECT_EQ(m.rowHeight(m.sectionNum - 2, 0, false), 40);
    EXPECT_EQ(m.rowHeight(m.sectionNum - 2, 0, true), 50);
  }
}

// An open picker takes a row directly below the row it belongs to, so the group row's index moves:
// it is 1 with the organisation picker closed and 2 with it open.
TEST(DeviceInputSections, OrganisationRowsByOpenPickerAndGroupRow) {
  const Row O = Row::kOrganisation, OP = Row::kOrganisationPicker, G = Row::kAssetGroup,
            GP = Row::kAssetGroupPicker;
  struct Case {
    bool departPicker, group, groupPicker;
    std::vector<Row> rows;
  } cases[] = {
      {false, false, false, {O}},
      {true, false, false, {O, OP}},
      {false, true, false, {O, G}},
      {true, true, false, {O, OP, G}},
      {false, true, true, {O, G, GP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.departPicker << c.group << c.groupPicker);
    DeviceInputModel m;
    m.departPickerData = DeviceInputModel::Texts{"A", "B"};
    m.showDepartPicker = c.departPicker;
    m.showGroup = c.group;
    m.showGroupPicker = c.groupPicker;
    // The result is dropped; the call is made because it also stores the layout's section count in
    // sectionNum, before the row questions are asked.
    m.numberOfSections();
    ASSERT_EQ(m.rowsInSection(0), static_cast<long>(c.rows.size()));
    for (long r = 0; r < m.rowsInSection(0); ++r) {
      EXPECT_EQ(m.rowKind(0, r), c.rows[r]) << "row " << r;
      const bool picker = c.rows[r] == OP || c.rows[r] == GP;
      EXPECT_EQ(m.rowHeight(0, r, false), picker ? 200 : 40);
      // A lone row gets 0, the first of several 1, and the rows after it 2, whether in the middle
      // or at the end. For O, OP, G that gives 1, 2, 2.
      EXPECT_EQ(m.borderType(0, r), c.rows.size() == 1 ? 0 : r == 0 ? 1 : 2);
    }
    EXPECT_EQ(m.rowKind(1, 0), Row::kPersonal);
    EXPECT_EQ(m.rowKind(1, 1), Row::kCompany);
    EXPECT_EQ(m.borderType(1, 1), 2);
  }
}

// DataInit fills the model and returns the organisation whose groups must be requested, or
// nullopt. In the results "-1" stands for not chosen and "0" for none. A "0" among the defaults
// counts as not chosen, so the first row ends with "-1" twice and no request, while organisation
// "11" is kept and also returned as the request.
TEST(DeviceInputStartValues, FromTheDefaultsAndTheOrganisationList) {
  struct Case {
    const char* name;
    const char* orgGroup;
    const char* defaults;
    // Null leaves the start's field unset, which must give the same assetEn of 0 as the text "0".
    const char* assetcodeEn;
    bool orgSection;
    std::string orgValue, assetValue;
    bool company, group;
    std::optional<std::string> request;
  } cases[] = {
      {"nothing chosen", R"([{"text":"A","value":"11"},{"text":"B","value":"12"}])",
       R"({"assetType":"1","orgGroup":{"text":"","value":"0"},"assetGroup":{"text":"","value":"0"}})", "0", true,
       "-1", "-1", false, false, std::nullopt},
      {"company type", R"([{"text":"A","value":"11"}])", R"({"assetType":"0"})", "1", true, "-1", "-1", true,
       false, std::nullopt},
      {"group value set", R"([{"text":"A","value":"11"}])",
       R"({"assetType":"1","assetGroup":{"text":"Phones","value":"31"}})", "0", true, "-1", "31", false, true,
       std::nullopt},
      {"organisation value set: its groups requested", R"([{"text":"A","value":"11"}])",
       R"({"orgGroup":{"text":"A","value":"11"},"assetGroup":{"text":"","value":"0"}})", "0", true, "11", "-1",
       false, false, std::string("11")},
      {"numeric identifiers", R"([{"text":"A","value":11}])", R"({"orgGroup":{"text":"A","value":11}})", "0", true,
       "11", "-1", false, false, std::string("11")},
      // The single default organisation: no section, its groups none.
      {"single organisation 0", R"([{"text":"Default","value":"0"}])", R"({})", "0", false, "0", "0", false, false,
       std::nullopt},
      {"no organisation list", "null", R"({})", nullptr, false, "-1", "-1", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceInputModel m;
    DeviceInputStart start;
    start.deviceID = "dev-1";
    if (c.assetcodeEn) start.assetcodeEn = c.assetcodeEn;
    start.orgGroup = Json(c.orgGroup);
    start.registerInfoFromBind = Json(c.defaults);
    EXPECT_EQ(m.DataInit(start), c.request);
    EXPECT_EQ(m.deviceID, "dev-1");
    // Both lists are present or absent together. Being the only organisation is not enough to drop
    // the section: a single one with value "11" keeps it, and only the single one with value "0"
    // loses it.
    EXPECT_EQ(m.departPickerData.has_value(), c.orgSection);
    EXPECT_EQ(m.departPickerValues.has_value(), c.orgSection);
    EXPECT_EQ(m.orgValue, c.orgValue);
    EXPECT_EQ(m.assetValue, c.assetValue);
    EXPECT_EQ(m.showPropertyCode, c.company);
    EXPECT_EQ(m.showGroup, c.group);
    EXPECT_EQ(m.assetEn, c.assetcodeEn && std::string(c.assetcodeEn) == "1" ? 1 : 0);
    // The single organisation's form may register at once.
    if (!c.orgSection && c.orgValue == "0") {
      EXPECT_TRUE(m.canRegister({}));
    }
  }
}

// The pickers use texts and values by the same index, so an element lacking either is dropped from
// both. Filtering each list by itself would give texts A, "no value", B and values 1, 9, 2,
// pairing "no value" with "9".
TEST(DeviceInputStartValues, IncompleteElementsLeaveBothListsTogether) {
  DeviceInputModel m;
  DeviceInputStart start;
  start.orgGroup = Json(R"([{"text":"A","value":"1"},{"text":"no value"},{"value":"9"},{"text":"B","value":"2"}])");
  m.DataInit(start);
  EXPECT_EQ(m.departPickerData, (DeviceInputModel::Texts{"A", "B"}));
  EXPECT_EQ(m.departPickerValues, (DeviceInputModel::Texts{"1", "2"}));
  // A null list or an absent key gives nullopt, not an empty list, so callers can tell that there
  // is nothing to show.
  EXPECT_EQ(DeviceInputModel::getArraybyOrg(Value(), "text"), std::nullopt);
  EXPECT_EQ(DeviceInputModel::getArraybyOrg(Json(R"([{"text":"A"}])"), std::nullopt), std::nullopt);
}

// Unlike applyGroups, applyFirstGroups neither shows the group row nor caches the list. An empty
// answer leaves the picker data unset.
TEST(DeviceInputGroups, TheFirstAnswerFillsThePickerOnly) {
  DeviceInputModel m;
  m.applyFirstGroups(Json(R"([{"text":"Phones","value":"31"}])"));
  EXPECT_EQ(m.groupPickerData, (DeviceInputModel::Texts{"Phones"}));
  EXPECT_FALSE(m.showGroup);
  EXPECT_FALSE(m.assetGroupsDic.has_value());
  DeviceInputModel empty;
  empty.applyFirstGroups(Json("[]"));
  EXPECT_FALSE(empty.groupPickerData.has_value());
}

// The outcome depends on whether the row was already shown and whether the list has entries.
// Entries under a shown row reset the choice to "-1" and ask for the required mark; entries under
// a hidden row reveal it and keep the value. An empty list hides the row and sets "0". A reload is
// needed except when the row was hidden and stays hidden.
TEST(DeviceInputGroups, ApplyingAListShowsHidesAndCaches) {
  const Value two = Json(R"([{"text":"Phones","value":"31"},{"text":"Pads","value":"32"}])");
  const Value none = Json("[]");
  struct Case {
    const char* name;
    bool showGroup;
    Value list;
    bool fromGateway;
    bool showGroupAfter, reload, required;
    std::string assetValue;
    bool cached;
  } cases[] = {
      {"row shown, groups: back to required", true, two, true, true, true, true, "-1", true},
      {"row shown, none: hidden, no group", true, none, true, false, true, false, "0", false},
      {"row hidden, groups: shown, value kept", false, two, true, true, true, false, "7", true},
      {"row hidden, none: no group", false, none, true, false, false, false, "0", false},
      {"from the cache: not cached again", false, two, false, true, true, false, "7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceInputModel m;
    m.showGroup = c.showGroup;
    // "7" is in neither list nor is it a special value, so a kept value cannot be mistaken for a
    // reset one.
    m.assetValue = "7";
    const GroupListEffect e = m.applyGroups(c.list, c.fromGateway, "A");
    EXPECT_EQ(m.showGroup, c.showGroupAfter);
    EXPECT_EQ(e.reload, c.reload);
    EXPECT_EQ(e.showRequired, c.required);
    EXPECT_EQ(m.assetValue, c.assetValue);
    // Only a list that came from the gateway and has entries is cached; after an empty gateway
    // answer the lookup still gives nullopt.
    EXPECT_EQ(m.bufferedGroups("A").has_value(), c.cached);
    if (c.list.count() > 0) {
      EXPECT_EQ(m.groupPickerValues, (DeviceInputModel::Texts{"31", "32"}));
    }
  }
  // A later gateway list replaces the cached one.
  DeviceInputModel m;
  m.applyGroups(two, true, "A");
  m.applyGroups(Json(R"([{"text":"Laptops","value":"33"}])"), true, "A");
  // The new list replaces the old one whole, without merging, and the cache is kept per
  // organisation, so "B" has nothing.
  EXPECT_EQ(m.bufferedGroups("A"), Json(R"([{"text":"Laptops","value":"33"}])"));
  EXPECT_EQ(m.bufferedGroups("B"), std::nullopt);
}

// tapPickers returns whether the table must reload. The steps share one model, so each starts from
// the pickers the previous tap left open.
TEST(DeviceInputTaps, MoveBetweenThePickers) {
  DeviceInputModel m;
  m.departPickerData = DeviceInputModel::Texts{"A"};
  m.showGroup = true;
  EXPECT_TRUE(m.tapPickers(0, 0));
  EXPECT_TRUE(m.isClickCell);
  EXPECT_TRUE(m.showDepartPicker);
  EXPECT_TRUE(m.tapPickers(0, 2));  // the group row below the open picker
  EXPECT_FALSE(m.showDepartPicker);
  EXPECT_TRUE(m.showGroupPicker);
  EXPECT_TRUE(m.tapPickers(3, 0));  // outside: both close
  EXPECT_FALSE(m.showGroupPicker);
  EXPECT_FALSE(m.tapPickers(3, 0));  // nothing open: no reload
  DeviceInputModel noOrgs;
  // Without organisations section 0 is not the organisation section, so the tap opens nothing, yet
  // isClickCell is still set.
  EXPECT_FALSE(noOrgs.tapPickers(0, 0));
  EXPECT_TRUE(noOrgs.isClickCell);
}

// The four conditions are an organisation chosen if there is a list, a group chosen if its row is
// shown, a number typed for the company type, and a code typed if demanded. Only "-1" counts as
// not chosen; a group value of "0" passes.
TEST(DeviceInputRule, RegisterEnabledExactlyWhenAllFourHold) {
  struct Case {
    const char* name;
    bool orgs;
    std::string orgValue;
    bool showGroup;
    std::string assetValue;
    std::int64_t assetEn;
    // In order: the company mark, the number text and the code text, each unset until its control
    // is made. An unset number blocks the company type just as an empty one does, but an unset
    // code does not block even when a code is demanded.
    DeviceInputControls controls;
    bool enabled;
  } cases[] = {
      {"nothing to fill", false, "-1", false, "-1", 0, {}, true},
      {"marks not made yet", true, "11", false, "-1", 0, {std::nullopt, std::nullopt, std::nullopt}, true},
      {"company, number field not made", false, "-1", false, "-1", 0, {true, std::nullopt, std::nullopt}, false},
      {"company, number empty", false, "-1", false, "-1", 0, {true, "", std::nullopt}, false},
      {"company, number typed", false, "-1", false, "-1", 0, {true, "A-1", std::nullopt}, true},
      {"personal, number empty", false, "-1", false, "-1", 0, {false, "", std::nullopt}, true},
      {"organisation not chosen", true, "-1", false, "-1", 0, {false, "", ""}, false},
      {"organisation chosen", true, "11", false, "-1", 0, {false, "", ""}, true},
      {"group row, none chosen", true, "11", true, "-1", 0, {false, "", ""}, false},
      {"group row, chosen", true, "11", true, "31", 0, {false, "", ""}, true},
      {"group row, organisation without groups", true, "11", true, "0", 0, {false, "", ""}, true},
      {"code demanded, field not made", false, "-1", false, "-1", 1, {false, "", std::nullopt}, true},
      {"code demanded, empty", false, "-1", false, "-1", 1, {false, "", ""}, false},
      {"code demanded, typed", false, "-1", false, "-1", 1, {false, "", "C0DE"}, true},
      {"code not demanded, empty", false, "-1", false, "-1", 0, {false, "", ""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // showPropertyCode is left alone: the company type reaches the rule through the controls.
    DeviceInputModel m;
    if (c.orgs) m.departPickerData = DeviceInputModel::Texts{"A"};
    m.orgValue = c.orgValue;
    m.showGroup = c.showGroup;
    m.assetValue = c.assetValue;
    m.assetEn = c.assetEn;
    EXPECT_EQ(m.canRegister(c.controls), c.enabled);
  }
}

// The answer is true with an empty text when the field may apply the change itself, or false with
// the part of the replacement that fits. Inserting "12345" into 60 units with a limit of 63 leaves
// room for 3, so it answers false and "123".
TEST(DeviceInputLimits, KeepWithinTheUnitsAndNeverSplitACharacter) {
  const std::string full63(63, 'x');
  const std::string full450(450, 'd');
  const std::string hundred(100, 'p');
  // Cutting stops at the first character that does not fit. After 60 units, "ab" leaves one unit,
  // too few for the emoji, so the answer is "ab"; the "c" behind it is not taken although it would
  // fit. After 59 units, "a", the emoji and "b" use exactly the four left.
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units
  struct Case {
    const char* name;
    std::string current;
    platform::Range range;
    std::string replacement;
    std::size_t limit;
    InputLimitAnswer answer;
  } cases[] = {
      {"typing with room", "abc", {3, 0}, "d", 63, {true, ""}},
      {"100 pasted into an empty field", "", {0, 0}, hundred, 63, {false, std::string(63, 'p')}},
      {"typing into a full description", full450, {450, 0}, "e", 450, {false, ""}},
      {"deleting one in a full field", full63, {62, 1}, "", 63, {true, ""}},
      {"deleting a selection in a full field", full63, {10, 5}, "", 63, {true, ""}},
      {"replacing one in a full field", full63, {62, 1}, "y", 63, {false, ""}},
      {"room for part, typed in the middle", std::string(60, 'x'), {5, 0}, "12345", 63, {false, "123"}},
      {"exactly to the limit", std::string(60, 'x'), {60, 0}, "123", 63, {true, ""}},
      {"an emoji at the cut", std::string(62, 'x'), {62, 0}, emoji, 63, {false, ""}},
      {"an emoji after room", std::string(60, 'x'), {60, 0}, "ab" + emoji + "c", 63, {false, "ab"}},
      {"an emoji before the cut", std::string(59, 'x'), {59, 0}, "a" + emoji + "bc", 63, {false, "a" + emoji + "b"}},
      {"counted in units, not bytes", std::string(), {0, 0}, std::string(30, 'a') + "\xE4\xB8\xAD" + std::string(40, 'b'), 63,
       {false, std::string(30, 'a') + "\xE4\xB8\xAD" + std::string(32, 'b')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the last row 30 letters, one three-byte character counting as one unit, and 32 more
    // letters make 63. Counting bytes would have kept only 30 of the later letters.
    EXPECT_EQ(DeviceInputModel::limitChange(c.current, c.range, c.replacement, c.limit), c.answer);
  }
}

}  // namespace
}  // namespace orv::app
