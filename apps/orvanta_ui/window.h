// The viewer: `orvanta --window --fixture NAME [--zoom z]` shows a fixture
// screen of the renderer in an SDL window on the real clock;
// `--screen NAME [--device phone|tablet]` a screen of the kit or the login
// instead, and `--screen list` names them.
#pragma once

// The exit code: 0, 2 for bad arguments, 3 when no window opens.
int RunWindow(int argc, char** argv);
