// The connection manager in the running task tree against the test gateway
// on loopback: CA and name checks, client certificates from the keychain,
// frame order and framing, reconnection after a reset, delete while sending.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/vos/diag/diag_task.h"
#include "base/vos/msg/vos_ipc.h"
#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "platform/keychain.h"
#include "security/engines/engines.h"
#include "support/ci.h"
#include "support/hex.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/resources.h"
#include "support/wait.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/cswm/cswm_priv.h"
#include "tunnel/cswm/gateway_peer.h"

namespace {

using cswmtest::GatewayPeer;
using orv::test::Hex;
using Clock = std::chrono::steady_clock;

// ---- what the tunnel manager would see ----------------------------------------

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<std::string> g_frames;  // delivered by the connection manager
int g_resumes = 0;
uint32_t g_lastSrc = 0;
uint16_t g_lastSrcPort = 0;
int g_connecting = 0;

std::string ControlFrame(uint8_t type, const std::string& tlvs = {}, uint16_t count = 0) {
  std::string f(16, '\0');
  f[0] = static_cast<char>(0x90);
  f[1] = static_cast<char>(type);
  f[2] = static_cast<char>(count >> 8);
  f[3] = static_cast<char>(count & 0xFF);
  for (int i = 4; i < 12; ++i) f[i] = static_cast<char>(0xFF);
  return f + tlvs;
}

std::string Ipv4Frame(uint16_t total, uint8_t fill) {
  std::string f(total, static_cast<char>(fill));
  f[0] = 0x45;
  f[1] = 0;
  f[2] = static_cast<char>(total >> 8);
  f[3] = static_cast<char>(total & 0xFF);
  return f;
}

void OnFrame(const char* frame, uint32_t length, uint32_t src, uint16_t srcPort) {
  std::lock_guard lk(g_mu);
  g_frames.emplace_back(frame, length);
  g_lastSrc = src;
  g_lastSrcPort = srcPort;
  g_cv.notify_all();
}

int OnResume() {
  // The tunnel manager would send its resume request here.
  const std::string req = ControlFrame(3);
  CSWM_OUTPUT_IOBUF_S* b =
      CSWM_AllocIOBuf(req.data(), static_cast<uint32_t>(req.size()), CSWM_DATA_MARKER_CONTROL);
  if (b == nullptr || CSWM_API_AddOutputIOBufToSSLConn(b) != 0) {
    CSWM_FreeIOBufAndDataBuf(b);
    return 1;
  }
  std::lock_guard lk(g_mu);
  ++g_resumes;
  g_cv.notify_all();
  return 0;
}

void OnStatus(int status, int) {
  std::lock_guard lk(g_mu);
  if (status == 2) ++g_connecting;
}

template <class Pred>
bool WaitFor(Pred pred, int ms) {
  std::unique_lock lk(g_mu);
  return g_cv.wait_for(lk, std::chrono::milliseconds(ms), pred);
}

// Conditions not signalled by a hook are re-checked on short waits.
template <class Pred>
bool Poll(Pred pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::unique_lock lk(g_mu);
    g_cv.wait_for(lk, std::chrono::milliseconds(20));
  }
  return true;
}

