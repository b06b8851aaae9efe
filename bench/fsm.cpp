// Encrypted file store: sequential writes and reads in several chunk sizes
// against plain write()/read(), the store's large writes against raw
// AES-256-CBC in memory and against the cipher plus a plain write, its reads
// against read() plus decryption, open+close against open()+close(), and a
// decoded listing of 1,000 files against readdir()+stat().
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "security/fsm/fsm_hooks.h"
#include "support/store_bench.h"

namespace {

// Holds the directory of the whole run: encrypted files go under work, plain ones under plain. The
// member dir must be set before the constructor body runs, because the path of the plain folder is
// built from it. The destructor hands the whole directory to the cleaner.
struct Store {
  std::string dir;
  Store() : dir(orv::bench::StartStore("orv_bench_fsm", "work")) { ::mkdir((dir + "/plain").c_str(), 0700); }
  ~Store() { KVY_API_FileCleanDir(dir.c_str()); }
  std::string Work(const std::string& n) const { return dir + "/work/" + n; }
  std::string Plain(const std::string& n) const { return dir + "/plain/" + n; }
};

// The store starts on the first call, during a benchmark's setup, and is destroyed after main
// returns. All benchmarks share it, so each one picks file names that do not collide with
// another's.
Store& S() {
  static Store s;
  return s;
}

// One iteration is a whole file: open, write total bytes in chunks, close. The "w" open starts the
// file again, so it does not grow between iterations. The total must be a multiple of the chunk,
// or the loop would write more than the bytes counted; 1 MiB in 64-byte chunks makes 16,384 calls.
void OursWrite(benchmark::State& st) {
  size_t total = size_t(st.range(0)), chunk = size_t(st.range(1));
  std::vector<char> buf(chunk, 'x');
  std::string path = S().Work("w");
  for (auto _ : st) {
    FSM_FileHandle* h = kvy_fopen(path.c_str(), "w");
    for (size_t off = 0; off < total; off += chunk) kvy_fwrite(buf.data(), 1, chunk, h);
    kvy_fclose(h);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(total));
}

void RefWrite(benchmark::State& st) {
  size_t total = size_t(st.range(0)), chunk = size_t(st.range(1));
  std::vector<char> buf(chunk, 'x');
  std::string path = S().Plain("w");
  for (auto _ : st) {
    // Truncation matches the store's "w" open. There is no fsync, so the time covers handing the
    // bytes to the kernel, not their arrival on the disk.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (size_t off = 0; off < total; off += chunk)
      benchmark::DoNotOptimize(::write(fd, buf.data(), chunk));
    ::close(fd);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(total));
}

void OursRead(benchmark::State& st) {
  size_t total = size_t(st.range(0)), chunk = size_t(st.range(1));
  std::vector<char> buf(chunk, 'x');
  // The size is part of the name, so the 1 MiB and 16 MiB cases read different files. The file is
  // written before the loop and its cost is not timed.
  std::string path = S().Work("r" + std::to_string(total));
  FSM_FileHandle* w = kvy_fopen(path.c_str(), "w");
  std::vector<char> big(1 << 20, 'y');
  for (size_t off = 0; off < total; off += big.size()) kvy_fwrite(big.data(), 1, big.size(), w);
  kvy_fclose(w);
  for (auto _ : st) {
    FSM_FileHandle* h = kvy_fopen(path.c_str(), "r");
    // Reads until nothing is returned, so the pass includes the last call that finds the end of
    // the file.
    while (kvy_fread(buf.data(), 1, chunk, h) > 0) {
    }
    kvy_fclose(h);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(total));
}

void RefRead(benchmark::State& st) {
  size_t total = size_t(st.range(0)), chunk = size_t(st.range(1));
  std::vector<char> buf(chunk);
  std::string path = S().Plain("r" + std::to_string(total));
  // Filled in 1 MiB pieces whatever chunk is measured, as for the store's file; only the reads
  // below use the chunk size.
  int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> big(1 << 20, 'y');
  for (size_t off = 0; off < total; off += big.size())
    benchmark::DoNotOptimize(::write(w, big.data(), big.size()));
  ::close(w);
  for (auto _ : st) {
    int fd = ::open(path.c_str(), O_RDONLY);
    while (::read(fd, buf.data(), chunk) > 0) {
    }
    ::close(fd);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(total));
}

// Raw AES-256-CBC of the same bytes in memory, 1 MiB per call: the ceiling of
// the store's large writes.
void RefAes(benchmark::State& st) {
  size_t total = size_t(st.range(0));
  // The output has one spare cipher block, the room EVP_EncryptUpdate may ask for beyond its input
  // length.
  std::vector<unsigned char> in(1 << 20, 'x'), out(in.size() + 16);
  unsigned char key[32] = {1}, iv[16] = {};
  // The cipher is fetched and the context allocated once, outside the loop, so that provider
  // lookup and allocation are not timed.
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : st) {
    // Setting key and IV again starts a new chain, so each iteration encrypts one file's worth of
    // data from its beginning. The updates that follow carry the chain on from one call to the
    // next.
    EVP_EncryptInit_ex2(ctx, c, key, iv, nullptr);
    // The input is whole 16-byte blocks, so no padding is needed and no final call is made.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (size_t off = 0; off < total; off += in.size()) {
      int n = 0;
      EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(total));
}

