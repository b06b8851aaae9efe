// orvanta-ui: the windowed viewer and the app mode, a program of its own so
// that the tunnel command maps none of the drawing, windowing and app
// libraries. `orvanta --window ...` and `orvanta --app ...` run it with the
// same arguments.
#include <cstring>

#include "app_mode.h"
#include "window.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--app") == 0) return RunApp(argc, argv);
  }
  return RunWindow(argc, argv);
}