uint32_t InitCmtm() { return CSWM_API_Connect2LocalSeverSocket() == 0 ? 0 : 1; }
void StopAll() {
  Diagnose_WakeForExit();
  CSWM_API_WakeForExit();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// PKI folder shared by every gateway of this process (RSA keys: the
// keychain engine signs with RSA); the gateway's own PKI maker fills it
// once for the whole build.
orv::test::TempDir& Pki() {
  static orv::test::TempDir dir;
  static const bool filled = orv::test::CopySharedFiles("gateway-rsa-pki", dir.path(), [](const std::string& d) {
    return orv::test::RunCommand("cd '" ORV_SOURCE_DIR "/tests/gateway' && python3 -c "
                                 "'import sys; from orvgw import tls; tls.make_pki(sys.argv[1], \"rsa\")' '" +
                                 d + "'")
               .status == 0;
  });
  EXPECT_TRUE(filled) << "the gateway's PKI maker failed";
  return dir;
}

constexpr char kGroup[] = "TEST.cswm";
char* ReadGroup() { return strdup(kGroup); }

class CswmGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gateway and the process's later threads in a namespace of their
    // own when the process may make one (root); otherwise plain loopback.
    if (!orv::test::EnterPrivateNetworkNamespace() && orv::test::InCi() && getuid() == 0) {
      FAIL() << "a private network namespace could not be made";
    }
    const auto py = orv::test::RunCommand("python3 -c 'import ssl' 2>/dev/null && echo yes");
    if (py.output.find("yes") == std::string::npos) {
      if (orv::test::InCi()) FAIL() << "python3 with ssl is required in CI";
      GTEST_SKIP() << "python3 with ssl not available";
    }
    VOS_SocketKeepActivationLocal();
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    // The socket layer makes its lock at its first start and keeps it for
    // the process: made before the baseline.
    ASSERT_EQ(VOS_SocketInit(), 0u);
    resources_.Start();
    {
      std::lock_guard lk(g_mu);
      g_frames.clear();
      g_resumes = 0;
      g_connecting = 0;
    }
    CSWM_TUNNEL_HOOKS_S hooks{};
    hooks.pfnProcPacketFromCswm = OnFrame;
    hooks.pfnSendResumeTunnelRequestMsg = OnResume;
    hooks.pfnChangeStatus = OnStatus;
    CSWM_SetTunnelManagerHooks(&hooks);
    ASSERT_EQ(CSWM_API_InstallTask(), 0u);
    const WYX_CHAIN_TASK_S cmtm{nullptr, nullptr, InitCmtm};
    WYX_SetChainTask(WYX_SLOT_CMTM, &cmtm);
    WYX_TUNNEL_HOOKS_S tree{};
    tree.pfnStopAllThread = StopAll;
    WYX_SetTunnelHooks(&tree);
    CSWM_API_SSL_Init();
    g_bCACheckFlag = 1;
    CSWM_SetHostNameCheck(1);
    ASSERT_EQ(VOS_TelvoInit(), 0);
    treeUp_ = true;
  }

  void TearDown() override {
    if (treeUp_) {
      EXPECT_EQ(VOS_TelvoExit(), 0);
    }
    EXPECT_EQ(g_pstCSWMCTX.load(), nullptr);
    EXPECT_EQ(g_ulConnMask.load(), 0u);
    WYX_SetChainTask(WYX_SLOT_CSWM, nullptr);
    WYX_SetChainTask(WYX_SLOT_CMTM, nullptr);
    WYX_SetTunnelHooks(nullptr);
    CSWM_SetTunnelManagerHooks(nullptr);
    CSWM_API_ClearCATable();
    g_ulWYXRootPauseMs = 310;
    VOS_SetDocumentsDir(nullptr);
    VOS_SocketSetSeams(nullptr);
    resources_.ExpectBack();
  }

  // Starts a gateway; false (test failed) when it does not come up.
  bool StartGateway(const std::string& flags) {
    gw_ = std::make_unique<GatewayPeer>(Pki().path(), "--key-type rsa " + flags);
    if (!gw_->ok()) {
      ADD_FAILURE() << "gateway did not start: " << gw_->readyLine();
      return false;
    }
    const std::string ca = ReadText(gw_->path("ca"));
    EXPECT_EQ(CSWM_API_AddCAToTable(ca.data(), static_cast<int>(ca.size())), 0);
    return true;
  }

  // Login connect, then the tunnel manager's "open the TLS receive".
  int Connect(const char* address, int* error) {
    std::string text = address;
    const int rc = CSWM_API_CreateSSLConnect(text.data(), static_cast<uint16_t>(gw_->port()), error);
    if (rc == 0) {
      EXPECT_EQ(CSWM_API_SendIpc(CSWM_IPC_OPEN_TLS_RECV, IPC_MID_CSWM), 0u);
    }
    return rc;
  }

  // The gateway has finished its side of `count` handshakes.
  void WaitGatewaySide(int count) {
    const std::string r = gw_->command("{\"cmd\":\"wait_connections\",\"count\":" +
                                       std::to_string(count) + ",\"timeout_ms\":10000}");
    ASSERT_NE(r.find("\"ok\":true"), std::string::npos) << r;
  }

  void Send(const std::string& frame) {
    CSWM_OUTPUT_IOBUF_S* b = CSWM_AllocIOBuf(
        frame.data(), static_cast<uint32_t>(frame.size()),
        (static_cast<uint8_t>(frame[0]) & 0x0C) == 0 ? CSWM_DATA_MARKER_CONTROL
                                                     : CSWM_DATA_MARKER_DATA);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(CSWM_API_AddOutputIOBufToSSLConn(b), 0);
  }

  void Destroy() {
    ASSERT_EQ(CSWM_API_DestroyTunnel(), 0);
    EXPECT_TRUE(Poll([] { return g_ulConnMask.load() == 0; }, 10000));
  }

  orv::test::TempDir docs_;
  std::unique_ptr<GatewayPeer> gw_;
  bool treeUp_ = false;
  orv::test::ResourceCheck resources_;
};

