"""Start-up of the orvanta command beside openconnect's, and the shared
objects each maps. Needs root and /dev/net/tun; run in a private network
namespace, binaries to compare alternately, fifteen rounds (ROUNDS=N for
another count):

    unshare -n python3 bench/orvanta_setup.py build/release/apps/orvanta [other-binary ...]

Per binary and per round:
- "to the gateway": exec to the TCP connection the program opens to its
  gateway, taken by a bare listener on loopback that accepts and answers
  nothing; openconnect (when installed) is run the same way against its own
  listener, so both count the same work: process start, libraries, set-up
  up to the first connection. openconnect then waits for a TLS answer and is
  ended; no server of its protocol runs here, so the part after the
  connection is ours alone.
- "through the tunnel": exec to the first TCP handshake through the tunnel
  at the intranet server behind the test gateway.
- CPU of a bare start (`--help`): user + system time from wait4.
- Shared objects: the distinct `.so` files in /proc/PID/maps while the
  program holds its gateway connection (for orvanta also in the middle of a
  transfer through the tunnel)."""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "apps"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gateway"))
import orvanta_cli_test as t  # noqa: E402

ENV = {k: v for k, v in os.environ.items() if k != "ORVANTA_PASSWORD"}


def shared_objects(pid):
    with open("/proc/%d/maps" % pid) as f:
        return {line.split()[-1] for line in f if ".so" in line.rsplit("/", 1)[-1]}


def to_listener(argv):
    """Exec -> the program's connection to a bare listener; the shared
    objects it maps then."""
    lst = socket.socket()
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    port = lst.getsockname()[1]
    argv = [a.replace("{port}", str(port)) for a in argv]
    start = time.monotonic()
    p = subprocess.Popen(argv, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    lst.settimeout(30)
    conn, _ = lst.accept()
    took = time.monotonic() - start
    objects = shared_objects(p.pid)
    p.kill()
    p.wait()
    conn.close()
    lst.close()
    return took * 1000, objects


def bare_cpu(argv):
    start = time.monotonic()
    p = subprocess.Popen(argv, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    return (usage.ru_utime + usage.ru_stime) * 1000, (time.monotonic() - start) * 1000


def through_tunnel(binary, gw):
    t.Site.accepted.clear()
    t.Site.holding.clear()
    t.Site.release.clear()
    start = time.monotonic()
    p = subprocess.Popen([binary, "--gateway", "127.0.0.1", "--port", str(gw.ready["port"]), "--user", "alice",
                          "--ca", gw.ready["ca"], "-q", "--password", "secret", t.URL + "hold"], env=ENV,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert t.Site.holding.wait(30), "the transfer did not start"
    took = t.Site.accepted[0] - start
    objects = shared_objects(p.pid)
    # The held answer never completes: end the run as a user would.
    p.send_signal(signal.SIGINT)
    p.wait(timeout=60)
    t.Site.release.set()
    return took * 1000, objects


def main():
    bins = sys.argv[1:]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    gw, (site,) = t.start_intranet((8080, t.Site))
    oc = shutil.which("openconnect")
    res = {}
    objects = {}

    def note(name, what, value):
        res.setdefault((name, what), []).append(value)

    for _ in range(int(os.environ.get("ROUNDS", "15"))):
        if oc:
            ms, objs = to_listener([oc, "--non-inter", "--quiet", "https://127.0.0.1:{port}/"])
            note("openconnect", "exec -> gateway connection (ms)", ms)
            objects[("openconnect", "at the gateway connection")] = objs
            cpu, _ = bare_cpu([oc, "--help"])
            note("openconnect", "bare start --help, CPU (ms)", cpu)
        for b in bins:
            name = b
            ms, objs = to_listener([b, "--gateway", "127.0.0.1", "--port", "{port}", "--user", "alice",
                                    "--ca", gw.ready["ca"], "-q", "--password", "secret", t.URL])
            note(name, "exec -> gateway connection (ms)", ms)
            objects[(name, "at the gateway connection")] = objs
            ms, objs = through_tunnel(b, gw)
            note(name, "exec -> first TCP handshake through the tunnel (ms)", ms)
            objects[(name, "in a transfer")] = objs
            cpu, _ = bare_cpu([b, "--help"])
            note(name, "bare start --help, CPU (ms)", cpu)
    for (name, what), v in res.items():
        print("%-28s %-52s median %7.1f  [%s]" % (name, what, statistics.median(v),
                                                 " ".join("%.1f" % x for x in v)))
    for (name, when), objs in objects.items():
        print("%-28s shared objects mapped %-26s %d" % (name, when, len(objs)))
    site.shutdown()
    gw.stop()


main()
