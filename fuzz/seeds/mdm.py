#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/mdm_profile_tree.cpp and fuzz/mdm_command_read.cpp
from the test gateway's own fixtures: the commands its MDM page serves (each type
the engine executes, as the engine's tests queue them) and the Wi-Fi profile its
certificate pages serve (a CA, an EAP-TLS network and a PKCS#12 identity, made
with openssl), beside documents of the plist readers' differential test
(tests/mdm/parse/plist_gen.py, a fixed seed).

    fuzz/seeds/mdm.py              (re)writes fuzz/corpus/{mdm_profile_tree,mdm_command_read}/seed-*
"""
import glob
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing left behind in tests/

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "gateway"))

from orvgw import pages_mdm, pages_wifi  # noqa: E402  the gateway's fixtures
from seedlib import write  # noqa: E402


def wifi_profiles(d):
    """The gateway's profile, as its certificate pages serve it, for two SSID sets."""
    ca, ca_key = os.path.join(d, "ca.pem"), os.path.join(d, "ca.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                    "-subj", "/CN=Seed CA", "-days", "2"], check=True, capture_output=True)
    pages = pages_wifi.WifiPages(None, {"ca": ca, "ca_key": ca_key})
    return {"wifi-profile": pages.mobileconfig(),
            "wifi-profile-two": pages.mobileconfig(["Corp \"5G\"", "Guest"], "")}


def nested(levels):
    """Wi-Fi payloads inside one another: the reader's nesting bound is 20 levels of these."""
    inner = b"<dict><key>EAPClientConfiguration</key><dict><key>AcceptEAPTypes</key><array>"
    return (b"<plist><dict><key>PayloadContent</key><array>" + inner * levels + b"<integer>13</integer>" +
            b"</array></dict></dict>" * levels + b"</array></dict></plist>")


def commands(profile):
    def cmd(uuid, kind, command=None):
        c = {"CommandUUID": uuid, "RequestType": kind}
        if command is not None:
            c["Command"] = command
        return pages_mdm.dump_command(c)
    return {
        "nothing": pages_mdm.dump_command(pages_mdm.NOTHING),
        "report-gps": cmd("g1", "ReportGPS"),
        "wipe": cmd("w1", "WipeDeviceDatas", {"Data": {"$text": "OrvantaData"}}),
        "lock": cmd("l1", "OrvantaLock"),
        "policy": cmd("p1", "GetMDMPolicy"),
        "install-config": cmd("i1", "InstallMDMConfig"),
        "logout": cmd("o1", "LogoutDevice"),
        "wifi-finish": cmd("f1", "WifiConfigFinish"),
        "security-info": cmd("s1", "SecurityInfoFinish", {"PasscodePresent": 1, "PasscodeCompliant-WithProfiles": 2}),
        "passcode": cmd("r1", "ResetScreenPasscode"),
        "install-profile": cmd("n1", "InstallProfile", {"Payload": profile}),
        "apps": cmd("a1", "InstalledApplicationList", {"Identifiers": ["com.example.mail", "com.example.notes"]}),
    }


def generated(d):
    """A few documents of each kind from the differential test's generator."""
    os.makedirs(d)
    subprocess.run([sys.executable, os.path.join(TESTS, "mdm", "parse", "plist_gen.py"), "20261215", d], check=True,
                   capture_output=True)
    out = {}
    for kind in ("cmd", "profile"):
        for path in sorted(glob.glob(os.path.join(d, kind + "_*.xml")))[:6]:
            with open(path, "rb") as f:
                out["generated-" + os.path.basename(path)[:-4].replace("_", "-")] = f.read()
    return out


def main():
    with tempfile.TemporaryDirectory(prefix="mdm-seeds-") as d:
        profiles = wifi_profiles(d)
        gen = generated(os.path.join(d, "gen"))
    write("mdm_profile_tree", {**profiles, "nested-20": nested(20), "nested-21": nested(21), **{k: v for k, v in gen.items() if k.startswith("generated-profile")}})
    write("mdm_command_read", {**commands(profiles["wifi-profile"]),
                               **{k: v for k, v in gen.items() if k.startswith("generated-cmd")}})


if __name__ == "__main__":
    main()