TEST_F(CswmGateway, FramesGoOutControlFirstAndComeBackWhole) {
  ASSERT_TRUE(StartGateway("--echo --no-registration"));
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  EXPECT_EQ(CSWM_API_GetConnMask(), 1u);
  const std::string d1 = Ipv4Frame(60, 1);
  const std::string d2 = Ipv4Frame(1400, 2);
  const std::string c1 = ControlFrame(7);
  const std::string c2 = ControlFrame(213, std::string("\x00\xdb\x00\x04host", 8), 1);
  {
    // Queued together, as if before the loop's next pass.
    orv::cswm::ListLock hold;
    Send(d1);
    Send(d2);
    Send(c1);
    Send(c2);
  }
  const auto got = gw_->waitFrames(4, 10000);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got, (std::vector<std::string>{Hex(c1), Hex(c2), Hex(d1), Hex(d2)}));
  ASSERT_TRUE(WaitFor([] { return g_frames.size() >= 2; }, 10000));
  {
    std::lock_guard lk(g_mu);
    EXPECT_EQ(g_frames, (std::vector<std::string>{d1, d2}));
  }
  Destroy();
}

TEST_F(CswmGateway, ManyFramesInOneRecordAndOneFrameOverTwoReads) {
  ASSERT_TRUE(StartGateway("--no-registration"));
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  WaitGatewaySide(1);
  std::vector<std::string> batch;
  std::string joined;
  for (int i = 0; i < 6; ++i) {
    batch.push_back(i % 2 == 0 ? Ipv4Frame(static_cast<uint16_t>(40 + i * 100), static_cast<uint8_t>(i))
                               : ControlFrame(8, std::string("\x00\x03\x00\x01\x01", 5), 1));
    joined += batch.back();
  }
  ASSERT_NE(gw_->command("{\"cmd\":\"send\",\"hex\":\"" + Hex(joined) + "\"}").find("true"),
            std::string::npos);
  ASSERT_TRUE(WaitFor([] { return g_frames.size() >= 6; }, 10000));
  const std::string big = Ipv4Frame(3000, 9);
  ASSERT_NE(gw_->command("{\"cmd\":\"send\",\"hex\":\"" + Hex(big.substr(0, 1234)) + "\"}")
                .find("true"),
            std::string::npos);
  ASSERT_NE(gw_->command("{\"cmd\":\"send\",\"hex\":\"" + Hex(big.substr(1234)) + "\"}").find("true"),
            std::string::npos);
  ASSERT_TRUE(WaitFor([] { return g_frames.size() >= 7; }, 10000));
  std::lock_guard lk(g_mu);
  batch.push_back(big);
  EXPECT_EQ(g_frames, batch);
}

// A burst queued at once leaves in order over one or two passes, and its
// echoes, many records per read with nothing arriving after them to make
// the socket readable again, are all delivered.
TEST_F(CswmGateway, QueuedBurstLeavesInOrderAndEveryEchoComesBack) {
  ASSERT_TRUE(StartGateway("--echo --no-registration"));
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  WaitGatewaySide(1);
  std::vector<std::string> sent;
  {
    orv::cswm::ListLock hold;
    for (int i = 0; i < 300; ++i) {
      sent.push_back(Ipv4Frame(static_cast<uint16_t>(60 + (i * 37) % 1300), static_cast<uint8_t>(i)));
      Send(sent.back());
    }
  }
  const auto got = gw_->waitFrames(sent.size(), 10000);
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], Hex(sent[i])) << "frame " << i;
  ASSERT_TRUE(WaitFor([&] { return g_frames.size() >= sent.size(); }, 10000));
  {
    std::lock_guard lk(g_mu);
    EXPECT_EQ(g_frames, sent);
  }
  Destroy();
}

