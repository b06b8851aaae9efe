// The viewer: `orvanta --window --fixture NAME [--zoom z]` shows a fixture
// screen of the renderer in an SDL window on the real clock;
// `--screen NAME [--device phone|tablet]` a screen of the kit or the login
// instead, and `--screen list` names them.
#pragma once

// True when the arguments ask for the window (then `rc` is the exit code).
bool WantsWindow(int argc, char** argv);
int RunWindow(int argc, char** argv);
