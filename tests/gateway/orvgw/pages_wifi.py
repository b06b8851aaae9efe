"""Certificates and Wi-Fi profiles for the MDM engine.

"getantocertconfig.html" (GET) answers a property list written with
plistlib: "Result" 0 (the user has no Wi-Fi configuration) until the
command "wifi" sets "autocert"; then by default an automatic Wi-Fi certificate with the DN template
"CN=%UserName%,OU=%IMEI%,O=Corp" in "CSRDN" (no "IMEI" in the reply), a
SAN template, a challenge pass phrase and a mobileconfig in
"WiFiConfigFile" (an EAP-TLS Wi-Fi payload per SSID whose anchor names the
CA payload, a PKCS#12 payload made with `openssl pkcs12 -export` and its
pass phrase, and the CA payload). The command "wifi" changes it:
"autocert" (keys of the reply replacing the default ones; "CSRDN_text" and
"SAN_text" give the templates as plain text, null drops a key),
"profile" ({"ssids", "p12_pass"}: the mobileconfig served everywhere).

"applycfcacert.html" (POST) reads its <xml> body leniently (every <key> with
the <data> or <integer> after it, in order), checks the CSR of a five-key
body with `openssl req -verify`, or makes one from the body's PrivateKey
and CSRDN, has the test CA sign it (`openssl x509 -req`) and answers
"CertificateFile" (the DER certificate) and "WiFiConfigFile". "cfca"
scripts the reply ({"Result": 0, "FailedReason": n} or {"status": n}).

"getwificonfig.html" (POST) answers Result 1 with the profile unless
"wificonfig" scripts {"Result", "FailedReason"} or {"status"}.
"installwificonfig.html" (POST) reads Wifitype from the query and the
profile from the body; Wifitype 0 queues a "WifiConfigFinish" command for
the monitor unless "no_finish" is set; "install_delay_ms" holds its answer.

Every request is kept ("requests": path, query, keys in order, fields,
and what the page derived: the CSR's subject and whether it verified, the
installed profile). Everything resets when the routes are cleared."""

import base64
import os
import plistlib
import re
import subprocess
import tempfile
import threading
import uuid

from .pages_sdkreq import query_values
from .pages_sdkauth import sign_csr

CA_UUID = "6A1D6E5C-0000-4000-8000-0000000000CA"
P12_UUID = "6A1D6E5C-0000-4000-8000-000000000012"
DEFAULT_TEMPLATE = "CN=%UserName%,OU=%IMEI%,O=Corp"


def _openssl(args, data=None):
    r = subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], r.stderr.decode(errors="replace")))
    return r.stdout


def _subject_arg(dn):
    """"CN=a,O=b" as openssl's -subj "/CN=a/O=b"."""
    parts = [p.strip() for p in dn.split(",") if p.strip()]
    return "/" + "/".join(p.replace("/", "\\/") for p in parts)


