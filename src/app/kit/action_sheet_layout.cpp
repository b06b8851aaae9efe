/*
 * Orders an action sheet's button titles and stacks its parts down one running y, whose end is the
 * panel's height. Button 0 is laid out last, at the bottom. Separate functions give the panel's
 * centre as it shows and closes.
 */
#include "app/kit/action_sheet_layout.h"

namespace orv::app {

namespace {
// The rounded-button corner styles the sheet uses.
constexpr std::int32_t kTopRounded = 0, kBottomRounded = 1, kSquare = 3;
}  // namespace

std::vector<std::string> actionSheetTitles(const std::string& cancel, const std::optional<std::string>& destructive,
                                           const std::vector<std::string>& others) {
  std::vector<std::string> titles{cancel};
  if (destructive) titles.push_back(*destructive);
  // The vector already holds cancel, so end() - 1 is valid. Cancel C, destructive D and others A,
  // B give C, A, B, D.
  for (const auto& t : others) titles.insert(titles.end() - 1, t);
  return titles;
}

ActionSheetPlan planActionSheet(const ActionSheetInput& in) {
  ActionSheetPlan plan;
  const double g = in.margin;
  double y = 0;
  if (in.hasTitle) {
    plan.title = SheetBox{0, y, kActionSheetWidth, in.titleTextHeight + kActionSheetTitleExtra};
    y += plan.title->height + g;
  }
  if (in.customViewHeight) {
    // Follows the title without the gap.
    plan.customView = SheetBox{0, y - g, kActionSheetWidth, *in.customViewHeight};
    // y still counts the gap the view skipped, so the next part starts one margin below it.
    y += *in.customViewHeight;
  }
  plan.buttons.resize(in.buttonCount);
  plan.corners.resize(in.buttonCount);
  for (std::size_t i = 0; i < in.buttonCount; ++i) {
    if (i == 0) {
      plan.corners[i] = kBottomRounded;
    } else if (i == 1 && !in.hasTitle) {
      plan.corners[i] = kTopRounded;
    } else {
      plan.corners[i] = kSquare;
    }
  }
  for (std::size_t i = 1; i < in.buttonCount; ++i) {
    plan.buttons[i] = SheetBox{0, y, kActionSheetWidth, kActionSheetButtonHeight};
    y += kActionSheetButtonHeight + g;
  }
  // Three buttons alone at margin 0.5 put button 0 at 89 and make the height 149.
  if (in.buttonCount > 0) {
    plan.buttons[0] = SheetBox{0, y, kActionSheetWidth, kActionSheetButtonHeight};
    y += kActionSheetLastStep;
  }
  plan.height = y;
  return plan;
}

double actionSheetCenteredY(double sheetHeight) { return sheetHeight / 2; }

double actionSheetBelowY(double sheetHeight, double panelHeight) {
  // Equals sheet height plus half the panel: 480 and 200 give 580, the panel's top edge on the
  // sheet's bottom.
  return actionSheetCenteredY(sheetHeight) + panelHeight / 2 + sheetHeight / 2;
}

double actionSheetFlushY(double sheetHeight, double panelHeight) {
  return actionSheetBelowY(sheetHeight, panelHeight) - panelHeight;
}

}  // namespace orv::app
