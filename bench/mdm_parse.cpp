// The engine's plist readers beside libplist on the same documents: the
// policy reader on a 64 KiB policy (against a plain scan that takes out the
// same settings and lists and checks nothing, as the reader; libplist's tree
// and walk beside it), the tree builder on a profile of
// 200 payloads, 50 key reads over the policy, and the 76-name request lookup
// beside a hash map.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mdm/common/common.h"
#include "mdm/interface/interface.h"
#include "mdm/parse/parse.h"

namespace {

const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

// A policy of every key the reader knows and app lists in nested dicts, to
// 64 KiB.
const std::string& Policy() {
  static const std::string doc = [] {
    std::string s = std::string(kHead) + "<dict>\n";
    for (const char* k : {"PasswordEnable", "PostLocationEn", "PasswordCheckFailHandle", "OSVersionHandler",
                          "RestrictRootHandle", "ChangeSIMHandle", "BlackListHandle", "WhiteListHandle",
                          "DeactivateAction", "IllegalActCheckTime", "SsidHandle"}) {
      s += std::string("\t<key>") + k + "</key>\n\t<integer>3</integer>\n";
    }
    s += "\t<key>IOSVersionType</key>\n\t<string>9.0</string>\n\t<key>allowSsid</key>\n\t<true/>\n";
    s += "\t<key>WhitelistMode</key>\n\t<false/>\n\t<key>GPSLocation</key>\n\t<true/>\n";
    for (int i = 0; s.size() < 64 * 1024 - 200; ++i) {
      const std::string n = std::to_string(i);
      s += "\t<key>Group" + n + "</key>\n\t<dict>\n";
      s += "\t\t<key>RequiredAppID</key>\n\t\t<string>com.example.required" + n + "</string>\n";
      s += "\t\t<key>UnallowedAppID</key>\n\t\t<string>com.example.forbidden" + n + "</string>\n";
      s += "\t\t<key>AppPackageName</key>\n\t\t<string>com.example.package" + n + "</string>\n";
      s += "\t\t<key>Ssid</key>\n\t\t<string>corp-wifi-" + n + "</string>\n\t</dict>\n";
    }
    return s + "</dict>\n</plist>\n";
  }();
  return doc;
}

const std::string& Profile() {
  static const std::string doc = [] {
    std::string s = std::string(kHead) + "<dict>\n\t<key>PayloadContent</key>\n\t<array>\n";
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      if (i % 2 == 0) {
        s += "\t\t<dict><key>AutoJoin</key><true/><key>EncryptionType</key><string>WPA</string>"
             "<key>SSID_STR</key><string>corp-" +
             n + "</string><key>PayloadUUID</key><string>W-" + n +
             "</string><key>PayloadVersion</key><integer>1</integer><key>EAPClientConfiguration</key><dict>"
             "<key>AcceptEAPTypes</key><array><integer>13</integer><integer>25</integer></array>"
             "<key>UserName</key><string>user" +
             n + "</string></dict></dict>\n";
      } else {
        s += "\t\t<dict><key>PayloadCertificateFileName</key><string>ca" + n +
             ".cer</string>"
             "<key>PayloadContent</key><data>\n\t\tMIIBszCCAVmgAwIBAgIUQ2VydGlmaWNhdGVEYXRhRm9yQmVuY2g=\n\t\t</data>"
             "<key>PayloadType</key><string>com.apple.security.root</string><key>PayloadUUID</key><string>C-" +
             n + "</string></dict>\n";
      }
    }
    return s + "\t</array>\n\t<key>PayloadType</key><string>Configuration</string>\n</dict>\n</plist>\n";
  }();
  return doc;
}

std::vector<std::string> Keys() {
  std::vector<std::string> keys = {"PasswordEnable", "PostLocationEn", "OSVersionHandler", "IOSVersionType",
                                   "allowSsid",      "GPSLocation",    "SsidHandle",       "IllegalActCheckTime"};
  for (int i = 0; keys.size() < 50; i += 7) keys.push_back("Group" + std::to_string(i));
  return keys;
}

void OursPolicy(benchmark::State& state) {
  MDM_POLICY_S policy;
  MDM_Parse_InitMdmPolicy(&policy);
  for (auto _ : state) {
    MDM_Parse_Policy(Policy().c_str(), &policy);
    benchmark::DoNotOptimize(policy.lIllegalActCheckTime);
  }
  MDM_Parse_ResetMdmPolicy(&policy);
}

// What the policy reader takes out, as libplist's tree gives it: the first
// value of each setting anywhere in the document and every value of the list
// keys, in document order, as the reader's text search finds them.
struct PolicyView {
  std::map<std::string, int64_t> numbers;  // settings read as integers or booleans
  std::string version;
  std::map<std::string, std::vector<std::string>> lists;
};

