// The device registration form's state and decisions: its start values
// from the login service, which sections and rows it shows, their heights,
// the organisation and asset-group lists of its pickers and the cache of
// group lists, the rule that enables Register and the input limits.
//
// Owner: main. No view types: the screen carries out the answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "platform/value.h"

namespace orv::app {

enum class DeviceInputSection { kNone, kOrganisation, kAssetType, kAssetNumber, kAssetCode, kUser, kEmail, kDescription };

enum class DeviceInputRow {
  kNone,
  kOrganisation,
  kOrganisationPicker,
  kAssetGroup,
  kAssetGroupPicker,
  kPersonal,
  kCompany,
  kAssetNumber,
  kAssetCode,
  kUser,
  kEmail,
  kDescription,
};

// What the registration defaults and the login service give the form.
struct DeviceInputStart {
  std::optional<std::string> deviceID;
  std::optional<std::string> assetcodeEn;
  platform::Value orgGroup;              // [{text, value}] or none
  platform::Value registerInfoFromBind;  // the registration defaults
};

// The controls the enabling rule reads; nullopt: not created yet.
struct DeviceInputControls {
  std::optional<bool> companySelected;
  std::optional<std::string> propertyText;
  std::optional<std::string> assetCodeText;
};

// What applying an asset-group list asks of the screen.
struct GroupListEffect {
  bool reload = false;
  // The group display goes back to "COMMON_REQUIRED".
  bool showRequired = false;
};

// The answer to a proposed text change.
struct InputLimitAnswer {
  bool accept = true;
  // Refused, with these units appended to the end instead (UTF-8; empty:
  // nothing appended).
  std::string append;
  bool operator==(const InputLimitAnswer&) const = default;
};

class DeviceInputModel {
 public:
  using Value = platform::Value;
  using Texts = std::vector<std::string>;

  static constexpr std::size_t kFieldLimit = 63;
  static constexpr std::size_t kDescriptionLimit = 450;
  static constexpr double kHeaderHeight = 15;
  static constexpr double kPickerHeight = 200;
  static constexpr double kDescriptionHeight = 160;

  std::string deviceID;
  std::string orgValue = "-1";
  std::string assetValue = "-1";
  std::int64_t assetEn = 0;
  std::optional<Texts> departPickerData;
  std::optional<Texts> departPickerValues;
  std::optional<Texts> groupPickerData;
  std::optional<Texts> groupPickerValues;
  // Organisation name shown when the list came -> its [{text, value}].
  std::optional<Value::Dict> assetGroupsDic;
  bool showPropertyCode = false;
  bool showGroup = false;
  bool showDepartPicker = false;
  bool showGroupPicker = false;
  bool isClickCell = false;
  long sectionNum = 0;

  // The start values; answers the organisation whose groups to request
  // (nullopt: none).
  std::optional<std::string> DataInit(const DeviceInputStart& start);
  // The answer to the request at start: fills the group picker's lists
  // only (neither the row nor the cache).
  void applyFirstGroups(const Value& assetGroup);

  // Sections, counted and stored in sectionNum.
  long numberOfSections();
  DeviceInputSection sectionKind(long section) const;
  long section(DeviceInputSection kind) const;  // -1 when absent
  long rowsInSection(long section) const;
  DeviceInputRow rowKind(long section, long row) const;
  double rowHeight(long section, long row, bool pad) const;
  // The border type of a row: 0 alone, 1 first of several, 2 later.
  std::int64_t borderType(long section, long row) const;

  // The value under `key` of each element, in order; none when the list
  // or the key is none.
  static std::optional<Texts> getArraybyOrg(const Value& list, const std::optional<std::string>& key);
  // The elements carrying both "text" and "value"; the others are dropped
  // (logged), so index i names one element in both picker lists.
  static Value completeElements(const Value& list);

  // Applies a group list: from the gateway (cached under `shownOrg`) or
  // from the cache. The caller runs the enabling rule after it.
  GroupListEffect applyGroups(const Value& groups, bool fromGateway, const std::string& shownOrg);
  // The cached list of an organisation name, if any.
  std::optional<Value> bufferedGroups(const std::string& orgName) const;

  // A tap on a row: what changed is in the flags; true when the table
  // reloads for the pickers.
  bool tapPickers(long section, long row);
  // Closes both pickers; true when one was open (the table reloads).
  bool hideAllPicker();

  // The enabling rule of Register.
  bool canRegister(const DeviceInputControls& controls) const;

  // The input limit for a proposed change of `current` (UTF-8) over
  // `range` (UTF-16 units) by `replacement`. The appended part never
  // ends in half a surrogate pair.
  static InputLimitAnswer limitChange(std::string_view current, platform::Range range, std::string_view replacement,
                                      std::size_t limit);
};

}  // namespace orv::app
