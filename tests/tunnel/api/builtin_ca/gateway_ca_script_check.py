"""The gateway CA table generator (cmake/gateway_ca.cmake) in script mode:
what it refuses, naming the file, and that it leaves an unchanged table alone.

Usage: gateway_ca_script_check.py <cmake> <gateway_ca.cmake> <fixture folder>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE, SCRIPT, FIXTURE = sys.argv[1:4]
LIMIT = 3072


def fixture(name):
    with open(os.path.join(FIXTURE, name), "rb") as f:
        return f.read()


CERT_A = fixture("ca_a.pem")
CERT_B = fixture("ca_b.pem")
KEY_B = fixture("ca_b.key")


def padded(size):
    """A valid certificate file of exactly `size` bytes: text before the block."""
    filler = size - len(CERT_A) - 1
    assert filler >= 0
    return b"#" * filler + b"\n" + CERT_A


class GatewayCaScript(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="gwca-")
        self.pems = os.path.join(self.dir, "pems")
        os.mkdir(self.pems)
        self.out = os.path.join(self.dir, "table.cpp")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        with open(os.path.join(self.pems, name), "wb") as f:
            f.write(data)

    def run_script(self):
        return subprocess.run([CMAKE, "-DDIR=" + self.pems, "-DOUT=" + self.out, "-P", SCRIPT],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def test_refuses_a_file_that_must_not_be_built_in_and_names_it(self):
        cases = {
            "at_limit.pem": padded(LIMIT),
            "far_too_long.pem": padded(LIMIT + 900),
            "no_block.pem": b"just text\n",
            "key_only.pem": KEY_B,
            "two_certs.pem": CERT_A + CERT_B,
            "cert_and_key.pem": CERT_A + KEY_B,
            "begin_without_end.pem": CERT_A.split(b"-----END")[0],
            "nul_inside.pem": CERT_A[:40] + b"\0" + CERT_A[40:],
        }
        for name, data in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.pems)
                os.mkdir(self.pems)
                if os.path.exists(self.out):
                    os.remove(self.out)
                self.write("a_good.pem", CERT_A)
                self.write(name, data)
                r = self.run_script()
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(name, r.stderr.decode(errors="replace"))
                self.assertFalse(os.path.exists(self.out), "no table after a refusal")

    def test_accepts_one_byte_under_the_limit_and_emits_every_byte(self):
        self.write("1.pem", padded(LIMIT - 1))
        self.write("2.pem", CERT_B)
        r = self.run_script()
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        with open(self.out, encoding="ascii") as f:
            source = f.read()
        # The escapes of each file, in name order, read back as its bytes.
        literals = []
        for block in source.split("constexpr char ")[1:]:
            text = block.split(";")[0]
            chunks = [line.strip()[1:-1] for line in text.splitlines()[1:]]
            literals.append(bytes(int(x, 16) for x in "".join(chunks).split("\\x")[1:]))
        self.assertEqual(literals, [padded(LIMIT - 1), CERT_B])

    def test_leaves_an_unchanged_table_alone_and_rewrites_a_changed_one(self):
        self.write("a.pem", CERT_A)
        self.assertEqual(self.run_script().returncode, 0)
        os.utime(self.out, (1_000_000_000, 1_000_000_000))
        self.assertEqual(self.run_script().returncode, 0)
        self.assertEqual(os.stat(self.out).st_mtime, 1_000_000_000)
        self.write("b.pem", CERT_B)
        self.assertEqual(self.run_script().returncode, 0)
        self.assertNotEqual(os.stat(self.out).st_mtime, 1_000_000_000)

    def test_an_empty_folder_and_no_folder_give_an_empty_table(self):
        for args in (["-DDIR=" + self.pems], []):
            with self.subTest(args):
                r = subprocess.run([CMAKE, *args, "-DOUT=" + self.out, "-P", SCRIPT],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                with open(self.out) as f:
                    self.assertIn("{ return {}; }", f.read())

    def test_a_missing_folder_is_refused(self):
        r = subprocess.run([CMAKE, "-DDIR=" + os.path.join(self.dir, "nowhere"), "-DOUT=" + self.out,
                            "-P", SCRIPT], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("nowhere", r.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
