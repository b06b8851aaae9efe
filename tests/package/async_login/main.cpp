// An application's foreground login through LoginAgent::loginAsync, counting
// the delegate's answers.
//
//   async_login WORK_DIR GATEWAY PORT CA_FILE USER PASSWORD [interactive] [clean-up]
//
// "interactive" asks for the login screen (loginType 0); "clean-up" ends the
// SDK right after the call, while the login runs. Prints "answer: N" for
// each answer as it comes on the main queue, then, once the SDK is cleaned
// up and the main queue is idle, "answers: COUNT".
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "sdk/start/sdk_env.h"

namespace {

class Answers : public orv::sdk::SDKObject, public orv::sdk::LoginDelegate {
 public:
  void receiveGatewayAuthenticationResult(int32_t result) override {
    printf("answer: %d%s\n", result, orv::platform::MainQueue::shared().isMainThread() ? "" : " (off main)");
    fflush(stdout);
    results.push_back(result);
  }
  std::vector<int32_t> results;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: %s WORK_DIR GATEWAY PORT CA_FILE USER PASSWORD [interactive] [clean-up]\n", argv[0]);
    return 2;
  }
  bool interactive = false, cleanUp = false;
  for (int i = 7; i < argc; ++i) {
    interactive |= std::strcmp(argv[i], "interactive") == 0;
    cleanUp |= std::strcmp(argv[i], "clean-up") == 0;
  }
  auto& sandbox = orv::platform::Runtime::current().sandbox();
  std::filesystem::create_directories(sandbox.bundle());
  std::ofstream(sandbox.bundle() + "/Info.plist")
      << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.asynclogin</string>"
         "</dict></plist>\n";
  orv::platform::Keychain::configureShared(
      {{"EXAMPLE", "com.example.asynclogin", {"EXAMPLE.com.example.orvanta.keyspace"}}});
  auto option = orv::sdk::SDKContextOption::initWithUserName(std::nullopt, std::string(argv[1]), false, false);
  option->enableSDKMdmCheck = false;
  if (!option->addCertFromFile(argv[4]) || !orv::sdk::SDKContext::getInstance()->initWith(option)) {
    fprintf(stderr, "the SDK did not start\n");
    return 3;
  }

  auto param = orv::sdk::LoginParam::init();
  param->userInfo = orv::sdk::OrvantaUserInfo::initWithDomain(std::nullopt, argv[5], argv[6]);
  param->internetAddress = std::string(argv[2]) + ":" + argv[3];
  param->appName = "async_login";
  param->loginBackgroud = false;  // a failure shows the SDK's login screen
  param->loginType = interactive ? 0 : 1;
  auto answers = std::make_shared<Answers>();
  orv::sdk::LoginAgent::getInstance()->loginAsync(param, answers);
  if (cleanUp) Orvanta_API_CleanEnv();
  auto& mainQueue = orv::platform::MainQueue::shared();
  mainQueue.runUntil([&] { return !answers->results.empty(); }, std::chrono::seconds(120));
  // Whatever would answer again has run once the SDK's threads are stopped
  // and the main queue holds nothing more.
  Orvanta_API_CleanEnv();
  mainQueue.runUntilIdle();
  printf("answers: %zu\n", answers->results.size());
  return 0;
}
