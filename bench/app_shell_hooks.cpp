// The platform hooks' two file-bound jobs. root_probe: the jailbreak probe
// (VOS_MDM_GetRootState with its log lines) against a fake root holding
// none of its paths, so every path is asked, against a bare loop of the same
// 18 lstat and 2 stat calls. compress_log_20MiB: the log archive of a 20 MiB
// log folder (IOSSupport::compressLogToZip, deflate at the default level)
// against Python's zipfile with ZIP_DEFLATED at level 6 on the same files,
// timed inside the Python process so its start-up is not counted.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/shell/channel.h"
#include "app/shell/ios_support.h"
#include "app/shell/vos_hooks.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "workbench/shell/shell.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A runtime under a temporary root with the shell's hooks installed.
struct World {
  // Members are built in declaration order, which this list relies on: the directory must exist
  // before the runtime takes it as its root, and install() returns the runtime it displaced, kept
  // for the destructor to hand back.
  World() : root(MakeRoot()), rt(Options(root)), previous(rt.install()) {
    rt.mainQueue().bindCurrentThread();
    // Read before the install below, since afterwards the previous table could no longer be
    // fetched for restoring.
    saved = Orvanta_Shell_Installed();
    const ORVANTA_SHELL_FUNCS_S table = orv::app::shell::hookEntries(orv::app::shell::channelEntries());
    Orvanta_Shell_Install(&table);
  }
  ~World() {
    // Teardown runs in reverse: the old table returns first, then blocks still queued run while
    // this runtime is installed, and the directory goes last. The error_code form keeps a failed
    // removal from throwing out of the destructor.
    Orvanta_Shell_Install(&saved);
    rt.mainQueue().runUntilIdle();
    rt.uninstall(previous);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static std::string MakeRoot() {
    std::string dir = (fs::temp_directory_path() / "orv-bench-hooks-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and dir then holds the real path.
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    return dir;
  }
  static orv::platform::Runtime::Options Options(const std::string& root) {
    orv::platform::Runtime::Options o;
    o.root = root;
    return o;
  }
  std::string root;
  orv::platform::Runtime rt;
  orv::platform::Runtime* previous;
  ORVANTA_SHELL_FUNCS_S saved{};
};

// Kept apart from the lstat lists because stat follows symbolic links, so a dangling link counts
// as absent here but as present there.
const char* const kStatPaths[] = {"/Applications/Cydia.app", "/private/var/lib/apt/"};

void OursRootProbe(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    // Starts at a non-zero value so that a call that never writes the flag fails the check below
    // instead of passing as 0.
    uint32_t flag = 9;
    benchmark::DoNotOptimize(VOS_MDM_GetRootState(&flag));
    if (flag != 0) state.SkipWithError("the empty fake root counted as jailbroken");
  }
}

void RefRootProbe(benchmark::State& state) {
  World w;
  // Fetched once outside the loop; joining it to each path stays inside the timing.
  const std::string root = orv::platform::Sandbox::current().fakeRoot();
  for (auto _ : state) {
    int found = 0;
    struct stat st {};
    for (const char* p : orv::app::shell::kRootProbeFiles) found += lstat((root + p).c_str(), &st) == 0;
    for (const char* p : orv::app::shell::kRootProbeFolders) found += lstat((root + p).c_str(), &st) == 0;
    for (const char* p : kStatPaths) found += stat((root + p).c_str(), &st) == 0;
    benchmark::DoNotOptimize(found);
  }
}

// Twenty 1 MiB log files of varied lines, as a log folder holds.
void MakeLogFolder(const std::string& folder) {
  fs::create_directories(folder);
  // The fixed seed gives both compression benchmarks the same log text, so their times and ratios
  // compare like with like.
  std::mt19937 engine(4711);
  auto random = [&engine] { return static_cast<unsigned>(engine()); };
  for (int f = 0; f < 20; ++f) {
    std::ofstream out(folder + "/orvanta_log.txt." + std::to_string(f), std::ios::binary);
    std::size_t written = 0;
    char line[256];
    // The size is tested before each line, so a file ends at 1 MiB or less than one line past it.
    // The longest line is under 100 characters, so the buffer never truncates and n is the exact
    // byte count.
    while (written < (1u << 20)) {
      const int n = std::snprintf(line, sizeof line,
                                  "2026-12-13 17:%02u:%02u [NOTICE][MDM][%lu,%u] =>request %u took %u ms state %08x\n",
                                  random() % 60, random() % 60, static_cast<unsigned long>(random()), random() % 4000,
                                  random() % 100000, random() % 5000, random());
      out.write(line, n);
      written += static_cast<std::size_t>(n);
    }
  }
}

void OursCompressLog(benchmark::State& state) {
  World w;
  const std::string product = w.rt.sandbox().documents() + "/Orvanta";
  MakeLogFolder(product + "/log");
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!orv::app::shell::IOSSupport::compressLogToZip()) state.SkipWithError("archive not written");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 20 * (1 << 20));
}

void RefCompressLog(benchmark::State& state) {
  World w;
  const std::string product = w.rt.sandbox().documents() + "/Orvanta";
  MakeLogFolder(product + "/log");
  // The script sits in single quotes for the shell, so its own strings use double quotes only. The
  // archive is written beside the log folder, not in it, so listdir never picks it up.
  const std::string command =
      "python3 -c '\n"
      "import os, sys, time, zipfile\n"
      "folder, archive = sys.argv[1], sys.argv[2]\n"
      "t0 = time.perf_counter()\n"
      "with zipfile.ZipFile(archive, \"w\", zipfile.ZIP_DEFLATED, compresslevel=6) as z:\n"
      "    for name in os.listdir(folder):\n"
      "        path = os.path.join(folder, name)\n"
      "        if os.path.isfile(path): z.write(path, name)\n"
      "print(time.perf_counter() - t0)\n"
      "' '" + product + "/log' '" + product + "/ref.zip'";
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = -1;
    // The order matters: the printed time is read before pclose waits for Python and gives its
    // exit status, and a null pipe stops the chain before either call.
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1 || ::pclose(pipe) != 0 || seconds < 0) {
      state.SkipWithError("python3 zipfile failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 20 * (1 << 20));
}

}  // namespace

BENCHMARK(OursRootProbe)->Name("ours/root_probe");
BENCHMARK(RefRootProbe)->Name("ref/root_probe");
BENCHMARK(OursCompressLog)->Name("ours/compress_log_20MiB")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RefCompressLog)->Name("ref/compress_log_20MiB")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
