// The SDK gateway settings screen's state and decisions, without views: the
// two address texts (kept for every row, shown or not, so a row scrolled
// out of sight still reads its text), the address checks, the save steps,
// the version line and the table's shape.
//
// Owner: main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orv::sdk {

class SdkSettingListModel {
 public:
  SdkSettingListModel(std::optional<std::string> internetAddress, std::optional<std::string> intranetAddress);

  // What the screen was opened with.
  const std::optional<std::string>& internetAddress() const { return internetAddress_; }
  const std::optional<std::string>& intranetAddress() const { return intranetAddress_; }

  // The row texts (0 internet, 1 intranet); they start as the opened
  // addresses, an empty one as no text. Other rows read nil.
  std::optional<std::string> getSettingValueforIndex(std::size_t row) const;
  void setSettingValue(std::size_t row, std::optional<std::string> text);

  // Unless both rows equal what the screen was opened with, nil counting as
  // the empty text.
  bool isConfigChanged() const;

  // The outcome of the save button.
  struct Save {
    enum class Kind { kRefused, kPopOnly, kSaveAndPop } kind = Kind::kPopOnly;
    std::string messageKey;  // for kRefused
    // The two texts exactly as read, for kSaveAndPop.
    std::optional<std::string> internet, intranet;
  };
  Save saveTheSettings() const;

  static bool checkIP(const std::string& text);
  static bool checkIPOrDomain(const std::string& text);
  // An "address[:port]" text: nullopt when it passes, else the failing part
  // (true the address, false the port).
  static std::optional<bool> addressFault(const std::string& text);

  // The version line: the bundle version without its last dot-separated
  // part, and the label's text by the first preferred language.
  static std::string shortVersion(const std::string& bundleVersion);
  static std::string versionLine(const std::string& bundleVersion, const std::string& firstLanguage,
                                 const std::string& versionText);

  // Table shape: sections by whether custom screens are registered; rows.
  static std::size_t numberOfSections(bool hasCustomScreens) { return hasCustomScreens ? 2 : 1; }
  static std::size_t numberOfRows(std::size_t section, std::size_t customScreens);
  static double rowHeight(bool tablet) { return tablet ? 50 : 40; }

 private:
  std::optional<std::string> internetAddress_, intranetAddress_;
  std::optional<std::string> rows_[2];
};

}  // namespace orv::sdk