// Frames queued inside output scopes are written by their senders while the
// task waits in its select, and by the task when it is busy (its work lock
// held here): each sender's frames arrive whole, in its order, none lost.
TEST_F(CswmGateway, SendersWriteTheirOwnFramesUnlessTheTaskIsBusy) {
  ASSERT_TRUE(StartGateway("--no-registration"));
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  WaitGatewaySide(1);
  const uint64_t writtenBefore = orv::cswm::Stats().writtenHere.load();
  constexpr int kSenders = 4;
  constexpr int kFrames = 120;
  // Sender s's frame i: length 60 + i, filled with s.
  auto frame = [](int s, int i) { return Ipv4Frame(static_cast<uint16_t>(60 + i), static_cast<uint8_t>(s + 1)); };
  {
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kFrames; ++i) {
          CswmOutputHere here;
          Send(frame(s, i));
        }
      });
    }
    for (auto& t : senders) t.join();
  }
  auto got = gw_->waitFrames(kSenders * kFrames, 10000);
  ASSERT_EQ(got.size(), static_cast<size_t>(kSenders * kFrames));
  std::vector<std::vector<std::string>> bySender(kSenders);
  for (const std::string& hex : got) {
    const int s = std::stoi(hex.substr(hex.size() - 2), nullptr, 16) - 1;
    ASSERT_TRUE(s >= 0 && s < kSenders) << hex.substr(0, 16);
    bySender[static_cast<size_t>(s)].push_back(hex);
  }
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(bySender[static_cast<size_t>(s)].size(), static_cast<size_t>(kFrames)) << "sender " << s;
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(bySender[static_cast<size_t>(s)][static_cast<size_t>(i)], Hex(frame(s, i))) << s << "/" << i;
    }
  }
  // Under a crowd the task may hold its work lock for every frame; a sender
  // alone, once the task has taken its last wake-up, writes its own (bounded
  // tries: the task may be between its wake-ups when one comes).
  CSWM_CTX_S* ctx = g_pstCSWMCTX.load();
  ASSERT_NE(ctx, nullptr);
  int probes = 0;
  while (orv::cswm::Stats().writtenHere.load() == writtenBefore && probes < 200) {
    ASSERT_TRUE(WaitFor([&] { return !ctx->bWakePending.load(); }, 10000));
    ++probes;
    std::thread([&] {
      CswmOutputHere here;
      Send(Ipv4Frame(70, 0x7D));
    }).join();
  }
  EXPECT_GT(orv::cswm::Stats().writtenHere.load(), writtenBefore);
  const std::string late = Ipv4Frame(77, 0x7E);
  ASSERT_TRUE(WaitFor([&] { return !ctx->bWakePending.load(); }, 10000));
  {
    std::unique_lock busy(orv::cswm::WorkLock());
    const uint64_t written = orv::cswm::Stats().writtenHere.load();
    std::thread([&] {
      CswmOutputHere here;
      Send(late);
    }).join();
    EXPECT_EQ(orv::cswm::Stats().writtenHere.load(), written);
    EXPECT_TRUE(ctx->bWakePending.load());  // the task was woken for it
  }
  got = gw_->waitFrames(kSenders * kFrames + probes + 1, 10000);
  ASSERT_EQ(got.size(), static_cast<size_t>(kSenders * kFrames + probes + 1));
  EXPECT_EQ(got.back(), Hex(late));
  Destroy();
}

TEST_F(CswmGateway, ForeignCaIsRefusedWithCaCheckCode) {
  ASSERT_TRUE(StartGateway("--foreign-ca"));
  int error = 0;
  EXPECT_EQ(Connect("127.0.0.1", &error), 1);
  EXPECT_EQ(error, -13);
  EXPECT_EQ(CSWM_API_GetConnMask(), 0u);
}

