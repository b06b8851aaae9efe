// orvanta-ui: the windowed viewer, a program of its own so that the tunnel
// command maps none of the drawing and windowing libraries. `orvanta
// --window ...` runs it with the same arguments.
#include "window.h"

int main(int argc, char** argv) { return RunWindow(argc, argv); }
