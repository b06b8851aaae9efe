"""Seeded generator of policy, command and configuration-profile documents
for the engine's plist readers, on the subset they support (unique keys per
dict, non-negative integers, strings without markup characters, nested
dicts, true and false). Every document is written by plistlib and read back
by plistlib; what plistlib reads is the expectation, one line per value.

Usage: plist_gen.py SEED OUTDIR  -> OUTDIR/{policy,cmd,profile}_NNN.{xml,expect}
Expectation lines (tab-separated):
  V <key> <value>          first occurrence of a scalar key, document order
  L <key> <value>          every string occurrence of a list key, document order
  U / R                    CommandUUID / RequestType of a command
  CB/CI/CS <key> <value>   boolean, integer or text member of a command's Command dict
  T <key> <value>          top-level field of a profile
  N <kind>                 a payload node (3 Wi-Fi, 4 certificate)
  F <key> <value>          field of the last node
  E <key> <value>          scalar field of the last node's EAP dict
  A <key> <value>          element of an EAP array, in order
  S <value>                a string element of the payload list
Values: true/false, decimal integers, texts as they are; data as Base64.
"""
import base64
import os
import plistlib
import random
import sys

ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
INNER = ALNUM + " ._:-"

POLICY_INT = ["PasswordEnable", "PostLocationEn", "PasswordCheckFailHandle", "OSVersionHandler",
              "RestrictRootHandle", "ChangeSIMHandle", "BlackListHandle", "WhiteListHandle",
              "DeactivateAction", "IllegalActCheckTime", "SsidHandle"]
POLICY_BOOL = ["WhitelistMode", "allowSsid", "GPSLocation"]
POLICY_LIST = ["RequiredAppID", "UnallowedAppID", "AppPackageName", "Ssid"]


def text(rnd, lo=1, hi=30):
    n = rnd.randint(lo, hi)
    if n == 1:
        return rnd.choice(ALNUM)
    return rnd.choice(ALNUM) + "".join(rnd.choice(INNER) for _ in range(n - 2)) + rnd.choice(ALNUM)


def filler_key(rnd, used):
    while True:
        k = "Zx" + "".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(8))
        if k not in used:
            used.add(k)
            return k


def scalar(rnd):
    c = rnd.randint(0, 2)
    if c == 0:
        return text(rnd)
    if c == 1:
        return rnd.randint(0, 2**31 - 1)
    return rnd.random() < 0.5


def show(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, bytes):
        return base64.b64encode(v).decode()
    return str(v)


def walk(value, visit):
    """Depth-first in document order: visit(key, value) for every member."""
    if isinstance(value, dict):
        for k, v in value.items():
            visit(k, v)
            walk(v, visit)
    elif isinstance(value, list):
        for v in value:
            walk(v, visit)


def policy(rnd):
    used = set()
    doc = {}
    for k in rnd.sample(POLICY_INT + POLICY_BOOL + ["IOSVersionType"], rnd.randint(0, 15)):
        if k in POLICY_INT:
            doc[k] = rnd.randint(0, 100000)
        elif k in POLICY_BOOL:
            doc[k] = rnd.random() < 0.5
        else:
            doc[k] = text(rnd, 1, 40)
    # List keys live in nested dicts, several of them, names up to 80 characters.
    for _ in range(rnd.randint(0, 6)):
        inner = {}
        for k in rnd.sample(POLICY_LIST, rnd.randint(1, 4)):
            inner[k] = text(rnd, 1, 80)
        inner[filler_key(rnd, used)] = scalar(rnd)
        doc[filler_key(rnd, used)] = inner
    for _ in range(rnd.randint(0, 3)):
        doc[filler_key(rnd, used)] = {filler_key(rnd, used): scalar(rnd)}
    items = list(doc.items())
    rnd.shuffle(items)
    return dict(items)


def policy_expect(read):
    lines, seen = [], set()

    def visit(k, v):
        if k in POLICY_INT + POLICY_BOOL + ["IOSVersionType"] and k not in seen:
            seen.add(k)
            lines.append(f"V\t{k}\t{show(v)}")
        if k in POLICY_LIST and isinstance(v, str):
            lines.append(f"L\t{k}\t{v}")
    walk(read, visit)
    return lines


def command(rnd):
    used = {"CommandUUID", "RequestType", "Command"}
    body = {}
    for _ in range(rnd.randint(1, 8)):
        body[filler_key(rnd, used)] = scalar(rnd)
    if rnd.random() < 0.5:
        body[filler_key(rnd, used)] = {filler_key(rnd, used): scalar(rnd)}
    members = [("CommandUUID", text(rnd, 8, 60)), ("RequestType", text(rnd, 3, 40)), ("Command", body)]
    for _ in range(rnd.randint(0, 2)):
        members.append((filler_key(rnd, used), scalar(rnd)))
    rnd.shuffle(members)
    return dict(members)


def command_expect(read):
    lines = [f"U\t{read['CommandUUID']}", f"R\t{read['RequestType']}"]
    for k, v in read["Command"].items():
        if isinstance(v, bool):
            lines.append(f"CB\t{k}\t{show(v)}")
        elif isinstance(v, int):
            lines.append(f"CI\t{k}\t{show(v)}")
        elif isinstance(v, str):
            lines.append(f"CS\t{k}\t{v}")
    return lines


WIFI_TEXT = ["EncryptionType", "PayloadCertificateUUID", "UserCertName", "Password", "PayloadDescription",
             "PayloadDisplayName", "PayloadIdentifier", "PayloadType", "PayloadUUID", "ProxyType", "SSID_STR"]
