// Starts the SDK and signs a user in with the gateway.
//
//   sdk_login WORK_DIR GATEWAY PORT CA_FILE USER PASSWORD
//
// Prints the login's result code (0 signed in, -5 wrong user name or
// password, docs/SDK.md lists the others); exits 0 only when signed in.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/keychain.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "sdk/start/sdk_env.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s WORK_DIR GATEWAY PORT CA_FILE USER PASSWORD\n", argv[0]);
    return 2;
  }
  // What the platform would otherwise derive from the program's name: its
  // bundle identifier (Info.plist) and its keychain groups.
  auto& sandbox = orv::platform::Runtime::current().sandbox();
  std::filesystem::create_directories(sandbox.bundle());
  std::ofstream(sandbox.bundle() + "/Info.plist")
      << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.sdklogin</string>"
         "</dict></plist>\n";
  orv::platform::Keychain::configureShared({{"EXAMPLE", "com.example.sdklogin", {"EXAMPLE.com.example.orvanta.keyspace"}}});

  // Start: the work folder keeps the user's encrypted configuration; the
  // gateway's CA certificate makes its certificate checkable.
  auto option = orv::sdk::SDKContextOption::initWithUserName(std::nullopt, std::string(argv[1]), false, false);
  option->enableSDKMdmCheck = false;
  if (!option->addCertFromFile(argv[4]) || !orv::sdk::SDKContext::getInstance()->initWith(option)) {
    fprintf(stderr, "the SDK did not start\n");
    return 3;
  }

  // Sign in: the gateway's address, the user, and a check of its certificate.
  ORVANTA_GATEWAY_INFO_S gateway{argv[2], static_cast<uint32_t>(atoi(argv[3])), nullptr, 0};
  ORVANTA_USER_INFO_S user{};
  user.pcUserName = argv[5];
  user.pcPassword = argv[6];
  ORVANTA_LOGIN_PARAM_S login{};
  login.pcServiceType = const_cast<char*>("SDK");
  login.pcAppName = const_cast<char*>("sdk_login");
  login.pstGatewayInfo = &gateway;
  login.pstUserInfo = &user;
  login.ulAuthGateway = 1;
  const int result = Orvanta_API_DoGatewayAuthentication_Sync(0, &login);
  printf("login result: %d\n", result);

  // The clean-up ends the SDK's background work (the first login's
  // application authentication) before the process does.
  Orvanta_API_CleanEnv();
  return result == 0 ? 0 : 1;
}
