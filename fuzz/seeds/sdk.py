#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/login_reply.cpp and fuzz/sdk_policy_walk.cpp
from the test gateway's own fixtures: login answers as its login page makes
them (every error it sends, its default items, each item the SDK reads, an
embedded policy), and the policy documents it and the policy tests serve.

    fuzz/seeds/sdk.py              (re)writes fuzz/corpus/{login_reply,sdk_policy_walk}/seed-*

Login replies also come with allocation failures (fault_seeds).
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing left behind in tests/

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "gateway"))

from orvgw import pages_login, pages_sdkreq  # noqa: E402  the gateway's fixtures
from seedlib import write  # noqa: E402


def body(items):
    return pages_login.answer(items)["body"].encode("gbk")


def default_items():
    return {k: (v if v is not None else "0123456789abcdef") for k, v in pages_login.DEFAULT_ITEMS}


def full_policy_document():
    """The policy test's document with every element the SDK reads."""
    with open(os.path.join(TESTS, "sdk", "config", "policy_parse_test.cpp"), encoding="utf-8") as f:
        text = f.read()
    return re.search(r'kFullDocument = R"\((.*?)\)";', text, re.S).group(1)


def login_seeds():
    s = {}
    for code in ("-5", "-20008", "0", "-4", "-32", "-20003", "-20004", "-20005", "12"):
        s[f"error{code}"] = body({"errorcode": code})
    s["default"] = body(default_items())
    for extra in ("4300", "4301", "17"):
        s[f"extra{extra}"] = body({"extraerrorcode": extra, **default_items()})
    for check, cert in (("0", None), ("1", "0"), ("1", "1"), ("1", "9")):
        items = {"chkcert_enable": check, **default_items()}
        if cert is not None:
            items["clientCertType"] = cert
        s[f"chkcert{check}-{cert}"] = body(items)
    s["token"] = body({"token": "tok-9", **default_items()})
    s["tickets"] = body({"ticket": "tk", "serviceTicket": "st", "Email_addr": "b@x", **default_items()})
    s["empty-ticket"] = body({"ticket": "", "Email_addr": "", **default_items()})
    s["no-mdm-server"] = body({"mdmserver_deploystatus": "0", "token": "t", **default_items()})
    s["mdm-server"] = body({"mdmserver_deploystatus": "1", **default_items()})
    s["entry-version"] = body({"entry_version": "V2.1.0", **default_items()})
    s["monitor"] = body({"secure_monitor": "1", "secmon_repper": "5", "tracker_enable": "1", **default_items()})
    s["no-userid"] = body({"sessionid": "s", "mdm": "1"})
    s["no-sessionid"] = body({"userid": "1", "mdm": "1"})
    s["no-mdm"] = body({"userid": "1", "sessionid": "s"})
    s["detail-items"] = body({**default_items(), "orgCode": "c", "orgName": "\u529e\u516c", "account": "a",
                              "cardID": "1", "fullName": "\u5f20\u4e09", "position": "p",
                              "mobilePhoneNumber": "123", "memberOf": "g", "description": "d", "ssiAuth": "a",
                              "ssiSign": "s"})
    s["embedded-policy"] = body({**default_items(), "_tail": pages_sdkreq.POLICY})
    s["gbk-text"] = body({**default_items(), "fullName": "\u529e\u516c\u5ba4"})
    s["unterminated"] = b"<userid>1</userid><sessionid>s</sessionid><mdm>1"
    return s


def fault_seeds(seeds):
    """Replies read while the n-th allocation fails (the target's 0xFF n prefix): a reply with every item the
    reader keeps, at each allocation its two readings and the detail items make in turn, and the error, extra
    code and missing-item replies at their first few."""
    every = body({**default_items(), "entry_version": "V2.1.0", "chkcert_enable": "1", "clientCertType": "1",
                  "token": "tok-9", "ticket": "tk", "serviceTicket": "st", "Email_addr": "b@x",
                  "mdmserver_deploystatus": "0", "secure_monitor": "1", "secmon_repper": "5", "tracker_enable": "1",
                  "orgCode": "c", "orgName": "\u529e\u516c", "account": "a", "cardID": "1", "fullName": "f" * 40,
                  "position": "p", "mobilePhoneNumber": "123", "memberOf": "g", "description": "d",
                  "ssiAuth": "a", "ssiSign": "s"})
    s = {f"fault-{n:03d}": b"\xff" + bytes([n]) + every for n in range(1, 256)}
    for name in ("error-5", "extra4300", "extra17", "no-sessionid", "no-mdm"):
        for n in range(1, 9):
            s[f"fault-{name}-{n}"] = b"\xff" + bytes([n]) + seeds[name]
    return s


def policy_seeds():
    decl = '<?xml version="1.0" encoding="UTF-8" ?>'
    full = full_policy_document()
    s = {
        "gateway-policy": pages_sdkreq.POLICY.encode("utf-8"),
        "full-document": (decl + "\n" + full).encode("utf-8"),
        "full-document-no-declaration": full.encode("utf-8"),
        "ssid-before-count": b"<p><ssid_name>early</ssid_name><ssid_num>2</ssid_num></p>",
        "ssid-more-than-count": b"<p><ssid_num>1</ssid_num><ssid_name>x</ssid_name><ssid_name>y</ssid_name></p>",
        "ssid-too-long": b"<p><ssid_num>1</ssid_num><ssid_name>" + b"n" * 400 + b"</ssid_name></p>",
        "ssid-count-huge": b"<p><ssid_num>99999999999</ssid_num></p>",
        "acl-none": b"<p><black_and_white_num>0</black_and_white_num></p>",
        "acl-type-out-of-range": b"<p><black_and_white_type>7</black_and_white_type></p>",
        "acl-escapes": b"<p><black_and_white_num>1</black_and_white_num><black_and_white_url>http%3A%2F%2Fh/%25:1-2"
                       b"</black_and_white_url><black_and_white_type>1</black_and_white_type></p>",
        "empty-values": b"<p><data_delete>5</data_delete><flowreduce></flowreduce></p>",
        "unclosed": b"<p><flowreduce>9</p></flowreduce>",
        "attributes": (decl + "<p a='1'>\n<flowreduce >3</flowreduce><x\ty=\"2\"/></p>").encode("utf-8"),
        "mdm-values": b"<p><OfflineDenialTime>7</OfflineDenialTime><SandboxClearTime>30</SandboxClearTime>"
                      b"<IllegalActCheckTime>15</IllegalActCheckTime><AppSecLevel>2</AppSecLevel></p>",
    }
    return s


if __name__ == "__main__":
    login = login_seeds()
    write("login_reply", {**login, **fault_seeds(login)})
    write("sdk_policy_walk", policy_seeds())
