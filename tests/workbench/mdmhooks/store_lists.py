"""Store-list replies as the gateway sends them (JSON in GBK), and the
independent reading of them that the engine's readers are checked against.

  store_lists.py gen SEED COUNT        -> the replies, each followed by a NUL
  store_lists.py check SEED COUNT      <- stdin: the engine's dump (below)

The engine's dump is one line per reply: a JSON object
{"total": n, "upgrade": n, "nodes": [[slot texts as hex or null ...], [numbers]]}.
"""
import json
import random
import struct
import sys

TEXT_SLOTS = ["appType", "appVersion", "versionCode", "identifier", "appName", "oriappName",
              "bundleSize", "dynamicSize", "appSize", "packageURL", "iconURL", "state",
              "appAbsolutePath", "signatureMD5", "cfbundleurlschemes"]

CHINESE = "应用商店移动办公邮件日历通讯录审批考勤会议文档安全浏览器"


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def size_text(n):
    return "%.2f" % f32(f32(f32(float(n)) / 1024.0) / 1024.0)


def text(rng, chinese):
    pool = "abcdefghijklmnopqrstuvwxyz0123456789 ._-"
    n = rng.randint(0, 24)
    out = "".join(rng.choice(pool) for _ in range(n))
    if chinese and rng.random() < 0.6:
        out += "".join(rng.choice(CHINESE) for _ in range(rng.randint(1, 8)))
    if rng.random() < 0.1:
        out += rng.choice(['"', "\\", "/", "\t"])
    return out


def one_list(rng):
    apps = []
    for _ in range(rng.choice([0, 1, 2, 5, 17, rng.randint(0, 500)])):
        app = {}
        for key in ["appType", "appVersion", "appVersionCode", "identifier", "appName",
                    "oriappName", "plist", "iconURL", "cfbundleurlschemes"]:
            r = rng.random()
            if r < 0.08:
                continue  # absent
            if r < 0.12:
                app[key] = rng.randint(0, 9)  # of another kind: left empty
                continue
            app[key] = text(rng, key in ("appName", "oriappName"))
        r = rng.random()
        if r < 0.1:
            pass
        elif r < 0.15:
            app["appSize"] = "123"
        else:
            app["appSize"] = rng.choice([0, 1, 1048576, rng.randint(0, 4 * 1024 ** 3)])
        for key in ["isSync", "appSource", "ssoEnable", "isMDMInstall"]:
            r = rng.random()
            if r < 0.1:
                continue
            app[key] = "true" if r < 0.15 else rng.random() < 0.5
        apps.append(app)
    doc = {"isJsonNormal": "true", "totalCount": len(apps) + rng.randint(0, 50),
           "upgradeSoftwareNum": rng.randint(0, 5), "items": apps}
    if rng.random() < 0.05:
        apps.insert(0, None)
    return doc


def docs(seed, count):
    rng = random.Random(seed)
    return [one_list(rng) for _ in range(count)]


def expected(doc):
    nodes = []
    for app in doc["items"]:
        if not isinstance(app, dict):
            continue

        def s(key):
            v = app.get(key)
            return v if isinstance(v, str) else None

        def b(key):
            v = app.get(key)
            return (1 if v else 0) if isinstance(v, bool) else 0
        name = s("appName")
        size = app.get("appSize")
        size = size if isinstance(size, int) and not isinstance(size, bool) else 0
        slots = {
            "appType": s("appType"), "appVersion": s("appVersion"), "versionCode": s("appVersionCode"),
            "identifier": s("identifier"), "appName": name,
            "oriappName": s("oriappName") if s("oriappName") is not None else name,
            "bundleSize": None, "dynamicSize": None,
            "appSize": size_text(size) if size else None,
            "packageURL": s("plist"), "iconURL": s("iconURL"), "state": "caninstall",
            "appAbsolutePath": ("/OrvantaDownload/%s.apk" % (name or "")).encode("gbk")[:127],
            "signatureMD5": None, "cfbundleurlschemes": s("cfbundleurlschemes"),
        }
        texts = [None if slots[k] is None else
                 (slots[k] if isinstance(slots[k], bytes) else slots[k].encode("gbk")).hex() for k in TEXT_SLOTS]
        nums = [size, b("isSync"), b("appSource"), b("ssoEnable"), b("isMDMInstall")]
        nodes.append([texts, nums])
    return {"total": doc["totalCount"], "upgrade": doc["upgradeSoftwareNum"], "nodes": nodes}


def main():
    mode, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    all_docs = docs(seed, count)
    if mode == "gen":
        out = sys.stdout.buffer
        for doc in all_docs:
            out.write(json.dumps(doc, ensure_ascii=False).encode("gbk") + b"\0")
        return
    lines = sys.stdin.read().splitlines()
    if len(lines) != count:
        print("got %d dumps for %d replies" % (len(lines), count))
        sys.exit(1)
    bad = 0
    for i, (doc, line) in enumerate(zip(all_docs, lines)):
        got = json.loads(line)
        want = expected(doc)
        if got != want:
            bad += 1
            if bad <= 3:
                for j, (g, w) in enumerate(zip(got["nodes"], want["nodes"])):
                    if g != w:
                        print("reply %d node %d: got %s want %s" % (i, j, g, w))
                        break
                else:
                    print("reply %d: got %s want %s" % (i, {k: got[k] for k in ("total", "upgrade")},
                                                         {k: want[k] for k in ("total", "upgrade")}),
                          len(got["nodes"]), len(want["nodes"]))
    print("mismatches %d" % bad)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
