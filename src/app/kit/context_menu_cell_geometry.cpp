/*
 * Works out the swipe menu's button width, panel position and open-or-close decision without
 * keeping state; the caller passes the previous decision back in.
 */
#include "app/kit/context_menu_cell_geometry.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/text_measurer.h"

namespace orv::app::context_menu {

bool deleteTitleIsLonger(std::string_view moreTitle, std::string_view deleteTitle) {
  return platform::ui::splitCodePoints(deleteTitle).size() > platform::ui::splitCodePoints(moreTitle).size();
}

double menuOptionButtonWidth(double titleWidth, double padding, double cellWidth) {
  double w = std::round(titleWidth + 2 * padding);
  w = std::min(w, cellWidth / 2 - 10);
  // Runs after the cap, so it can pass it by one: a 375 wide cell caps at 177.5, which becomes
  // 178.5.
  if (static_cast<long long>(std::trunc(w)) % 2 != 0) w += 1;
  return w;
}

double panelXForDrag(double currentX, double delta, double menuWidth, double bounce) {
  double x = std::min(currentX + delta, 0.0);
  return std::max(x, -menuWidth - bounce);
}

bool shouldDisplayAfterDrag(double x, double velocity, double menuWidth, bool previous) {
  // With a 200 wide menu, a slow leftward drag opens past -100.
  if ((x < -kOpenShare * menuWidth && velocity < 0) || velocity < -kFlickSpeed) return true;
  if ((x > -kCloseShare * menuWidth && velocity > 0) || velocity > kFlickSpeed) return false;
  return previous;
}

}  // namespace orv::app::context_menu