// What a store write of 1 MiB chunks cannot avoid: the same bytes encrypted as
// one AES-256-CBC chain and written with write() in the same chunks to a file
// opened with truncation, as the store's "w" open does.
void RefAesWrite(benchmark::State& st) {
  size_t total = size_t(st.range(0)), chunk = size_t(st.range(1));
  std::vector<unsigned char> in(chunk, 'x'), out(chunk + 16);
  unsigned char key[32] = {1}, iv[16] = {};
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string path = S().Plain("aw");
  for (auto _ : st) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EVP_EncryptInit_ex2(ctx, c, key, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (size_t off = 0; off < total; off += chunk) {
      int n = 0;
      // The chunks are multiples of 16, so n equals the chunk and the file gets as many bytes as
      // were encrypted.
      EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(chunk));
      benchmark::DoNotOptimize(::write(fd, out.data(), size_t(n)));
    }
    ::close(fd);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(total));
}

// What a store read cannot avoid: the same file's bytes read with read() in
// the same chunks and decrypted as one AES-256-CBC chain.
void RefReadDecrypt(benchmark::State& st) {
  size_t total = size_t(st.range(0)), chunk = size_t(st.range(1));
  std::string path = S().Plain("rd" + std::to_string(total));
  // The file holds plain filler, not ciphertext. CBC decryption does the same work on any whole
  // blocks, and the result is not compared with anything.
  int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> big(1 << 20, 'y');
  for (size_t off = 0; off < total; off += big.size())
    benchmark::DoNotOptimize(::write(w, big.data(), big.size()));
  ::close(w);
  std::vector<unsigned char> buf(chunk);
  unsigned char key[32] = {1}, iv[16] = {};
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : st) {
    int fd = ::open(path.c_str(), O_RDONLY);
    EVP_DecryptInit_ex2(ctx, c, key, iv, nullptr);
    // With padding on, decryption would hold back the last block of an update until the next call.
    // With it off, each update returns exactly the bytes it was given, which lets the buffer be
    // decrypted in place without spare room.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), chunk)) > 0) {
      int outl = 0;
      EVP_DecryptUpdate(ctx, buf.data(), &outl, buf.data(), int(n));
    }
    ::close(fd);
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(total));
}

// The file is given three bytes first, so the open meets a file with content. Only opening for
// reading and closing are timed, and no data is read.
void OursOpenClose(benchmark::State& st) {
  std::string path = S().Work("oc");
  FSM_FileHandle* w = kvy_fopen(path.c_str(), "w");
  kvy_fwrite("abc", 1, 3, w);
  kvy_fclose(w);
  for (auto _ : st) {
    FSM_FileHandle* h = kvy_fopen(path.c_str(), "r");
    benchmark::DoNotOptimize(h);
    kvy_fclose(h);
  }
}

void RefOpenClose(benchmark::State& st) {
  std::string path = S().Plain("oc");
  ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
  for (auto _ : st) {
    int fd = ::open(path.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(fd);
    ::close(fd);
  }
}

// 4 KiB appends through a handle opened with "a" on a file that grows to
// 1 MiB, then starts again.
void OursAppend(benchmark::State& st) {
  std::vector<char> buf(4096, 'a');
  std::string path = S().Work("ap");
  // Opening with "w" and closing at once leaves an empty file, so the appends start from zero even
  // if an earlier run left data behind.
  kvy_fclose(kvy_fopen(path.c_str(), "w"));
  FSM_FileHandle* h = kvy_fopen(path.c_str(), "a");
  size_t n = 0;
  for (auto _ : st) {
    kvy_fwrite(buf.data(), 1, buf.size(), h);
    // 256 writes of 4,096 bytes make 1 MiB. Timing is paused while the handle is closed, the file
    // emptied and a new handle opened, so the figure holds appends only. The old handle is closed
    // before the file is emptied beneath it.
    if (++n % 256 == 0) {
      st.PauseTiming();
      kvy_fclose(h);
      kvy_fclose(kvy_fopen(path.c_str(), "w"));
      h = kvy_fopen(path.c_str(), "a");
      st.ResumeTiming();
    }
  }
  kvy_fclose(h);
  st.SetBytesProcessed(int64_t(st.iterations()) * 4096);
}

void RefAppend(benchmark::State& st) {
  std::vector<char> buf(4096, 'a');
  std::string path = S().Plain("ap");
  // O_APPEND places each write at the current end, so after ftruncate to zero the next write lands
  // at offset 0. Without it the descriptor would keep its offset of 1 MiB and leave a hole.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  size_t n = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(::write(fd, buf.data(), buf.size()));
    if (++n % 256 == 0) benchmark::DoNotOptimize(::ftruncate(fd, 0));
  }
  ::close(fd);
  st.SetBytesProcessed(int64_t(st.iterations()) * 4096);
}

