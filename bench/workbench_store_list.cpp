// The engine's store-list readers and UI writer against json-c alone: a
// 500-app reply read and formatted for the screens beside json-c's parse and
// the same screen text built straight from its tree; the text reader on that reply (500 app records
// filled) beside json-c's parse with the same records filled from its tree;
// and the GBK -> UTF-8 conversion of a 256 KiB UI text beside iconv.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "workbench/context/context.h"
#include "workbench/mdmhooks/applist.h"
#include "support/iconv_ref.h"

namespace {

// Three pairs of benchmarks run over one generated 500-app reply, or over a screen text derived
// from it. In the first two pairs the json-c side must do the same work as the engine: before its
// timed loop it runs both sides once, compares the screen text or the filled records, and skips
// the benchmark if they differ. The third pair converts one cached GBK text to UTF-8 by two
// routes. The inputs are function-local statics, built on first use and shared by the benchmarks
// that follow.
constexpr int kApps = 500;
constexpr int kFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

// A reply as the gateway sends it: GBK names ("邮件" and "日历" in GBK).
const std::string& Reply() {
  static const std::string reply = [] {
    std::string r = "{\"isJsonNormal\":\"true\",\"totalCount\":500,\"items\":[";
    for (int i = 0; i < kApps; ++i) {
      // A record must fit in 640 bytes with its terminator, because snprintf would cut a longer
      // one and leave the reply as broken JSON.
      char app[640];
      // Record 0 has no leading comma, appSize 1048576 and ssoEnable false; record 1 starts with a
      // comma and has appSize 1052672 and ssoEnable true. Every third record, from 0 on, has
      // ssoEnable false.
      std::snprintf(app, sizeof app,
                    "%s{\"identifier\":\"com.example.app%d\",\"appName\":\"%s %d\",\"oriappName\":\"app%d\","
                    "\"appType\":\"office\",\"appVersion\":\"1.%d.0\",\"appVersionCode\":\"%d\","
                    "\"appSize\":%d,\"plist\":\"https://gw.example.test/mdm/pkg/%d.plist\","
                    "\"iconURL\":\"icon%d.png\",\"cfbundleurlschemes\":\"app%d://\",\"isSync\":true,"
                    "\"appSource\":false,\"ssoEnable\":%s,\"isMDMInstall\":true}",
                    i ? "," : "", i, i % 2 ? "\xD3\xCA\xBC\xFE" : "\xC8\xD5\xC0\xFA", i, i, i, i, 1048576 + i * 4096,
                    i, i, i, i % 3 ? "true" : "false");
      r += app;
    }
    return r + "]}";
  }();
  return reply;
}

void OursReadAndFormat(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    MDM_APP_JSON_LIST_S* list = nullptr;
    char* text = nullptr;
    // The writer runs only when the reader returned 0, so it gets a list that was filled.
    if (Orvanta_Util_ParseGwAPPListJsonEx(Reply().c_str(), &list) != 0 ||
        Orvanta_Util_FormatUiJsonEx(0, list, &text) != 0) {
      state.SkipWithError("the reply was refused");
      break;
    }
    bytes = std::char_traits<char>::length(text);
    benchmark::DoNotOptimize(text);
    // The text goes back through free and the list through its own release call; both are inside
    // the timed loop.
    std::free(text);
    Orvanta_API_FreeAPPList(list);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The type is checked first because json_object_get_string would turn a number or boolean into
// text as well. The pointer belongs to the item, so it is valid only until the parsed tree is
// released.
const char* StringOf(json_object* item, const char* key) {
  json_object* value = nullptr;
  return json_object_object_get_ex(item, key, &value) && json_object_is_type(value, json_type_string)
             ? json_object_get_string(value)
             : nullptr;
}

// Gives 1 only for a JSON boolean true; a missing member, a false one or the string "true" gives
// 0.
unsigned long FlagOf(json_object* item, const char* key) {
  json_object* value = nullptr;
  return json_object_object_get_ex(item, key, &value) && json_object_is_type(value, json_type_boolean) &&
                 json_object_get_boolean(value)
             ? 1
             : 0;
}

// A null text leaves the member out altogether, while "" adds an empty one. json-c copies the
// text, so callers may reuse their buffers straight after the call.
void Put(json_object* object, const char* key, const char* text) {
  if (text != nullptr) json_object_object_add(object, key, json_object_new_string(text));
}

// The screens' text of a reply: the same members, size texts, paths and
// flags as the UI writer's, from json-c's tree in one pass.
std::string JsonCScreenText(const char* reply) {
  json_object* in = json_tokener_parse(reply);
  json_object* items = nullptr;
  json_object* value = nullptr;
  // A reply that fails to parse, has no items or has an empty list gives an empty string, which
  // the benchmark treats as refused. json_object_put accepts the null left by a failed parse.
  if (in == nullptr || !json_object_object_get_ex(in, "items", &items) || json_object_array_length(items) == 0) {
    json_object_put(in);
    return {};
  }
  json_object* out = json_object_new_object();
  json_object_object_add(out, "start", json_object_new_int64(0));
  json_object_object_add(out, "count", json_object_new_int64(0));
  const int64_t total = json_object_object_get_ex(in, "totalCount", &value) && json_object_is_type(value, json_type_int)
                            ? json_object_get_int64(value)
                            : 0;
  json_object_object_add(out, "totalcnt", json_object_new_int64(total));
  json_object* list = json_object_new_array();
  for (size_t i = 0; i < json_object_array_length(items); ++i) {
    json_object* item = json_object_array_get_idx(items, i);
    json_object* row = json_object_new_object();
    const char* name = StringOf(item, "appName");
    const char* ori = StringOf(item, "oriappName");
    const char* plist = StringOf(item, "plist");
    char size[64];
    // A missing, non-integer or zero size leaves sized false, and the row then gets no appSize
    // member.
    const bool sized = json_object_object_get_ex(item, "appSize", &value) && json_object_is_type(value, json_type_int) &&
                       json_object_get_int64(value) != 0;
    if (sized) MDM_App_SizeText(static_cast<double>(json_object_get_int64(value)), size, sizeof size);
    char path[128];
    // A missing name still gives a path, ending in "/.apk"; anything past 127 characters is cut.
    std::snprintf(path, sizeof path, "%s/%s.apk", MDM_APP_DOWNLOAD_FOLDER, name != nullptr ? name : "");
    char flag[24];
    Put(row, "identifier", StringOf(item, "identifier"));
    Put(row, "appVersion", StringOf(item, "appVersion"));
    Put(row, "versionCode", StringOf(item, "appVersionCode"));
    Put(row, "appName", name);
    Put(row, "appSize", sized ? size : nullptr);
    Put(row, "packageURL", plist);
    Put(row, "iconURL", StringOf(item, "iconURL"));
    Put(row, "appAbsolutePath", path);
    Put(row, "oriappName", ori != nullptr ? ori : name);
    Put(row, "appType", StringOf(item, "appType"));
    // This text serves both isMDMInstall and isManager, so both must be added before the buffer is
    // overwritten with isSync.
    std::snprintf(flag, sizeof flag, "%lu", FlagOf(item, "isMDMInstall"));
    Put(row, "isMDMInstall", flag);
    // The package link is used only when appSource is true; the generated reply has false
    // throughout, so this member is an empty string in every row.
    Put(row, "iTunesStoreID", FlagOf(item, "appSource") != 0 && plist != nullptr ? plist : "");
    Put(row, "appDownloadSize", "0");
    // Reuses the size buffer for "0.000000", which works only because appSize has already been
    // copied into the row.
    std::snprintf(size, sizeof size, "%f", 0.0);
    Put(row, "downloadSchedule", size);
    Put(row, "isManager", flag);
    std::snprintf(flag, sizeof flag, "%lu", FlagOf(item, "isSync"));
    Put(row, "isSync", flag);
    Put(row, "totalFileName", path);
    Put(row, "cfbundleurlschemes", StringOf(item, "cfbundleurlschemes"));
    Put(row, "state", "caninstall");
    json_object_array_add(list, row);
  }
  json_object_object_add(out, "items", list);
  // The serialised text belongs to out, so it is copied into a string before out is released.
  std::string text = json_object_to_json_string_ext(out, kFlags);
  json_object_put(out);
  json_object_put(in);
  return text;
}

void RefParseAndBuild(benchmark::State& state) {
  // Both must write the same screen text, or the figure compares other work.
  MDM_APP_JSON_LIST_S* list = nullptr;
  char* ours = nullptr;
  // The steps are joined by && so that each runs only if the one before succeeded; ours is
  // compared only after the writer returned 0.
  const bool same = Orvanta_Util_ParseGwAPPListJsonEx(Reply().c_str(), &list) == 0 &&
                    Orvanta_Util_FormatUiJsonEx(0, list, &ours) == 0 && JsonCScreenText(Reply().c_str()) == ours;
  std::free(ours);
  Orvanta_API_FreeAPPList(list);
  if (!same) return state.SkipWithError("json-c's screen text differs from ours");
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = JsonCScreenText(Reply().c_str());
    if (text.empty()) {
      state.SkipWithError("the reply was refused");
      break;
    }
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void OursTextReader(benchmark::State& state) {
  for (auto _ : state) {
    // The list starts zeroed in each iteration and is emptied at its end, so the timing covers
    // filling the records and freeing them.
    MDM_APP_INFO_LIST_S list{};
    if (Orvanta_Util_ParseGwJson(&list, Reply().c_str()) != 0) {
      state.SkipWithError("the reply was refused");
      break;
    }
    benchmark::DoNotOptimize(list.stHead.next);
    MDM_App_FreeAllList(&list);
  }
}

// A member's text into a record's field: empty when missing or too long,
// as the text reader leaves it.
bool Take(json_object* item, const char* key, char* out, size_t size) {
  json_object* value = nullptr;
  // json_object_get_string also converts other types, so appSize 1048576 arrives as "1048576" and
  // a boolean as "true" or "false". The callers rely on this when they compare flags as text.
  const char* text = json_object_object_get_ex(item, key, &value) ? json_object_get_string(value) : nullptr;
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // One byte is kept for the terminator: a 16-byte field takes 15 characters, and a text of 16
  // leaves it empty rather than cut short.
  if (text == nullptr || length > size - 1) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, text, length + 1);
  return true;
}

// The text reader's records filled from json-c's tree: the same fields,
// the same defaults, size texts and download paths.
bool JsonCRecords(const char* text, std::vector<MDM_APP_INFO_S>* records) {
  json_object* doc = json_tokener_parse(text);
  json_object* normal = nullptr;
  json_object* items = nullptr;
  // The reply counts as normal only if isJsonNormal reads "true"; a boolean true passes too, since
  // it is converted to the same text.
  if (doc == nullptr || !json_object_object_get_ex(doc, "isJsonNormal", &normal) ||
      std::strcmp(json_object_get_string(normal), "true") != 0 || !json_object_object_get_ex(doc, "items", &items)) {
    json_object_put(doc);
    return false;
  }
  const size_t count = json_object_array_length(items);
  records->assign(count, MDM_APP_INFO_S{});
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    json_object* item = json_object_array_get_idx(items, i);
    // kept is the next free slot, not the item's index. If item 1 of three has no identifier, item
    // 2 is written to slot 1 and kept ends at 2.
    MDM_APP_INFO_S& r = (*records)[kept];
    Take(item, "appType", r.acAppType, sizeof r.acAppType);
    Take(item, "appVersion", r.acAppVersion, sizeof r.acAppVersion);
    Take(item, "appVersionCode", r.acAppVersionCode, sizeof r.acAppVersionCode);
    if (!Take(item, "identifier", r.acIdentifier, sizeof r.acIdentifier) || r.acIdentifier[0] == '\0') {
      // The type and version fields were filled before the identifier was checked, so the slot is
      // cleared to keep them from leaking into the next item's record.
      r = MDM_APP_INFO_S{};
      continue;
    }
    std::strcpy(r.acState, "caninstall");
    Take(item, "appName", r.acAppName, sizeof r.acAppName);
    Take(item, "oriappName", r.acOriAppName, sizeof r.acOriAppName);
    // Copies the full size of acOriAppName, so acAppName must be at least as large.
    if (r.acOriAppName[0] == '\0') std::memcpy(r.acOriAppName, r.acAppName, sizeof r.acOriAppName);
    char flag[16];
    r.ulSsoEnable = Take(item, "ssoEnable", flag, sizeof flag) && std::strcmp(flag, "true") == 0 ? 1 : 0;
    // The defaults of the two flags are opposite: ssoEnable is 1 only for exactly "true", while
    // isMDMInstall is 0 only for exactly "false" and so 1 when missing.
    r.ucIsMDMInstall = Take(item, "isMDMInstall", flag, sizeof flag) && std::strcmp(flag, "false") == 0 ? 0 : 1;
    // The raw number is stored first, then replaced by its size text. A value that reads as zero
    // keeps its original text.
    if (Take(item, "appSize", r.acAppSize, sizeof r.acAppSize)) {
      const double bytes = std::strtod(r.acAppSize, nullptr);
      if (bytes != 0) MDM_App_SizeText(bytes, r.acAppSize, sizeof r.acAppSize);
    }
    // strtol reads leading digits only, so "2" gives 2 and the generated reply's "false" gives 0;
    // a missing member leaves the zero set by assign.
    if (Take(item, "appSource", flag, sizeof flag)) r.lAppSource = static_cast<int32_t>(std::strtol(flag, nullptr, 10));
    Take(item, "plist", r.acPackageURL, sizeof r.acPackageURL);
    Take(item, "cfbundleurlschemes", r.acCfBundleUrlSchemes, sizeof r.acCfBundleUrlSchemes);
    Take(item, "iconURL", r.acIconURL, sizeof r.acIconURL);
    std::string path;
    {
      // The lock covers only the copy of the shared download folder; the path is put together
      // after it is released.
      std::lock_guard lk(g_mtMavlenCTX);
      path = g_stMavlenCTX.acDownloadDir;
    }
    path = path + MDM_APP_DOWNLOAD_FOLDER + "/" + r.acAppName + ".apk";
    std::snprintf(r.acAppAbsolutePath, 128, "%s", path.c_str());
    Take(item, "isSync", r.acIsSync, sizeof r.acIsSync);
    ++kept;
  }
  // Drops the unused slots at the end, so the size equals the number of items that had an
  // identifier.
  records->resize(kept);
  json_object_put(doc);
  return true;
}

// The fields both readers fill, as texts.
std::string Fields(const MDM_APP_INFO_S& r) {
  // The separators keep neighbouring fields apart: "ab" then "c" would otherwise compare equal to
  // "a" then "bc".
  return std::string(r.acAppType) + '|' + r.acAppVersion + '|' + r.acAppVersionCode + '|' + r.acIdentifier + '|' +
         r.acState + '|' + r.acAppName + '|' + r.acOriAppName + '|' + r.acAppSize + '|' + r.acPackageURL + '|' +
         r.acIconURL + '|' + r.acAppAbsolutePath + '|' + r.acCfBundleUrlSchemes + '|' + r.acIsSync + '|' +
         std::to_string(r.lAppSource) + '|' + std::to_string(r.ulSsoEnable) + '|' + std::to_string(r.ucIsMDMInstall);
}

void RefParseIntoRecords(benchmark::State& state) {
  // Both must fill the same records, or the figure compares other work.
  MDM_APP_INFO_LIST_S list{};
  std::vector<MDM_APP_INFO_S> records;
  bool same = Orvanta_Util_ParseGwJson(&list, Reply().c_str()) == 0 && JsonCRecords(Reply().c_str(), &records) &&
              records.size() == kApps;
  size_t i = 0;
  // The list is circular, so the walk ends on returning to its head. The index check stops a list
  // longer than records, and the comparison of i with the size after the loop catches a shorter
  // one.
  for (KVY_DLIST_S* at = list.stHead.next; same && at != &list.stHead; at = at->next, ++i) {
    same = i < records.size() && Fields(*MDM_AppInfoOf(at)) == Fields(records[i]);
  }
  MDM_App_FreeAllList(&list);
  if (!same || i != records.size()) return state.SkipWithError("json-c's records differ from the text reader's");
  for (auto _ : state) {
    // The vector is reused and already has room for 500 records from the check above, so the loop
    // does not time growing it.
    if (!JsonCRecords(Reply().c_str(), &records)) {
      state.SkipWithError("the reply was refused");
      break;
    }
    benchmark::DoNotOptimize(records.data());
  }
}

// A UI text of 256 KiB with GBK names, as the writer hands it to the
// conversion.
const std::string& UiText() {
  static const std::string text = [] {
    MDM_APP_JSON_LIST_S* list = nullptr;
    char* ui = nullptr;
    std::string t;
    if (Orvanta_Util_ParseGwAPPListJsonEx(Reply().c_str(), &list) == 0 &&
        Orvanta_Util_FormatUiJsonEx(0, list, &ui) == 0) {
      while (t.size() < 256 * 1024) t += ui;
    }
    std::free(ui);
    Orvanta_API_FreeAPPList(list);
    // Whole copies were appended until the text reached 262144 bytes, so this normally cuts inside
    // a record. A cut after D3 CA BC then loses all three bytes, which leaves the text slightly
    // shorter. Testing for 0x80 and above is enough here because both bytes of each GBK character
    // in these names are in that range.
    t.resize(256 * 1024);
    // Cut between characters: the last GBK pair stays whole.
    while (!t.empty() && static_cast<unsigned char>(t.back()) >= 0x80) t.pop_back();
    return t;
  }();
  return text;
}

// Both conversions take the same cached text, so their input sizes are equal.
void OursUiToUtf8(benchmark::State& state) { orv::bench::RunGbkToUtf8(state, UiText()); }

void RefUiToUtf8(benchmark::State& state) { orv::bench::RunIconv(state, "UTF-8", "GBK", UiText()); }

BENCHMARK(OursReadAndFormat)->Name("ours/store_list_500_read_and_format");
BENCHMARK(RefParseAndBuild)->Name("ref/store_list_500_read_and_format");
BENCHMARK(OursTextReader)->Name("ours/store_list_500_text_reader");
BENCHMARK(RefParseIntoRecords)->Name("ref/store_list_500_text_reader");
BENCHMARK(OursUiToUtf8)->Name("ours/store_ui_text_256k_to_utf8");
BENCHMARK(RefUiToUtf8)->Name("ref/store_ui_text_256k_to_utf8");

}  // namespace

BENCHMARK_MAIN();