bool IsSetting(const char* key) {
  static const char* const kSettings[] = {"PasswordEnable",   "PostLocationEn",      "PasswordCheckFailHandle",
                                          "OSVersionHandler", "RestrictRootHandle",  "ChangeSIMHandle",
                                          "WhitelistMode",    "BlackListHandle",     "WhiteListHandle",
                                          "DeactivateAction", "IllegalActCheckTime", "allowSsid",
                                          "SsidHandle",       "GPSLocation"};
  for (const char* k : kSettings) {
    if (std::strcmp(k, key) == 0) return true;
  }
  return false;
}

bool IsList(const char* key) {
  return std::strcmp(key, "RequiredAppID") == 0 || std::strcmp(key, "UnallowedAppID") == 0 ||
         std::strcmp(key, "AppPackageName") == 0 || std::strcmp(key, "Ssid") == 0;
}

void Walk(plist_t node, PolicyView& view) {
  const plist_type type = plist_get_node_type(node);
  if (type == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(node); ++i) Walk(plist_array_get_item(node, i), view);
    return;
  }
  if (type != PLIST_DICT) return;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(node, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, it, &key, &value);
    if (value == nullptr) break;
    const plist_type vt = plist_get_node_type(value);
    if (std::strcmp(key, "IOSVersionType") == 0 && vt == PLIST_STRING && view.version.empty()) {
      view.version = plist_get_string_ptr(value, nullptr);
    } else if (IsSetting(key) && view.numbers.count(key) == 0 && (vt == PLIST_UINT || vt == PLIST_BOOLEAN)) {
      uint64_t n = 0;
      uint8_t b = 0;
      if (vt == PLIST_UINT) plist_get_uint_val(value, &n);
      if (vt == PLIST_BOOLEAN) plist_get_bool_val(value, &b);
      view.numbers[key] = vt == PLIST_UINT ? static_cast<int64_t>(n) : b;
    } else if (IsList(key) && vt == PLIST_STRING) {
      view.lists[key].emplace_back(plist_get_string_ptr(value, nullptr));
    }
    std::free(key);
    Walk(value, view);
  }
  std::free(it);
}

// Null for a document libplist rejects.
std::unique_ptr<PolicyView> RefReadPolicy(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.c_str(), static_cast<uint32_t>(xml.size()), &root);
  if (root == nullptr) return nullptr;
  auto view = std::make_unique<PolicyView>();
  Walk(root, *view);
  plist_free(root);
  return view;
}

