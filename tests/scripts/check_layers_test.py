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

    def run_check(self, *options):
        done = subprocess.run([sys.executable, str(SCRIPT), *options, str(self.root)], capture_output=True, text=True)
        return done.returncode, done.stdout

    def add_tunnel_components(self):
        """Three tunnel components over the session, without a cycle: the API
        includes the manager and the session, the manager the session."""
        self.write("src/tunnel/manager/manager.h", '#include "tunnel/session/session.h"\n')
        self.write("src/tunnel/api/api.cpp", '#include "tunnel/manager/manager.h"\n#include "tunnel/session/session.h"\n')
        self.write("src/tunnel/CMakeLists.txt",
                   "orv_component(tunnel session DEPS orv_security_store)\n"
                   "orv_component(tunnel manager DEPS orv_tunnel_session)\n"
                   "orv_component(tunnel api DEPS orv_tunnel_manager orv_tunnel_session)\n")

    def test_a_screen_model_including_the_view_layer_is_named(self):
        self.write("src/platform/ui/view.h", "#pragma once\n")
        self.write("src/app/login/login_model.h", '#pragma once\n#include "platform/device.h"\n')
        self.write("src/app/login/login_screen.cpp", '#include "platform/ui/view.h"\n')
        code, out = self.run_check()
        self.assertNotIn("screen model", out)
        self.write("src/app/login/login_model.cpp", '#include "platform/device.h"\n#include "platform/ui/view.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn("src/app/login/login_model.cpp:2: the screen model includes platform/ui/view.h", out)
        self.assertNotIn("login_screen.cpp", out)

    def test_only_apps_and_the_entry_itself_include_the_process_entry(self):
        self.write("src/app/shell/shell.h", '#pragma once\n#include "tunnel/session/session.h"\n')
        self.write("src/app/entry/app_view.h", '#pragma once\n#include "app/shell/shell.h"\n')
        self.write("src/app/entry/app_view.cpp", '#include "app/entry/app_view.h"\n')
        self.write("src/app/CMakeLists.txt",
                   "orv_component(app shell DEPS orv_tunnel_session)\n"
                   "orv_component(app entry DEPS orv_app_shell)\n")
        self.write("apps/cli/main.cpp", '#include "app/entry/app_view.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.write("src/app/shell/shell.cpp", '#include "app/shell/shell.h"\n#include "app/entry/app_view.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        self.assertIn("src/app/shell/shell.cpp:2: app/entry/app_view.h of the process entry", out)
        self.assertNotIn("main.cpp", out)
        self.assertNotIn("app_view.cpp", out)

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

    def test_component_cycle_is_named_with_one_include_line_per_edge(self):
        self.add_tunnel_components()
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        # The session reaching up to the API closes session -> api -> manager
        # -> session; a second cycle in the security layer is reported apart.
        self.write("src/tunnel/session/session.cpp",
                   '#include "security/store/store.h"\n\n#include "tunnel/api/api.h"\n')
        self.write("src/tunnel/CMakeLists.txt",
                   "orv_component(tunnel session DEPS orv_security_store orv_tunnel_api)\n"
                   "orv_component(tunnel manager DEPS orv_tunnel_session)\n"
                   "orv_component(tunnel api DEPS orv_tunnel_manager orv_tunnel_session)\n")
        self.write("src/security/keys/keys.cpp", '#include "security/store/store.h"\n')
        self.write("src/security/store/store.h", '#pragma once\n#include "security/keys/keys.h"\n')
        self.write("src/security/CMakeLists.txt",
                   "orv_component(security store DEPS orv_base_tools orv_security_keys)\n"
                   "orv_component(security keys DEPS orv_security_store)\n")
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("check_layers: 2 fault(s)", out)
        self.assertIn("tunnel: components include each other in a cycle: "
                      "orv_tunnel_api -> orv_tunnel_manager -> orv_tunnel_session -> orv_tunnel_api\n"
                      "  orv_tunnel_api -> orv_tunnel_manager: src/tunnel/api/api.cpp:1 includes tunnel/manager/manager.h\n"
                      "  orv_tunnel_manager -> orv_tunnel_session: src/tunnel/manager/manager.h:1 "
                      "includes tunnel/session/session.h\n"
                      "  orv_tunnel_session -> orv_tunnel_api: src/tunnel/session/session.cpp:3 includes tunnel/api/api.h\n",
                      out)
        self.assertIn("security: components include each other in a cycle: "
                      "orv_security_keys -> orv_security_store -> orv_security_keys\n"
                      "  orv_security_keys -> orv_security_store: src/security/keys/keys.cpp:1 includes security/store/store.h\n"
                      "  orv_security_store -> orv_security_keys: src/security/store/store.h:2 includes security/keys/keys.h\n",
                      out)
        # Restricted to the layers without a cycle, the check passes.
        code, out = self.run_check("--layers", "base,sdk")
        self.assertEqual(code, 0, out)
        code, out = self.run_check("--layers", "security")
        self.assertEqual(code, 1)
        self.assertIn("check_layers: 1 fault(s)", out)

    def test_graph_lists_each_layer_bottom_up(self):
        self.add_tunnel_components()
        self.write("src/tunnel/probe/probe.cpp", '#include "base/tools/tools.h"\n')
        self.write("src/tunnel/CMakeLists.txt",
                   "orv_component(tunnel session DEPS orv_security_store)\n"
                   "orv_component(tunnel manager DEPS orv_tunnel_session)\n"
                   "orv_component(tunnel api DEPS orv_tunnel_manager orv_tunnel_session)\n"
                   "orv_component(tunnel probe DEPS orv_base_tools)\n")
        code, out = self.run_check("--graph", "tunnel")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "orv_tunnel_probe\norv_tunnel_session\n"
                              "orv_tunnel_manager -> orv_tunnel_session\n"
                              "orv_tunnel_api -> orv_tunnel_manager, orv_tunnel_session\n")
        code, out = self.run_check("--graph")
        self.assertEqual(code, 0, out)
        self.assertEqual(out.split("\n\n"), ["orv_platform", "orv_base_tools", "orv_security_store",
                                              "orv_tunnel_probe\norv_tunnel_session\n"
                                              "orv_tunnel_manager -> orv_tunnel_session\n"
                                              "orv_tunnel_api -> orv_tunnel_manager, orv_tunnel_session\n"])
        code, out = self.run_check("--graph", "--dot", "tunnel")
        self.assertEqual(code, 0, out)
        self.assertTrue(out.startswith("digraph layers {"), out)
        for edge in ('"orv_tunnel_api" -> "orv_tunnel_manager";', '"orv_tunnel_api" -> "orv_tunnel_session";',
                     '"orv_tunnel_manager" -> "orv_tunnel_session";', '"orv_tunnel_probe";'):
            self.assertIn(edge, out)
        self.assertNotIn("orv_security_store", out)

    def test_stale_graph_block_of_a_page_fails_until_updated(self):
        self.add_tunnel_components()
        page = ("# Tunnel\n\nBefore.\n\n<!-- check_layers graph tunnel -->\n```text\n"
                "orv_tunnel_session\norv_tunnel_api -> orv_tunnel_session\n```\n<!-- end graph -->\n\nAfter.\n")
        self.write("docs/internals/TUNNEL.md", page)
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("docs/internals/TUNNEL.md: the graph of layer tunnel is not current: "
                      "run scripts/check_layers --update-docs", out)
        code, out = self.run_check("--update-docs")
        self.assertEqual(code, 0, out)
        _, graph = self.run_check("--graph", "tunnel")
        self.assertEqual((self.root / "docs/internals/TUNNEL.md").read_text(),
                         "# Tunnel\n\nBefore.\n\n<!-- check_layers graph tunnel -->\n```text\n" + graph +
                         "```\n<!-- end graph -->\n\nAfter.\n")
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        # A block left open is a fault of its own.
        self.write("docs/internals/TUNNEL.md", "<!-- check_layers graph tunnel -->\n```text\n" + graph)
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("docs/internals/TUNNEL.md: a graph block is not closed", out)


if __name__ == "__main__":
    unittest.main()
