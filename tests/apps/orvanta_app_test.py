"""The app mode as a script drives it: `orvanta --app` against the test
gateway (one user, alice / secret, set up for the sign-in by app_gateway.py),
commands on its standard input, one answer line each on its standard output.
The launch ends on the login screen, typing reaches it, screenshots are
written, the background cover comes and goes, a sign-in through the login
screen reaches the home under the gateway's work title with the tunnel
online and the gateway's web apps in its grid, and a second run over the
same folders signs in by itself, a wrong password stays on the login
screen, and the run ends on quit or the end of input; --root keeps the app's
folders, a temporary folder goes at the end.

Run by ctest under `unshare -n` with ORVANTA_BIN naming the binary; the
window case needs Xvfb (skipped without it outside CI)."""

import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_gateway  # noqa: E402
from orvanta_cli_test import Gateway  # noqa: E402
from orvanta_window_test import read_png, start_xvfb  # noqa: E402

BIN = os.environ.get("ORVANTA_BIN", "")
PHONE_PIXELS = (750, 1334)    # 375 x 667 points at scale 2
TABLET_PIXELS = (1536, 2048)  # 768 x 1024 points at scale 2
# On a loaded machine under the sanitizers the launch takes a while.
LAUNCH_WAIT = "90"
# The sign-in: login, version and binding checks, policy, title.
SIGN_IN_WAIT = "120"
# The core fetches the web apps' icons after the policy.
ICONS_WAIT = "60"


class App:
    """One `orvanta --app` process; say() sends a line and returns its
    answer: (the lines before it, "ok" or "error: ...")."""

    def __init__(self, test, gateway, *extra, env=None):
        self.test = test
        self.log = tempfile.TemporaryFile()
        args = [BIN, "--app", "--gateway", "127.0.0.1", "--port", str(gateway.ready["port"]),
                "--ca", gateway.ready["ca"], *extra]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                     text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def say(self, line, timeout=240):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        before = []
        while True:
            try:
                got = self.lines.get(timeout=timeout)
            except queue.Empty:
                self.test.fail("no answer to %r within %d s\n%s" % (line, timeout, self.stderr()))
            if got is None:
                self.test.fail("the app ended before answering %r\n%s" % (line, self.stderr()))
            if got == "ok" or got.startswith("error: "):
                return before, got
            before.append(got)

    def ok(self, line, timeout=240):
        before, answer = self.say(line, timeout)
        self.test.assertEqual(answer, "ok", "%s\n%s" % (line, self.stderr()))
        return before

    def dump_without(self, pattern, seconds):
        """The dump once nothing in it matches `pattern`, or the last one
        after `seconds` (views that fade or slide out stay in the dump until
        their animation ends)."""
        deadline = time.monotonic() + seconds
        screen = "\n".join(self.ok("dump"))
        while re.search(pattern, screen) and time.monotonic() < deadline:
            time.sleep(0.2)
            screen = "\n".join(self.ok("dump"))
        return screen

    def quit(self):
        self.ok("quit")
        return self.end()

    def end(self):
        try:
            status = self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            self.test.fail("the app did not end\n" + self.stderr())
        self.proc.stdin.close()
        self.proc.stdout.close()
        return status

    def stderr(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-60000:]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def cover_lines(dump):
    """The key window's top-level views drawn over the whole screen as an
    image: the background cover."""
    return [line for line in dump if re.match(r"^  ImageView \(0, 0, \d+, \d+\)$", line)]


def icon_colours(dump, pixels, scale=2):
    """The colour of each grid icon's picture, in the grid's order, read
    near its top edge (above the white mark), rounded to the nearest of the
    gateway's icon colours when within a few levels of one."""
    area = re.search(r"View \(0, ([\d.]+), [\d.]+, [\d.]+\)\n\s*MenuView id=AppCenterViewController\.appMenuView "
                     r"\(0, ([\d.]+),", dump)
    if not area:
        return []
    top = float(area.group(1)) + float(area.group(2))
    colours = []
    for x, y in re.findall(r"MenuItem (?:\[\d+\] )?id=MenuView\.menuItems\[\d+\] \(([\d.]+), ([\d.]+),", dump):
        # The picture is 60 points wide, 23 points in; 5 points below its top.
        px, py = int((float(x) + 23 + 30) * scale), int((top + float(y) + 5) * scale)
        got = pixels[py][px][:3]
        near = [c for _, _, c, _ in app_gateway.APPS if max(abs(a - b) for a, b in zip(c, got)) <= 8]
        colours.append(near[0] if near else got)
    return colours


def icons_shown(dump, pixels):
    return icon_colours(dump, pixels) == [c for _, _, c, _ in app_gateway.APPS]


def grid_names(dump):
    """The names under the workspace grid's icons, in the grid's order."""
    return re.findall(r'^\s*Label id=MenuItem\.titleLab "([^"]*)"', dump, re.M)


class OrvantaApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BIN:
            raise unittest.SkipTest("needs ORVANTA_BIN")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        cls.gw = Gateway("--user", "alice:secret")
        for command in app_gateway.commands("alice", "secret"):
            answer = cls.gw.send(command)
            if not answer.get("ok"):
                cls.gw.stop()
                raise RuntimeError("the gateway refused %s: %s" % (command["cmd"], answer))

    @classmethod
    def tearDownClass(cls):
        cls.gw.stop()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="orvanta-app-test-")
        # The app's temporary folder goes here, so its removal can be seen.
        self.tmpdir = os.path.join(self.tmp.name, "tmp")
        os.mkdir(self.tmpdir)
        self.env = dict(os.environ, TMPDIR=self.tmpdir)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.close()
        self.tmp.cleanup()

    def start(self, *extra, env=None):
        app = App(self, self.gw, *extra, env=env or self.env)
        self.apps.append(app)
        return app

    def shot(self, app, name):
        path = os.path.join(self.tmp.name, name + ".png")
        app.ok("shot " + path)
        return read_png(path)

    def test_login_screen_background_cover_and_quit(self):
        app = self.start()
        app.ok("wait LoginViewController.loginBtn " + LAUNCH_WAIT)
        login = app.ok("dump")
        self.assertIn("[LoginViewController", "\n".join(login))
        self.assertEqual(cover_lines(login), [])
        # Typing reaches the field through the first responder.
        app.ok("type username alice")
        self.assertIn('TextField id=username "alice"', "\n".join(app.ok("dump")))
        width, height, plain = self.shot(app, "login")
        self.assertEqual((width, height), PHONE_PIXELS)
        seen = {px for row in plain[::9] for px in row[::9]}
        self.assertGreater(len(seen), 4, "more than a blank page")

        app.ok("bg")
        width, height, covered = self.shot(app, "cover")
        self.assertEqual((width, height), PHONE_PIXELS)
        self.assertNotEqual(covered, plain, "the cover changes what the screen shows")
        self.assertEqual(len(cover_lines(app.ok("dump"))), 1, "the cover is on the key window")
        self.assertEqual(app.say("bg")[1], "error: the app is in the background already")

        app.ok("fg")
        self.assertEqual(cover_lines(app.ok("dump")), [], "the cover is lifted")
        self.assertEqual(app.say("fg")[1], "error: the app is not in the background")
        self.assertEqual(app.say("tap nosuch.view")[1], "error: no view matches id=nosuch.view")
        self.assertEqual(app.say("frobnicate")[1], 'error: unknown command "frobnicate"')
        self.assertEqual(app.say("net wifi")[1], "error: net wifi: missing SSID")
        app.ok("net wifi Guest network")
        app.ok("net none")
        self.assertEqual(app.quit(), 0, app.stderr())
        self.assertEqual(os.listdir(self.tmpdir), [], "the temporary folder is removed")

    def sign_in(self, app, password):
        app.ok("wait LoginViewController.loginBtn " + LAUNCH_WAIT)
        app.ok("type username alice")
        app.ok("type LoginViewController.userPwdField " + password)
        app.ok("tap LoginViewController.loginBtn")

    def assert_home(self, app, name):
        """The workspace home under the gateway's work title with the tunnel
        online (no state after it), its grid holding the gateway's web apps
        in the policy's order, no login navigation left; its shot is the
        phone screen's."""
        # The title may come before the login navigation or the splash has
        # gone (the workspace page ends both after the policy's sequence),
        # and before the tunnel is online (a state after it).
        title = re.compile(r'\[AppCenterViewController "%s"\]' % re.escape(app_gateway.WORK_TITLE))
        deadline = time.monotonic() + float(SIGN_IN_WAIT)
        home = "\n".join(app.ok("dump"))
        while ((not title.search(home) or re.search("LoginViewController|BeginAnimationView", home)
                or grid_names(home) != app_gateway.APP_NAMES) and time.monotonic() < deadline):
            time.sleep(0.2)
            home = "\n".join(app.ok("dump"))
        self.assertRegex(home, title)
        self.assertIn("id=AppCenterViewController.appMenuView", home)
        self.assertEqual(grid_names(home), app_gateway.APP_NAMES)
        self.assertNotIn("LoginViewController", home)
        self.assertNotIn("BeginAnimationView", home)
        self.assertNotIn("id=username", home)
        # The icons are the gateway's pictures once the core has fetched
        # them (the grid shows a default until then).
        deadline = time.monotonic() + float(ICONS_WAIT)
        width, height, pixels = self.shot(app, name)
        while not icons_shown(home, pixels) and time.monotonic() < deadline:
            time.sleep(0.5)
            width, height, pixels = self.shot(app, name)
        self.assertEqual((width, height), PHONE_PIXELS)
        self.assertEqual(icon_colours(home, pixels), [c for _, _, c, _ in app_gateway.APPS])
        return pixels

    def test_a_sign_in_reaches_the_home_and_the_next_run_signs_in_by_itself(self):
        root = os.path.join(self.tmp.name, "root")
        app = self.start("--root", root)
        self.sign_in(app, "secret")
        home = self.assert_home(app, "home")
        app.ok("bg")
        self.assertNotEqual(self.shot(app, "home-cover")[2], home, "the cover hides the home")
        app.ok("fg")
        self.assertEqual(app.quit(), 0, app.stderr())

        # The same folders: the saved account signs in with no typing.
        again = self.start("--root", root)
        self.assert_home(again, "home-again")
        self.assertEqual(again.quit(), 0, again.stderr())

    def test_a_wrong_password_stays_on_the_login_screen(self):
        app = self.start()
        self.sign_in(app, "wrong")
        app.ok('wait "The user name or password is wrong." ' + SIGN_IN_WAIT)
        screen = "\n".join(app.ok("dump"))
        self.assertIn("[LoginViewController", screen)
        self.assertIn('TextField id=username "alice"', screen)
        self.assertNotIn('"%s' % app_gateway.WORK_TITLE, screen)
        # The alert fades out on its button, the login screen stays.
        app.ok('tap "OK"')
        screen = app.dump_without("BaseAlertView", 30)
        self.assertNotIn("BaseAlertView", screen)
        self.assertIn("id=LoginViewController.loginBtn", screen)
        self.assertEqual(app.quit(), 0, app.stderr())

    def test_a_given_root_is_kept_and_the_end_of_input_quits(self):
        root = os.path.join(self.tmp.name, "root")
        for run in range(2):
            with self.subTest(run=run):
                app = self.start("--root", root)
                app.ok("wait LoginViewController.loginBtn " + LAUNCH_WAIT)
                app.proc.stdin.close()
                self.assertEqual(app.end(), 0, app.stderr())
                self.assertTrue(os.path.isdir(os.path.join(root, "home", "Documents")), "the root is kept")
        self.assertEqual(os.listdir(self.tmpdir), [], "no temporary folder was made")

    def test_a_signal_ends_the_run_and_removes_the_temporary_folder(self):
        for signo in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signo.name):
                app = self.start()
                app.ok("wait LoginViewController.loginBtn " + LAUNCH_WAIT)
                self.assertEqual(len(os.listdir(self.tmpdir)), 1, "the run's temporary folder")
                app.proc.send_signal(signo)
                self.assertEqual(app.end(), 128 + signo, app.stderr())
                self.assertIn("orvanta: ended by signal %d" % signo, app.stderr())
                self.assertEqual(os.listdir(self.tmpdir), [], "the temporary folder is removed")

    def test_the_tablet_screen(self):
        app = self.start("--tablet")
        app.ok("wait LoginViewController.loginBtn " + LAUNCH_WAIT)
        width, height, _ = self.shot(app, "tablet-login")
        self.assertEqual((width, height), TABLET_PIXELS)
        self.assertEqual(app.quit(), 0, app.stderr())

    def test_usage_errors(self):
        at = ["--gateway", "127.0.0.1", "--port", str(self.gw.ready["port"]), "--ca", self.gw.ready["ca"]]
        cases = [
            ([], "orvanta: missing --gateway --port --ca"),
            (at[:2] + at[4:], "orvanta: missing --port"),
            (at + ["--port", "0"], "orvanta: --port needs a port number (1-65535), not '0'"),
            (at[:4] + ["--ca", os.path.join(self.tmp.name, "absent.pem")], "orvanta: cannot read CA file"),
            (at + ["--zoom", "9", "--window"], "orvanta: --zoom takes 0.25 to 4"),
            (at + ["extra"], "orvanta: the app mode takes no argument 'extra'"),
        ]
        for args, said in cases:
            with self.subTest(said):
                run = subprocess.run([BIN, "--app", *args], env=self.env, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(said, run.stderr)
                self.assertEqual(run.stdout, "")

    def test_without_a_display_the_window_does_not_start(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        app = self.start("--window", env=env)
        app.proc.stdin.close()
        self.assertEqual(app.end(), 3, app.stderr())
        self.assertIn("no display", app.stderr())
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_a_root_the_gateways_ca_cannot_go_into_does_not_start(self):
        root = os.path.join(self.tmp.name, "root")
        os.mkdir(root)
        # The device's system CA folder goes under "machine".
        with open(os.path.join(root, "machine"), "w") as f:
            f.write("not a folder")
        app = self.start("--root", root)
        app.proc.stdin.close()
        self.assertEqual(app.end(), 3, app.stderr())
        self.assertIn("orvanta: cannot place the CA in", app.stderr())

    def test_in_a_window_under_xvfb(self):
        xvfb, display = start_xvfb(self)
        try:
            app = self.start("--window", "--zoom", "0.5", env=dict(self.env, DISPLAY=display, SDL_VIDEODRIVER="x11"))
            app.ok("wait LoginViewController.loginBtn " + LAUNCH_WAIT)
            width, height, _ = self.shot(app, "window-login")
            self.assertEqual((width, height), PHONE_PIXELS)
            self.assertEqual(app.quit(), 0, app.stderr())
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=30)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