WIFI_BOOL = ["AutoJoin", "HIDDEN_NETWORK"]
EAP_TEXT = ["OuterIdentity", "TTLSInnerAuthentication", "UserName", "UserPassword"]
EAP_BOOL = ["EAPFASTProvisionPAC", "EAPFASTProvisionPACAnonymously", "EAPFASTUsePAC", "OneTimeUserPassword"]
EAP_ARRAY = ["PayloadCertificateAnchorUUID", "TLSTrustedServerNames"]
CERT_TEXT = ["PayloadDescription", "PayloadDisplayName", "PayloadIdentifier", "PayloadType", "Password",
             "PayloadUUID"]
TOP_TEXT = ["PayloadDescription", "PayloadDisplayName", "PayloadIdentifier", "PayloadType", "PayloadUUID"]


def wifi(rnd):
    d = {rnd.choice(WIFI_BOOL): rnd.random() < 0.5}  # one deciding key at least
    for k in rnd.sample(WIFI_TEXT, rnd.randint(0, len(WIFI_TEXT))):
        d[k] = text(rnd)
    for k in WIFI_BOOL:
        if rnd.random() < 0.5:
            d[k] = rnd.random() < 0.5
    if rnd.random() < 0.7:
        d["PayloadVersion"] = rnd.randint(0, 1000)
    if rnd.random() < 0.7:
        eap = {}
        if rnd.random() < 0.8:
            eap["AcceptEAPTypes"] = [rnd.randint(0, 50) for _ in range(rnd.randint(1, 4))]
        for k in EAP_ARRAY:
            if rnd.random() < 0.6:
                eap[k] = [text(rnd) for _ in range(rnd.randint(1, 3))]
        for k in rnd.sample(EAP_TEXT, rnd.randint(0, len(EAP_TEXT))):
            eap[k] = text(rnd)
        for k in EAP_BOOL:
            if rnd.random() < 0.5:
                eap[k] = rnd.random() < 0.5
        if eap:
            d["EAPClientConfiguration"] = eap
    items = list(d.items())
    rnd.shuffle(items)
    return dict(items)


def cert(rnd):
    d = {"PayloadCertificateFileName": text(rnd, 3, 20) + ".cer"}
    for k in rnd.sample(CERT_TEXT, rnd.randint(0, len(CERT_TEXT))):
        d[k] = text(rnd)
    if rnd.random() < 0.8:
        d["PayloadContent"] = rnd.randbytes(rnd.randint(1, 300))
    if rnd.random() < 0.7:
        d["PayloadVersion"] = rnd.randint(0, 1000)
    items = list(d.items())
    rnd.shuffle(items)
    return dict(items)


def profile(rnd):
    used = set()
    payloads = []
    for _ in range(rnd.randint(0, 6)):
        c = rnd.randint(0, 4)
        if c <= 1:
            payloads.append(wifi(rnd))
        elif c <= 3:
            payloads.append(cert(rnd))
        else:  # a dictionary of unknown keys only: no node
            payloads.append({filler_key(rnd, used): scalar(rnd), filler_key(rnd, used): {filler_key(rnd, used): 1}})
    doc = {}
    if payloads or rnd.random() < 0.5:
        doc["PayloadContent"] = payloads if payloads else [text(rnd)]
    for k in rnd.sample(TOP_TEXT, rnd.randint(0, len(TOP_TEXT))):
        doc[k] = text(rnd)
    if rnd.random() < 0.5:
        doc["PayloadRemovalDisallowed"] = rnd.random() < 0.5
    if rnd.random() < 0.7:
        doc["PayloadVersion"] = rnd.randint(0, 100)
    for _ in range(rnd.randint(0, 3)):
        doc[filler_key(rnd, used)] = rnd.choice([scalar(rnd), {filler_key(rnd, used): scalar(rnd)},
                                                 [text(rnd), {filler_key(rnd, used): 2}]])
    items = list(doc.items())
    rnd.shuffle(items)
    return dict(items)


def profile_expect(read):
    lines = []
    for k, v in read.items():
        if k in TOP_TEXT + ["PayloadRemovalDisallowed", "PayloadVersion"]:
            lines.append(f"T\t{k}\t{show(v)}")
    for p in read.get("PayloadContent", []):
        if isinstance(p, str):
            lines.append(f"S\t{p}")
            continue
        keys = set(p)
        if keys & {"AutoJoin", "EncryptionType", "EAPClientConfiguration", "HIDDEN_NETWORK"}:
            lines.append("N\t3")
        elif "PayloadCertificateFileName" in keys:
            lines.append("N\t4")
        else:
            continue
        for k, v in p.items():
            if k == "EAPClientConfiguration":
                for ek, ev in v.items():
                    if isinstance(ev, list):
                        lines.extend(f"A\t{ek}\t{show(x)}" for x in ev)
                    else:
                        lines.append(f"E\t{ek}\t{show(ev)}")
            else:
                lines.append(f"F\t{k}\t{show(v)}")
    return lines


def main():
    rnd = random.Random(int(sys.argv[1]))
    out = sys.argv[2]
    for name, count, make, expect in (("policy", 300, policy, policy_expect), ("cmd", 300, command, command_expect),
                                      ("profile", 100, profile, profile_expect)):
        for i in range(count):
            xml = plistlib.dumps(make(rnd), sort_keys=False)
            read = plistlib.loads(xml)
            with open(os.path.join(out, f"{name}_{i:03d}.xml"), "wb") as f:
                f.write(xml)
            with open(os.path.join(out, f"{name}_{i:03d}.expect"), "w") as f:
                f.write("".join(line + "\n" for line in expect(read)))


if __name__ == "__main__":
    main()
