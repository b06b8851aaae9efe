"""The orvanta command as a user runs it: the built binary against the test
gateway (one account, alice / secret) and an intranet web server behind the
gateway's TUN device, all in a private network namespace.

Run by ctest under `unshare -n` with ORVANTA_BIN naming the binary. Needs root
and /dev/net/tun. The timings are printed, never asserted."""

import concurrent.futures
import contextlib
import http.server
import json
import os
import pty
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GATEWAY_DIR = os.path.join(HERE, "..", "gateway")
BIN = os.environ.get("ORVANTA_BIN", "")
PAGE = b"<!doctype html><title>Intranet</title><h1>Welcome to the intranet</h1>\n"
BIG = bytes(range(256)) * 8192  # 2 MiB
URL = "http://intranet.example:8080/"


class Gateway:
    def __init__(self, *knobs):
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "orvgw", "--port", "0", "--command-port", "-1", "--key-type", "ec",
             *knobs], cwd=GATEWAY_DIR, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        self.ready = json.loads(line) if line else {"error": "no answer"}
        if "error" in self.ready:
            self.stop()
            raise RuntimeError("gateway did not start: %s" % self.ready["error"])

    def command(self, **req):
        return self.send(req)

    def send(self, req):
        """One command given as its object (members such as "self" are no
        keyword)."""
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def control_types(self, until=None):
        """Types of the control frames received; with `until`, waits (bounded)
        for one of that type."""
        frames = self.command(cmd="received")["frames"]
        while until is not None and until not in [f["type"] for f in frames if f["control"]]:
            answer = self.command(cmd="wait", count=len(frames) + 1, timeout_ms=5000)
            if len(answer["frames"]) <= len(frames):
                break
            frames = answer["frames"]
        return [f["type"] for f in frames if f["control"]]

    def stop(self):
        if self.proc.stdin:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Site(http.server.BaseHTTPRequestHandler):
    accepted = []   # monotonic times a request's connection was taken
    finished = []   # monotonic times the last byte of an answer was handed to the kernel
    holding = threading.Event()   # a /hold request has sent its first bytes
    release = threading.Event()   # lets the /hold request end

    def setup(self):
        Site.accepted.append(time.monotonic())
        super().setup()

    def do_GET(self):
        body = {"/big": BIG, "/unended": PAGE.rstrip(b"\n")}.get(self.path, PAGE)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body) * (2 if self.path == "/hold" else 1)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        if self.path == "/hold":
            # Half the body, then nothing until the test lets go.
            Site.holding.set()
            Site.release.wait(60)
            return
        Site.finished.append(time.monotonic())

    def log_message(self, *args):
        pass


class PlainSite(Site):
    # Errors with a status line, as web servers answer bytes they cannot read.
    default_request_version = "HTTP/1.0"


