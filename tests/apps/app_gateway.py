"""What the test gateway is told before `orvanta --app` signs a user in
through its login screen: the commands of its channel, one JSON object each.
The login answer carries the items the workspace core reads and a policy
behind them (which lets the password be saved and the next start sign in by
itself), no newer version of the app is offered, the device is bound at
a gateway of the newer generation (so the core announces the self-defined
information it stored) and that information names the workspace.

Imported by orvanta_app_test.py; `python3 app_gateway.py [USER PASSWORD]`
prints the lines, for scripts/run --app to hand to the gateway."""

import json
import sys

WORK_TITLE = "Lab workspace"

POLICY = ('<?xml version="1.0" encoding="UTF-8" ?><gatewaypolicy><vt_name>vt</vt_name>'
          "<user_offline_enable>0</user_offline_enable><mdm>0</mdm>"
          "<SavePassword_enable>1</SavePassword_enable><Automatic_Login_enable>1</Automatic_Login_enable>"
          "</gatewaypolicy>")


def commands(user="alice", password="secret"):
    info = {"secplattitle": WORK_TITLE, "aboutcontent": "", "aboutcontact": "", "isShow": "1"}
    return [
        {"cmd": "user", "name": user, "password": password,
         "items": {"token": "t", "mdm": "0", "virtual_gateway_ip": "10.9.9.9", "_tail": POLICY}},
        {"cmd": "store", "self": json.dumps({"canUpdate": 0, "apps": []})},
        {"cmd": "enrol", "bind": {"requestcheckresult": "1", "factortype": "0"}},
        {"cmd": "page", "method": "GET", "path": "/getselfdefinedinfo.html", "repeat": True,
         "replies": [{"body": json.dumps(info), "encoding": "gbk"}]},
    ]


if __name__ == "__main__":
    for command in commands(*sys.argv[1:3]):
        print(json.dumps(command, separators=(",", ":")))
