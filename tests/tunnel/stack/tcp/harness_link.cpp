// The shared stack-on-TUN harness, compiled into this test executable.
#include "tunnel/stack/harness.cpp"
