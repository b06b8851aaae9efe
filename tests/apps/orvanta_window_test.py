"""The viewer's window as a person uses it: `orvanta --window` under a
private Xvfb display (started here with -displayfd), SDL's X11 driver. A
click pushed into the window's own event queue at the fixture button's
centre must reach the button's action; the window then closes cleanly.

Run by ctest with ORVANTA_BIN naming the binary."""

import os
import shutil
import subprocess
import sys
import unittest

BIN = os.environ.get("ORVANTA_BIN", "")


class ViewerWindow(unittest.TestCase):
    def setUp(self):
        if not shutil.which("Xvfb"):
            if os.environ.get("CI") == "true":
                self.fail("Xvfb is not installed")
            self.skipTest("Xvfb is not installed")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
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
        self.assertTrue(number.strip(), "Xvfb gave no display number")
        self.display = ":" + number.decode().strip()

    def tearDown(self):
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)

    def test_a_click_at_the_button_reaches_its_action(self):
        env = dict(os.environ, DISPLAY=self.display, SDL_VIDEODRIVER="x11")
        run = subprocess.run([BIN, "--window", "--fixture", "buttons", "--press-button"], env=env,
                             capture_output=True, text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("button pressed", run.stdout)

    def test_an_unknown_fixture_names_the_known_ones(self):
        env = dict(os.environ, DISPLAY=self.display, SDL_VIDEODRIVER="x11")
        run = subprocess.run([BIN, "--window", "--fixture", "nosuch"], env=env, capture_output=True, text=True,
                             timeout=240)
        self.assertEqual(run.returncode, 2)
        self.assertIn("buttons", run.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
