// Utils: the SDK bundle's resources, PEM to DER, a certificate's names and
// dates, and the verification of a server chain.
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/bundle.h"
#include "platform/plist.h"
#include "sdk/identity/identity.h"
#include "security/cert/cert.h"

namespace orv::sdk {
namespace {

// Gives the SDK its resource paths and its certificate helpers. PEM texts go through pem2der,
// which convert applies to whole lists, and verifyCertificates places the results in a Trust and
// reduces its evaluation to 1 or 0. getCertDetailInfo takes another path: the certificate library
// reads the names and dates, and localTime reformats the dates. Apart from the shared instance,
// nothing is kept between calls.
constexpr const char* kSdkBundleName = "orvantasdkBundle.bundle";
constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

// After an erase the following text has moved to the same position, so the search resumes there.
// The pattern must not be empty, or the loop would never end.
void eraseAll(std::string* text, std::string_view what) {
  for (std::size_t at = text->find(what); at != std::string::npos; at = text->find(what, at)) text->erase(at, what.size());
}

// A validity time "YYYYMMDDHHMMSS" as the certificate holds it (UTC),
// shown in the device's time zone as "yyyy-MM-dd HH:mm:ss zzz"; empty when
// the text is not 14 digits.
std::string localTime(const char* digits) {
  if (digits == nullptr || std::strlen(digits) != 14) return {};
  for (int i = 0; i < 14; ++i)
    if (digits[i] < '0' || digits[i] > '9') return {};
  // Reads n digits from a position as a decimal number: "07" gives 0, then 0 * 10 + 7 = 7. As tm
  // counts months from 0 and years from 1900, that month is stored as 6.
  auto field = [digits](int at, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (digits[at + i] - '0');
    return v;
  };
  std::tm utc{};
  utc.tm_year = field(0, 4) - 1900;
  utc.tm_mon = field(4, 2) - 1;
  utc.tm_mday = field(6, 2);
  utc.tm_hour = field(8, 2);
  utc.tm_min = field(10, 2);
  utc.tm_sec = field(12, 2);
  // timegm takes the fields as UTC, where mktime would take them as local time and shift the
  // result by the zone offset. Out-of-range fields are carried over, not refused: month 13 becomes
  // January of the next year.
  const std::time_t when = timegm(&utc);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  char out[64];
  const std::size_t n = std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S %Z", &local);
  return std::string(out, n);
}

// Keeps the input order, which matters because the chain is given leaf first. Null entries are
// skipped too, as pem2der returns nullopt for them.
std::vector<platform::CertificateData> convert(const char* const* texts, int count) {
  std::vector<platform::CertificateData> out;
  for (int i = 0; i < count; ++i) {
    if (auto der = Utils::pem2der(texts[i])) out.push_back(std::move(*der));
  }
  return out;
}

}  // namespace

Utils& Utils::sharedInstance() {
  static std::mutex lock;
  static Utils* instance = nullptr;
  std::lock_guard guard(lock);
  // Never deleted, so code running during process exit can still use it.
  if (instance == nullptr) instance = new Utils();  // lives as long as the process
  return *instance;
}

std::optional<std::string> Utils::getMyBundlePath(const char* name) const {
  const std::string sdkBundle = platform::Bundle::main().bundlePath() + "/" + kSdkBundleName;
  auto bundle = platform::Bundle::atPath(sdkBundle);
  if (!bundle || name == nullptr) return std::nullopt;
  // Only the bundle is looked up; whether the named resource exists in it is not checked.
  return bundle->bundlePath() + "/" + name;
}

// Expects one certificate per text, since the Base64 of several would be joined into one string.
// Text without markers is decoded as it is.
std::optional<Bytes> Utils::pem2der(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string body(text);
  eraseAll(&body, kBeginMarker);
  eraseAll(&body, kEndMarker);
  eraseAll(&body, "\r");
  eraseAll(&body, "\n");
  return platform::base64Decode(body);
}

platform::Value::Dict Utils::getCertDetailInfo(const void*, const char* pem) {
  const int length = pem ? static_cast<int>(std::strlen(pem)) : 0;
  Orvanta_CertNameInfo* info = Orvanta_Cert_Get_Issuer_Name(reinterpret_cast<const unsigned char*>(pem), length);
  platform::Value::Dict out;
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  // When the certificate cannot be read the dictionary stays empty, without even the keys; a field
  // missing from a readable one is present as empty text.
  if (info != nullptr) {
    out["O"] = text(info->pcIssuerO);
    out["OU"] = text(info->pcIssuerOU);
    out["CN"] = text(info->pcIssuerCN);
    out["TO_O"] = text(info->pcSubjectO);
    out["TO_OU"] = text(info->pcSubjectOU);
    out["TO_CN"] = text(info->pcSubjectCN);
    out["EndTime"] = localTime(info->pcNotAfter);
    out["BeginTime"] = localTime(info->pcNotBefore);
    // Safe to release here, because each field was copied into a string of its own.
    Orvanta_Cert_NameInfo_free(info);
  }
  return out;
}

int Utils::verifyCertificates(const char* const* certs, int certLen, const char* const* issuers, int issuerLen,
                              const char* host) {
  if (certs == nullptr || certLen <= 0) return 0;
  Trust trust;
  trust.certificates = convert(certs, certLen);
  trust.policy = platform::TrustPolicy::ssl(host ? host : "");
  // Given issuers are added beside the system's anchors, which stay trusted.
  if (issuers != nullptr && issuerLen > 0) trust.anchors = convert(issuers, issuerLen);
  // Every other result counts as refusal, including a recoverable failure, for which there is no
  // second attempt as in VorbyMDMIdentity::isTrusted.
  switch (trust.evaluate()) {
    case platform::kTrustResultProceed:
    case 2:  // confirm
    case platform::kTrustResultUnspecified:
      return 1;
    default:
      return 0;
  }
}

}  // namespace orv::sdk
