"""Last byte -> exit of the orvanta command after a download from a site that
keeps the connection (HTTP/1.1) and from one that closes it, through the test
gateway as tests/apps/orvanta_cli_test.py sets it up. Needs root and
/dev/net/tun; run in a private network namespace with the binaries to
compare, alternately, seven rounds:

    unshare -n python3 bench/orvanta_exit.py build/release/apps/orvanta [other-binary ...]
"""
import http.server
import os
import statistics
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "apps"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gateway"))
import orvanta_cli_test as t  # noqa: E402

class KeepSite(t.Site):
    protocol_version = "HTTP/1.1"  # the connection stays open after the answer

def main():
    bins = sys.argv[1:]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    gw = t.Gateway("--account", "alice:secret", "--tun", "orvcli0", "--tun-addr", "198.18.0.1/16",
                   "--dns", "intranet.example=198.18.0.1")
    close = http.server.ThreadingHTTPServer(("198.18.0.1", 8080), t.Site)
    keep = http.server.ThreadingHTTPServer(("198.18.0.1", 8081), KeepSite)
    for s in (close, keep):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    res = {}
    for _ in range(7):
        for b in bins:
            t.BIN = b
            for name, url in (("close", "http://intranet.example:8080/big"), ("keep-alive", "http://intranet.example:8081/big")):
                t.Site.finished.clear()
                r, start, end = t.run(["--gateway", "127.0.0.1", "--port", str(gw.ready["port"]), "--user", "alice",
                                       "--ca", gw.ready["ca"], "-q", "--password", "secret", url])
                assert r.returncode == 0, r.stderr
                res.setdefault((b, name), []).append((end - t.Site.finished[-1]) * 1000)
    for (b, name), v in res.items():
        print("%-28s %-10s median %.0f ms  [%s]" % (os.path.basename(b), name, statistics.median(v), " ".join("%.0f" % x for x in v)))
    gw.stop()

main()
