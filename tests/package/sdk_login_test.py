"""The SDK as an application gets it: `cmake --install` of this build into a
temporary prefix, each public header compiled alone from there, the example
examples/sdk_login built as a project of its own through find_package (and
once more through pkg-config), then run against the test gateway on loopback:
the right password signs in (0), a wrong one is refused (-5). The example
examples/sdk_tunnel, built the same way, signs in asynchronously and reaches
a web server behind the gateway's TUN device through the tunnel, by HTTP
and on a socket; a run that went well logs no error; tests/package/async_login counts the answers of a
foreground asynchronous login that fails, whatever the SDK's screens do.

Run by ctest under `unshare -n` (the SDK's start opens a network activation
stream; in a private namespace it goes nowhere), where an interface with an
address beside loopback makes the device's network count as up: without
one, the SDK refuses a login as unreachable (-4). Needs root and
/dev/net/tun. Environment: ORV_BUILD_DIR,
ORV_SOURCE_DIR, ORV_CMAKE, ORV_CXX, ORV_PUBLIC_HEADERS (';'-separated)."""

import concurrent.futures
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

BUILD = os.environ.get("ORV_BUILD_DIR", "")
SOURCE = os.environ.get("ORV_SOURCE_DIR", "")
CMAKE = os.environ.get("ORV_CMAKE", "cmake")
CXX = os.environ.get("ORV_CXX", "c++")
HEADERS = [h for h in os.environ.get("ORV_PUBLIC_HEADERS", "").split(";") if h]
JOBS = int(os.environ.get("ORV_JOBS", "3"))


def sh(args, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(args), r.returncode, r.stdout[-6000:]))
    return r.stdout


def build_project(src, build, prefix):
    sh([CMAKE, "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_CXX_COMPILER=" + CXX,
        "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON"])
    sh([CMAKE, "--build", build, "-j", str(JOBS)])


class Intranet(http.server.BaseHTTPRequestHandler):
    """The web server behind the gateway: one page."""
    PAGE = b"<html><body>intranet page</body></html>\n"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.PAGE)))
        self.end_headers()
        self.wfile.write(self.PAGE)

    def log_message(self, *args):
        pass


