"""The viewer's window as a person uses it: `orvanta --window` under a
private Xvfb display (started here with -displayfd), SDL's X11 driver. A
click pushed into the window's own event queue at the fixture button's
centre must reach the button's action; the window then closes cleanly.
Every screen a golden test of the kit or the login renders opens by its
golden's name, on its device, painted from the shipped resources.

Run by ctest with ORVANTA_BIN naming the binary."""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

BIN = os.environ.get("ORVANTA_BIN", "")
# A window run takes seconds even on a loaded machine. The bound leaves the
# test's CTest time-out room for one stuck run's report (gdb may take 120 s),
# which a kill from CTest would lose.
WINDOW_BOUND = 120
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Goldens that are no screen: the segment's drawn images, and the look that
# is cut on purpose to prove that a cut fails.
NOT_SCREENS = {"segment-normal", "segment-selected", "segment-highlighted", "cut-caption"}


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        filt, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if filt == 1:
                line[i] = (line[i] + a) & 255
            elif filt == 2:
                line[i] = (line[i] + b) & 255
            elif filt == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif filt == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def start_xvfb(case):
    """A private Xvfb display for `case` (a TestCase): (process, ":N"). Skips
    the test without Xvfb outside CI; fails it in CI."""
    if not shutil.which("Xvfb"):
        if os.environ.get("CI") == "true":
            case.fail("Xvfb is not installed")
        case.skipTest("Xvfb is not installed")
    read, write = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "800x1400x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        xvfb.kill()
        xvfb.wait()
        case.fail("Xvfb gave no display number")
    return xvfb, ":" + number.decode().strip()


def stuck_threads(pid):
    """What each thread of process `pid` is waiting in: its name, state,
    kernel wait channel and system call, then every thread's stack when gdb
    is installed."""
    lines = []
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        def read(name):
            try:
                with open(f"/proc/{pid}/task/{tid}/{name}") as f:
                    return f.read().strip()
            except OSError as e:
                return f"({e.strerror})"
        state = read("stat").rsplit(")", 1)[-1].split()[:1]
        lines.append(f"thread {tid} {read('comm')}: state {state[0] if state else '?'}, "
                     f"in {read('wchan')}, system call {read('syscall').split(' ')[0]}")
    if shutil.which("gdb"):
        try:
            bt = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                                capture_output=True, text=True, timeout=120)
            lines.append(bt.stdout[-20000:] + bt.stderr[-2000:])
        except subprocess.TimeoutExpired:
            lines.append("gdb did not answer in 120 s")
    return "\n".join(lines)


def run_viewer(args, env, timeout):
    """`orvanta ARGS` run to its end, as subprocess.run would. A run that
    outlives `timeout` seconds fails the test with what its threads were
    waiting in."""
    proc = subprocess.Popen([BIN] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        where = stuck_threads(proc.pid)
        proc.kill()
        out, err = proc.communicate()
        raise AssertionError(f"orvanta {' '.join(args)} did not end in {timeout} s\n{where}\n"
                             f"its output:\n{out}\n{err}")
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


class ViewerWindow(unittest.TestCase):
    def setUp(self):
        self.xvfb, self.display = start_xvfb(self)

    def tearDown(self):
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)

    def test_a_click_at_the_button_reaches_its_action(self):
        env = dict(os.environ, DISPLAY=self.display, SDL_VIDEODRIVER="x11")
        run = run_viewer(["--window", "--fixture", "buttons", "--press-button"], env, WINDOW_BOUND)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("button pressed", run.stdout)

    def test_an_unknown_fixture_names_the_known_ones(self):
        env = dict(os.environ, DISPLAY=self.display, SDL_VIDEODRIVER="x11")
        run = run_viewer(["--window", "--fixture", "nosuch"], env, WINDOW_BOUND)
        self.assertEqual(run.returncode, 2)
        self.assertIn("buttons", run.stderr)

    def test_without_a_display_the_viewer_says_so(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        run = run_viewer(["--window", "--screen", "login_phone"], env, 120)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn("no display", run.stderr)

    def test_every_golden_screen_is_listed(self):
        run = run_viewer(["--window", "--screen", "list"], None, 60)
        self.assertEqual(run.returncode, 0, run.stderr)
        listed = {line.split(" ")[0] for line in run.stdout.splitlines()}
        goldens = {os.path.basename(p)[:-4] for area in ("kit", "login")
                   for p in glob.glob(os.path.join(TESTS, "app", area, "golden", "*.png"))}
        self.assertEqual(goldens - NOT_SCREENS - listed, set())
        self.assertIn("login_tablet_secure (tablet)", run.stdout)

    def test_kit_and_login_screens_open_by_name(self):
        env = dict(os.environ, DISPLAY=self.display, SDL_VIDEODRIVER="x11")
        login_page = (19, 44, 82)
        cases = [  # name, device, size in points, a colour it must show
            ("alert-two-buttons", [], (375, 667), None),
            ("popover-pad-up", [], (768, 1024), None),
            ("login_phone", [], (375, 667), login_page),
            ("factor-error-state", ["--device", "tablet"], (768, 1024), None),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, device, size, colour in cases:
                with self.subTest(name):
                    shot = os.path.join(tmp, name + ".png")
                    run = run_viewer(["--window", "--screen", name, "--shot", shot] + device, env, WINDOW_BOUND)
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                    width, height, rows = read_png(shot)
                    self.assertEqual((width, height), size)
                    seen = {px for row in rows[::7] for px in row[::7]}
                    self.assertGreater(len(seen), 4, "more than a blank page")
                    if colour:
                        self.assertIn(colour, seen)
        run = run_viewer(["--window", "--screen", "nosuch"], env, 60)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--screen list", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
