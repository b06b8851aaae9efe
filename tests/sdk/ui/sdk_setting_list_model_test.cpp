// The SDK gateway settings screen's checks and save steps.
#include <gtest/gtest.h>

#include "sdk/ui/sdk_setting_list_model.h"

namespace orv::sdk::testing {
namespace {

using S = SdkSettingListModel;
using Kind = S::Save::Kind;

// The cases fix the edges of the two checks. A part may be * or reach 255, while 256 fails. A
// two-digit part with a leading zero passes ("01") and a three-digit one does not ("001"). Digits
// and dots that do not form an address, such as "1.2.3", are not taken as a domain either. Empty
// text fails checkIP but passes checkIPOrDomain, so one row may stay blank.
TEST(SdkSettingListModel, AddressChecks) {
  const struct {
    const char* text;
    bool ip, ipOrDomain;
  } rows[] = {
      {"10.0.0.*", true, true},         {"*.*.*.*", true, true},       {"192.168.1.255", true, true},
      {"256.1.1.1", false, false},      {"1.2.3", false, false},       {"001.2.3.4", false, false},
      {"gw.example.test", false, true}, {"", false, true},             {"1.2.3.4.5", false, false},
      {"01.2.3.4", true, true},         {"host-1", false, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(S::checkIP(r.text), r.ip) << r.text;
    EXPECT_EQ(S::checkIPOrDomain(r.text), r.ipOrDomain) << r.text;
  }
}

TEST(SdkSettingListModel, SaveStepsAndTheirRefusals) {
  // The text before the colon and the port are judged apart: "1.2.3:443" gets the address error
  // although 443 is a valid port. 65534 is accepted and 65535 refused. With "gw" and "intra:70000"
  // the internet row passes, so the key names the intranet port.
  const struct {
    const char* inter;
    const char* intra;
    Kind kind;
    const char* key;
  } rows[] = {
      {"gw:65535", "", Kind::kRefused, "SETTING_INTERNETADDR_PORT_ERROR"},
      {"gw:65534", "", Kind::kSaveAndPop, ""},
      {"gw:-1", "", Kind::kSaveAndPop, ""},
      {"gw:0", "", Kind::kRefused, "SETTING_INTERNETADDR_PORT_ERROR"},
      {"gw:", "", Kind::kRefused, "SETTING_INTERNETADDR_PORT_ERROR"},
      {"gw:443abc", "", Kind::kSaveAndPop, ""},
      {"256.1.1.1", "", Kind::kRefused, "SETTING_INTERNETADDR_ERROR"},
      {"1.2.3:443", "", Kind::kRefused, "SETTING_INTERNETADDR_ERROR"},
      {":443", "", Kind::kSaveAndPop, ""},
      {"", "10.0.0.*:8443", Kind::kSaveAndPop, ""},
      {"", "1.2.3", Kind::kRefused, "SETTING_INTRANETADDR_ERROR"},
      {"gw", "intra:70000", Kind::kRefused, "SETTING_INTRANETADDR_PORT_ERROR"},
      {"", "", Kind::kRefused, "SETTING_SYS_EMPTY_ERROR"},
  };
  for (const auto& r : rows) {
    // Both starting texts differ from the tested ones, so no case can end as kPopOnly.
    S model(std::string("old"), std::string("oldintra"));
    model.setSettingValue(0, std::string(r.inter));
    model.setSettingValue(1, std::string(r.intra));
    const auto save = model.saveTheSettings();
    EXPECT_EQ(save.kind, r.kind) << r.inter << " | " << r.intra;
    EXPECT_EQ(save.messageKey, r.key) << r.inter << " | " << r.intra;
    if (save.kind == Kind::kSaveAndPop) {
      EXPECT_EQ(save.internet, std::string(r.inter));
      EXPECT_EQ(save.intranet, std::string(r.intra));
    }
  }
}

TEST(SdkSettingListModel, UnchangedEmptyAndKeptRows) {
  // Both empty before and after: still the empty-settings refusal.
  S empty(std::string(""), std::string(""));
  // Nothing changed here, yet the save is refused, so the empty test must come before the
  // unchanged one.
  EXPECT_FALSE(empty.isConfigChanged());
  EXPECT_EQ(empty.saveTheSettings().messageKey, "SETTING_SYS_EMPTY_ERROR");

  S same(std::string("gw:8443"), std::nullopt);
  EXPECT_FALSE(same.isConfigChanged());
  EXPECT_EQ(same.saveTheSettings().kind, Kind::kPopOnly);

  // A row the user never touched keeps its text for the save, whether or
  // not its cell is on screen.
  S kept(std::string("gw:8443"), std::string("10.0.0.1"));
  kept.setSettingValue(0, std::string("gw2"));
  EXPECT_TRUE(kept.isConfigChanged());
  const auto save = kept.saveTheSettings();
  ASSERT_EQ(save.kind, Kind::kSaveAndPop);
  EXPECT_EQ(save.internet, "gw2");
  EXPECT_EQ(save.intranet, "10.0.0.1");
  // Only indexes 0 and 1 hold addresses; an index past them gives nullopt.
  EXPECT_EQ(kept.getSettingValueforIndex(2), std::nullopt);
}

TEST(SdkSettingListModel, VersionLineAndTableShape) {
  EXPECT_EQ(S::shortVersion("5.0.1.20"), "5.0.1");
  EXPECT_EQ(S::versionLine("5.0.1.20", "en-US", "Version"), "Version 5.0.1");
  // For this Chinese language code the label follows the version instead of leading it.
  EXPECT_EQ(S::versionLine("5.0.1.20", "zh-Hans-CN", "V"), "5.0.1 V");
  EXPECT_EQ(S::numberOfSections(false), 1u);
  EXPECT_EQ(S::numberOfSections(true), 2u);
  // Section 0 has its two address rows however many custom settings there are; section 1 has one
  // row for each of them.
  EXPECT_EQ(S::numberOfRows(0, 3), 2u);
  EXPECT_EQ(S::numberOfRows(1, 3), 3u);
  EXPECT_EQ(S::numberOfRows(2, 3), 0u);
  EXPECT_EQ(S::rowHeight(false), 40);
  EXPECT_EQ(S::rowHeight(true), 50);
}

}  // namespace
}  // namespace orv::sdk::testing
