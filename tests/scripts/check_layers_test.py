"""Cases of scripts/check_layers on small trees made here."""
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers"


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self._dir.name)
        # A clean tree: the key store includes the tools below it, the session
        # the key store; the platform and apps/ at both ends.
        self.write("src/platform/device.h", "#pragma once\n")
        self.write("src/base/tools/tools.h", '#include "platform/device.h"\n')
        self.write("src/base/CMakeLists.txt", "orv_component(base tools DEPS orv_platform Threads::Threads)\n")
        self.write("src/security/store/store.cpp", '#include "base/tools/tools.h"\n#include "security/store/store.h"\n')
        self.write("src/security/store/store.h", "#pragma once\n")
        self.write("src/security/CMakeLists.txt",
                   "# comment naming orv_tunnel_session is not a dependency\n"
                   "orv_component(security store\n  DEPS orv_base_tools OpenSSL::Crypto)\n")
        self.write("src/tunnel/session/session.cpp", '#include "security/store/store.h"\n')
        self.write("src/tunnel/CMakeLists.txt", "orv_component(tunnel session DEPS orv_security_store)\n")
        self.write("apps/cli/main.cpp", '#include "tunnel/session/session.h"\n#include <vector>\n')

    def tearDown(self):
        self._dir.cleanup()

    def write(self, rel, text):
        path = self.root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))

    def run_check(self):
        done = subprocess.run([sys.executable, str(SCRIPT), str(self.root)], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("3 components", out)

    def test_include_of_a_higher_layer_is_named_by_file_and_line(self):
        self.write("src/security/store/store.cpp",
                   '#include "base/tools/tools.h"\n#include "security/store/store.h"\n'
                   '  #  include "tunnel/session/session.h"\n')
        self.write("src/security/CMakeLists.txt",
                   "orv_component(security store DEPS orv_base_tools orv_tunnel_session)\n")
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("src/security/store/store.cpp:3: security includes tunnel/session/session.h "
                      "of the higher layer tunnel", out)

    def test_platform_may_not_include_base(self):
        self.write("src/platform/device.h", '#include "base/tools/tools.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("src/platform/device.h:1: platform includes base/tools/tools.h", out)

    def test_deps_must_name_every_included_component(self):
        self.write("src/tunnel/session/session.cpp",
                   '#include "security/store/store.h"\n#include "base/tools/tools.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("orv_tunnel_session: includes headers of orv_base_tools but its DEPS do not name it", out)

    def test_deps_may_name_nothing_beyond_the_includes(self):
        cases = {
            "orv_platform": "orv_tunnel_session: DEPS name orv_platform but it includes no header of it",
            "orv_base_tools": "orv_tunnel_session: DEPS name orv_base_tools but it includes no header of it",
            "orv_base": "orv_tunnel_session: DEPS name the whole layer orv_base",
        }
        for extra, fault in cases.items():
            with self.subTest(extra=extra):
                self.write("src/tunnel/CMakeLists.txt",
                           f"orv_component(tunnel session DEPS orv_security_store {extra} Threads::Threads)\n")
                code, out = self.run_check()
                self.assertEqual(code, 1)
                self.assertIn(fault, out)

    def test_component_folder_without_a_declaration_is_reported(self):
        self.write("src/tunnel/probe/probe.cpp", '#include "base/tools/tools.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("orv_tunnel_probe: includes other components but is not declared", out)


if __name__ == "__main__":
    unittest.main()
