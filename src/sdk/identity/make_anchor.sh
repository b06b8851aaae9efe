#!/bin/sh
# Makes the built-in anchor certificate of the MDM identity (a self-signed
# CA of our own; its key is thrown away, the anchor only has to be a
# certificate) and writes it as the byte table anchor_data.cpp beside this
# script. Run once; the output is committed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 7305 \
  -subj "/C=CN/O=Orvanta/OU=Workspace/CN=Orvanta MDM Identity Anchor" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/anchor.key" -out "$work/anchor.pem" 2>/dev/null
openssl x509 -in "$work/anchor.pem" -outform DER -out "$work/anchor.der"
python3 - "$work/anchor.der" "$here/anchor_data.cpp" <<'PY'
import sys
der = open(sys.argv[1], "rb").read()
rows = [", ".join("0x%02x" % b for b in der[i:i + 12]) for i in range(0, len(der), 12)]
with open(sys.argv[2], "w") as f:
    f.write("// The built-in anchor certificate (DER), made by make_anchor.sh.\n")
    f.write("#include <cstddef>\n#include <cstdint>\n\nnamespace orv::sdk {\n\n")
    f.write("extern const std::uint8_t kAnchorCertificate[] = {\n")
    for r in rows:
        f.write("    %s,\n" % r)
    f.write("};\nextern const std::size_t kAnchorCertificateSize = sizeof(kAnchorCertificate);\n\n")
    f.write("}  // namespace orv::sdk\n")
PY
