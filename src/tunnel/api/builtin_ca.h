// The deployment's gateway CA certificates, built into the library from the
// PEM files of ORV_GATEWAY_CA_DIR (cmake/gateway_ca.cmake), in file-name
// order: NUL-terminated PEM texts of one certificate each, every one under
// 3,072 bytes. Empty when the build names no folder.
//
// Defined by the generated library orv_tunnel_gateway_ca, alone in its
// translation unit: a program that defines this function itself (a test with
// a table of its own) takes precedence, since the archive member is then
// never pulled in.
#pragma once

#include <span>

std::span<const char* const> KVY_BuiltinCACerts();
