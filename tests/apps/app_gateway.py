"""What the test gateway is told before `orvanta --app` signs a user in
through its login screen: the commands of its channel, one JSON object each.
The login answer carries the items the workspace core reads; the gateway is
of the generation whose policy is fetched after the login, and that policy
lets the password be saved and the next start sign in by itself, turns the
tunnel on (so the sign-in brings it online) and lists the workspace's web
apps, whose icons (our own pictures, drawn here) the gateway serves. No
newer version of the app is offered, the device is bound at a gateway of
the newer generation (so the core announces the self-defined information it
stored) and that information names the workspace.

Imported by orvanta_app_test.py; `python3 app_gateway.py [USER PASSWORD]`
prints the lines, for scripts/run --app to hand to the gateway."""

import json
import struct
import sys
import zlib

WORK_TITLE = "Lab workspace"
VT_NAME = "vt"

# The workspace's web apps: name, address, icon colour and the mark drawn on
# it. The home shows them in this order.
APPS = [
    ("Mail", "http://intranet.example:8080/mail/", (0x2F, 0x80, 0xED), "envelope"),
    ("Calendar", "http://intranet.example:8080/calendar/", (0xE8, 0x4A, 0x3C), "grid"),
    ("Directory", "http://intranet.example:8080/people/", (0x27, 0xA8, 0x5F), "person"),
    ("Documents", "http://intranet.example:8080/docs/", (0xF2, 0x9B, 0x1D), "page"),
    ("Expenses", "http://intranet.example:8080/expenses/", (0x8E, 0x44, 0xAD), "bars"),
    ("Help desk", "http://intranet.example:8080/help/", (0x16, 0xA0, 0xB5), "ring"),
]
APP_NAMES = [name for name, _, _, _ in APPS]


def icon_name(name):
    return name.lower().replace(" ", "_") + ".png"


def _inside_mark(mark, x, y):
    """Whether the point (0..1 both ways) is on the icon's white mark."""
    if mark == "envelope":
        if not (0.2 <= x <= 0.8 and 0.3 <= y <= 0.7):
            return False
        border = min(x - 0.2, 0.8 - x, y - 0.3, 0.7 - y) < 0.035
        flap = abs((y - 0.3) - 0.667 * min(x - 0.2, 0.8 - x)) < 0.03 and y <= 0.5
        return border or flap
    if mark == "grid":
        if not (0.22 <= x <= 0.78 and 0.25 <= y <= 0.78):
            return False
        if y < 0.36:
            return True
        return y >= 0.42 and (x - 0.22) % 0.148 < 0.1 and (y - 0.42) % 0.125 < 0.085
    if mark == "person":
        head = (x - 0.5) ** 2 + (y - 0.36) ** 2 <= 0.012
        body = (x - 0.5) ** 2 / 0.07 + (y - 0.78) ** 2 / 0.04 <= 1 and y <= 0.75
        return head or body
    if mark == "page":
        if not (0.3 <= x <= 0.7 and 0.2 <= y <= 0.8) or (x > 0.58 and y < 0.2 + (x - 0.58)):
            return False
        line = 0.36 <= x <= 0.64 and any(abs(y - r) < 0.02 for r in (0.42, 0.52, 0.62, 0.72))
        return not line
    if mark == "bars":
        for left, top in ((0.24, 0.55), (0.43, 0.38), (0.62, 0.24)):
            if left <= x <= left + 0.14 and top <= y <= 0.78:
                return True
        return False
    if mark == "ring":
        r = ((x - 0.5) ** 2 + (y - 0.5) ** 2) ** 0.5
        return 0.17 <= r <= 0.3 and abs(abs(x - 0.5) - abs(y - 0.5)) > 0.045
    raise ValueError(mark)


def icon_png(colour, mark, size=120):
    """A square RGBA PNG: a rounded tile of `colour` with a white mark."""
    rows = []
    radius = size * 0.22
    for py in range(size):
        row = bytearray(b"\x00")
        for px in range(size):
            cx = min(px + 0.5, size - px - 0.5)
            cy = min(py + 0.5, size - py - 0.5)
            if cx < radius and cy < radius and (radius - cx) ** 2 + (radius - cy) ** 2 > radius ** 2:
                row += b"\x00\x00\x00\x00"
            elif _inside_mark(mark, (px + 0.5) / size, (py + 0.5) / size):
                row += b"\xff\xff\xff\xff"
            else:
                row += bytes(colour) + b"\xff"
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def policy():
    """The gateway policy: saved password and automatic login, the tunnel
    on (connection way 2), no MDM, and the workspace's web apps."""
    navigation = "".join(
        "<orvanta_navigation_list><orvanta_navigation_devicetype>all</orvanta_navigation_devicetype>"
        "<orvanta_navigation_name>%s</orvanta_navigation_name><orvanta_navigation_url>%s</orvanta_navigation_url>"
        "<orvanta_navigation_icon_name>%s</orvanta_navigation_icon_name></orvanta_navigation_list>"
        % (name, url, icon_name(name)) for name, url, _, _ in APPS)
    return ('<?xml version="1.0" encoding="UTF-8" ?><gatewaypolicy><vt_name>%s</vt_name>'
            "<user_offline_enable>0</user_offline_enable><mdm>0</mdm>"
            "<SavePassword_enable>1</SavePassword_enable><Automatic_Login_enable>1</Automatic_Login_enable>"
            "<intranet_connectway_flag>2</intranet_connectway_flag>"
            "<orvanta_navigation_num>%d</orvanta_navigation_num>%s</gatewaypolicy>"
            % (VT_NAME, len(APPS), navigation))


def commands(user="alice", password="secret"):
    info = {"secplattitle": WORK_TITLE, "aboutcontent": "", "aboutcontact": "", "isShow": "1"}
    icons = [{"cmd": "page", "method": "GET", "path": "/logo/%s/icon/%s" % (VT_NAME, icon_name(name)),
              "repeat": True, "replies": [{"body_hex": icon_png(colour, mark).hex(),
                                           "headers": [["Content-Type", "image/png"]]}]}
             for name, _, colour, mark in APPS]
    return [
        # An asset code and no virtual gateway address: the policy is not in
        # the login answer but fetched after it.
        {"cmd": "user", "name": user, "password": password,
         "items": {"token": "t", "mdm": "0", "mdm_assetcode": "0"}},
        {"cmd": "page", "method": "GET", "path": "/getgatewaypolicy.html", "repeat": True,
         "replies": [{"body": policy(), "encoding": "gbk"}]},
        *icons,
        {"cmd": "store", "self": json.dumps({"canUpdate": 0, "apps": []})},
        {"cmd": "enrol", "bind": {"requestcheckresult": "1", "factortype": "0"}},
        {"cmd": "page", "method": "GET", "path": "/getselfdefinedinfo.html", "repeat": True,
         "replies": [{"body": json.dumps(info), "encoding": "gbk"}]},
    ]


if __name__ == "__main__":
    for command in commands(*sys.argv[1:3]):
        print(json.dumps(command, separators=(",", ":")))