// A gateway given by address must be named by that address: a certificate
// of the trusted CA naming no address at all, or another one, is refused.
TEST_F(CswmGateway, AddressGatewayWhoseCertificateNamesNoOrAnotherAddressIsRefused) {
  for (const char* cert : {"noip", "otherip"}) {
    SCOPED_TRACE(cert);
    ASSERT_TRUE(StartGateway(std::string("--no-registration --server-cert ") + cert));
    int error = 0;
    EXPECT_EQ(Connect("127.0.0.1", &error), 1);
    EXPECT_EQ(error, -13);
    EXPECT_EQ(CSWM_API_GetConnMask(), 0u);
    gw_.reset();
  }
  // The same CA's certificate naming the address is taken.
  ASSERT_TRUE(StartGateway("--no-registration"));
  int error = 0;
  EXPECT_EQ(Connect("127.0.0.1", &error), 0) << error;
  Destroy();
}

TEST_F(CswmGateway, GatewayNameAndAddressAreCheckedAgainstTheCertificate) {
  // The certificate names 127.0.0.1 and localhost; a gateway reached as
  // 127.0.0.2 is refused unless the name check is switched off.
  ASSERT_TRUE(StartGateway("--host 127.0.0.2 --no-registration"));
  int error = 0;
  EXPECT_EQ(Connect("127.0.0.2", &error), 1);
  EXPECT_EQ(error, -13);
  CSWM_SetHostNameCheck(0);
  EXPECT_EQ(Connect("127.0.0.2", &error), 0) << error;
  Destroy();
  CSWM_SetHostNameCheck(1);
}

TEST_F(CswmGateway, GatewayReachedByNameIsAccepted) {
  ASSERT_TRUE(StartGateway("--no-registration"));
  int error = 0;
  EXPECT_EQ(Connect("localhost", &error), 0) << error;
  Destroy();
}

