"""scripts/cores: the CPU affinity lowered to a container's CPU quota."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "cores")


def cores(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        run = subprocess.run([SCRIPT], env=dict(os.environ, ORV_CGROUP_ROOT=root), capture_output=True, text=True,
                             timeout=30)
        assert run.returncode == 0, run.stderr
        return int(run.stdout)


class Cores(unittest.TestCase):
    def test_quota_lowers_the_affinity(self):
        host = len(os.sched_getaffinity(0))
        cases = [  # files under the cgroup root, cores expected
            ({}, host),
            ({"cpu.max": "max 100000\n"}, host),
            ({"cpu.max": "200000 100000\n"}, min(host, 2)),
            ({"cpu.max": "150000 100000\n"}, min(host, 2)),  # a part of a core counts whole
            ({"cpu.max": "10000 100000\n"}, 1),
            ({"cpu/cpu.cfs_quota_us": "300000\n", "cpu/cpu.cfs_period_us": "100000\n"}, min(host, 3)),
            ({"cpu,cpuacct/cpu.cfs_quota_us": "100000\n", "cpu,cpuacct/cpu.cfs_period_us": "100000\n"}, 1),
            ({"cpu/cpu.cfs_quota_us": "-1\n", "cpu/cpu.cfs_period_us": "100000\n"}, host),
            ({"cpu.max": "%d 100000\n" % ((host + 4) * 100000)}, host),  # a quota above the affinity
        ]
        for files, expected in cases:
            with self.subTest(files=files):
                self.assertEqual(cores(files), expected)


if __name__ == "__main__":
    unittest.main()
