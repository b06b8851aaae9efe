// The app mode: `orvanta --app --gateway HOST --port N --ca FILE [--root DIR]
// [--tablet] [--ssid NAME] [--window [--zoom Z]]` runs the workspace
// application on the real clock against the gateway, driven by the control
// channel on standard input (app/entry/control_channel.h), its answers on
// standard output, logs on standard error; with --window it shows in the
// viewer's window too.
#pragma once

// The exit code: 0 after quit (or the end of input, or the window closed),
// 2 for bad arguments, 3 when the app or the window cannot start.
int RunApp(int argc, char** argv);
