// The shared stack harness, compiled into this test executable.
#include "tunnel/stack/harness.cpp"
