// The app-list comparisons on 1,000 installed records against 200 policy
// entries (forbidden, white-list mode, required) beside the same
// comparisons through a std::unordered_set of the policy names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mdm/compliance/compliance.h"
#include "mdm/parse/parse.h"
#include "workbench/mdmhooks/applist.h"

namespace {

// Builds one set of lists on first use and times three comparisons on it beside hash-based
// versions. Lists holds the installed records and both policy lists as linked lists, plus the
// policy names as plain vectors for the references. The loops under test walk the linked lists,
// and each pass frees its result or gives borrowed nodes back, so the next pass meets the same
// input. The references get the installed records as pointers collected before timing, but rebuild
// their hash tables in every pass.
constexpr int kInstalled = 1000;
constexpr int kEntries = 200;

// Every fifth installed app is named by the forbidden list and every fifth
// (another one) by the required list; some required apps are missing.
struct Lists {
  MDM_APP_INFO_LIST_S installed{};
  KVY_DLIST_S black{};
  KVY_DLIST_S white{};
  std::vector<std::string> ids;
  std::vector<std::string> blackNames;
  std::vector<std::string> whiteNames;

  Lists() {
    KVY_DList_HeadInit(&installed.stHead);
    KVY_DList_HeadInit(&black);
    KVY_DList_HeadInit(&white);
    for (int i = 0; i < kInstalled; ++i) {
      auto* r = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
      std::snprintf(r->acIdentifier, sizeof r->acIdentifier, "com.example.app%04d", i);
      // Every third record gets status 2, which Counted rejects; the others alternate by parity: 3
      // gives 2, 4 gives 0, 5 gives 1. Of 1000 records, 666 count.
      r->lManagedStatus = i % 3 == 0 ? 2 : i % 2;
      KVY_DList_AddPrev(&r->stList, &installed.stHead);
      ids.emplace_back(r->acIdentifier);
    }
    for (int i = 0; i < kEntries; ++i) {
      char name[64];
      // Names app0000, app0005 and so on up to app0995. All are installed, but 67 of them have
      // status 2, so the forbidden comparison finds 133.
      std::snprintf(name, sizeof name, "com.example.app%04d", i * 5);
      Add(&black, name);
      blackNames.emplace_back(name);
      // Every fourth name is moved past the installed range: i = 4 gives app2021, while i = 5
      // gives app0026. That makes 50 names absent; another 50 are installed with status 2, so the
      // reference reports 100 missing.
      std::snprintf(name, sizeof name, "com.example.app%04d", i * 5 + 1 + (i % 4 == 0 ? 2000 : 0));
      Add(&white, name);
      whiteNames.emplace_back(name);
    }
  }
  static void Add(KVY_DLIST_S* list, const char* name) {
    auto* n = static_cast<MDM_NAME_NODE_S*>(std::calloc(1, sizeof(MDM_NAME_NODE_S)));
    std::snprintf(n->acName, sizeof n->acName, "%s", name);
    KVY_DList_AddPrev(&n->stList, list);
  }
};

Lists& Data() {
  static Lists lists;
  return lists;
}

// The records of the installed list in order, for the reference.
std::vector<const MDM_APP_INFO_S*> Records() {
  std::vector<const MDM_APP_INFO_S*> out;
  MDM_APP_INFO_LIST_S& l = Data().installed;
  // The list is a ring that ends at its own head, so the walk stops there and the head is never
  // taken for a record.
  for (KVY_DLIST_S* n = l.stHead.next; n != &l.stHead; n = n->next) out.push_back(MDM_AppInfoOf(n));
  return out;
}

bool Counted(const MDM_APP_INFO_S* r) { return r->lManagedStatus == 0 || r->lManagedStatus == 1; }

// Frees whole records, so it may be used only on result lists and not on the shared installed
// list.
void ReleaseResult(MDM_APP_INFO_LIST_S* out) {
  while (KVY_DLIST_S* n = KVY_DList_Remove(&out->stHead)) std::free(MDM_AppInfoOf(n));
}

void OursBlack(benchmark::State& state) {
  Lists& d = Data();
  for (auto _ : state) {
    MDM_APP_INFO_LIST_S out{};
    // The head is a fresh local in each pass and must be initialized before records can be linked
    // to it.
    KVY_DList_HeadInit(&out.stHead);
    MDM_Asset_GetBlackOutofLineList(&d.installed, &d.black, &out);
    benchmark::DoNotOptimize(out.ulTotalCount);
    ReleaseResult(&out);
  }
}

void RefBlack(benchmark::State& state) {
  const std::vector<const MDM_APP_INFO_S*> records = Records();
  for (auto _ : state) {
    std::unordered_map<std::string, const MDM_APP_INFO_S*> first;
    for (const MDM_APP_INFO_S* r : records) {
      // emplace keeps the first record when an identifier occurs twice.
      if (Counted(r)) first.emplace(r->acIdentifier, r);
    }
    std::vector<MDM_APP_INFO_S*> out;
    for (const std::string& name : Data().blackNames) {
      auto it = first.find(name);
      if (it == first.end()) continue;
      auto* copy = static_cast<MDM_APP_INFO_S*>(std::malloc(sizeof(MDM_APP_INFO_S)));
      // The copied link pointers still refer to the installed list; nothing follows them, as the
      // copies are kept in a vector.
      std::memcpy(static_cast<void*>(copy), it->second, sizeof *copy);
      out.push_back(copy);
    }
    benchmark::DoNotOptimize(out.size());
    for (auto* c : out) std::free(c);
  }
}

void OursWhiteListMode(benchmark::State& state) {
  Lists& d = Data();
  for (auto _ : state) {
    MDM_APP_INFO_LIST_S out{};
    KVY_DList_HeadInit(&out.stHead);
    MDM_Asset_GetMayOutofLineList(&d.installed, &d.black, &d.white, &out);
    benchmark::DoNotOptimize(out.ulTotalCount);
    ReleaseResult(&out);
  }
}

void RefWhiteListMode(benchmark::State& state) {
  const std::vector<const MDM_APP_INFO_S*> records = Records();
  for (auto _ : state) {
    std::unordered_set<std::string> named(Data().blackNames.begin(), Data().blackNames.end());
    named.insert(Data().whiteNames.begin(), Data().whiteNames.end());
    std::vector<MDM_APP_INFO_S*> out;
    for (const MDM_APP_INFO_S* r : records) {
      // Keeps the counted apps that neither list names. With this data that is 666 - 133 - 100 =
      // 433 copies.
      if (!Counted(r) || named.count(r->acIdentifier) != 0) continue;
      auto* copy = static_cast<MDM_APP_INFO_S*>(std::malloc(sizeof(MDM_APP_INFO_S)));
      std::memcpy(static_cast<void*>(copy), r, sizeof *copy);
      out.push_back(copy);
    }
    benchmark::DoNotOptimize(out.size());
    for (auto* c : out) std::free(c);
  }
}

void OursRequired(benchmark::State& state) {
  Lists& d = Data();
  for (auto _ : state) {
    KVY_DLIST_S moved;
    KVY_DList_HeadInit(&moved);
    // Moves the nodes of missing names out of d.white instead of copying them. Without the loop
    // below, later passes would compare fewer than 200 names.
    MDM_Asset_GetWhiteOutofLineList(&d.installed, &d.white, &moved);
    benchmark::DoNotOptimize(moved.next);
    // Given back, as the check does.
    while (KVY_DLIST_S* m = KVY_DList_Remove(&moved)) KVY_DList_AddNext(m, &d.white);
  }
}

void RefRequired(benchmark::State& state) {
  const std::vector<const MDM_APP_INFO_S*> records = Records();
  for (auto _ : state) {
    std::unordered_set<std::string> installed;
    for (const MDM_APP_INFO_S* r : records) {
      if (Counted(r)) installed.insert(r->acIdentifier);
    }
    // Points into whiteNames, which does not change, so no name is copied, much as the tested call
    // only moves nodes.
    std::vector<const std::string*> missing;
    for (const std::string& name : Data().whiteNames) {
      if (installed.count(name) == 0) missing.push_back(&name);
    }
    benchmark::DoNotOptimize(missing.size());
  }
}

}  // namespace

BENCHMARK(OursBlack)->Name("ours/compare_black_1000x200")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefBlack)->Name("ref/compare_black_1000x200")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursWhiteListMode)->Name("ours/compare_whitelist_mode_1000x200")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefWhiteListMode)->Name("ref/compare_whitelist_mode_1000x200")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursRequired)->Name("ours/compare_required_1000x200")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefRequired)->Name("ref/compare_required_1000x200")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
