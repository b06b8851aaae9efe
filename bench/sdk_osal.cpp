// The device id read when the key space and the app keychain already agree
// (two item reads, no write-back) against the same two reads made straight
// on the key space and the keychain, compared, and the text copied out.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/keychain.h"
#include "sdk/osal/osal.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"

namespace {

char* AppId() {
  char* out = static_cast<char*>(std::malloc(8));
  std::memcpy(out, "a.b.app", 8);
  return out;
}

// One keychain in a temporary folder for the whole run, both copies set.
bool Ready() {
  static const bool ready = [] {
    static std::string folder = (std::filesystem::temp_directory_path() / "orv-bench-osal").string();
    std::filesystem::remove_all(folder);
    static orv::platform::Keychain kc(
        orv::platform::KeychainConfig{{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, folder});
    orv::keyspace::setKeychain(&kc);
    orv::deviceid::setKeychain(&kc);
    KeySpace_Hooks hooks{};
    hooks.getAppId = AppId;
    KeySpace_SetHooks(&hooks);
    if (Orvanta_SetRootKey(nullptr, 0, nullptr, 0) != 0) return false;
    return Orvanta_KeySpace_API_WriteDeviceInfoGroupItem("deviceid", "0123456789abcdef") == 0 &&
           DeviceInfoSupport::setKeychainIdentifier(DEVICEID_ITEM_APP_DEVICE_ID, "0123456789abcdef");
  }();
  return ready;
}

void OursGetDeviceId(benchmark::State& state) {
  if (!Ready()) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    char* id = Orvanta_OS_API_GetDeviceID();
    if (id == nullptr) return state.SkipWithError("no device id");
    benchmark::DoNotOptimize(id);
    std::free(id);
  }
}

// Both items read and compared; the id as a new text, or null.
char* ReadBoth() {
  char* stored = nullptr;
  char* app = nullptr;
  char* id = nullptr;
  if (Orvanta_KeySpace_API_ReadDeviceInfoGroupItem("deviceid", &stored) == 0 &&
      DeviceInfoSupport::getKeychainIdentifier(DEVICEID_ITEM_APP_DEVICE_ID, &app) && stored != nullptr &&
      app != nullptr && *stored != '\0' && std::strcmp(stored, app) == 0) {
    id = strdup(stored);
  }
  std::free(stored);
  std::free(app);
  return id;
}

void RefReadItems(benchmark::State& state) {
  if (!Ready()) return state.SkipWithError("set-up failed");
  // Both must read the same id, or the figure compares other work.
  char* ours = Orvanta_OS_API_GetDeviceID();
  char* plain = ReadBoth();
  const bool same = ours != nullptr && plain != nullptr && std::strcmp(ours, plain) == 0;
  std::free(ours);
  std::free(plain);
  if (!same) return state.SkipWithError("the plain reads give another id than ours");
  for (auto _ : state) {
    char* id = ReadBoth();
    if (id == nullptr) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(id);
    std::free(id);
  }
}

}  // namespace

BENCHMARK(OursGetDeviceId)->Name("ours/get_device_id_agreeing");
BENCHMARK(RefReadItems)->Name("ref/get_device_id_agreeing");

BENCHMARK_MAIN();