TEST_F(CswmGateway, ClientCertificateFromTheKeychainThroughTheEngine) {
  ASSERT_TRUE(StartGateway("--require-client-cert --echo --no-registration"));
  int error = 0;
  // Without an identity the gateway refuses the client (under TLS 1.3 only
  // after the client's side of the handshake is done).
  if (Orvanta_SecKeyHasEngineLoaded() == 0) {
    if (Connect("127.0.0.1", &error) == 0) Destroy();
    // The gateway notes the refusal on its own thread, maybe after our side
    // has already given up.
    std::string events;
    EXPECT_TRUE(orv::test::Eventually([&] {
      events = gw_->command("{\"cmd\":\"events\"}");
      return events.find("handshake failed") != std::string::npos;
    })) << events;
    const std::string p12 = Pki().file("client.p12");
    const auto r = orv::test::RunCommand("openssl pkcs12 -export -in '" + gw_->path("client_cert") +
                                         "' -inkey '" + gw_->path("client_key") + "' -out '" + p12 +
                                         "' -passout pass:pw 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    orv::platform::KeychainConfig config;
    config.entitlements.seed = "TEST";
    config.entitlements.bundleId = "cswm.test";
    config.entitlements.extraGroups = {kGroup};
    config.root = Pki().file("keychain");
    ASSERT_TRUE(orv::platform::Keychain::configureShared(config));
    std::ifstream in(p12, std::ios::binary);
    std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(orv::platform::Keychain::shared().addIdentity(der, "pw", kGroup, nullptr), 0);
    OrvantaSecKeyWrapper::initwith(nullptr, false);
    Orvanta_SecKeyEngineLoad(nullptr, ReadGroup);
    ASSERT_EQ(Orvanta_SecKeyHasEngineLoaded(), 1);
  }
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  const std::string d = Ipv4Frame(100, 5);
  Send(d);
  ASSERT_TRUE(WaitFor([] { return !g_frames.empty(); }, 10000));
  {
    std::lock_guard lk(g_mu);
    EXPECT_EQ(g_frames.front(), d);
  }
  Destroy();
}

TEST_F(CswmGateway, PeerResetLeadsToReconnectHandshakeAndResume) {
  ASSERT_TRUE(StartGateway(""));  // answers resume requests
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  WaitGatewaySide(1);
  const std::string dropped = gw_->command("{\"cmd\":\"drop\"}");
  ASSERT_NE(dropped.find("\"dropped\":1"), std::string::npos) << dropped;
  ASSERT_TRUE(WaitFor([] { return g_resumes >= 1; }, 30000));
  const std::string conns = gw_->command("{\"cmd\":\"wait_connections\",\"count\":2,\"timeout_ms\":10000}");
  EXPECT_NE(conns.find("\"total\":2"), std::string::npos) << conns;
  const auto got = gw_->waitFrames(1, 10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Hex(ControlFrame(3)));
  // The gateway's resume answer (type 4) arrives on the new connection.
  ASSERT_TRUE(WaitFor([] { return !g_frames.empty(); }, 10000));
  {
    std::lock_guard lk(g_mu);
    ASSERT_GE(g_frames.front().size(), 16u);
    EXPECT_EQ(static_cast<uint8_t>(g_frames.front()[1]), 4);
    EXPECT_GE(g_connecting, 1);
  }
  EXPECT_EQ(CSWM_API_GetSSLconnFlg() & CSWM_FLAG_ESTABLISHED, CSWM_FLAG_ESTABLISHED);
  Destroy();
}

// The close request goes out as the tunnel's last frame: every connection
// is closing from the moment it is queued, so the gateway ending the
// connection on it starts no resume, however late the destroying thread
// gets to run again.
TEST_F(CswmGateway, LastFrameClosesSoTheGatewaysEndStartsNoResume) {
  ASSERT_TRUE(StartGateway(""));  // would answer a resume
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  WaitGatewaySide(1);
  const std::string last = ControlFrame(5);
  CSWM_OUTPUT_IOBUF_S* b =
      CSWM_AllocIOBuf(last.data(), static_cast<uint32_t>(last.size()), CSWM_DATA_MARKER_CONTROL);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(CSWM_API_AddLastOutputIOBufToSSLConn(b), 0);
  EXPECT_NE(CSWM_API_GetSSLconnFlg() & CSWM_FLAG_CLOSING, 0u);
  const auto got = gw_->waitFrames(1, 10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Hex(last));
  // The gateway ends the connection on a close request (or now, when it
  // has not yet). A resume would begin within a pass of the loss being seen.
  gw_->command("{\"cmd\":\"drop\"}");
  ASSERT_TRUE(Poll([] { return (CSWM_API_GetSSLconnFlg() & CSWM_FLAG_LOST) != 0; }, 10000));
  EXPECT_FALSE(Poll([] {
    std::lock_guard lk(g_mu);
    return g_resumes != 0 || g_connecting != 0 ||
           (CSWM_API_GetSSLconnFlg() & (CSWM_FLAG_RECONNECT | CSWM_FLAG_HANDSHAKING)) != 0;
  }, 2000));
  Destroy();
}

TEST_F(CswmGateway, DeleteWhileSendingEndsCleanly) {
  ASSERT_TRUE(StartGateway("--no-registration"));
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  for (int i = 0; i < 300; ++i) Send(Ipv4Frame(1400, static_cast<uint8_t>(i)));
  ASSERT_EQ(CSWM_API_DestroyTunnel(), 0);
  // Queueing after the destroy is refused and the buffer stays the caller's.
  const std::string late = Ipv4Frame(40, 1);
  CSWM_OUTPUT_IOBUF_S* b = CSWM_AllocIOBuf(late.data(), 40, CSWM_DATA_MARKER_DATA);
  const int rc = CSWM_API_AddOutputIOBufToSSLConn(b);
  EXPECT_EQ(rc, 1);
  if (rc != 0) CSWM_FreeIOBufAndDataBuf(b);
  EXPECT_TRUE(Poll([] { return g_ulConnMask.load() == 0; }, 10000));
  // Whatever reached the gateway is whole frames, in order.
  const std::string seen = gw_->command("{\"cmd\":\"received\"}");
  EXPECT_EQ(seen.find("error"), std::string::npos);
  const auto frames = cswmtest::JsonStrings(seen, "hex");
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], Hex(Ipv4Frame(1400, static_cast<uint8_t>(i)))) << i;
  }
}

// After a destroy the next tunnel may begin its sign-up before the poll
// loop deletes the old connection. What then arrives on the old one (the
// gateway's last frames, its close) belongs to the ended session: it
// neither reaches the tunnel manager nor ends the new sign-up.
std::atomic<int> g_signingUp{0};
std::atomic<int> g_signUpFaults{0};