// 50 bytes at offset 100 of a 64 KiB file: the whole chain after it is
// encrypted again.
void OursOverwrite(benchmark::State& st) {
  std::string path = S().Work("ow");
  std::vector<char> big(64 * 1024, 'o'), patch(50, 'p');
  FSM_FileHandle* h = kvy_fopen(path.c_str(), "w");
  kvy_fwrite(big.data(), 1, big.size(), h);
  kvy_fclose(h);
  // "r+" keeps the 64 KiB just written, where "w" would empty the file. One handle then serves all
  // iterations.
  h = kvy_fopen(path.c_str(), "r+");
  for (auto _ : st) {
    // The write moves the position to 150, so each iteration must seek back to hit the same bytes.
    // In 16-byte blocks, offset 100 lies in block 6 (bytes 96 to 111) of 4,096, so nearly the
    // whole file follows the patch.
    kvy_fseek(h, 100, SEEK_SET);
    kvy_fwrite(patch.data(), 1, patch.size(), h);
  }
  kvy_fclose(h);
}

void RefOverwrite(benchmark::State& st) {
  std::string path = S().Plain("ow");
  std::vector<char> big(64 * 1024, 'o'), patch(50, 'p');
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  benchmark::DoNotOptimize(::write(fd, big.data(), big.size()));
  // pwrite takes its offset as an argument, so no seek is needed between iterations.
  for (auto _ : st) benchmark::DoNotOptimize(::pwrite(fd, patch.data(), patch.size(), 100));
  ::close(fd);
}

// Makes 1,000 one-byte files, through the store or with plain calls. The library may call a
// benchmark several times while it settles the iteration count, so this can run again on the same
// folder; the existing folder and files are then simply used again.
void MakeFiles(bool store, const std::string& dir) {
  ::mkdir(dir.c_str(), 0700);
  for (int i = 0; i < 1000; ++i) {
    std::string p = dir + "/file-" + std::to_string(i) + ".txt";
    if (store) {
      FSM_FileHandle* h = kvy_fopen(p.c_str(), "w");
      kvy_fwrite("x", 1, 1, h);
      kvy_fclose(h);
    } else {
      ::close(::open(p.c_str(), O_WRONLY | O_CREAT, 0600));
    }
  }
}

