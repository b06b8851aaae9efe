// The intranet sign-on keeper's cost. sso_valid_cookies: ssoCallback with a
// valid sign-on (the cookies read, the timestamp renewed), against the same
// steps written plainly on the cookie storage: the address checked, the
// two cookies found in one walk, the timestamp read and checked, the
// renewed timestamp cookie stored. portal_login: one portal login through the tunnel
// library's synchronous interface (the storage's Cookie header, the answer's
// Set-Cookie lines stored, the cookies read back), against a bare libcurl GET
// of the same page on the loopback portal (tests/peers/sso_portal.py).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/cookie_keeper.h"
#include "app/shell/ports.h"
#include "platform/cookie_storage.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "support/process.h"

namespace {

using orv::app::shell::K7CookieManager;
using orv::platform::CookieStorage;

std::int64_t NowMs() {
  const auto now = orv::platform::Runtime::current().clock().wallNow();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

std::string Octal(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%llo", static_cast<unsigned long long>(ms));
  return text;
}

// A runtime and, when asked, the loopback portal accepting kim's password.
struct World {
  explicit World(bool portal) : previous(rt.install()) {
    rt.mainQueue().bindCurrentThread();
    K7CookieManager::getInstance().resetForTesting();
    if (!portal) return;
    server = std::make_unique<orv::test::ChildProcess>(std::vector<std::string>{
        "python3", std::string(ORV_SOURCE_DIR) + "/tests/peers/sso_portal.py", dir.path()});
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("port")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream(dir.file("port")) >> port;
    std::ofstream(dir.file("config.json")) << "{\"now_ms\":" << NowMs()
                                          << ",\"code\":\"4321\",\"domain\":\"127.0.0.1\",\"accept\":{\"kim\":[\"pw\"]}}";
    origin = "http://127.0.0.1:" + std::to_string(port);
    K7CookieManager::setPortalForTesting(
        K7CookieManager::Portal{origin + "/", "127.0.0.1:" + std::to_string(port), "127.0.0.1", "4321"});
  }
  ~World() {
    K7CookieManager::getInstance().resetForTesting();
    K7CookieManager::setPortalForTesting(std::nullopt);
    server.reset();
    rt.mainQueue().runUntilIdle();
    rt.uninstall(previous);
  }
  orv::platform::Runtime rt;
  orv::platform::Runtime* previous;
  orv::test::TempDir dir;
  std::unique_ptr<orv::test::ChildProcess> server;
  int port = 0;
  std::string origin;
};

// Thirty cookies of other sites before the portal's two.
void FillStorage() {
  auto& store = CookieStorage::shared();
  for (int i = 0; i < 30; ++i) store.setCookie({"c" + std::to_string(i), "v", "site" + std::to_string(i) + ".test", "/"});
  store.setCookie({K7CookieManager::kLoginCookie, "t-kim", "127.0.0.1", "/"});
  store.setCookie({K7CookieManager::kTimestampCookie, Octal(NowMs()), "127.0.0.1", "/"});
}

void OursValidCookies(benchmark::State& state) {
  World w(false);
  FillStorage();
  auto& keeper = K7CookieManager::getInstance();
  for (auto _ : state) keeper.ssoCallback("http://wiki.intranet.test/page");
}

// The renewal written plainly: true when the sign-on was valid and renewed.
bool PlainRenew(const std::string& address) {
  if (address.find(K7CookieManager::portal().loginHost) != std::string::npos) return false;
  std::optional<orv::platform::Cookie> login, stamp;
  for (const auto& c : CookieStorage::shared().cookies()) {
    if (!login && c.name == K7CookieManager::kLoginCookie) login = c;
    if (!stamp && c.name == K7CookieManager::kTimestampCookie) stamp = c;
    if (login && stamp) break;
  }
  if (!login || !stamp) return false;
  const std::int64_t now = NowMs();
  const unsigned long long ms = std::strtoull(stamp->value.c_str(), nullptr, 8);
  if (static_cast<double>(now) / 1000.0 >
      static_cast<double>(ms) / 1000.0 + static_cast<double>(K7CookieManager::kSignOnSeconds)) {
    return false;
  }
  stamp->value = Octal(now);
  CookieStorage::shared().setCookie(*stamp);
  return true;
}

void RefPlainRenew(benchmark::State& state) {
  World w(false);
  FillStorage();
  const std::string address = "http://wiki.intranet.test/page";
  // Both must renew the sign-on and leave the storage as they found it.
  const std::size_t cookies = CookieStorage::shared().cookies().size();
  K7CookieManager::getInstance().ssoCallback(address);
  if (!PlainRenew(address) || CookieStorage::shared().cookies().size() != cookies) {
    return state.SkipWithError("the plain renewal differs from ours");
  }
  for (auto _ : state) {
    if (!PlainRenew(address)) return state.SkipWithError("not renewed");
  }
}

void OursPortalLogin(benchmark::State& state) {
  World w(true);
  auto& keeper = K7CookieManager::getInstance();
  keeper.setUserName("kim");
  for (auto _ : state) {
    if (!keeper.loginWithProvidedAuthorization("pw")) state.SkipWithError("login refused");
  }
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void RefCurlGet(benchmark::State& state) {
  World w(true);
  const std::string url = w.origin +
                          "/login/login.do?uid=kim&password=pw&verifyCode=4321&actionFlag=loginAuthenticate"
                          "&loginMethod=login&lang=zh&loginPageType=mix";
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Discard);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("GET failed");
    curl_easy_cleanup(h);
  }
}

}  // namespace

BENCHMARK(OursValidCookies)->Name("ours/sso_valid_cookies");
BENCHMARK(RefPlainRenew)->Name("ref/sso_valid_cookies");
BENCHMARK(OursPortalLogin)->Name("ours/portal_login")->Iterations(300)->UseRealTime();
BENCHMARK(RefCurlGet)->Name("ref/portal_login")->Iterations(300)->UseRealTime();
BENCHMARK_MAIN();
