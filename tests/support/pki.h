// Test certificates made with the openssl command: a CA, and leaf
// certificates it issues with their keys and a PKCS#12 file, for suites
// that put client identities in the keychain or run TLS peers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

// Runs an openssl command line in `dir`; true when it exited 0.
bool Openssl(const std::string& dir, const std::string& args);
std::vector<std::uint8_t> ReadFile(const std::string& path);

// A CA ("<name>-ca.pem", "<name>-ca.key") in `dir`.
bool MakeCa(const std::string& dir, const std::string& name);
// An RSA certificate "<name>.pem"/"<name>.key" issued by CA `ca`, with the
// extended key usage given (e.g. "clientAuth"); also "<name>.p12" under
// pass phrase "pw". `serial` ("0x..." or decimal) fixes the serial number;
// empty: a random one.
bool MakeLeaf(const std::string& dir, const std::string& ca, const std::string& name, const std::string& cn,
              const std::string& eku, const std::string& serial = {});

}  // namespace orv::test
