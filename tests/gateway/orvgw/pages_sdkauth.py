"""Client-certificate application: "applycert.html" signs the request's
CSR with the test CA and answers the certificate in a <data> element.
Scripted replies on the route (a FailedReason, an answer with neither,
an error status) come before the page."""

import base64
import os
import re
import subprocess
import tempfile

PATH = "/applycert.html"


def _csr_of(body):
    """The Base64 text of the <data> after <key>CSR</key>, or None."""
    m = re.search(r"<key>CSR</key>\s*<data>([^<]*)</data>", body)
    return m.group(1).strip() if m else None


def sign_csr(csr_b64, ca_cert, ca_key, days=2):
    """The certificate (DER) the CA issues for the DER request in Base64."""
    der = base64.b64decode(csr_b64, validate=False)
    with tempfile.TemporaryDirectory(prefix="applycert-") as d:
        csr = os.path.join(d, "req.der")
        with open(csr, "wb") as f:
            f.write(der)
        r = subprocess.run(["openssl", "x509", "-req", "-inform", "DER", "-in", csr, "-CA", ca_cert,
                            "-CAkey", ca_key, "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                            "-days", str(days), "-sha256", "-outform", "DER"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("openssl x509 -req failed: %s" % r.stderr.decode(errors="replace"))
        return r.stdout


def install(pages, pki):
    """Serves "applycert.html" with the CA of pki."""
    def apply(record):
        body = bytes.fromhex(record["body_hex"]).decode("latin-1")
        csr = _csr_of(body)
        if not csr:
            return {"status": 200, "body": "<xml><dict><key>FailedReason</key><integer>1</integer></dict></xml>"}
        cert = base64.b64encode(sign_csr(csr, pki["ca"], pki["ca_key"])).decode()
        return {"status": 200, "body": "<xml><dict><key>Cert</key><data>%s</data></dict></xml>" % cert}
    pages.handle("POST", PATH, apply)
