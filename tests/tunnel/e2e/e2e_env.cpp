/*
 * Brings up one environment for the whole test program and lets tests move its tunnel on and off
 * line. Start builds it in order: private namespace, gateway library, far namespace, helper
 * servers, then the tunnel itself. A failure is kept as text for SetupError instead of failing
 * here, so each test can decide to skip or fail. The online and offline helpers poll the library's
 * status, since creating and destroying a tunnel finish later than their calls.
 */
#include "e2e_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "security/crypt/app_crypt.h"
#include "support/tunnel_env.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string g_setupError;
std::string g_collectDir;
// Borrowed from library_, so it is valid from the library's start until TearDown clears it.
orv::test::Gateway* g_gateway = nullptr;

int Run(const std::string& command) { return std::system(command.c_str()); }


class E2eEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_setupError = Start(); }

  void TearDown() override {
    // Setup may have stopped before the library was ready, and then there is no tunnel to end.
    if (KVY_GetInitState() == KVY_INIT_READY) EnsureOffline();
    // The collector writes into the directory removed next, so its process goes first.
    servers_.clear();
    if (!g_collectDir.empty()) Run("rm -rf '" + g_collectDir + "'");
    library_.Stop();
    g_gateway = nullptr;
  }

 private:
  std::string Start() {
    std::string why;
    // This comes first because the settings, addresses and servers below must land in the private
    // namespace, not in the machine's own network.
    if (!orv::test::EnterPrivateNetworkNamespace(&why)) return why;
    // Forwarding opens the way to the far namespace. A rate limit of 0 keeps the kernel from
    // holding back the ICMP errors that traceroute waits for.
    if (Run("sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0") != 0) return "sysctl failed";

    orv::test::GatewayOptions options;
    options.tun = "orvgw0";
    options.tun_addr = "198.18.0.1/16";
    options.vip_pool = "198.18.0.2";
    options.dns = {std::string(kIntranetHost) + "=" + kKernelAddr, std::string(kZeroHost) + "=0.0.0.0"};
    options.dns_silent = {kSilentHost};
    if (why = library_.Start(options); !why.empty()) return why;
    // EnsureOnline reads the gateway's port through this pointer, so it must be set before the
    // call below.
    g_gateway = library_.gateway();
    if (why = far_.Start("e2eA", "e2eB", "198.19.0.1/24", "198.19.0.2/24"); !why.empty()) return why;
    StartServers();
    if (!EnsureOnline()) return "the tunnel did not come online";
    return "";
  }

  void StartServers() {
    // Tests open up to ten connections at once: a listen queue of 5 would
    // drop SYNs and leave each to a 6-second retransmission.
    const std::string udp = "UDP4-RECVFROM:" + std::to_string(kUdpEchoPort) + ",reuseaddr,fork";
    servers_.push_back(std::make_unique<Child>(std::vector<std::string>{
        "python3", ORV_SOURCE_DIR "/tests/support/tcp_echo.py", "0.0.0.0", std::to_string(kTcpEchoPort), "64"}));
    // With fork, socat serves each datagram in a child of its own while the parent keeps
    // listening.
    servers_.push_back(std::make_unique<Child>(std::vector<std::string>{"socat", "-b", "65536", udp, "PIPE"}));
    char dir[] = "/tmp/orv-e2e-collect-XXXXXX";
    if (mkdtemp(dir) != nullptr) g_collectDir = dir;
    // The sink accepts and never reads; the source sends the pattern; the
    // collector keeps what a connection brought, once it ended.
    const std::string py =
        "import os,socket,sys,threading\n"
        "def serve(port, fn):\n"
        "    s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "    s.bind(('0.0.0.0',port)); s.listen(64)\n"
        "    keep=[]\n"
        "    while True:\n"
        "        c,_=s.accept(); keep.append(c); threading.Thread(target=fn,args=(c,),daemon=True).start()\n"
        "def source(c):\n"
        "    n=int(c.recv(32).decode().strip())\n"
        "    data=bytes(((i*131+(i>>9))&0xFF) for i in range(n))\n"
        "    c.sendall(data); c.close()\n"
        "def collect(c):\n"
        "    port=c.getpeername()[1]; got=bytearray()\n"
        "    try:\n"
        "        while True:\n"
        "            b=c.recv(65536)\n"
        "            if not b: break\n"
        "            got+=b\n"
        "    except OSError: pass\n"
        "    c.close(); path=os.path.join(sys.argv[1],str(port))\n"
        "    with open(path+'.part','wb') as f: f.write(got)\n"
        "    os.rename(path+'.part',path)\n"
        "threading.Thread(target=serve,args=(" +
        std::to_string(kSinkPort) +
        ",lambda c:None),daemon=True).start()\n"
        "threading.Thread(target=serve,args=(" +
        std::to_string(kCollectPort) +
        ",collect),daemon=True).start()\n"
        "serve(" +
        std::to_string(kSourcePort) + ",source)\n";
    // The source's formula must stay equal to PatternByte: byte 512 is (67072 + 1) & 0xFF = 1. The
    // collector renames its finished .part file, so a test that sees the final name finds all the
    // bytes. The keep list holds references to accepted sockets, without which Python would close
    // the sink's connections.
    servers_.push_back(std::make_unique<Child>(std::vector<std::string>{"python3", "-c", py, g_collectDir}));
    // Each listener is up once a kernel connect succeeds.
    for (uint16_t port : {kTcpEchoPort, kSinkPort, kSourcePort, kCollectPort}) {
      // Up to 100 tries with 50 ms between them, so about 5 s of waiting for a port. /dev/tcp is a
      // feature of bash, hence the explicit shell.
      const std::string probe = "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                                ") 2>/dev/null && exit 0; sleep 0.05; done; exit 1";
      Run("bash -c '" + probe + "'");
    }
  }

  orv::test::TunnelLibrary library_;
  orv::test::FarNamespace far_;
  std::vector<std::unique_ptr<Child>> servers_;
};

// Registered during static initialization, before the tests run; googletest takes ownership of the
// object.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new E2eEnvironment);

int State() {
  int status = -1, error = 0;
  if (KVY_API_GetTunnelStatus(&status, &error) != 0) return -1;
  return status;
}

}  // namespace

const std::string& SetupError() { return g_setupError; }

const std::string& CollectDir() { return g_collectDir; }

// Call this only once SetupError is empty, as the pointer is null before the library has started.
orv::test::Gateway& Gw() { return *g_gateway; }

bool EnsureOnline() {
  if (State() == CMTM_STATE_ONLINE) return true;
  // A tunnel that is still starting or ending must reach offline before a new one is created, so a
  // call can take 20 s here and 30 s more below.
  if (!orv::test::Eventually([] { return State() == CMTM_STATE_OFFLINE; }, 20s)) return false;
  KVY_REGISTER_INFO_S info = orv::test::LoopbackRegistration(g_gateway->port(), "dev-e2e", "app.e2e");
  if (KVY_API_CreateTunnelEx(&info) != 0) return false;
  return orv::test::Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s);
}

bool EnsureOffline() {
  if (State() == CMTM_STATE_OFFLINE) return true;
  KVY_API_DestroyTunnel();
  // Offline alone is not enough: the connection mask must also be 0, so that no connection of the
  // old tunnel remains when the next one is created.
  return orv::test::Eventually([] { return State() == CMTM_STATE_OFFLINE && CSWM_API_GetConnMask() == 0; }, 30s);
}

uint32_t HostAddr(const char* dotted) { return ntohl(NetworkAddr(dotted)); }

}  // namespace e2e
