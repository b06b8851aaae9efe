// A whole message fetch from the loopback test gateway: 1,000 messages in
// pages of 100 (GET through the SDK's client over TLS, parse, one row and one
// notice per message on the encrypted database), reported in messages per
// second. The reference is the same eleven pages (the last one empty)
// fetched by the same GET alone, so the ratio is the cost of parsing,
// storing and announcing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/runtime.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "security/doclist/mavlen.h"
#include "security/sqlite/sqlite_codec.h"
#include "support/gateway.h"
#include "support/gateway_session.h"
#include "workbench/context/context.h"
#include "workbench/dbm/dbm.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/messages/msgcenter.h"

namespace {

// Builds one environment on first use, then times two loops over it. Env's constructor starts the
// gateway, loads it with messages, opens a session and prepares the database; a failure leaves a
// text in error, which both benchmarks check before their loops. The full loop empties the table,
// sets the message version to 0, starts the fetch and polls until it ends. The reference sets that
// same shared version itself before each GET. Ids run from 1 to kMessages, so this count is also
// the version expected after a complete fetch.
constexpr int kMessages = 1000;

// The bytes are the same on every call and wrap at 256: i = 9 gives 286, stored as 30.
int BenchKey(unsigned char key[64]) {
  for (int i = 0; i < 64; ++i) key[i] = static_cast<unsigned char>(i * 31 + 7);
  return 0;
}

struct Env {
  std::unique_ptr<orv::test::Gateway> gateway;
  std::string error;
  std::string home;

  Env() {
    auto& runtime = *new orv::platform::Runtime;  // kept for the process
    runtime.install();
    gateway = std::make_unique<orv::test::Gateway>();
    if (!gateway->Start()) {
      error = gateway->error();
      return;
    }
    std::string table;
    // Ids start at 1 because version 0 stands for nothing fetched yet. With id % 20 the messages
    // share twenty apps: id 21 becomes "App 1" with date 1700000021.
    for (int id = 1; id <= kMessages; ++id) {
      table += (id > 1 ? "," : "") + std::string("{\"msgID\":") + std::to_string(id) + ",\"appName\":\"App " +
               std::to_string(id % 20) + "\",\"appBuddleID\":\"com.example.app" + std::to_string(id % 20) +
               "\",\"date\":" + std::to_string(1700000000 + id) + ",\"action\":\"open\",\"msg\":\"Message number " +
               std::to_string(id) + " with some text\"}";
    }
    if (gateway->Command("{\"cmd\":\"msgc\",\"messages\":[" + table + "]}").find("\"ok\":true") ==
        std::string::npos) {
      error = "messages";
      return;
    }
    if (!orv::bench::StartGatewaySession(gateway->port(), "u7", "s9")) {
      error = "client";
      return;
    }
    g_ulSSLVerifyPeer.store(0);
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/msgfetch_XXXXXX";
    home = mkdtemp(tmpl);
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home.c_str());
    Orvanta_sqlite3_SetKeySource(BenchKey);
    {
      // The ids repeat those given to StartGatewaySession and are set together under the context's
      // mutex.
      std::lock_guard g(g_mtMavlenCTX);
      std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "bench");
      std::snprintf(g_stMavlenCTX.acUserID, sizeof g_stMavlenCTX.acUserID, "u7");
      std::snprintf(g_stMavlenCTX.acSessionID, sizeof g_stMavlenCTX.acSessionID, "s9");
    }
    Mavlen_API_RegisterCallback(MDM_App_HttpGet, 0);
    if (Mavlen_API_MsgCenter_Init() != 0) error = "database";
  }
};

Env& E() {
  static Env env;
  return env;
}

void OursWholeFetch(benchmark::State& state) {
  if (!E().error.empty()) return state.SkipWithError(E().error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = DBM_Platform_FecthConnection(DBM_WRITE_CONNECTION);
    DBM_ExeNoResultSQL(db, "delete from MESSAGE_DETAIL");
    // Handed back before the fetch starts, so this thread does not hold the write connection while
    // messages are stored.
    DBM_Platform_ReleaseConnection(DBM_WRITE_CONNECTION);
    Mavlen_Msg_SetVersion(0);
    state.ResumeTiming();
    // The call returns while the fetch is still running, so the loop below waits for its end; the
    // sleep can add a little over 200 microseconds to a pass.
    Mavlen_API_RequestMsg_Thread();
    while (Mavlen_Msg_FetchRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (Mavlen_Msg_GetVersion() != kMessages) state.SkipWithError("fetch incomplete");
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}

void RefPagesOnly(benchmark::State& state) {
  if (!E().error.empty()) return state.SkipWithError(E().error.c_str());
  for (auto _ : state) {
    // The inclusive bound gives the eleventh request, at version 1000.
    for (int version = 0; version <= kMessages; version += 100) {
      Mavlen_Msg_SetVersion(static_cast<uint32_t>(version));
      char* reply = nullptr;
      if (Mavlen_Msg_GetMsg(&reply) != 0) state.SkipWithError("get");
      std::free(reply);
    }
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(kMessages), benchmark::Counter::kIsIterationInvariantRate);
}

// Wall time is needed because the measuring thread mostly sleeps while the fetch runs elsewhere.
BENCHMARK(OursWholeFetch)->Name("ours/whole_fetch_1000_messages")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RefPagesOnly)->Name("ref/whole_fetch_1000_messages")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
