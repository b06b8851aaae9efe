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
#include "support/activation.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/cswm/cswm.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string g_setupError;
std::unique_ptr<orv::test::Gateway> g_gateway;

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string NetNs(pid_t pid) {
  char buf[128] = {};
  const std::string path = pid == 0 ? "/proc/self/ns/net" : "/proc/" + std::to_string(pid) + "/ns/net";
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int OnStatus(int, KVY_STATUS_NOTIFY_S*, void*) { return 0; }

class E2eEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_setupError = Start(); }

  void TearDown() override {
    if (KVY_GetInitState() == KVY_INIT_READY) {
      EnsureOffline();
      KVY_API_CleanEnv();
    }
    servers_.clear();
    g_gateway.reset();
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
  }

 private:
  std::string Start() {
    std::string why;
    if (!orv::test::EnterPrivateNetworkNamespace(&why)) return why;
    if (Run("sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0") != 0) return "sysctl failed";

    orv::test::GatewayOptions options;
    options.tun = "orvgw0";
    options.tun_addr = "198.18.0.1/16";
    options.vip_pool = "198.18.0.2";
    options.dns = {std::string(kIntranetHost) + "=" + kKernelAddr, std::string(kZeroHost) + "=0.0.0.0"};
    options.dns_silent = {kSilentHost};
    g_gateway = std::make_unique<orv::test::Gateway>(options);
    if (!g_gateway->Start()) {
      why = "test gateway did not start: " + g_gateway->error();
      g_gateway.reset();
      return why;
    }
    if (why = StartFarSide(); !why.empty()) return why;
    StartServers();

    orv::test::KeepActivationOnLoopback();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    if (Orvanta_SetRootKey(nullptr, 0, nullptr, 0) != 0) return "root key";
    if (KVY_API_InitEnv() != 0) return "the tunnel library did not start";
    const std::string ca = ReadText(g_gateway->ca_path());
    if (KVY_API_LoadCACertFile(ca.c_str(), ca.c_str()) != 0) return "CA not loaded";
    if (!EnsureOnline()) return "the tunnel did not come online";
    return "";
  }

  // A child holding its own namespace, joined to ours by a veth pair; the
  // kernel forwards between the TUN side and it.
  std::string StartFarSide() {
    holder_ = fork();
    if (holder_ == 0) {
      if (unshare(CLONE_NEWNET) != 0) _exit(1);
      pause();
      _exit(0);
    }
    if (holder_ < 0) return "fork failed";
    const std::string mine = NetNs(0);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (NetNs(holder_) == mine) {
      if (std::chrono::steady_clock::now() > end) return "the far namespace did not appear";
      std::this_thread::sleep_for(1ms);
    }
    const std::string pid = std::to_string(holder_);
    if (Run("ip link add e2eA type veth peer name e2eB && ip link set e2eB netns " + pid +
            " && ip addr add 198.19.0.1/24 dev e2eA && ip link set e2eA up && nsenter -t " + pid +
            " -n sh -c 'ip link set lo up && ip addr add 198.19.0.2/24 dev e2eB && ip link set e2eB up && "
            "ip route add default via 198.19.0.1 && sysctl -qw net.ipv4.icmp_ratelimit=0'") != 0) {
      return "far namespace configuration failed";
    }
    return "";
  }

  void StartServers() {
    const std::string tcp = "TCP4-LISTEN:" + std::to_string(kTcpEchoPort) + ",reuseaddr,fork";
    const std::string udp = "UDP4-RECVFROM:" + std::to_string(kUdpEchoPort) + ",reuseaddr,fork";
    servers_.push_back(std::make_unique<Child>(std::vector<std::string>{"socat", "-b", "65536", tcp, "PIPE"}));
    servers_.push_back(std::make_unique<Child>(std::vector<std::string>{"socat", "-b", "65536", udp, "PIPE"}));
    // The sink accepts and never reads; the source sends the pattern.
    const std::string py =
        "import socket,sys,threading\n"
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
        "threading.Thread(target=serve,args=(" +
        std::to_string(kSinkPort) +
        ",lambda c:None),daemon=True).start()\n"
        "serve(" +
        std::to_string(kSourcePort) + ",source)\n";
    servers_.push_back(std::make_unique<Child>(std::vector<std::string>{"python3", "-c", py}));
    // Each listener is up once a kernel connect succeeds.
    for (uint16_t port : {kTcpEchoPort, kSinkPort, kSourcePort}) {
      const std::string probe = "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                                ") 2>/dev/null && exit 0; sleep 0.05; done; exit 1";
      Run("bash -c '" + probe + "'");
    }
  }

  orv::test::TempDir docs_;
  pid_t holder_ = -1;
  std::vector<std::unique_ptr<Child>> servers_;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new E2eEnvironment);

template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

int State() {
  int status = -1, error = 0;
  if (KVY_API_GetTunnelStatus(&status, &error) != 0) return -1;
  return status;
}

}  // namespace

const std::string& SetupError() { return g_setupError; }

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

orv::test::Gateway& Gw() { return *g_gateway; }

bool EnsureOnline() {
  if (State() == CMTM_STATE_ONLINE) return true;
  if (!Eventually([] { return State() == CMTM_STATE_OFFLINE; }, 20s)) return false;
  KVY_REGISTER_INFO_S info{};
  info.pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(OnStatus);
  std::strcpy(info.acServerAddr, "127.0.0.1");
  info.usServerPort = g_gateway->port();
  info.usTunnelMode = 1;
  std::strcpy(info.acUserName, "alice");
  std::strcpy(info.acPassword, "secret");
  std::strcpy(info.acDeviceId, "dev-e2e");
  std::strcpy(info.acAppName, "app.e2e");
  if (KVY_API_CreateTunnelEx(&info) != 0) return false;
  return Eventually([] { return State() == CMTM_STATE_ONLINE; }, 30s);
}

bool EnsureOffline() {
  if (State() == CMTM_STATE_OFFLINE) return true;
  KVY_API_DestroyTunnel();
  return Eventually([] { return State() == CMTM_STATE_OFFLINE && CSWM_API_GetConnMask() == 0; }, 30s);
}

uint32_t Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

uint32_t HostAddr(const char* dotted) { return ntohl(Addr(dotted)); }

Child::Child(const std::vector<std::string>& argv) {
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    std::vector<char*> v;
    for (const std::string& s : argv) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(v[0], v.data());
    _exit(127);
  }
}

Child::~Child() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace e2e
