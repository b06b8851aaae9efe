// Signs a user in asynchronously, brings the tunnel up and reaches an
// intranet web server through it twice: a GET over HTTP and a request on a
// socket of the tunnel.
//
//   sdk_tunnel WORK_DIR GATEWAY PORT CA_FILE USER PASSWORD HOST WEB_PORT
//
// HOST is the intranet server's IPv4 address, WEB_PORT its plain HTTP port.
// Prints "login result: N" for each answer of the login, "tunnel status: N",
// "http: CODE BYTES" and "socket: FIRST-LINE"; exits 0 only when all worked.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "sdk/facade/login_agent.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/gateway/login/login_apppolicy.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "sdk/start/sdk_env.h"
#include "tunnel/http/kvy_http.h"
#include "tunnel/vsock/vsock.h"

namespace {

using namespace std::chrono_literals;

// The login's answers arrive on the thread that pumps the main queue: here
// main(), in runUntil below.
class Answers : public orv::sdk::SDKObject, public orv::sdk::LoginDelegate {
 public:
  void receiveGatewayAuthenticationResult(int32_t result) override {
    printf("login result: %d\n", result);
    fflush(stdout);
    results.push_back(result);
  }
  std::vector<int32_t> results;
};

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// GET http://HOST:PORT/ through the tunnel: the handle's CURLOPT_MTM sends
// its connection over the tunnel's stack.
long FetchPage(const std::string& host, int port, std::string* body) {
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
  KVY_HTTP_HANDLE* h = kvy_http_initHandle();
  kvy_http_setopt(h, CURLOPT_URL, url.c_str());
  kvy_http_setopt(h, CURLOPT_MTM, 1L);
  kvy_http_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  kvy_http_setopt(h, CURLOPT_WRITEDATA, body);
  kvy_http_setopt(h, CURLOPT_TIMEOUT, 30L);
  long code = 0;
  const int rc = kvy_http_perform(h);
  if (rc == 0) kvy_http_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  else fprintf(stderr, "transfer failed: %s\n", kvy_http_strerror(rc));
  kvy_http_cleanupHandle(h);
  return code;
}

// The same server on a socket of the tunnel: connect, send, read the status line.
std::string SocketStatusLine(const std::string& host, int port) {
  const int s = kvy_socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return std::string("no socket: ") + (kvy_strerror(s) ? kvy_strerror(s) : "?");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  const uint32_t receiveTimeout[2] = {30, 0};  // seconds, microseconds
  kvy_setsockopt(s, KVY_SOL_SOCKET, KVY_SO_RCVTIMEO, receiveTimeout, sizeof(receiveTimeout));
  std::string reply;
  if (int rc = kvy_connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)); rc != 0) {
    reply = std::string("connect: ") + (kvy_strerror(rc) ? kvy_strerror(rc) : "?");
  } else {
    const std::string request = "GET / HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    kvy_send(s, request.data(), static_cast<int>(request.size()), 0);
    char buffer[512];
    int n = 0;
    while (reply.find("\r\n") == std::string::npos && (n = kvy_recv(s, buffer, sizeof(buffer), 0)) > 0)
      reply.append(buffer, static_cast<size_t>(n));
    reply = reply.substr(0, reply.find("\r\n"));
  }
  kvy_close(s);
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    fprintf(stderr, "usage: %s WORK_DIR GATEWAY PORT CA_FILE USER PASSWORD HOST WEB_PORT\n", argv[0]);
    return 2;
  }
  // What the platform would otherwise derive from the program's name.
  auto& sandbox = orv::platform::Runtime::current().sandbox();
  std::filesystem::create_directories(sandbox.bundle());
  std::ofstream(sandbox.bundle() + "/Info.plist")
      << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.sdktunnel</string>"
         "</dict></plist>\n";
  orv::platform::Keychain::configureShared(
      {{"EXAMPLE", "com.example.sdktunnel", {"EXAMPLE.com.example.orvanta.keyspace"}}});

  auto option = orv::sdk::SDKContextOption::initWithUserName(std::nullopt, std::string(argv[1]), false, false);
  option->enableSDKMdmCheck = false;
  if (!option->addCertFromFile(argv[4]) || !orv::sdk::SDKContext::getInstance()->initWith(option)) {
    fprintf(stderr, "the SDK did not start\n");
    return 3;
  }

  // Sign in without the SDK's login screen; the answer comes on the main
  // queue, which this program pumps until it came.
  auto param = orv::sdk::LoginParam::init();
  param->userInfo = orv::sdk::OrvantaUserInfo::initWithDomain(std::nullopt, argv[5], argv[6]);
  param->internetAddress = std::string(argv[2]) + ":" + argv[3];
  param->appName = "sdk_tunnel";
  param->loginBackgroud = true;
  auto answers = std::make_shared<Answers>();
  orv::sdk::LoginAgent::getInstance()->loginAsync(param, answers);
  auto& mainQueue = orv::platform::MainQueue::shared();
  mainQueue.runUntil([&] { return !answers->results.empty(); }, 120s);

  bool worked = answers->results.size() == 1 && answers->results[0] == 0;
  if (worked) {
    // The application's policy decides the tunnel: the login fetched it,
    // this call waits for that fetch and applies the policy once more,
    // creating the tunnel when the policy asks for it. Its status is polled
    // here (SDKContext's event handler hears each change too).
    char* policy = nullptr;
    if (int rc = Orvanta_API_GetAppPolicy_Sync(1, &policy); rc != 0) fprintf(stderr, "no policy: %d\n", rc);
    std::free(policy);
    mainQueue.runUntil([] { return Orvanta_L4VPN_GetTunnelStatus() == 1; }, 60s);
    const int status = Orvanta_L4VPN_GetTunnelStatus();
    printf("tunnel status: %d\n", status);
    worked = status == 1;
  }
  if (worked) {
    std::string body;
    const long code = FetchPage(argv[7], atoi(argv[8]), &body);
    printf("http: %ld %zu\n", code, body.size());
    const std::string line = SocketStatusLine(argv[7], atoi(argv[8]));
    printf("socket: %s\n", line.c_str());
    worked = code == 200 && line.find(" 200 ") != std::string::npos;
  }
  fflush(stdout);

  // Connections through the tunnel end before it does; the clean-up stops
  // the SDK's background work before the process ends.
  kvy_http_wait_idle(5000);
  Orvanta_L4VPN_DestroyTunnel();
  Orvanta_API_CleanEnv();
  return worked ? 0 : 1;
}
