// The swipe-menu cell's numbers as plain functions: the width of its two
// buttons, where the panel goes under a drag sample, and whether the drag's
// release opens the menu.
//
// Owner: any thread (pure functions).
#pragma once

#include <cstddef>
#include <string_view>

namespace orv::app::context_menu {

// Velocities beyond this (points per second) decide on their own.
inline constexpr double kFlickSpeed = 100;
// A leftward drag past this share of the menu width opens it, a rightward
// one short of this share closes it.
inline constexpr double kOpenShare = 0.5;
inline constexpr double kCloseShare = 0.3;

// Whether the Delete title is the one to measure: strictly more characters
// (code points) than the More title.
bool deleteTitleIsLonger(std::string_view moreTitle, std::string_view deleteTitle);

// The width of each button: the measured title plus padding on both sides,
// rounded; at most half the cell less 10; one more when its whole part is
// odd.
double menuOptionButtonWidth(double titleWidth, double padding, double cellWidth);

// The panel's x after a drag step of `delta` from `currentX`: never right
// of 0, never left of the open position less the bounce.
double panelXForDrag(double currentX, double delta, double menuWidth, double bounce);

// The decision after a drag step to `x` at horizontal velocity `velocity`:
// true opens on release. Between the thresholds the previous decision
// stands.
bool shouldDisplayAfterDrag(double x, double velocity, double menuWidth, bool previous);

}  // namespace orv::app::context_menu
