// A test gateway that does not start says why: what the caller waited for,
// how the child ended and the tail of what it wrote to stderr. Stand-in
// gateway packages (an `orvgw` module of a few lines) play the failing child.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/gateway.h"
#include "support/process.h"

namespace orv::test {
namespace {

struct FailingStart {
  const char* name;
  const char* main_py;  // the stand-in orvgw/__main__.py; empty: the real gateway
  std::vector<std::string> extra_args;
  std::vector<std::string> expected;  // parts of error()
};

TEST(GatewayStart, AFailedStartNamesWhatWasAwaitedAndWhatTheGatewaySaid) {
  // The stand-ins that never get ready close their stdin and stdout (one
  // socket), so that no case waits for a bound to expire.
  const FailingStart cases[] = {
      {"never ready",
       "import os, sys, time\nprint('making keys slowly', file=sys.stderr, flush=True)\nos.close(0)\nos.close(1)\ntime.sleep(60)\n",
       {}, {"no ready line from the gateway before its output ended", "still running and was killed",
            "making keys slowly"}},
      {"dies at import", "raise ImportError('no module for the pages')\n",
       {}, {"no ready line", "exited with 1", "ImportError: no module for the pages"}},
      {"half a line", "import os, time\nos.write(1, b'{\"host\":')\nos.close(0)\nos.close(1)\ntime.sleep(60)\n",
       {}, {"read so far: \"{\"host\":\")", "still running"}},
      {"refused option", "", {"--key-type", "dsa"}, {"exited with 2", "invalid choice: 'dsa'"}},
      {"error line", "", {"--user-item", "nobody:k=v"},
       {"gateway failed to start: ValueError: --user-item for nobody", "exited with 1"}},
  };
  for (const FailingStart& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    GatewayOptions options;
    if (*c.main_py != '\0') {
      std::filesystem::create_directories(dir.file("orvgw"));
      std::ofstream(dir.file("orvgw/__init__.py")) << "";
      std::ofstream(dir.file("orvgw/__main__.py")) << c.main_py;
      options.gateway_dir = dir.path();
    }
    options.extra_args = c.extra_args;
    Gateway gw(options);
    ASSERT_FALSE(gw.Start());
    EXPECT_FALSE(gw.running());
    for (const std::string& part : c.expected) EXPECT_NE(gw.error().find(part), std::string::npos) << gw.error();
  }
}

}  // namespace
}  // namespace orv::test
