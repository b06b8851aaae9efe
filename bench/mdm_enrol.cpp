// The enrolment's list and page texts beside the plain library route over
// the same data: a list of 1,024 organisations read and turned into the
// screens' value/text JSON (reference: json-c's parse and serialisation), and
// the registration page with its seven user texts GBK percent-encoded
// (reference: iconv and a plain percent-encoder).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <json-c/json.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "mdm/enrol/enrol.h"

namespace {

// Four benchmark cases in two pairs, each pair working on the same input. The list cases share one
// reply text and the page cases fill equal field sets, and all of this is prepared before the
// timed loop starts. Inside the loop each pass goes from input to finished text. Releasing the
// buffers and JSON trees made on the way is therefore part of the measured time.
constexpr int kOrganisations = 1024;

// Built on the first call and kept for the life of the process, so both list cases fetch it ahead
// of their loops and its construction is not timed. The total is written as a quoted string,
// "1024", not as a JSON number.
const std::string& OrganisationReply() {
  static const std::string reply = [] {
    std::string r = R"({"totalCount":")" + std::to_string(kOrganisations) + R"(","data":[)";
    for (int i = 0; i < kOrganisations; ++i) {
      if (i != 0) r += ',';
      r += R"({"id":"org-)" + std::to_string(i) + R"(","organiseName":"Division )" + std::to_string(i) +
           R"( of the enterprise","parentId":"root"})";
    }
    return r + "]}";
  }();
  return reply;
}

void OursOrganisations(benchmark::State& state) {
  const std::string& reply = OrganisationReply();
  for (auto _ : state) {
    MDM_GROUP_LIST_S list;
    if (MDM_Asset_PraseGroupsInfo(1, reply.c_str(), &list) != 0) state.SkipWithError("parse");
    char* out = nullptr;
    uint32_t length = 0;
    if (MDM_Asset_FormatGroupsInfo(&list, static_cast<uint32_t>(reply.size() + 1), &out, &length) != 0) {
      state.SkipWithError("format");
    }
    benchmark::DoNotOptimize(length);
    // The formatter hands over a heap buffer, which the caller must free in every iteration.
    std::free(out);
  }
}

void RefOrganisations(benchmark::State& state) {
  const std::string& reply = OrganisationReply();
  for (auto _ : state) {
    json_object* in = json_tokener_parse(reply.c_str());
    json_object* data = nullptr;
    json_object* count = nullptr;
    // The looked-up objects are borrowed: they belong to the parsed tree and live only as long as
    // it does.
    json_object_object_get_ex(in, "data", &data);
    json_object_object_get_ex(in, "totalCount", &count);
    json_object* out = json_object_new_object();
    // The count arrives as a string, so it is converted to give an integer in the output.
    json_object_object_add(out, "totalCount", json_object_new_int(std::atoi(json_object_get_string(count))));
    json_object* items = json_object_new_array();
    for (size_t i = 0; i < json_object_array_length(data); ++i) {
      json_object* entry = json_object_array_get_idx(data, i);
      json_object* id = nullptr;
      json_object* name = nullptr;
      json_object_object_get_ex(entry, "id", &id);
      json_object_object_get_ex(entry, "organiseName", &name);
      json_object* item = json_object_new_object();
      // Adding to an object takes over a reference. The extra one taken here lets the input and
      // output trees share the string, and without it both would release the same reference.
      json_object_object_add(item, "value", json_object_get(id));
      json_object_object_add(item, "text", json_object_get(name));
      json_object_array_add(items, item);
    }
    json_object_object_add(out, "data", items);
    // The returned text is owned by the output object, so it must be used before that object is
    // released.
    benchmark::DoNotOptimize(
        json_object_to_json_string_ext(out, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
    json_object_put(out);
    json_object_put(in);
  }
}

MDM_REGISTER_PAGE_S Fields() {
  MDM_REGISTER_PAGE_S f;
  f.userId = "u7", f.sessionId = "s9", f.deviceId = "dev-1", f.os = "iOS17.1", f.assetType = "1";
  f.assetNumber = "资产编号 2026-0042", f.userName = "张三丰 (研发部)", f.description = "工程师的测试手机，请勿回收";
  f.mail = "zhang.sanfeng@example.cn", f.package = "com.example.orvanta", f.assetCode = "abc123", f.language = "1";
  f.uuid = "uuid-1", f.group = "g1", f.organisation = "o1", f.clientVersion = "7.2.0", f.registerType = "3";
  f.certType = "x509", f.certSerial = "0A1B2C3D4E", f.certUser = "张三丰", f.certIssuer = "企业根证书颁发机构 CA 1";
  return f;
}

// The unsigned byte type matters: bytes from 0x80 up would be negative as signed char, which is
// invalid for isalnum and as a table index. For example '@' is 0x40, so digits 4 and 0 give "%40".
std::string Percent(const std::string& bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Gbk(iconv_t cd, const std::string& utf8) {
  // UTF-8 needs at least one byte per character and GBK at most two, so twice the input length is
  // enough.
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* at = out.data();
  size_t outLeft = out.size();
  // The descriptor is reused for every field, so its conversion state is reset first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &in, &inLeft, &at, &outLeft);
  // iconv lowers outLeft by what it wrote. Three Chinese characters are 9 bytes in and a 22-byte
  // buffer; 6 are written, 16 remain, and the string shrinks to 6.
  out.resize(out.size() - outLeft);
  return out;
}

void OursRegisterPage(benchmark::State& state) {
  const MDM_REGISTER_PAGE_S f = Fields();
  for (auto _ : state) {
    const std::string page = MDM_Enrol_RegisterPage(f);
    if (page.empty()) state.SkipWithError("page");
    benchmark::DoNotOptimize(page.data());
  }
}

void RefRegisterPage(benchmark::State& state) {
  const MDM_REGISTER_PAGE_S f = Fields();
  // Opened once, outside the loop, so the cost of setting up the converter is not counted.
  iconv_t cd = iconv_open("GBK", "UTF-8");
  for (auto _ : state) {
    // Conversion comes first, so the escapes spell GBK bytes rather than UTF-8 ones.
    auto e = [&](const std::string& t) { return Percent(Gbk(cd, t)); };
    const std::string page = "orvantaregisterasset.html?UserID=" + f.userId + "&SessionID=" + f.sessionId +
                             "&DeviceID=" + f.deviceId + "&DeviceOS=" + f.os + "&AssetType=" + f.assetType +
                             "&AssetNumber=" + e(f.assetNumber) + "&AssetUserName=" + e(f.userName) +
                             "&AssetDescription=" + e(f.description) + "&AssetEmailAddress=" + e(f.mail) +
                             "&PackageName=" + f.package + "&AssetCode=" + f.assetCode + "&language=" + f.language +
                             "&UUID=" + f.uuid + "&AssetGroupId=" + f.group + "&OrganizationId=" + f.organisation +
                             "&ClientVersion=" + f.clientVersion + "&registerType=" + f.registerType +
                             "&certType=" + f.certType + "&certSerialNum=" + e(f.certSerial) +
                             "&certUser=" + e(f.certUser) + "&certIssuer=" + e(f.certIssuer) + "&";
    benchmark::DoNotOptimize(page.data());
  }
  iconv_close(cd);
}

BENCHMARK(OursOrganisations)->Name("ours/organisations_1024");
BENCHMARK(RefOrganisations)->Name("ref/organisations_1024");
BENCHMARK(OursRegisterPage)->Name("ours/register_page");
BENCHMARK(RefRegisterPage)->Name("ref/register_page");

}  // namespace
BENCHMARK_MAIN();
