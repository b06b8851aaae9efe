// The viewer: `orvanta --window --fixture NAME [--zoom z]` shows a fixture
// screen of the renderer in an SDL window on the real clock;
// `--screen NAME [--device phone|tablet]` a screen of the kit or the login
// instead, and `--screen list` names them.
#pragma once

#include <functional>

// The exit code: 0, 2 for bad arguments, 3 when no window opens.
int RunWindow(int argc, char** argv);

// The window over the installed runtime's screen (the running app): its
// loop pumps the main queue and paints what changed until the window is
// closed or `keepGoing` answers false. 0, or 3 when no window opens.
int RunAppWindow(double zoom, const std::function<bool()>& keepGoing);
