// The DN template variables. The output grows as a std::string, so a value
// longer than the template's own room never runs past a buffer.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/string_tools.h"
#include "mdm/common/common.h"
#include "mdm/wifi/wifi.h"
#include "workbench/context/context.h"

namespace {

enum class Source { DeviceId, UserName, Reply };

struct Variable {
  const char* name;
  Source source;
  char* MDM_AUTOCERT_RSP_S::* field;
};

const Variable kVariables[] = {
    {"%DeviceID%", Source::DeviceId, nullptr},
    {"%IMEI%", Source::Reply, &MDM_AUTOCERT_RSP_S::pcIMEI},
    {"%MailAccount%", Source::Reply, &MDM_AUTOCERT_RSP_S::pcMailAccount},
    {"%UDID%", Source::Reply, &MDM_AUTOCERT_RSP_S::pcUDID},
    {"%UserName%", Source::UserName, nullptr},
    {"%WiFiMac%", Source::Reply, &MDM_AUTOCERT_RSP_S::pcWiFiMac},
};

}  // namespace

uint32_t MDM_QueryStringMap(const MDM_AUTOCERT_RSP_S* rsp, const char* text, std::string* value) {
  if (text == nullptr || value == nullptr) return 0;
  for (const Variable& v : kVariables) {
    const size_t n = std::strlen(v.name);
    if (Tools_String_Strnicmp(text, v.name, n) != 0) continue;
    char buffer[300] = "";
    switch (v.source) {
      case Source::DeviceId: Mavlen_Main_CopyDeviceID(buffer, sizeof buffer); break;
      case Source::UserName: Mavlen_Main_CopyUserName(buffer, sizeof buffer); break;
      case Source::Reply: {
        // Mapped whenever the reply holds the key, an empty value included.
        const char* held = rsp != nullptr ? rsp->*(v.field) : nullptr;
        if (held == nullptr) return 0;
        *value = held;
        return static_cast<uint32_t>(n);
      }
    }
    if (buffer[0] == '\0') return 0;
    *value = buffer;
    return static_cast<uint32_t>(n);
  }
  return 0;
}

uint32_t MDM_ReplaceTemplateText(const MDM_AUTOCERT_RSP_S* rsp, const std::string& templ, std::string* out) {
  if (out == nullptr) return 1;
  std::string dn;
  size_t i = 0;
  while (i < templ.size()) {
    const char c = templ[i];
    if (c != '%') {
      dn.push_back(c);
      ++i;
      continue;
    }
    std::string value;
    const uint32_t length = MDM_QueryStringMap(rsp, templ.c_str() + i, &value);
    if (length > 0) {
      if (i + length > templ.size()) return 1;
      dn += value;
      i += length;
      continue;
    }
    // An unmapped variable takes its whole RDN with it.
    const size_t lastComma = dn.rfind(',');
    dn.resize(lastComma == std::string::npos ? 0 : lastComma + 1);
    const size_t nextComma = templ.find(',', i);
    i = nextComma == std::string::npos ? templ.size() : nextComma + 1;
  }
  while (!dn.empty() && dn.back() == ',') dn.pop_back();
  *out = std::move(dn);
  return 0;
}

uint32_t MDM_ReplaceTemplateVariables(const MDM_AUTOCERT_RSP_S* rsp, char** base64Template) {
  if (base64Template == nullptr || *base64Template == nullptr) return 1;
  // The gateway's template may come wrapped; anything else outside Base64
  // is a broken template, not a DN.
  size_t decodedLength = 0;
  unsigned char* decoded =
      Tools_String_Base64DecodeStrict(*base64Template, std::strlen(*base64Template), &decodedLength, true);
  if (decoded == nullptr || decodedLength == 0) {
    std::free(decoded);
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ReplaceTemplateVariables, the template does not decode");
    return 1;
  }
  const std::string templ(reinterpret_cast<char*>(decoded), strnlen(reinterpret_cast<char*>(decoded), decodedLength));
  std::free(decoded);
  std::string dn;
  if (MDM_ReplaceTemplateText(rsp, templ, &dn) != 0) return 1;
  char* plain = strdup(dn.c_str());
  if (plain == nullptr) return 1;
  std::free(*base64Template);
  *base64Template = plain;
  return 0;
}

uint32_t MDM_ParseWifiInstallType(const char* dn) {
  if (dn == nullptr) return 1024;
  return std::strstr(dn, "wifi2safari") != nullptr ? 1 : 0;
}
