// The action sheet's decisions as plain values: the order of its button
// titles, where title, custom view and buttons go in the panel, and where
// the panel's centre stands when it shows and closes.
//
// Plain values: no view types. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::app {

inline constexpr double kActionSheetWidth = 304;
inline constexpr double kActionSheetStartHeight = 122;
inline constexpr double kActionSheetButtonHeight = 44;
// Free below the button placed apart (tag 0): 60 − 44.
inline constexpr double kActionSheetLastStep = 60;
inline constexpr double kActionSheetTitleMeasureHeight = 200;
inline constexpr double kActionSheetTitleExtra = 30;
inline constexpr double kActionSheetTitleInset = 20;
inline constexpr double kActionSheetLift = 20;
inline constexpr double kActionSheetFontSize = 16;
inline constexpr double kActionSheetPhoneSeconds = 0.3;
inline constexpr double kActionSheetPadSeconds = 0.2;
inline constexpr double kActionSheetBackdropAlpha = 0.4;

struct SheetBox {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SheetBox&) const = default;
};

// Cancel appended first, the destructive title next when given, then each
// further title inserted just before the current last element. A button's
// index here is its tag and what the callback reports.
std::vector<std::string> actionSheetTitles(const std::string& cancel, const std::optional<std::string>& destructive,
                                           const std::vector<std::string>& others);

struct ActionSheetPlan {
  std::optional<SheetBox> title;
  std::optional<SheetBox> customView;
  std::vector<SheetBox> buttons;        // by index (tag)
  std::vector<std::int32_t> corners;    // CornerRadiusType by index
  double height = 0;                    // the panel's
};

struct ActionSheetInput {
  bool hasTitle = false;
  double titleTextHeight = 0;  // measured within 304 × 200
  std::optional<double> customViewHeight;
  std::size_t buttonCount = 0;
  double margin = 0;  // the thinnest line width
};

ActionSheetPlan planActionSheet(const ActionSheetInput& in);

// The panel's centre y on a sheet of height `sheetHeight`: centred, and on
// a phone out of sight below the bottom edge (start of the slide, end of
// the close) and flush with it (end of the slide).
double actionSheetCenteredY(double sheetHeight);
double actionSheetBelowY(double sheetHeight, double panelHeight);
double actionSheetFlushY(double sheetHeight, double panelHeight);

}  // namespace orv::app