std::vector<std::string> Names(const KVY_DLIST_S& head) {
  std::vector<std::string> out;
  for (const KVY_DLIST_S* l = head.next; l != &head; l = l->next) {
    out.emplace_back(MDM_NameNodeOf(const_cast<KVY_DLIST_S*>(l))->acName);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The figure means something only when both sides take out the same.
bool SameExtraction(const MDM_POLICY_S& ours, const PolicyView& ref) {
  auto sorted = [&](const char* key) {
    auto it = ref.lists.find(key);
    std::vector<std::string> v = it == ref.lists.end() ? std::vector<std::string>{} : it->second;
    std::sort(v.begin(), v.end());
    return v;
  };
  auto number = [&](const char* key) {
    auto it = ref.numbers.find(key);
    return it == ref.numbers.end() ? int64_t{-1} : it->second;
  };
  return ref.version == ours.ucVer && number("PasswordEnable") == ours.lAllowPasswordPolicy &&
         number("IllegalActCheckTime") == ours.lIllegalActCheckTime && number("SsidHandle") == ours.lSsidHandle &&
         number("GPSLocation") == static_cast<int64_t>(ours.ulGPSLocation) &&
         number("DeactivateAction") == static_cast<int64_t>(ours.ulDeactivateAction) &&
         sorted("RequiredAppID") == Names(ours.stWhiteList) && sorted("UnallowedAppID") == Names(ours.stBlackList) &&
         sorted("AppPackageName") == Names(ours.stPackageList) && sorted("Ssid") == Names(ours.stSsidList);
}

// Substring search of the plain scans: glibc's memmem.
std::size_t Find(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// The same extraction as a plain text scan that checks nothing, as the
// reader does: the first "<key>K</key>" of each setting and the value
// element right after it, and every one of the list keys with its string.
// A document libplist would reject (unclosed elements, a cut end) reads
// here as it reads in the reader.
std::string_view ValueAfter(std::string_view xml, std::size_t at) {
  while (at < xml.size() && (xml[at] == ' ' || xml[at] == '\t' || xml[at] == '\n' || xml[at] == '\r')) ++at;
  return xml.substr(at);
}

std::unique_ptr<PolicyView> PlainReadPolicy(std::string_view xml) {
  auto view = std::make_unique<PolicyView>();
  static const char* const kSettings[] = {"PasswordEnable",   "PostLocationEn",      "PasswordCheckFailHandle",
                                          "OSVersionHandler", "RestrictRootHandle",  "ChangeSIMHandle",
                                          "WhitelistMode",    "BlackListHandle",     "WhiteListHandle",
                                          "DeactivateAction", "IllegalActCheckTime", "allowSsid",
                                          "SsidHandle",       "GPSLocation"};
  std::string key;
  for (const char* k : kSettings) {
    key.assign("<key>").append(k).append("</key>");
    const std::size_t at = Find(xml, key);
    if (at == std::string_view::npos) continue;
    const std::string_view v = ValueAfter(xml, at + key.size());
    if (v.starts_with("<integer>")) {
      int64_t n = 0;
      std::size_t i = 9;
      for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10 + (v[i] - '0');
      if (i > 9) view->numbers[k] = n;
    } else if (v.starts_with("<true/>")) {
      view->numbers[k] = 1;
    } else if (v.starts_with("<false/>")) {
      view->numbers[k] = 0;
    }
  }
  key = "<key>IOSVersionType</key>";
  if (const std::size_t at = Find(xml, key); at != std::string_view::npos) {
    const std::string_view v = ValueAfter(xml, at + key.size());
    if (const std::size_t end = v.find("</string>"); v.starts_with("<string>") && end != std::string_view::npos) {
      view->version.assign(v.substr(8, end - 8));
    }
  }
  for (const char* k : {"RequiredAppID", "UnallowedAppID", "AppPackageName", "Ssid"}) {
    key.assign("<key>").append(k).append("</key>");
    for (std::size_t at = Find(xml, key); at != std::string_view::npos; at = Find(xml, key, at + key.size())) {
      const std::string_view v = ValueAfter(xml, at + key.size());
      if (const std::size_t end = v.find("</string>"); v.starts_with("<string>") && end != std::string_view::npos) {
        view->lists[k].emplace_back(v.substr(8, end - 8));
      }
    }
  }
  return view;
}

// True when `read` takes out what the policy reader does from `xml`.
template <class Read>
bool SameAsReader(const std::string& xml, Read read) {
  MDM_POLICY_S policy;
  MDM_Parse_InitMdmPolicy(&policy);
  MDM_Parse_Policy(xml.c_str(), &policy);
  const auto view = read(xml);
  const bool same = view != nullptr && SameExtraction(policy, *view);
  MDM_Parse_ResetMdmPolicy(&policy);
  return same;
}

// The policy cut short inside a list: not a document, yet the reader takes
// out what lies before the cut.
std::string CutPolicy() { return Policy().substr(0, Policy().size() / 2); }

void RefPolicy(benchmark::State& state) {
  if (!SameAsReader(Policy(), PlainReadPolicy) || !SameAsReader(CutPolicy(), PlainReadPolicy)) {
    state.SkipWithError("the plain scan and the policy reader take out different settings");
    return;
  }
  for (auto _ : state) {
    const auto view = PlainReadPolicy(Policy());
    benchmark::DoNotOptimize(view.get());
  }
}

// libplist's parse and walk: the same extraction from a whole document, but
// it also checks the document and rejects the cut one (the program fails
// the case if it does not), which the reader does not: a scale, not parity.
void LibplistPolicy(benchmark::State& state) {
  if (!SameAsReader(Policy(), RefReadPolicy) || RefReadPolicy(CutPolicy()) != nullptr) {
    state.SkipWithError("libplist's walk and the policy reader take out different settings");
    return;
  }
  for (auto _ : state) {
    const auto view = RefReadPolicy(Policy());
    benchmark::DoNotOptimize(view.get());
  }
}

void OursProfile(benchmark::State& state) {
  for (auto _ : state) {
    void* config = createDictStruct(Profile().c_str(), g_MdmConfigMpt, sizeof(MDM_CONFIG_S));
    benchmark::DoNotOptimize(config);
    MDM_ConfigDestory(static_cast<MDM_CONFIG_S*>(config));
  }
}

void RefProfile(benchmark::State& state) {
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_xml(Profile().c_str(), static_cast<uint32_t>(Profile().size()), &root);
    benchmark::DoNotOptimize(root);
    plist_free(root);
  }
}

void OursKeys(benchmark::State& state) {
  const std::vector<std::string> keys = Keys();
  static char text[4096];
  for (auto _ : state) {
    for (const std::string& k : keys) {
      int32_t b = -1;
      int64_t i = -1;
      MDM_Parse_GetMdmXmlValue(Policy().c_str(), k.c_str(), &b, &i, text, sizeof text);
      benchmark::DoNotOptimize(i);
    }
  }
}

// One key's value as a plain scan takes it: the text of a string or dict
// (nested dicts counted), the number, or the boolean; -1 and "" when the
// key or its value is not there. Checks nothing, as the reader.
struct PlainValue {
  int32_t b = -1;
  int64_t i = -1;
  std::string text;
};

PlainValue PlainKey(std::string_view xml, const std::string& key) {
  PlainValue out;
  const std::string tagged = "<key>" + key + "</key>";
  const std::size_t at = Find(xml, tagged);
  if (at == std::string_view::npos) return out;
  const std::size_t lt = xml.find('<', at + tagged.size());
  if (lt == std::string_view::npos) return out;
  const std::string_view v = xml.substr(lt);
  if (v.starts_with("<string>")) {
    if (const std::size_t end = v.find("</string>"); end != std::string_view::npos) out.text = v.substr(8, end - 8);
  } else if (v.starts_with("<true/>") || v.starts_with("<false/>")) {
    out.b = v[1] == 't' ? 1 : 0;
  } else if (v.starts_with("<integer>")) {
    if (const std::size_t end = v.find("</integer>"); end != std::string_view::npos) {
      out.i = std::strtoll(std::string(v.substr(9, end - 9)).c_str(), nullptr, 10);
    }
  } else if (v.starts_with("<dict>")) {
    int depth = 1;
    for (std::size_t pos = 6; depth > 0;) {
      const std::size_t open = v.find("<dict>", pos), close = v.find("</dict>", pos);
      if (close == std::string_view::npos) return out;
      if (open < close) {
        ++depth;
        pos = open + 6;
      } else if (--depth == 0) {
        out.text = v.substr(6, close - 6);
      } else {
        pos = close + 7;
      }
    }
  }
  return out;
}

void RefKeys(benchmark::State& state) {
  const std::vector<std::string> keys = Keys();
  static char text[4096];
  for (const std::string& k : keys) {
    int32_t b = -1;
    int64_t i = -1;
    MDM_Parse_GetMdmXmlValue(Policy().c_str(), k.c_str(), &b, &i, text, sizeof text);
    const PlainValue plain = PlainKey(Policy(), k);
    if (plain.b != b || plain.i != i || plain.text != text) {
      state.SkipWithError(("the plain scan and the reader differ on " + k).c_str());
      return;
    }
  }
  for (auto _ : state) {
    for (const std::string& k : keys) benchmark::DoNotOptimize(PlainKey(Policy(), k));
  }
}

// libplist's checking parse and 50 look-ups: a scale, not the same work.
void LibplistKeys(benchmark::State& state) {
  const std::vector<std::string> keys = Keys();
  for (auto _ : state) {
    plist_t root = nullptr;
    plist_from_xml(Policy().c_str(), static_cast<uint32_t>(Policy().size()), &root);
    for (const std::string& k : keys) benchmark::DoNotOptimize(plist_dict_get_item(root, k.c_str()));
    plist_free(root);
  }
}

void OursLabel(benchmark::State& state) {
  WUIKM_REQUEST_S request{};
  std::snprintf(request.acName, sizeof request.acName, "%s", "mdm_set_gps");  // a row near the end
  uint32_t index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Mdm_Main_GetLabelByName(&request, &index));
  }
}

void RefLabel(benchmark::State& state) {
  std::unordered_map<std::string, uint32_t> table;
  for (uint32_t i = 0; i < MDM_LABEL_NUM; ++i) table.emplace(g_stMdmLabel[i].acName, i);
  WUIKM_REQUEST_S request{};
  std::snprintf(request.acName, sizeof request.acName, "%s", "mdm_set_gps");
  for (auto _ : state) {
    auto it = table.find(request.acName);
    benchmark::DoNotOptimize(it);
  }
}

}  // namespace

BENCHMARK(OursPolicy)->Name("ours/mdm_policy_64KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefPolicy)->Name("ref/mdm_policy_64KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(LibplistPolicy)->Name("libplist/mdm_policy_64KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursProfile)->Name("ours/mdm_profile_200_payloads")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefProfile)->Name("ref/mdm_profile_200_payloads")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursKeys)->Name("ours/mdm_50_keys_64KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefKeys)->Name("ref/mdm_50_keys_64KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(LibplistKeys)->Name("libplist/mdm_50_keys_64KiB")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursLabel)->Name("ours/mdm_label_lookup_76")->Unit(benchmark::kNanosecond);
BENCHMARK(RefLabel)->Name("ref/mdm_label_lookup_76")->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
