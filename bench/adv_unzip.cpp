// Unpacking the advertisement package: a 20 MB zip of 200 pictures extracted
// with Mavlen_API_UncompressZip (the zip read from the encrypted store, as
// the download leaves it) against the same zip read out of the store into a
// plain file and Debian's unzip extracting that into a fresh folder. Real
// time: unzip runs in a child process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "security/doclist/mavlen.h"
#include "support/bench_env.h"
#include "support/store_bench.h"
#include "workbench/settings/adv.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPictures = 200;
constexpr int kPictureBytes = 100 * 1024;

struct Env {
  std::string error;
  std::string dir;
  std::string plainZip;  // for unzip
  std::string storeZip;  // for ours
  int round = 0;

  Env() {
    dir = orv::bench::StartStore("adv_unzip", "work");
    std::snprintf(g_homePath, sizeof g_homePath, "%s/work", dir.c_str());
    plainZip = dir + "/plain.zip";
    storeZip = dir + "/work/1.zip";
    // Pictures that deflate little, as photographs do: noise behind a header.
    const std::string make =
        "python3 -c \"import random, zipfile\n"
        "r = random.Random(7)\n"
        "z = zipfile.ZipFile('" +
        plainZip +
        "', 'w', zipfile.ZIP_DEFLATED)\n"
        "for i in range(" +
        std::to_string(kPictures) +
        "):\n"
        "    z.writestr('picture%03d.jpg' % i, b'\\xff\\xd8\\xff\\xe0' + r.randbytes(" +
        std::to_string(kPictureBytes) +
        "))\n"
        "z.close()\"";
    if (std::system(make.c_str()) != 0) {
      error = "python3 could not make the zip";
      return;
    }
    std::ifstream in(plainZip, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string zip = bytes.str();
    FSM_FileHandle* h = kvy_fopen(storeZip.c_str(), "w");
    const bool written = h != nullptr && kvy_fwrite(zip.data(), 1, zip.size(), h) == zip.size();
    if (h == nullptr || kvy_fclose(h) != 0 || !written) error = "cannot put the zip into the store";
    if (std::system("command -v unzip >/dev/null") != 0) error = "unzip is missing (scripts/deps)";
    if (!error.empty()) return;
    // Both sides must produce the same pictures before their times count.
    const std::string ours = dir + "/check_ours";
    const std::string ref = dir + "/check_ref";
    fs::create_directories(ours);
    if (Mavlen_API_UncompressZip(storeZip.c_str(), ours.c_str(), nullptr, 0) != 0 ||
        std::system(("unzip -q '" + plainZip + "' -d '" + ref + "' && diff -r '" + ours + "' '" + ref + "'").c_str()) !=
            0)
      error = "the extractions differ";
  }
  ~Env() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string FreshFolder() {
    const std::string folder = dir + "/out" + std::to_string(++round);
    fs::create_directories(folder);
    return folder;
  }
};

Env& E() { return orv::bench::TheEnv<Env>(); }

void Ours(benchmark::State& state) {
  if (!orv::bench::Ready<Env>(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = E().FreshFolder();
    state.ResumeTiming();
    if (Mavlen_API_UncompressZip(E().storeZip.c_str(), folder.c_str(), nullptr, 0) != 0) {
      state.SkipWithError("extraction failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPictures} * kPictureBytes);
}

// The store's zip decrypted into a plain file, as unzip needs it.
bool ReadOutOfStore(const std::string& plain) {
  FSM_FileHandle* in = kvy_fopen(E().storeZip.c_str(), "r");
  std::FILE* out = std::fopen(plain.c_str(), "wb");
  bool ok = in != nullptr && out != nullptr;
  std::vector<char> buffer(1 << 20);
  for (size_t n; ok && (n = kvy_fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
    ok = std::fwrite(buffer.data(), 1, n, out) == n;
  }
  if (in != nullptr) kvy_fclose(in);
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  return ok;
}

void Ref(benchmark::State& state) {
  if (!orv::bench::Ready<Env>(state)) return;
  const std::string plain = E().dir + "/read_out.zip";
  // The bytes read out must be the archive unzip was checked on.
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  if (!ReadOutOfStore(plain) || bytes(plain) != bytes(E().plainZip)) {
    return state.SkipWithError("the store gave other bytes than the archive");
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = E().FreshFolder();
    const std::string command = "unzip -q -o '" + plain + "' -d '" + folder + "'";
    state.ResumeTiming();
    if (!ReadOutOfStore(plain) || std::system(command.c_str()) != 0) {
      state.SkipWithError("unzip failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(folder);
    fs::remove(plain);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kPictures} * kPictureBytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("ours/unzip_200_pictures_20MB", Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ref/unzip_200_pictures_20MB", Ref)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