TEST_F(CswmGateway, AnEndedTunnelsConnectionNoLongerSpeaksToTheNextSignUp) {
  CSWM_TUNNEL_HOOKS_S hooks{};
  CSWM_GetTunnelManagerHooks(&hooks);
  hooks.pfnIsWaitingRegisterResponse = [] { return g_signingUp.load(); };
  hooks.pfnSignUpFault = [](int) { g_signUpFaults.fetch_add(1); };
  hooks.pfnDestroyTunnelWithError = [](int) { g_signUpFaults.fetch_add(1); };
  CSWM_SetTunnelManagerHooks(&hooks);
  g_signingUp.store(0);
  g_signUpFaults.store(0);
  ASSERT_TRUE(StartGateway("--no-registration"));
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  WaitGatewaySide(1);
  {
    // The loop waits for its next pass while the gateway's last frame and
    // close arrive, the tunnel ends and a sign-up begins.
    std::lock_guard pass(orv::cswm::WorkLock());
    const std::string last = ControlFrame(7);
    ASSERT_NE(gw_->command("{\"cmd\":\"send\",\"hex\":\"" + Hex(last) + "\"}").find("true"), std::string::npos);
    gw_->command("{\"cmd\":\"drop\"}");
    ASSERT_TRUE(Poll([&] { return gw_->command("{\"cmd\":\"connections\"}").find("\"open\":0") != std::string::npos; },
                     10000));
    ASSERT_EQ(CSWM_API_DestroyTunnel(), 0);
    g_signingUp.store(1);
  }
  EXPECT_TRUE(Poll([] { return g_ulConnMask.load() == 0; }, 10000));
  EXPECT_EQ(g_signUpFaults.load(), 0);
  std::lock_guard lk(g_mu);
  EXPECT_TRUE(g_frames.empty()) << g_frames.size() << " frames of the ended tunnel delivered";
  g_signingUp.store(0);
}

TEST_F(CswmGateway, NewDeviceAddressReconnectsAndResumes) {
  ASSERT_TRUE(StartGateway(""));
  int error = 0;
  ASSERT_EQ(Connect("127.0.0.1", &error), 0) << error;
  WaitGatewaySide(1);
  CSWM_API_Resume(INADDR_LOOPBACK);
  ASSERT_TRUE(WaitFor([] { return g_resumes >= 1; }, 30000));
  WaitGatewaySide(2);
  Destroy();
}

TEST_F(CswmGateway, UdpConnectionCarriesDatagramsBothWays) {
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  socklen_t len = sizeof sin;
  getsockname(peer, reinterpret_cast<sockaddr*>(&sin), &len);
  const uint16_t port = ntohs(sin.sin_port);
  std::string address = "127.0.0.1";
  ASSERT_EQ(CSWM_API_CreateUDPConnect(address.data(), port), 0);
  ASSERT_EQ(CSWM_API_CreateUDPConnect(address.data(), port), 0);  // no second one
  EXPECT_EQ(g_ulCSWMConnNumber.load(), 1u);
  EXPECT_EQ(CSWM_API_GetConnMask(), 2u);
  uint32_t a = 0;
  uint16_t p = 0;
  EXPECT_EQ(CSWM_API_GetKvyUdpInfo(&a, &p), 0);
  EXPECT_EQ(a, INADDR_LOOPBACK);
  EXPECT_EQ(p, port);
  ASSERT_EQ(CSWM_API_SendIpc(CSWM_IPC_OPEN_TLS_RECV, IPC_MID_CSWM), 0u);

  const std::string out = "udps frame";
  CSWM_OUTPUT_IOBUF_S* b =
      CSWM_AllocIOBuf(out.data(), static_cast<uint32_t>(out.size()), CSWM_DATA_MARKER_DATA);
  ASSERT_NE(b, nullptr);
  b->ulDstAddr = INADDR_LOOPBACK;
  b->usDstPort = port;
  ASSERT_EQ(CSWM_API_AddOutputIOBufToUDPConn(b), 0);
  pollfd pfd{peer, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 10000), 1);
  char buf[64];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  const ssize_t n = recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), out);
  const std::string back = "from gateway";
  ASSERT_EQ(sendto(peer, back.data(), back.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen),
            static_cast<ssize_t>(back.size()));
  ASSERT_TRUE(WaitFor([] { return !g_frames.empty(); }, 10000));
  {
    std::lock_guard lk(g_mu);
    EXPECT_EQ(g_frames.front(), back);
    EXPECT_EQ(g_lastSrc, INADDR_LOOPBACK);
    EXPECT_EQ(g_lastSrcPort, port);
  }
  Destroy();
  close(peer);
}

}  // namespace
