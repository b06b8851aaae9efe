/*
 * Decides what a registration form shows and when it may be submitted, from plain flags, values
 * and lists. DataInit sets the start state; numberOfSections then stores the count that the
 * section and row queries work from, so it has to run again after a flag changes and before they
 * are asked. Taps and new group lists alter the flags and tell the caller whether to reload. In
 * orgValue and assetValue, "-1" means that nothing is chosen yet.
 */
#include "app/logintime/device_input_model.h"

#include "app/login/login_model.h"
#include "app/shell/hook_log.h"

namespace orv::app {

namespace {

bool HasElements(const platform::Value& list) {
  return list.type() == platform::Value::Type::kArray && list.count() > 0;
}


}  // namespace

// Sets the defaults first, then lets the registration defaults override them, so the order of the
// blocks matters. An organisation is returned only if those defaults name a non-zero one.
std::optional<std::string> DeviceInputModel::DataInit(const DeviceInputStart& start) {
  deviceID = start.deviceID.value_or("");
  orgValue = "-1";
  assetValue = "-1";
  assetEn = platform::integerValue(start.assetcodeEn.value_or(""));

  const Value orgs = completeElements(start.orgGroup);
  departPickerData = getArraybyOrg(orgs, "text");
  departPickerValues = getArraybyOrg(orgs, "value");
  if (departPickerValues && departPickerValues->size() == 1 &&
      platform::integerValue(departPickerValues->front()) == 0) {
    // One organisation, the default: no choice and no asset group.
    orgValue = departPickerValues->front();
    // "0" counts as a settled group in canRegister, unlike "-1". Clearing the lists below removes
    // the organisation section and its check.
    assetValue = "0";
    departPickerData.reset();
    departPickerValues.reset();
  }

  const Value& d = start.registerInfoFromBind;
  // Only the string "0" matches; a numeric 0 does not.
  if (d["assetType"].type() == Value::Type::kString && d["assetType"].asString() == "0") showPropertyCode = true;
  const Value& group = d["assetGroup"]["value"];
  if (platform::integerValue(ValueText(group)) != 0) {
    showGroup = true;
    assetValue = ValueText(group);
  }
  const Value& org = d["orgGroup"]["value"];
  if (platform::integerValue(ValueText(org)) != 0) {
    orgValue = ValueText(org);
    return orgValue;
  }
  return std::nullopt;
}

// An empty or non-array answer leaves the present lists as they are.
void DeviceInputModel::applyFirstGroups(const Value& assetGroup) {
  const Value groups = completeElements(assetGroup);
  if (!HasElements(groups)) return;
  groupPickerData = getArraybyOrg(groups, "text");
  groupPickerValues = getArraybyOrg(groups, "value");
}

// Asset type, user, email and description are present in every form, making 4. Organisation, asset
// number and asset code add one each, up to 7.
long DeviceInputModel::numberOfSections() {
  long n = assetEn == 1 ? 7 : 6;
  if (!departPickerData) --n;
  if (!showPropertyCode) --n;
  sectionNum = n;
  return n;
}

// The first sections are counted from the top and the rest from the bottom, so optional ones can
// drop out without renumbering. With all 7 shown, number is 2 (n - 5), code 3 (n - 4) and user 4
// (n - 3). With only the fixed 4, type is 0 and user is 1.
DeviceInputSection DeviceInputModel::sectionKind(long s) const {
  const long n = sectionNum;
  if (s < 0 || s >= n) return DeviceInputSection::kNone;
  if (departPickerData && s == 0) return DeviceInputSection::kOrganisation;
  if (s == (departPickerData ? 1 : 0)) return DeviceInputSection::kAssetType;
  if (s == n - 1) return DeviceInputSection::kDescription;
  if (s == n - 2) return DeviceInputSection::kEmail;
  if (s == n - 3) return DeviceInputSection::kUser;
  if (assetEn == 1 && s == n - 4) return DeviceInputSection::kAssetCode;
  if (showPropertyCode && s == (assetEn == 1 ? n - 5 : n - 4)) return DeviceInputSection::kAssetNumber;
  return DeviceInputSection::kNone;
}

long DeviceInputModel::section(DeviceInputSection kind) const {
  for (long s = 0; s < sectionNum; ++s) {
    if (sectionKind(s) == kind) return s;
  }
  return -1;
}

// The organisation section grows from 1 row to 4 as the group row and the pickers are shown.
long DeviceInputModel::rowsInSection(long s) const {
  switch (sectionKind(s)) {
    case DeviceInputSection::kOrganisation:
      return 1 + (showGroup ? 1 : 0) + (showDepartPicker ? 1 : 0) + (showGroupPicker ? 1 : 0);
    case DeviceInputSection::kAssetType:
      return 2;
    case DeviceInputSection::kNone:
      return 0;
    default:
      return 1;
  }
}

DeviceInputRow DeviceInputModel::rowKind(long s, long row) const {
  if (row < 0 || row >= rowsInSection(s)) return DeviceInputRow::kNone;
  switch (sectionKind(s)) {
    case DeviceInputSection::kOrganisation: {
      if (row == 0) return DeviceInputRow::kOrganisation;
      if (row == 1 && showDepartPicker) return DeviceInputRow::kOrganisationPicker;
      // The row number as if the organisation picker were open, so one test serves both cases.
      // Closed, row 1 gives 2, the asset group; open, row 2 also gives 2.
      const long sum = row + (showDepartPicker ? 0 : 1);
      if (sum == 2) return DeviceInputRow::kAssetGroup;
      if (sum == 3 && showGroupPicker) return DeviceInputRow::kAssetGroupPicker;
      return DeviceInputRow::kNone;
    }
    case DeviceInputSection::kAssetType:
      return row == 0 ? DeviceInputRow::kPersonal : DeviceInputRow::kCompany;
    case DeviceInputSection::kAssetNumber:
      return DeviceInputRow::kAssetNumber;
    case DeviceInputSection::kAssetCode:
      return DeviceInputRow::kAssetCode;
    case DeviceInputSection::kUser:
      return DeviceInputRow::kUser;
    case DeviceInputSection::kEmail:
      return DeviceInputRow::kEmail;
    case DeviceInputSection::kDescription:
      return DeviceInputRow::kDescription;
    case DeviceInputSection::kNone:
      break;
  }
  return DeviceInputRow::kNone;
}

double DeviceInputModel::rowHeight(long s, long row, bool pad) const {
  const DeviceInputRow kind = rowKind(s, row);
  if (kind == DeviceInputRow::kOrganisationPicker || kind == DeviceInputRow::kAssetGroupPicker) return kPickerHeight;
  // The description is the last section, so its index is enough to recognise it.
  if (s == sectionNum - 1) return kDescriptionHeight;
  return pad ? 50 : 40;
}

std::int64_t DeviceInputModel::borderType(long s, long row) const {
  if (rowsInSection(s) == 1) return 0;
  return row == 0 ? 1 : 2;
}

// A list that is not an array gives nullopt, while an empty array gives an empty list. The
// difference matters for departPickerData, whose mere presence shows the organisation section.
std::optional<DeviceInputModel::Texts> DeviceInputModel::getArraybyOrg(const Value& list,
                                                                      const std::optional<std::string>& key) {
  if (list.type() != Value::Type::kArray || !key) return std::nullopt;
  Texts out;
  for (const Value& element : list.asArray()) out.push_back(ValueText(element[*key]));
  return out;
}

// A value that is not an array passes through unchanged, so callers still have to test the type.
platform::Value DeviceInputModel::completeElements(const Value& list) {
  if (list.type() != Value::Type::kArray) return list;
  Value::Array kept;
  for (const Value& element : list.asArray()) {
    if (element["text"].isNull() || element["value"].isNull()) {
      ORV_NATIVE_LOG(1, "list element without text or value dropped: %s", element.description().c_str());
      continue;
    }
    kept.push_back(element);
  }
  return Value(std::move(kept));
}

// There are four cases. A shown group row with a new list goes back to unchosen; with an empty
// list it is hidden and the value becomes "0". A hidden row appears when a list arrives, and with
// an empty list it stays hidden and needs no reload.
GroupListEffect DeviceInputModel::applyGroups(const Value& list, bool fromGateway, const std::string& shownOrg) {
  const Value groups = completeElements(list);
  const bool filled = HasElements(groups);
  GroupListEffect effect;
  if (showGroup) {
    if (filled) {
      effect.showRequired = true;
      assetValue = "-1";
    } else {
      showGroup = false;
      assetValue = "0";
    }
    effect.reload = true;
  } else if (filled) {
    showGroup = true;
    effect.reload = true;
  } else {
    assetValue = "0";
  }
  if (filled) {
    groupPickerData = getArraybyOrg(groups, "text");
    groupPickerValues = getArraybyOrg(groups, "value");
    // Only filled lists from the gateway are stored, so an empty answer does not replace an
    // earlier entry.
    if (fromGateway) {
      if (!assetGroupsDic) assetGroupsDic.emplace();
      (*assetGroupsDic)[shownOrg] = groups;
    }
  }
  return effect;
}

std::optional<platform::Value> DeviceInputModel::bufferedGroups(const std::string& orgName) const {
  if (!assetGroupsDic) return std::nullopt;
  auto it = assetGroupsDic->find(orgName);
  if (it == assetGroupsDic->end()) return std::nullopt;
  return it->second;
}

bool DeviceInputModel::tapPickers(long s, long row) {
  // Set even when the tap changes no picker; the screen reads it to know that the user has already
  // touched the form.
  isClickCell = true;
  if (!departPickerData) return false;
  if (s != 0) return hideAllPicker();
  // Each branch closes the other picker, so a tap leaves at most one of them open.
  if (row == 0) {
    showDepartPicker = !showDepartPicker;
    showGroupPicker = false;
  } else {
    showDepartPicker = false;
    showGroupPicker = !showGroupPicker;
  }
  return true;
}

bool DeviceInputModel::hideAllPicker() {
  if (!showDepartPicker && !showGroupPicker) return false;
  showDepartPicker = false;
  showGroupPicker = false;
  return true;
}

// Each requirement applies only while its part of the form is in use. A company device needs a
// non-empty asset number, and an uncreated number field counts as empty. An uncreated asset code
// field does not block, but once it exists it must be filled.
bool DeviceInputModel::canRegister(const DeviceInputControls& c) const {
  const bool numberOk = !c.companySelected.value_or(false) || (c.propertyText && !c.propertyText->empty());
  const bool orgOk = !departPickerData || orgValue != "-1";
  const bool groupOk = !showGroup || assetValue != "-1";
  const bool codeOk = assetEn != 1 || !c.assetCodeText || !c.assetCodeText->empty();
  return numberOk && orgOk && groupOk && codeOk;
}

InputLimitAnswer DeviceInputModel::limitChange(std::string_view current, platform::Range range,
                                               std::string_view replacement, std::size_t limit) {
  // Deleting a single unit is let through first, so text already over the limit can still be
  // shortened.
  if (replacement.empty() && range.length == 1) return {};
  const std::size_t length = platform::utf16Length(current);
  const std::u16string added = platform::toUtf16(replacement);
  // Lengths are in UTF-16 units. With a limit of 63, a text of 60 and 5 units pasted, 65 is too
  // long: the change is refused and the first 3 units are returned to append. At 63 nothing is
  // returned.
  if (length + added.size() <= limit) return {};
  InputLimitAnswer answer{false, {}};
  if (length < limit) {
    std::size_t take = limit - length;
    // Never half a character: a cut after a lead surrogate moves back one.
    if (take > 0 && added[take - 1] >= 0xD800 && added[take - 1] <= 0xDBFF) --take;
    answer.append = platform::fromUtf16(std::u16string_view(added).substr(0, take));
  }
  return answer;
}

}  // namespace orv::app
