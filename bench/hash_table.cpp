// Hash table insert/lookup/delete against std::unordered_map<std::string,
// std::string>, and hash-stream text encode/decode against a plain
// reference (unordered_map + OpenSSL's Base64 block functions).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/tools/hash_table.h"

namespace {

// Key and value texts like the stored configuration items.
struct Texts {
  // The two vectors run in parallel: values[i] belongs to keys[i].
  std::vector<std::string> keys;
  std::vector<std::string> values;
};

// Builds the texts for each n once and hands out a reference into the cache. Adding other sizes
// later leaves that reference valid, because unordered_map does not move its elements on a rehash.
const Texts& MakeTexts(size_t n) {
  static std::unordered_map<size_t, Texts> cache;
  Texts& t = cache[n];
  if (t.keys.empty()) {
    for (size_t i = 0; i < n; ++i) {
      // Scatters the key numbers while keeping them distinct: 1000003 is prime and does not divide
      // the multiplier, so no two i below it collide. With a 64-bit size_t, i = 1 gives 427799 and
      // i = 2 gives 855598.
      t.keys.push_back("sdk.config.item." + std::to_string(i * 2654435761u % 1000003));
      t.values.push_back("value-" + std::to_string(i) + "-abcdefghij");
    }
  }
  return t;
}

// Wraps the string without copying it, so s has to outlive the blob. The length counts the closing
// NUL: "ab" gives 3. The const_cast only serves the non-const pointer in the struct.
TOOLS_HASH_DATA_S Blob(const std::string& s) {
  return {const_cast<char*>(s.c_str()), static_cast<int32_t>(s.size() + 1)};
}

// The caller owns the returned table and has to free it. Entries go in as C strings here, while
// the timed loops use Blob, whose length takes in the NUL.
TOOLS_HASH_S* Filled(const Texts& t) {
  TOOLS_HASH_S* table = Tools_API_Hash_New(0, 3);
  for (size_t i = 0; i < t.keys.size(); ++i) {
    Tools_API_Hash_AddKeyValue(table, t.keys[i].c_str(), t.values[i].c_str());
  }
  return table;
}

std::unordered_map<std::string, std::string> FilledRef(const Texts& t) {
  std::unordered_map<std::string, std::string> m;
  for (size_t i = 0; i < t.keys.size(); ++i) m[t.keys[i]] = t.values[i];
  return m;
}

// Creating and freeing the table are timed together with the inserts, which matches RefInsert,
// where the map is built and destroyed inside the loop body.
void OursInsert(benchmark::State& state) {
  const Texts& t = MakeTexts(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    TOOLS_HASH_S* table = Tools_API_Hash_New(0, 3);
    for (size_t i = 0; i < t.keys.size(); ++i) {
      const TOOLS_HASH_DATA_S k = Blob(t.keys[i]), v = Blob(t.values[i]);
      Tools_API_Hash_Set(table, &k, &v, nullptr);
    }
    benchmark::DoNotOptimize(table->count);
    Tools_API_Hash_Free(table);
  }
  // Counts entries rather than loop passes, so the rates for different sizes can be compared.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RefInsert(benchmark::State& state) {
  const Texts& t = MakeTexts(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> m;
    for (size_t i = 0; i < t.keys.size(); ++i) m[t.keys[i]] = t.values[i];
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void OursLookup(benchmark::State& state) {
  const Texts& t = MakeTexts(static_cast<size_t>(state.range(0)));
  // Filling happens once, before the loop, so that only lookups are timed. The keys searched are
  // the ones inserted, so misses are not measured.
  TOOLS_HASH_S* table = Filled(t);
  for (auto _ : state) {
    for (const std::string& key : t.keys) {
      const TOOLS_HASH_DATA_S k = Blob(key);
      TOOLS_HASH_DATA_S v{};
      benchmark::DoNotOptimize(Tools_API_Hash_Get(table, &k, &v));
      // The result pointer is handed to DoNotOptimize as well as the return value, so the compiler
      // has to treat both as used.
      benchmark::DoNotOptimize(v.data);
    }
  }
  Tools_API_Hash_Free(table);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RefLookup(benchmark::State& state) {
  const Texts& t = MakeTexts(static_cast<size_t>(state.range(0)));
  const auto m = FilledRef(t);
  for (auto _ : state) {
    for (const std::string& key : t.keys) benchmark::DoNotOptimize(m.find(key));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void OursDelete(benchmark::State& state) {
  const Texts& t = MakeTexts(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Each pass empties the table, so it has to be refilled for the next one. The refill and the
    // final free stay off the clock, leaving the deletes to be timed.
    state.PauseTiming();
    TOOLS_HASH_S* table = Filled(t);
    state.ResumeTiming();
    for (const std::string& key : t.keys) {
      const TOOLS_HASH_DATA_S k = Blob(key);
      Tools_API_Hash_Delete(table, &k, nullptr);
    }
    benchmark::DoNotOptimize(table->count);
    state.PauseTiming();
    Tools_API_Hash_Free(table);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RefDelete(benchmark::State& state) {
  const Texts& t = MakeTexts(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh copy is needed in each pass because the erase loop removes every key.
    auto m = FilledRef(t);
    state.ResumeTiming();
    for (const std::string& key : t.keys) m.erase(key);
    benchmark::DoNotOptimize(m.size());
    state.PauseTiming();
    m = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr int kStreamEntries = 2000;

std::string Base64(const std::string& bytes) {
  // Four characters for each group of three bytes, rounded up, plus one for the NUL that
  // EVP_EncodeBlock writes. Four input bytes need 4 * 2 + 1 = 9; the call returns 8 and the resize
  // drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Decodes one Base64 field and returns an empty string when the decoder reports an error. Four
// characters always decode to three bytes, padding included, so each trailing '=' takes one off
// the count: "YQA=" yields 3, then 2, which is 'a' and its NUL.
std::string Unbase64(const char* text, size_t len) {
  std::string out(len / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text), static_cast<int>(len));
  if (n < 0) return {};
  while (len > 0 && text[len - 1] == '=') --len, --n;  // the block decoder counts padding
  out.resize(static_cast<size_t>(n));
  return out;
}

// Writes one line per entry, with key and value encoded along with their closing NUL. '@' can
// separate them because it is not in the Base64 alphabet. The pair a, b becomes "YQA=@YgA="
// followed by CR LF.
std::string RefEncode(const std::unordered_map<std::string, std::string>& m) {
  std::string out;
  for (const auto& [k, v] : m) {
    out += Base64(k + '\0');
    out += '@';
    out += Base64(v + '\0');
    out += "\r\n";
  }
  return out;
}

// Reads the lines that RefEncode writes. Keys and values keep their encoded NUL, so they are one
// byte longer than the original strings.
std::unordered_map<std::string, std::string> RefDecode(const std::string& text) {
  std::unordered_map<std::string, std::string> m;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // A last line without CR LF runs to the end of the text; pos then lands past the end and stops
    // the loop.
    if (end == std::string::npos) end = text.size();
    const size_t at = text.find('@', pos);
    // The search for '@' is not bounded by the line, so a hit in a later line, or npos, fails this
    // test and the line is skipped.
    if (at < end) {
      m[Unbase64(text.data() + pos, at - pos)] = Unbase64(text.data() + at + 1, end - at - 1);
    }
    pos = end + 2;
  }
  return m;
}

void OursStreamEncode(benchmark::State& state) {
  TOOLS_HASH_S* table = Filled(MakeTexts(kStreamEntries));
  size_t bytes = 0;
  for (auto _ : state) {
    char* text = nullptr;
    Tools_HashStream_FromHash(table, &text);
    bytes += strlen(text);
    // The text is a heap block owned by the caller, so each pass frees its own.
    free(text);
  }
  Tools_API_Hash_Free(table);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void RefStreamEncode(benchmark::State& state) {
  const auto m = FilledRef(MakeTexts(kStreamEntries));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = RefEncode(m);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void OursStreamDecode(benchmark::State& state) {
  TOOLS_HASH_S* table = Filled(MakeTexts(kStreamEntries));
  char* text = nullptr;
  Tools_HashStream_FromHash(table, &text);
  // The table is only needed to produce the text; the loop decodes that one text again and again.
  Tools_API_Hash_Free(table);
  const size_t len = strlen(text);
  for (auto _ : state) {
    TOOLS_HASH_S* back = nullptr;
    Tools_HashStream_ToHash(text, &back);
    benchmark::DoNotOptimize(back->count);
    Tools_API_Hash_FreeSafe(back);
  }
  free(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void RefStreamDecode(benchmark::State& state) {
  // Encoding is done before the loop, so only RefDecode and the release of its map are timed.
  const std::string text = RefEncode(FilledRef(MakeTexts(kStreamEntries)));
  for (auto _ : state) {
    const auto m = RefDecode(text);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Each step is ten times the last, which shows how the cost per entry changes as the table grows.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {10, 100, 1000, 10000, 100000}) b->Arg(n);
}

BENCHMARK(OursInsert)->Name("ours/insert")->Apply(Sizes);
BENCHMARK(RefInsert)->Name("ref/insert")->Apply(Sizes);
BENCHMARK(OursLookup)->Name("ours/lookup")->Apply(Sizes);
BENCHMARK(RefLookup)->Name("ref/lookup")->Apply(Sizes);
BENCHMARK(OursDelete)->Name("ours/delete")->Apply(Sizes);
BENCHMARK(RefDelete)->Name("ref/delete")->Apply(Sizes);
BENCHMARK(OursStreamEncode)->Name("ours/stream_encode");
BENCHMARK(RefStreamEncode)->Name("ref/stream_encode");
BENCHMARK(OursStreamDecode)->Name("ours/stream_decode");
BENCHMARK(RefStreamDecode)->Name("ref/stream_decode");

}  // namespace

BENCHMARK_MAIN();