class Gateway:
    def __init__(self, *knobs):
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "orvgw", "--port", "0", "--command-port", "-1", "--key-type", "ec", *knobs],
            cwd=os.path.join(SOURCE, "tests", "gateway"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        self.ready = json.loads(line) if line else {"error": "no answer"}
        if "error" in self.ready:
            self.stop()
            raise RuntimeError("gateway did not start: %s" % self.ready["error"])

    def command(self, **req):
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def _why_not():
    if not BUILD or not SOURCE or not HEADERS:
        return "needs ORV_BUILD_DIR, ORV_SOURCE_DIR and ORV_PUBLIC_HEADERS"
    if os.geteuid() != 0:
        return "needs root (a private network namespace)"
    if not os.path.exists("/dev/net/tun"):
        return "needs /dev/net/tun"
    return None


class SdkPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        why = _why_not()
        if why:
            if os.environ.get("CI") == "true":
                raise RuntimeError("the package checks cannot run in CI: %s" % why)
            raise unittest.SkipTest(why)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["ip", "tuntap", "add", "dev", "orvpkg0", "mode", "tun"], check=True)
        subprocess.run(["ip", "addr", "add", "192.0.2.1/24", "dev", "orvpkg0"], check=True)
        subprocess.run(["ip", "link", "set", "orvpkg0", "up"], check=True)
        cls.tmp = tempfile.mkdtemp(prefix="orv-package-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        sh([CMAKE, "--install", BUILD, "--prefix", cls.prefix, "--component", "sdk"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def pkg_config(self, *args):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        return sh(["pkg-config", *args, "orvanta"], env=env).split()

    def test_public_headers_compile_alone_from_the_installed_tree(self):
        include = os.path.join(self.prefix, "include", "orvanta")
        # Each header alone (twice: its guard holds), with the include folder
        # pkg-config names and nothing of the sources.
        cflags = self.pkg_config("--cflags")

        def compile_alone(h):
            return subprocess.run([CXX, *cflags, "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-x", "c++", "-"],
                                  input='#include "%s"\n#include "%s"\n' % (h, h), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, cwd=self.tmp)

        for h in HEADERS:
            self.assertTrue(os.path.isfile(os.path.join(include, h)), h)
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            for h, r in zip(HEADERS, pool.map(compile_alone, HEADERS)):
                self.assertEqual(r.returncode, 0, "%s does not compile alone:\n%s" % (h, r.stdout[-4000:]))
        # No header of the sources' private parts was installed with them.
        installed = {os.path.relpath(os.path.join(d, n), include)
                     for d, _, files in os.walk(include) for n in files}
        self.assertNotIn("sdk/start/env_priv.h", installed)
        self.assertFalse([h for h in installed if not h.endswith(".h")], installed)

    def test_example_signs_in_through_find_package_and_pkg_config(self):
        build = os.path.join(self.tmp, "example-build")
        build_project(os.path.join(SOURCE, "examples", "sdk_login"), build, self.prefix)
        # The same program linked through the pkg-config file (its compile
        # flags are the header check's).
        pc_program = os.path.join(self.tmp, "sdk_login_pc")
        sh([CXX, os.path.join(build, "CMakeFiles", "sdk_login.dir", "main.cpp.o"), "-o", pc_program] +
           self.pkg_config("--libs"))

        gw = Gateway("--user", "alice:secret")
        try:
            for program, password, code in [(os.path.join(build, "sdk_login"), "secret", 0),
                                             (os.path.join(build, "sdk_login"), "wrong", -5),
                                             (pc_program, "secret", 0)]:
                with self.subTest(program=os.path.basename(program), password=password):
                    # By name: the login checks the certificate's host name.
                    r = self.run_program([program, "localhost", str(gw.ready["port"]), gw.ready["ca"],
                                          "alice", password])
                    results = re.findall(r"^login result: (-?\d+)$", r.stdout, re.M)
                    self.assertEqual(results, [str(code)], r.stdout + r.stderr[-4000:])
                    self.assertEqual(r.returncode, 0 if code == 0 else 1, r.stderr[-4000:])
                    if code == 0:
                        self.assertNoErrorLines(r.stderr)
        finally:
            gw.stop()

    def assertNoErrorLines(self, stderr):
        """A run that went well logs no error (the SDK's console log shows
        errors and warnings only)."""
        self.assertEqual([l for l in stderr.splitlines() if "Level[ERR]" in l], [], stderr[-4000:])

    def run_program(self, args):
        """args[0] run with a work folder of its own, then args[1:]. A user
        of their own: fresh home, sandbox and keychain."""
        home = tempfile.mkdtemp(dir=self.tmp)
        run_env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        return subprocess.run([args[0], os.path.join(home, "work")] + args[1:], env=run_env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=240)

    def test_tunnel_example_signs_in_and_reaches_the_intranet_by_http_and_socket(self):
        build = os.path.join(self.tmp, "tunnel-build")
        build_project(os.path.join(SOURCE, "examples", "sdk_tunnel"), build, self.prefix)
        gw = Gateway("--user", "alice:secret", "--tun", "orvpkgt0", "--tun-addr", "198.18.0.1/16")
        # The application's policy asks for the tunnel (2: the L4 VPN).
        self.assertTrue(gw.command(cmd="page", method="GET", path="/getgatewaypolicy.html", repeat=True, reply={
            "body": "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><policy>"
                    "<intranet_connectway_flag>2</intranet_connectway_flag></policy>"})["ok"])
        site = http.server.ThreadingHTTPServer(("198.18.0.1", 0), Intranet)
        threading.Thread(target=site.serve_forever, daemon=True).start()
        try:
            r = self.run_program([os.path.join(build, "sdk_tunnel"), "localhost", str(gw.ready["port"]),
                                  gw.ready["ca"], "alice", "secret", "198.18.0.1",
                                  str(site.server_address[1])])
        finally:
            site.shutdown()
            site.server_close()
            gw.stop()
        out = r.stdout + r.stderr[-4000:]
        self.assertEqual(re.findall(r"^login result: (-?\d+)$", r.stdout, re.M), ["0"], out)
        self.assertIn("tunnel status: 1\n", r.stdout, out)
        self.assertIn("http: 200 %d\n" % len(Intranet.PAGE), r.stdout, out)
        self.assertIn("socket: HTTP/1.0 200 OK\n", r.stdout, out)
        self.assertEqual(r.returncode, 0, out)
        # Signed in, through the tunnel and its end at the clean-up.
        self.assertNoErrorLines(r.stderr)

    def test_foreground_async_login_answers_once_whatever_the_screens_do(self):
        build = os.path.join(self.tmp, "async-build")
        build_project(os.path.join(SOURCE, "tests", "package", "async_login"), build, self.prefix)
        with socket.socket() as s:  # a port nothing listens on
            s.bind(("127.0.0.1", 0))
            refused = s.getsockname()[1]
        gw = Gateway("--user", "alice:secret")
        port = gw.ready["port"]
        try:
            for name, target, password, extra, answer in [
                ("wrong password", port, "wrong", [], -5),
                ("refused port", refused, "secret", [], -4),
                ("login screen asked for", port, "secret", ["interactive"], -3020),
                ("clean-up during the login", port, "secret", ["clean-up"], -1001),
            ]:
                with self.subTest(name):
                    r = self.run_program([os.path.join(build, "async_login"), "localhost", str(target),
                                          gw.ready["ca"], "alice", password] + extra)
                    out = r.stdout + r.stderr[-4000:]
                    self.assertEqual(r.returncode, 0, out)
                    self.assertEqual(re.findall(r"^answer: (.*)$", r.stdout, re.M), [str(answer)], out)
                    self.assertIn("answers: 1\n", r.stdout, out)
                    # Work ending after the clean-up is no error of the application's.
                    self.assertNotIn("no SDK context", r.stderr)
                    self.assertNotIn("sdk ctx is null", r.stderr)
        finally:
            gw.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