class WifiPages:
    def __init__(self, pages, pki):
        self._pages = pages
        self._pki = pki
        self._lock = threading.Lock()
        self._p12_cache = {}
        self.reset()

    def reset(self):
        with self._lock:
            self.autocert = None   # None: this user has no Wi-Fi configuration
            self.profile = {"ssids": ["Corp-WLAN"], "p12_pass": "p12-secret"}
            self.cfca = None
            self.wificonfig = None
            self.no_finish = False
            self.install_delay_ms = 0
            self.requests = []

    # ---- the profile ----

    def _ca_der(self):
        with open(self._pki["ca"], "rb") as f:
            pem = f.read()
        return _openssl(["x509", "-outform", "DER"], pem)

    def _p12(self, passphrase):
        with self._lock:
            cached = self._p12_cache.get(passphrase)
        if cached is not None:
            return cached
        with tempfile.TemporaryDirectory(prefix="wifi-p12-") as d:
            key = os.path.join(d, "id.key")
            csr = os.path.join(d, "id.csr")
            cert = os.path.join(d, "id.der")
            pem = os.path.join(d, "id.pem")
            _openssl(["req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", "/CN=wifi-identity",
                      "-outform", "DER", "-out", csr])
            with open(csr, "rb") as f:
                der = sign_csr(base64.b64encode(f.read()).decode(), self._pki["ca"], self._pki["ca_key"])
            with open(cert, "wb") as f:
                f.write(der)
            _openssl(["x509", "-inform", "DER", "-in", cert, "-out", pem])
            out = _openssl(["pkcs12", "-export", "-inkey", key, "-in", pem, "-passout", "pass:" + passphrase])
        with self._lock:
            self._p12_cache[passphrase] = out
        return out

    def mobileconfig(self, ssids=None, passphrase=None):
        with self._lock:
            ssids = list(self.profile["ssids"] if ssids is None else ssids)
            passphrase = self.profile["p12_pass"] if passphrase is None else passphrase
        content = [{
            "PayloadCertificateFileName": "ca.cer", "PayloadContent": self._ca_der(),
            "PayloadDisplayName": "Corp CA", "PayloadIdentifier": "com.example.ca",
            "PayloadType": "com.apple.security.root", "PayloadUUID": CA_UUID, "PayloadVersion": 1,
        }, {
            "Password": passphrase, "PayloadCertificateFileName": "identity.p12",
            "PayloadContent": self._p12(passphrase), "PayloadDisplayName": "Identity",
            "PayloadIdentifier": "com.example.identity", "PayloadType": "com.apple.security.pkcs12",
            "PayloadUUID": P12_UUID, "PayloadVersion": 1,
        }]
        for i, ssid in enumerate(ssids):
            content.append({
                "AutoJoin": True,
                "EAPClientConfiguration": {"AcceptEAPTypes": [13], "PayloadCertificateAnchorUUID": [CA_UUID]},
                "EncryptionType": "WPA", "HIDDEN_NETWORK": False, "PayloadCertificateUUID": P12_UUID,
                "PayloadDisplayName": "Wi-Fi %d" % i, "PayloadIdentifier": "com.example.wifi%d" % i,
                "PayloadType": "com.apple.wifi.managed", "PayloadUUID": str(uuid.uuid5(uuid.NAMESPACE_URL, "wifi:" + ssid)).upper(),
                "PayloadVersion": 1, "SSID_STR": ssid,
            })
        return plistlib.dumps({
            "PayloadContent": content, "PayloadDisplayName": "Corp Wi-Fi", "PayloadIdentifier": "com.example.profile",
            "PayloadRemovalDisallowed": False, "PayloadType": "Configuration",
            "PayloadUUID": "6A1D6E5C-0000-4000-8000-00000000F11E", "PayloadVersion": 1,
        })

    # ---- pages ----

    def _keep(self, record, **derived):
        raw = bytes.fromhex(record["body_hex"]) if "body_hex" in record else record.get("body", "").encode()
        body = raw.decode("latin-1")
        keys = []
        fields = {}
        for m in re.finditer(r"<key>([^<]*)</key>\s*<(data|integer)>([^<]*)</\2>", body):
            keys.append(m.group(1))
            fields[m.group(1)] = m.group(3)
        entry = {"path": record.get("path", ""), "query": record.get("query", ""), "keys": keys, "fields": fields}
        entry.update(derived)
        with self._lock:
            self.requests.append(entry)
        return entry

    def autocert_page(self, record):
        with self._lock:
            script = dict(self.autocert) if self.autocert is not None else None
        self._keep(record)
        if script is None:
            return {"body": plistlib.dumps({"Result": 0, "FailedReason": 1}).decode()}
        if "status" in script:
            return {"status": int(script["status"]), "body": "no"}
        reply = {
            "Result": 1, "FailedReason": 0, "AutoCertConfig": 1, "VpnAutoCertConfig": 0, "WifiDeployType": 0,
            "CSRDN": script.pop("CSRDN_text", DEFAULT_TEMPLATE).encode(),
            "SAN": base64.b64encode(script.pop("SAN_text", "DNS:%DeviceID%.wifi.example").encode()).decode(),
            "UDID": "udid-42", "MailAccount": "user@example.com",
            "ChallengePassword": b"challenge-1", "WiFiConfigFile": self.mobileconfig(),
            "CurrentSystemTime": 0, "AutoRenewTime": 0,
        }
        for k, v in script.items():
            if v is None:
                reply.pop(k, None)
            elif k in ("CSRDN", "ChallengePassword", "WiFiConfigFile") and isinstance(v, str):
                reply[k] = v.encode()
            else:
                reply[k] = v
        return {"body": plistlib.dumps(reply).decode()}

    def cfca_page(self, record):
        with self._lock:
            script = dict(self.cfca) if self.cfca else None
        fields = self._keep(record)["fields"]
        if script and "status" in script:
            return {"status": int(script["status"]), "body": "no"}
        if script and "Result" in script:
            return {"body": plistlib.dumps(script).decode()}
        dn = base64.b64decode(fields.get("CSRDN", "")).decode("utf-8", "replace")
        verified = False
        subject = ""
        if "CSR" in fields:
            csr = base64.b64decode(fields["CSR"])
            r = subprocess.run(["openssl", "req", "-inform", "DER", "-verify", "-noout", "-subject",
                                "-nameopt", "RFC2253"], input=csr, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
            verified = r.returncode == 0 and b"verify OK" in (r.stdout + r.stderr)
            subject = r.stdout.decode(errors="replace").strip().replace("subject=", "", 1)
            der = csr
        else:
            key = fields.get("PrivateKey", "")
            with tempfile.TemporaryDirectory(prefix="cfca-") as d:
                path = os.path.join(d, "k.pem")
                with open(path, "w") as f:
                    f.write(key)
                der = _openssl(["req", "-new", "-key", path, "-subj", _subject_arg(dn), "-outform", "DER"])
        cert = sign_csr(base64.b64encode(der).decode(), self._pki["ca"], self._pki["ca_key"])
        with self._lock:
            self.requests[-1].update({"dn": dn, "subject": subject, "verified": verified,
                                      "certificate": base64.b64encode(cert).decode()})
        return {"body": plistlib.dumps({"Result": 1, "FailedReason": 0, "CertificateFile": cert,
                                        "WiFiConfigFile": self.mobileconfig()}).decode()}

    def wificonfig_page(self, record):
        with self._lock:
            script = dict(self.wificonfig) if self.wificonfig else None
        self._keep(record)
        if script and "status" in script:
            return {"status": int(script["status"]), "body": "no"}
        if script:
            return {"body": plistlib.dumps(script).decode()}
        return {"body": plistlib.dumps({"Result": 1, "FailedReason": 0,
                                        "WiFiConfigFile": self.mobileconfig()}).decode()}

    def install_page(self, record):
        values = query_values(record.get("query", ""))
        entry = self._keep(record)
        profile = base64.b64decode(entry["fields"].get("WiFiConfigFile", "")).decode("utf-8", "replace")
        with self._lock:
            entry["profile"] = profile
            entry["wifitype"] = values.get("Wifitype", "")
            finish = values.get("Wifitype") == "0" and not self.no_finish
            delay = self.install_delay_ms
        if finish:
            mdm = getattr(self._pages, "mdm", None)
            if mdm is not None:
                with mdm._lock:
                    mdm.commands.append({"CommandUUID": "wifi-finish-%d" % len(self.requests),
                                         "RequestType": "WifiConfigFinish"})
        reply = {"body": plistlib.dumps({"Result": 1, "FailedReason": 0}).decode()}
        if delay:
            reply["delay_ms"] = delay
        return reply

    def command(self, req):
        with self._lock:
            if "autocert" in req:
                self.autocert = dict(req["autocert"] or {})
            if "profile" in req:
                self.profile.update(req["profile"])
            if "cfca" in req:
                self.cfca = req["cfca"]
            if "wificonfig" in req:
                self.wificonfig = req["wificonfig"]
            if "no_finish" in req:
                self.no_finish = bool(req["no_finish"])
            if "install_delay_ms" in req:
                self.install_delay_ms = int(req["install_delay_ms"])
            out = {"ok": True, "requests": list(self.requests)}
            if req.get("clear"):
                self.requests.clear()
        if req.get("mobileconfig"):
            out["mobileconfig"] = self.mobileconfig().decode()
        return out


def install(pages, pki):
    p = WifiPages(pages, pki)
    pages.wifi = p
    pages.on_route_clear(p.reset)
    pages.handle("GET", "/getantocertconfig.html", p.autocert_page)
    pages.handle("POST", "/applycfcacert.html", p.cfca_page)
    pages.handle("POST", "/getwificonfig.html", p.wificonfig_page)
    pages.handle("POST", "/installwificonfig.html", p.install_page)
    return p