def start_intranet(*sites):
    """The test gateway letting alice in and resolving intranet.example,
    with a web server behind its TUN device for each (port, handler)."""
    gw = Gateway("--user", "alice:secret", "--tun", "orvcli0", "--tun-addr", "198.18.0.1/16",
                 "--dns", "intranet.example=198.18.0.1")
    servers = []
    for port, handler in sites:
        server = http.server.ThreadingHTTPServer(("198.18.0.1", port), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
    return gw, servers


def run(args, env_extra=None, stdin=subprocess.DEVNULL):
    env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PASSWORD"}
    env.update(env_extra or {})
    start = time.monotonic()
    r = subprocess.run([BIN, *args], env=env, stdin=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    return r, start, time.monotonic()


def run_on_terminal(args):
    """Runs the command with standard output and error on a terminal; the
    exit status and what the terminal showed."""
    env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PASSWORD"}
    master, slave = pty.openpty()
    p = subprocess.Popen([BIN, *args], env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal closes with the child
            break
        if not chunk:
            break
        shown += chunk
    status = p.wait(timeout=60)
    os.close(master)
    return status, shown


def _why_not():
    if not BIN:
        return "needs ORVANTA_BIN"
    if os.geteuid() != 0:
        return "needs root"
    if not os.path.exists("/dev/net/tun"):
        return "needs /dev/net/tun"
    return None


class OrvantaCliTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        why = _why_not()
        if why:
            if os.environ.get("CI") == "true":
                raise RuntimeError("the orvanta checks cannot run in CI: %s" % why)
            raise unittest.SkipTest(why)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        cls.tmp = tempfile.TemporaryDirectory(prefix="orvanta-cli-")
        cls.gw, (cls.site,) = start_intranet((8080, Site))
        cls.foreign = Gateway("--foreign-ca")
        # A web server's plain port, given where a gateway is expected.
        cls.plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PlainSite)
        threading.Thread(target=cls.plain.serve_forever, daemon=True).start()
        cls.ca = cls.gw.ready["ca"]

    @classmethod
    def tearDownClass(cls):
        Site.release.set()
        cls.site.shutdown()
        cls.site.server_close()
        cls.plain.shutdown()
        cls.plain.server_close()
        cls.gw.stop()
        cls.foreign.stop()
        cls.tmp.cleanup()

    def file(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def signup(self, port=None, ca=None, quiet=True):
        return ["--gateway", "127.0.0.1", "--port", str(port or self.gw.ready["port"]), "--user", "alice",
                "--ca", ca or self.ca] + (["-q"] if quiet else [])

    def test_password_from_file_environment_and_command_line(self):
        secret_file = self.file("password", "secret\n")
        for name, extra, env in [
            ("file", ["--password-file", secret_file], None),
            ("environment", [], {"ORVANTA_PASSWORD": "secret"}),
            ("command line beats environment", ["--password", "secret"], {"ORVANTA_PASSWORD": "wrong"}),
            ("file beats environment", ["--password-file", secret_file], {"ORVANTA_PASSWORD": "wrong"}),
        ]:
            with self.subTest(name):
                Site.accepted.clear()
                Site.finished.clear()
                self.gw.command(cmd="clear")
                r, start, end = run(self.signup() + extra + [URL], env)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout, PAGE)
                self.assertEqual(len(Site.accepted), 1)
                # The quick exit still says goodbye: register (1) ... close request (5).
                types = self.gw.control_types(until=5)
                self.assertEqual(types[0], 1, types)
                self.assertEqual(types[-1], 5, types)
                print("\n  %s: exec -> first TCP handshake through the tunnel %.0f ms, "
                      "last byte -> exit %.0f ms, whole run %.0f ms" %
                      (name, (Site.accepted[0] - start) * 1000, (end - Site.finished[-1]) * 1000,
                       (end - start) * 1000), file=sys.stderr)

    def test_password_prompt_on_a_terminal_does_not_echo(self):
        import pty
        env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PASSWORD"}
        page = os.path.join(self.tmp.name, "prompted.html")
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(BIN, [BIN, *self.signup(), "-o", page, URL], env)
        seen = b""
        deadline = time.monotonic() + 30
        while b"Password for alice: " not in seen and time.monotonic() < deadline:
            seen += os.read(fd, 1024)
        self.assertIn(b"Password for alice: ", seen)
        os.write(fd, b"secret\n")
        while True:
            try:
                chunk = os.read(fd, 1024)
            except OSError:  # the terminal closes with the child
                break
            if not chunk:
                break
            seen += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen)
        self.assertNotIn(b"secret", seen)
        with open(page, "rb") as f:
            self.assertEqual(f.read(), PAGE)

    def test_wrong_password_is_refused_by_the_gateway(self):
        for name, extra, env in [
            ("command line", ["--password", "Secret"], None),
            ("environment", [], {"ORVANTA_PASSWORD": "secre"}),
            ("file", ["--password-file", self.file("wrong", "secret \n")], None),
        ]:
            with self.subTest(name):
                r, _, _ = run(self.signup() + extra + [URL], env)
                self.assertEqual(r.returncode, 4, r.stderr.decode())
                self.assertIn(b"the gateway 127.0.0.1:%d refused user alice: user name or password wrong"
                              % self.gw.ready["port"], r.stderr)
                self.assertRegex(r.stderr.decode(), r"\(error -5\)\n$")
                self.assertEqual(r.stdout, b"")
        # A gateway that counts the attempts left: the user is told how many.
        counting = Gateway("--user", "alice:secret", "--attempts-left", "2")
        try:
            r, _, _ = run(self.signup(port=counting.ready["port"], ca=counting.ready["ca"]) +
                          ["--password", "wrong", URL])
        finally:
            counting.stop()
        self.assertEqual(r.returncode, 4, r.stderr.decode())
        self.assertRegex(r.stderr.decode(), r"user name or password wrong, 2 attempts left \(error -5\)\n$")

    def test_errors_name_their_cause(self):
        no_pem = self.file("not-a-ca.pem", "this is no certificate\n")
        missing = os.path.join(self.tmp.name, "absent.pem")
        empty = self.file("empty-password", "")
        blank_first = self.file("blank-first-line", "\nsecret\n")
        folder = os.path.join(self.tmp.name, "a-folder")
        os.makedirs(folder, exist_ok=True)
        foreign_port = self.foreign.ready["port"]
        plain_port = self.plain.server_address[1]
        # Takes connections (the kernel's backlog) and never says a word.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        silent_port = silent.getsockname()[1]
        pw = ["--password", "secret"]
        # Where the tunnel waits out its 20 s handshake time-out (a silent
        # peer, or a web server still reading for the end of a request line
        # that our client hello never gave it), the default 30 s online wait
        # leaves too little on a loaded machine: those cases wait longer.
        slow = ["--online-wait", "120"]
        cases = [
            ("CA file without a certificate", self.signup(ca=no_pem) + pw, 9,
             re.escape("orvanta: cannot read CA file %s: no PEM certificate\n" % no_pem)),
            ("CA file that is not there", self.signup(ca=missing) + pw, 9,
             re.escape("orvanta: cannot read CA file %s: no such file or directory\n" % missing)),
            ("gateway certificate of another CA", self.signup(port=foreign_port) + pw, 10,
             re.escape("orvanta: the gateway's certificate is not signed by the CA in %s or does not name "
                       "127.0.0.1 (subject " % self.ca)
             + r"[^,]+, issuer [^)]+\) \(error -13\)\n$"),
            ("closed gateway port", self.signup(port=1) + pw, 11,
             re.escape("orvanta: cannot connect to 127.0.0.1:1: connection refused (error -1)\n")),
            ("no password and no terminal", self.signup(), 2,
             re.escape("orvanta: no password: give --password-file FILE (a piped one: --password-file /dev/stdin), "
                       "set ORVANTA_PASSWORD, or run on a terminal")),
            ("unreadable password file", self.signup() + ["--password-file", missing], 2,
             re.escape("orvanta: cannot read password file %s: no such file or directory\n" % missing)),
            # Never an empty password sent in silence.
            ("empty password file", self.signup() + ["--password-file", empty], 2,
             "^" + re.escape("orvanta: password file %s holds no password (its first line is empty)\n" % empty)
             + "$"),
            ("password file with an empty first line", self.signup() + ["--password-file", blank_first], 2,
             "^" + re.escape("orvanta: password file %s holds no password (its first line is empty)\n"
                             % blank_first) + "$"),
            ("folder as password file", self.signup() + ["--password-file", folder], 2,
             "^" + re.escape("orvanta: cannot read password file %s: is a directory\n" % folder) + "$"),
            ("gateway that takes the connection and never answers", self.signup(port=silent_port) + pw + slow, 12,
             "^" + re.escape("orvanta: the TLS handshake with the gateway 127.0.0.1:%d failed: it took the "
                             "connection and never answered the TLS handshake (3 s)" % silent_port)
             + r" \(error -\d+\)\n$"),
            ("https:// to a plain HTTP port", self.signup() + pw + ["https://intranet.example:8080/"], 7,
             "^" + re.escape("orvanta: transfer failed (35): the server does not speak TLS on that port (a plain "
                             "HTTP port? try http://)\n") + "$"),
            ("plain HTTP server as the gateway", self.signup(port=plain_port) + pw + slow, 12,
             "^" + re.escape("orvanta: the TLS handshake with the gateway 127.0.0.1:%d failed: "
                             "a plain HTTP server answered (\"HTTP/1.0 400 " % plain_port)
             + r"[ -~]*\"\) \(error -\d+\)\n$"),
        ]
        # The silent gateway's run waits out the tunnel's 20 s handshake
        # time-out: started first and checked last, it waits while the other
        # cases run.
        waiting = "gateway that takes the connection and never answers"
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        self.addCleanup(pool.shutdown)
        early = {name: pool.submit(run, args + [URL]) for name, args, _, _ in cases if name == waiting}
        self.assertEqual(list(early), [waiting])
        for name, args, status, pattern in sorted(cases, key=lambda c: c[0] in early):
            with self.subTest(name):
                r, _, _ = (early[name].result() if name in early else
                           run(args + ([] if args[-1].startswith("http") else [URL])))
                err = r.stderr.decode()
                self.assertEqual(r.returncode, status, err)
                self.assertRegex(err, pattern)
        # The issuer named is the foreign CA, as openssl reads its subject.
        r, _, _ = run(self.signup(port=foreign_port) + ["--password", "secret", URL])
        issuer = re.search(r"issuer ([^)]+)\) \(error", r.stderr.decode())
        foreign = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "oneline", "-in",
                                  self.foreign.ready["foreign_ca"]], stdout=subprocess.PIPE, text=True).stdout
        self.assertIsNotNone(issuer, r.stderr.decode())
        self.assertEqual(issuer.group(1), foreign.strip().removeprefix("subject=").strip())

    def test_refused_intranet_connection_names_address_and_port(self):
        # Nothing listens on 8081 behind the gateway: the server's kernel refuses.
        r, _, _ = run(self.signup() + ["--password", "secret", "http://198.18.0.1:8081/"])
        self.assertEqual(r.returncode, 7, r.stderr.decode())
        self.assertEqual(r.stderr.decode(),
                         "orvanta: transfer failed (7): Failed to connect to 198.18.0.1:8081: Connection refused\n")

    def test_giving_up_during_sign_up_ends_the_run(self):
        # Given up at once, while the sign-up is still on its way: the
        # tear-down has no status report to wait for. Several runs side by
        # side catch the sign-up at different points; each exit is awaited
        # with a bound below the tear-down's old 15 s wait.
        env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PASSWORD"}
        start = time.monotonic()
        runs = [subprocess.Popen([BIN, *self.signup(), "--password", "secret", "--online-wait", "0", URL],
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE) for _ in range(6)]
        try:
            for p in runs:
                out, err = p.communicate(timeout=max(1, 13 - (time.monotonic() - start)))
                self.assertEqual(p.returncode, 5, err.decode())
                self.assertEqual(err.decode(), "orvanta: the tunnel did not come online within 0 s\n")
                self.assertEqual(out, b"")
            print("\n  6 runs given up at once: all ended after %.1f s" % (time.monotonic() - start),
                  file=sys.stderr)
        finally:
            for p in runs:
                if p.poll() is None:
                    p.kill()
                    p.communicate()

    def test_closing_line_on_a_terminal_counts_every_byte(self):
        body_file = os.path.join(self.tmp.name, "body")
        for name, url, body, to_file in [
            ("small page to a file", URL, PAGE, True),
            ("2 MiB to a file", URL + "big", BIG, True),
            ("small page to the terminal", URL, PAGE, False),
            ("page without a final newline to the terminal", URL + "unended", PAGE.rstrip(b"\n"), False),
        ]:
            with self.subTest(name):
                status, shown = run_on_terminal(self.signup(quiet=False) + ["--password", "secret", url] +
                                                (["-o", body_file] if to_file else []))
                text = shown.replace(b"\r\n", b"\n")
                self.assertEqual(status, 0, shown)
                # On a line of its own: the progress line was ended before it.
                self.assertRegex(text, rb"(^|\n)orvanta: HTTP 200, %d bytes\n" % len(body))
                if to_file:
                    with open(body_file, "rb") as f:
                        self.assertEqual(f.read(), body)
                else:
                    # The body starts a line of its own, apart from any progress.
                    self.assertIn(b"\n" + body, text)
                    self.assertNotIn(b"bytes" + PAGE[:10], text)
                    self.assertNotIn(b"warning", text)
        # A binary body on the terminal: a warning on a line of its own before it.
        status, shown = run_on_terminal(self.signup() + ["--password", "secret", URL + "big"])
        self.assertEqual(status, 0)
        self.assertTrue(shown.startswith(b"orvanta: warning: the body is binary; -o FILE writes it to a file\r\n"),
                        shown[:200])

    def test_end_of_input_at_the_password_prompt(self):
        env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PASSWORD"}
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(BIN, [BIN, *self.signup(), URL], env)
        seen = b""
        deadline = time.monotonic() + 30
        while b"Password for alice: " not in seen and time.monotonic() < deadline:
            seen += os.read(fd, 1024)
        self.assertIn(b"Password for alice: ", seen)
        os.write(fd, b"\x04")  # Ctrl-D
        while True:
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 2, seen)
        self.assertIn(b"orvanta: no password: the input ended at the prompt", seen)
        self.assertNotIn(b"run on a terminal", seen)

    @contextlib.contextmanager
    def held_run(self):
        """A run whose answer stops halfway until the block ends: the
        process, its transfer under way. Still running at the end, it is
        interrupted."""
        Site.holding.clear()
        Site.release.clear()
        env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PASSWORD"}
        p = subprocess.Popen([BIN, *self.signup(), "--password", "secret", URL + "hold"], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            self.assertTrue(Site.holding.wait(30), "the transfer did not start")
            yield p
        finally:
            Site.release.set()
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.communicate(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.communicate()

    def test_interrupt_leaves_no_temporary_folder(self):
        with self.held_run() as p:
            # The command's private folder: its local sockets live there.
            with open("/proc/net/unix") as f:
                folders = {m.group(1) for m in re.finditer(r"(/tmp/orvanta-[A-Za-z0-9]{6})/", f.read())}
            self.assertEqual(len(folders), 1, folders)
            folder = folders.pop()
            p.send_signal(signal.SIGINT)
            _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, -signal.SIGINT, err.decode())
        self.assertFalse(os.path.exists(folder), os.listdir(folder) if os.path.isdir(folder) else None)

    def test_the_command_ends_after_the_gateway_answered_its_close(self):
        # The answer held back: a command that cut the connection or ended
        # before it would leave the gateway answering a closed connection.
        self.gw.command(cmd="clear")
        self.gw.command(cmd="set", close_delay_ms=300)
        try:
            r, _, _ = run(self.signup() + ["--password", "secret", URL])
        finally:
            self.gw.command(cmd="set", close_delay_ms=0)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        events = self.gw.command(cmd="events", until="close answer", timeout_ms=10000)["events"]
        self.assertEqual([e for e in events if e.startswith("close answer")], ["close answered"], events)

    def test_a_tunnel_run_maps_none_of_the_viewers_libraries(self):
        # The window's drawing and windowing stack belongs to orvanta-ui alone.
        viewer = re.compile(r"/lib(SDL2|cairo|pango|harfbuzz|fontconfig|freetype|pixman|X11|xcb|png|jpeg|gif)[-.]")
        with self.held_run() as p:
            with open("/proc/%d/maps" % p.pid) as f:
                mapped = {line.split()[-1] for line in f if ".so" in line}
        self.assertIn(True, ["libssl" in m for m in mapped], mapped)  # the maps were read mid-run
        self.assertEqual(sorted(m for m in mapped if viewer.search(m)), [])

    def test_gateway_must_be_named_by_its_certificate_unless_the_check_is_off(self):
        pw = ["--password", "secret"]
        for cert in ("noip", "otherip"):
            with self.subTest(cert):
                # The test CA's certificate, but naming no address or another one.
                impostor = Gateway("--user", "alice:secret", "--server-cert", cert)
                try:
                    r, _, _ = run(self.signup(port=impostor.ready["port"]) + pw + [URL])
                    self.assertEqual(r.returncode, 10, r.stderr.decode())
                    self.assertIn("does not name 127.0.0.1", r.stderr.decode())
                    self.assertNotIn(1, impostor.control_types())  # no sign-up reached it
                finally:
                    impostor.stop()
        # The opt-out: a warning, and the foreign CA's gateway gets the sign-up.
        args = ["--gateway", "127.0.0.1", "--port", str(self.foreign.ready["port"]), "--user", "alice", "-q",
                "--insecure-gateway"] + pw + [URL]
        r, _, _ = run(args)
        err = r.stderr.decode()
        self.assertIn("WARNING: --insecure-gateway", err)
        self.assertNotEqual(r.returncode, 10, err)
        self.assertIn(1, self.foreign.control_types(until=1))

    def test_gateway_that_does_not_speak_the_protocol_is_named_at_once(self):
        # Its own TLS (no relay), so a record can be cut off beneath it.
        babbler = Gateway("--user", "alice:secret")
        port = babbler.ready["port"]
        try:
            for kind, fault in [
                ("not_a_frame", "it answered with bytes that are no control frame"),
                ("oversized_header", "it answered with a frame header longer than any frame"),
                ("truncated_tls", "its TLS stream broke off before the answer"),
            ]:
                with self.subTest(kind):
                    babbler.command(cmd="hostile", kind=kind, on=1)
                    # The online wait bounds the run: refused before it ends.
                    r, _, _ = run(self.signup(port=port, ca=babbler.ready["ca"]) +
                                  ["--password", "secret", "--online-wait", "2", URL])
                    err = r.stderr.decode()
                    self.assertEqual(r.returncode, 12, err)
                    self.assertEqual(err, "orvanta: the gateway 127.0.0.1:%d does not speak the tunnel protocol: "
                                          "%s (error -100)\n" % (port, fault))
                    self.assertEqual(r.stdout, b"")
        finally:
            babbler.stop()

    def test_exit_while_the_tunnel_tasks_start_keeps_the_status(self):
        # A missing CA file ends the run while the tunnel's tasks are still
        # starting; their start must not turn the exit into a fatal error.
        env = dict(os.environ)
        env.pop("ORVANTA_PASSWORD", None)
        runs = [subprocess.Popen([BIN, *self.signup(ca=os.path.join(self.tmp.name, "absent-%d.pem" % i)),
                                  "--password", "secret", URL], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for i in range(48)]
        for p in runs:
            _, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 9, err.decode())

    def test_option_errors_are_named_before_the_sign_up(self):
        # A closed gateway port: an option checked only after the sign-up
        # would end in exit 11 instead.
        at = self.signup(port=1) + ["--password", "secret"]
        missing = os.path.join(self.tmp.name, "no-such-folder", "body")
        folder = os.path.join(self.tmp.name, "out-folder")
        os.makedirs(folder, exist_ok=True)
        absent = os.path.join(self.tmp.name, "absent-body")
        for name, args, pattern in [
            ("port not a number", at + ["--port", "abc"], "orvanta: --port needs a port number (1-65535), not 'abc'"),
            ("port out of range", at + ["--port", "70000"], "orvanta: --port needs a port number (1-65535), not '70000'"),
            ("time-out not a number", at + ["--timeout", "abc"],
             "orvanta: --timeout needs a whole number of seconds (0 no limit), not 'abc'"),
            ("negative time-out", at + ["--timeout", "-5"],
             "orvanta: --timeout needs a whole number of seconds (0 no limit), not '-5'"),
            ("online wait not a number", at + ["--online-wait", "abc"],
             "orvanta: --online-wait needs a whole number of seconds (0-3600), not 'abc'"),
            ("negative online wait", at + ["--online-wait", "-1"],
             "orvanta: --online-wait needs a whole number of seconds (0-3600), not '-1'"),
            ("output into a missing folder", at + ["-o", missing],
             "orvanta: cannot write -o %s: no folder %s" % (missing, os.path.dirname(missing))),
            ("output onto a folder", at + ["-o", folder], "orvanta: cannot write -o %s: it is a folder" % folder),
            ("body from a missing file", at + ["-d", "@" + absent],
             "orvanta: cannot read -d @%s: no such file or directory" % absent),
            ("unknown long option", at + ["--bogus"], "orvanta: unknown option --bogus\norvanta: --help lists"),
            ("unknown short option", at + ["-Z"], "orvanta: unknown option -Z\n"),
            ("option without its value", at + [URL, "--gateway"], "orvanta: --gateway needs a value\n"),
        ]:
            with self.subTest(name):
                r, _, _ = run(args + ([] if args[-1] == "--gateway" else [URL]))
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 2, err)
                self.assertTrue(err.startswith(pattern), err)
                self.assertEqual(r.stdout, b"")

    def test_version(self):
        r, _, _ = run(["--version"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout.decode(), r"^orvanta \d+(\.\d+)+\n$")

    def test_help_lists_password_sources_and_exit_statuses(self):
        r, _, _ = run(["--help"])
        self.assertEqual(r.returncode, 0)
        text = r.stdout.decode()
        self.assertIn("orvanta --gateway HOST [--port N] --user NAME", text)
        for needle in ["--password-file FILE", "ORVANTA_PASSWORD", "prompt", "--password-file /dev/stdin",
                       "(default 443)", "--window", "needs a display", "--version", "9 CA file unusable",
                       "10 gateway certificate", "11 gateway unreachable", "4 sign-up refused",
                       "12 gateway does not\n            speak the tunnel protocol"]:
            self.assertIn(needle, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
