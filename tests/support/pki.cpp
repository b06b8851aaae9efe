/*
 * Makes test certificates by running openssl through the shell in the caller's directory. The
 * steps share state only as files there: MakeCa has to succeed before MakeLeaf is called with the
 * same CA name, because the leaf is signed with the files it leaves.
 */
#include "support/pki.h"

#include <fstream>
#include <iterator>

#include "support/process.h"

namespace orv::test {

bool Openssl(const std::string& dir, const std::string& args) {
  return RunCommand("cd '" + dir + "' && openssl " + args + " >/dev/null 2>&1").status == 0;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool MakeCa(const std::string& dir, const std::string& name) {
  return Openssl(dir, "req -x509 -newkey rsa:2048 -nodes -keyout " + name + "-ca.key -out " + name +
                          "-ca.pem -days 2 -subj '/O=Test/CN=" + name + " CA'");
}

bool MakeLeaf(const std::string& dir, const std::string& ca, const std::string& name, const std::string& cn,
              const std::string& eku, const std::string& serial) {
  {
    // The inner scope closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream ext(dir + "/" + name + ".ext");
    ext << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=" << eku
        << "\n";
  }
  const std::string serialArg = serial.empty() ? "-CAcreateserial" : "-set_serial " + serial;
  // Request, signature and PKCS#12 export each read the previous step's output, so the first
  // failure skips the rest.
  return Openssl(dir, "req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj '/O=Test/CN=" +
                          cn + "'") &&
         Openssl(dir, "x509 -req -in " + name + ".csr -CA " + ca + "-ca.pem -CAkey " + ca + "-ca.key " + serialArg +
                          " -days 2 -extfile " + name + ".ext -out " + name + ".pem") &&
         Openssl(dir, "pkcs12 -export -in " + name + ".pem -inkey " + name + ".key -passout pass:pw -out " + name +
                          ".p12");
}

}  // namespace orv::test
