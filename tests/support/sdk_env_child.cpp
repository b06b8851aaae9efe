#include "support/sdk_env_child.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/vos/socket/activation_local.h"
#include "base/vos/telvo/vos_telvo.h"
#include "platform/keychain.h"
#include "sdk/start/sdk_env.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/process.h"

namespace orv::sdk::test {

void RunInChild(const std::function<void(ChildEnv&)>& scenario) {
  orv::test::RunInChild([&] {
    char tmpl[] = "/tmp/orv-sdkenv-XXXXXX";
    ChildEnv env;
    env.root = mkdtemp(tmpl);
    env.work = env.root + "/work";
    g_ulWYXRootPauseMs.store(0);
    // The tunnel library's network activation stays on loopback; its local
    // sockets go to the runtime's sandbox, where the SDK's start puts them.
    VOS_SocketKeepActivationLocal();
    auto runtime = std::make_unique<platform::testing::ScopedRuntime>();
    env.runtime = runtime.get();
    platform::Keychain kc({{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, env.root + "/keychain"});
    orv::keyspace::setKeychain(&kc);
    orv::deviceid::setKeychain(&kc);
    std::filesystem::create_directories(runtime->root() + "/bundle");
    std::ofstream(runtime->root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>a.b.app</string></dict></plist>\n";
    scenario(env);
    // Stop what the start began, so the runtime finds every thread joined.
    if (Orvanta_API_GetCtx() != nullptr) Orvanta_API_CleanEnv();
    env.runtime = nullptr;
    runtime.reset();
    orv::keyspace::setKeychain(nullptr);
    orv::deviceid::setKeychain(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(env.root, ec);
  });
}

}  // namespace orv::sdk::test