// `settled`: the folder is left alone for a while before the listings, as a
// user's folder is; without it every file is younger than a second, and the
// store reads every tail again (see kRacyNs in fsm_open.cpp).
void OursList(benchmark::State& st) {
  std::string dir = S().Work(st.range(0) ? "list-settled" : "list");
  MakeFiles(true, dir);
  // The wait is longer than the one second that counts as recent. It comes after MakeFiles, which
  // writes the files anew, and before the loop, so it is not timed.
  if (st.range(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (auto _ : st) {
    FSM_DirHandle* h = kvy_opendir(dir.c_str());
    int n = 0;
    // The name from the listing is joined to the folder and passed to kvy_stat, so each entry
    // costs a directory step and a lookup by path, as in the plain version.
    while (FSM_DirEntry* e = kvy_readdir(h)) {
      FSM_FileStat fs;
      kvy_stat((dir + "/" + e->name).c_str(), &fs);
      ++n;
    }
    kvy_closedir(h);
    benchmark::DoNotOptimize(n);
  }
}

void RefList(benchmark::State& st) {
  std::string dir = S().Plain(st.range(0) ? "list-settled" : "list");
  MakeFiles(false, dir);
  if (st.range(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (auto _ : st) {
    DIR* d = ::opendir(dir.c_str());
    int n = 0;
    // readdir usually returns "." and ".." too; they are looked up and counted like the files.
    while (dirent* e = ::readdir(d)) {
      struct stat s;
      ::stat((dir + "/" + e->d_name).c_str(), &s);
      ++n;
    }
    ::closedir(d);
    benchmark::DoNotOptimize(n);
  }
}

// Kept as int64_t because the benchmark arguments have that type; 16 * kMiB is 16,777,216.
constexpr int64_t kMiB = 1 << 20;

// Registers the cases in pairs, "ours/" and "ref/" with the same rest of the name, so the two
// figures can be matched. Args fills range(0) with the total and range(1) with the chunk, and the
// library adds these numbers to the printed name.
void RegisterAll() {
  struct Case {
    int64_t total, chunk;
    const char* name;
  };
  // A new case must keep the total a multiple of the chunk, which the write loops rely on, and the
  // chunk a multiple of 16 if it is also used with the cipher references.
  const Case cases[] = {
      {kMiB, 64, "1MiB/64B"},        {kMiB, 4096, "1MiB/4KiB"},
      {kMiB, 16384, "1MiB/16KiB"},   {kMiB, kMiB, "1MiB/1MiB"},
      {16 * kMiB, 4096, "16MiB/4KiB"}, {16 * kMiB, 16384, "16MiB/16KiB"},
      {16 * kMiB, kMiB, "16MiB/1MiB"},
  };
  for (const Case& c : cases) {
    std::string n = c.name;
    // The joined name is a temporary that ends with the statement; the library keeps its own copy.
    benchmark::RegisterBenchmark(("ours/write/" + n).c_str(), OursWrite)->Args({c.total, c.chunk})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ref/write/" + n).c_str(), RefWrite)->Args({c.total, c.chunk})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ours/read/" + n).c_str(), OursRead)->Args({c.total, c.chunk})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ref/read/" + n).c_str(), RefRead)->Args({c.total, c.chunk})->Unit(benchmark::kMillisecond);
  }
  // Large sequential writes against the cipher alone.
  benchmark::RegisterBenchmark("ours/write_vs_aes/16MiB", OursWrite)->Args({16 * kMiB, kMiB})->Unit(benchmark::kMillisecond);
  // Only the total is passed, because RefAes works in fixed 1 MiB calls and does not read
  // range(1).
  benchmark::RegisterBenchmark("ref/write_vs_aes/16MiB", RefAes)->Args({16 * kMiB})->Unit(benchmark::kMillisecond);
  // Large sequential writes against the cipher and a plain write of its output.
  benchmark::RegisterBenchmark("ours/write_vs_aes_write/16MiB", OursWrite)->Args({16 * kMiB, kMiB})->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ref/write_vs_aes_write/16MiB", RefAesWrite)->Args({16 * kMiB, kMiB})->Unit(benchmark::kMillisecond);
  // The same in 4 KiB writes: the floor of the small writes.
  benchmark::RegisterBenchmark("ours/write_vs_aes_write/16MiB/4KiB", OursWrite)
      ->Args({16 * kMiB, 4096})
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ref/write_vs_aes_write/16MiB/4KiB", RefAesWrite)
      ->Args({16 * kMiB, 4096})
      ->Unit(benchmark::kMillisecond);
  // Reads against read() and the cipher on the same bytes.
  for (int64_t chunk : {int64_t(16384), kMiB}) {
    std::string n = "16MiB/" + std::string(chunk == kMiB ? "1MiB" : "16KiB");
    benchmark::RegisterBenchmark(("ours/read_vs_decrypt/" + n).c_str(), OursRead)->Args({16 * kMiB, chunk})->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ref/read_vs_decrypt/" + n).c_str(), RefReadDecrypt)->Args({16 * kMiB, chunk})->Unit(benchmark::kMillisecond);
  }
  // From here to the open and close pair no unit is set, so times are in the default nanoseconds,
  // which suits operations this short.
  benchmark::RegisterBenchmark("ours/append/4KiB", OursAppend);
  benchmark::RegisterBenchmark("ref/append/4KiB", RefAppend);
  benchmark::RegisterBenchmark("ours/overwrite/50B@100of64KiB", OursOverwrite);
  benchmark::RegisterBenchmark("ref/overwrite/50B@100of64KiB", RefOverwrite);
  benchmark::RegisterBenchmark("ours/open_close", OursOpenClose);
  benchmark::RegisterBenchmark("ref/open_close", RefOpenClose);
  // Argument 0 lists the files straight after they are made; argument 1, below, uses another
  // folder and waits first.
  benchmark::RegisterBenchmark("ours/list_1000", OursList)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ref/list_1000", RefList)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ours/list_1000_settled", OursList)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ref/list_1000_settled", RefList)->Arg(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

// Written out instead of BENCHMARK_MAIN because the cases are registered at run time. RegisterAll
// must come before RunSpecifiedBenchmarks, which runs only what is registered by then, after
// Initialize has read the command-line options such as the filter.
int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
