"""Runs tun_checks.py in a private network namespace (`unshare -n`): TUN
forwarding against the kernel's stack. Needs root; with CI=true it must run."""

import os
import shutil
import subprocess
import sys
import unittest


def _can_run():
    if os.geteuid() != 0:
        return "needs root"
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        return "needs unshare and ip"
    return None


class TunForwardingTest(unittest.TestCase):
    def test_tun_round_trips_in_a_private_namespace(self):
        why = _can_run()
        if why:
            if os.environ.get("CI") == "true":
                self.fail("TUN checks cannot run in CI: %s" % why)
            self.skipTest(why)
        here = os.path.dirname(os.path.abspath(__file__))
        env = dict(os.environ, ORVGW_NETNS="1", PYTHONDONTWRITEBYTECODE="1")
        r = subprocess.run(["unshare", "-n", sys.executable, "-m", "unittest", "-v", "tun_checks"],
                           cwd=here, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=240)
        self.assertEqual(r.returncode, 0, r.stdout)
        # A check that skipped inside the namespace did not check anything.
        self.assertNotIn("skipped", r.stdout, r.stdout)
        self.assertRegex(r.stdout, r"Ran [1-9]\d* tests?")


if __name__ == "__main__":
    unittest.main()
