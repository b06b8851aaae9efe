"""Last byte -> exit of the orvanta command after a download from a site that
keeps the connection (HTTP/1.1) and from one that closes it, through the test
gateway as tests/apps/orvanta_cli_test.py sets it up. Two figures per case:
from the server handing its last byte to its kernel (so the transfer's tail
through the tunnel is in it), and from the command writing its last byte of
the body to its standard output (its own ending alone). Needs root and
/dev/net/tun; run in a private network namespace with the binaries to
compare, alternately, seven rounds:

    unshare -n python3 bench/orvanta_exit.py build/release/apps/orvanta [other-binary ...]
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "apps"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gateway"))
import orvanta_cli_test as t  # noqa: E402

class KeepSite(t.Site):
    protocol_version = "HTTP/1.1"  # the connection stays open after the answer

def run(binary, args):
    """Runs the command, reading its output as it comes; the times of the
    last chunk of output and of the exit."""
    env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PASSWORD"}
    p = subprocess.Popen([binary, *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    last = time.monotonic()
    while True:
        chunk = p.stdout.read1(1 << 20)
        if not chunk:
            break
        last = time.monotonic()
    status = p.wait(timeout=60)
    end = time.monotonic()
    p.stdout.close()
    assert status == 0, status
    return last, end


def main():
    bins = sys.argv[1:]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    gw, _ = t.start_intranet((8080, t.Site), (8081, KeepSite))
    res = {}
    for _ in range(7):
        for b in bins:
            t.BIN = b
            for name, url in (("close", "http://intranet.example:8080/big"), ("keep-alive", "http://intranet.example:8081/big")):
                t.Site.finished.clear()
                last, end = run(b, ["--gateway", "127.0.0.1", "--port", str(gw.ready["port"]), "--user", "alice",
                                    "--ca", gw.ready["ca"], "-q", "--password", "secret", url])
                res.setdefault((b, name, "server's last byte"), []).append((end - t.Site.finished[-1]) * 1000)
                res.setdefault((b, name, "command's last byte"), []).append((end - last) * 1000)
    for (b, name, since), v in res.items():
        print("%-20s %-10s from the %-19s median %.0f ms  [%s]" % (os.path.basename(b), name, since,
              statistics.median(v), " ".join("%.0f" % x for x in v)))
    gw.stop()

main()
