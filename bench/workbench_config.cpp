// The saved gateway policy ("policysave", about 80 keys and 50 SSIDs) written
// and read back through the configuration functions, against a plain store
// write and read of the same bytes: the cost of formatting, parsing and the
// replacement by rename.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "security/doclist/mavlen.h"
#include "support/store_bench.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/policy/policy.h"
#include "workbench/startup/main.h"

namespace {

// Times a save and reload of a policy with 50 SSIDs through the configuration functions, against a
// plain write and read of the same bytes. Home starts the store and points g_homePath at its
// directory before the two init calls, and both benchmarks call H() before anything else because
// the configuration functions depend on that. The reference saves the policy once to obtain the
// file's bytes, then works on a second file beside it.
struct Home {
  std::string dir;
  Home() : dir(orv::bench::StartStore("orv_bench_cfg", "")) {
    std::snprintf(g_homePath, sizeof g_homePath, "%s", dir.c_str());
    Mavlen_read_init();
    Mavlen_Dir_Init();
  }
  ~Home() { KVY_API_FileCleanDir(dir.c_str()); }
};

// Built on the first call, so inside a running benchmark and not during static initialisation.
// Later calls share it, and its directory is cleaned at normal exit.
Home& H() {
  static Home h;
  return h;
}

// Fields not set here stay zero. The SSID array comes from calloc, and the caller has to free it.
MAVLEN_POLICY_CFG_SAVE_S Policy() {
  MAVLEN_POLICY_CFG_SAVE_S p{};
  p.ulOfflineLogOnEn = 1;
  p.ulLockTime = 300;
  p.ulMdmEnable = 1;
  std::strcpy(p.acWelcomeName, "AppCenter");
  std::strcpy(p.acWelcomeUrl, "https://apps.example.org/center/index.html?lang=en&theme=default");
  std::strcpy(p.acMdmServerUrl, "https://mdm.example.org:8443/enroll");
  std::strcpy(p.acSecureBrowserHomepage, "https://intranet.example.org/");
  p.ulSsidNum = 50;
  p.pstSsidArray = static_cast<char(*)[MAVLEN_SSID_LEN]>(std::calloc(50, MAVLEN_SSID_LEN));
  for (int i = 0; i < 50; ++i) std::snprintf(p.pstSsidArray[i], MAVLEN_SSID_LEN, "corp-wifi-building-%02d", i);
  return p;
}

void OursPolicySave(benchmark::State& st) {
  H();
  MAVLEN_POLICY_CFG_SAVE_S p = Policy();
  for (auto _ : st) {
    Mavlen_API_SetPolicyConfigSave(&p);
    Mavlen_API_PolicyConfigSaveInit();
    // Reading the reloaded count keeps the result of the round trip in use.
    benchmark::DoNotOptimize(g_stMavlenPolicyCfgSave.ulSsidNum);
  }
  std::free(p.pstSsidArray);
}

void RefPolicySave(benchmark::State& st) {
  H();
  MAVLEN_POLICY_CFG_SAVE_S p = Policy();
  Mavlen_API_SetPolicyConfigSave(&p);
  // The array can go now, because from here on the reference works only from the saved file.
  std::free(p.pstSsidArray);
  // The same bytes as the file the configuration functions write.
  const std::string path = H().dir + "/Orvanta/config/policysave";
  std::string bytes;
  {
    FSM_FileHandle* h = kvy_fopen(path.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = kvy_fread(buf, 1, sizeof buf, h)) > 0) bytes.append(buf, n);
    kvy_fclose(h);
  }
  const std::string plainPath = H().dir + "/Orvanta/config/plain";
  // The spare byte keeps the vector non-empty, so data() points at real storage even if the file
  // had no bytes.
  std::vector<char> back(bytes.size() + 1);
  for (auto _ : st) {
    FSM_FileHandle* w = kvy_fopen(plainPath.c_str(), "w");
    kvy_fwrite(bytes.data(), 1, bytes.size(), w);
    kvy_fclose(w);
    FSM_FileHandle* r = kvy_fopen(plainPath.c_str(), "r");
    benchmark::DoNotOptimize(kvy_fread(back.data(), 1, bytes.size(), r));
    kvy_fclose(r);
  }
  st.counters["bytes"] = double(bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("ours/policysave_write_read", OursPolicySave)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ref/policysave_write_read", RefPolicySave)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
