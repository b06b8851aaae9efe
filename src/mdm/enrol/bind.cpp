// The binding check, the registration and the other asset requests of the
// login flow and the device-management screen.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mdm/cmdassemble/cmdassemble.h"
#include "mdm/common/common.h"
#include "mdm/enrol/enrol.h"
#include "mdm/enrol/enrol_priv.h"
#include "mdm/installed/installed.h"
#include "mdm/interact/interact.h"
#include "mdm/location/location.h"
#include "mdm/monitor/monitor.h"
#include "mdm/wifi/wifi.h"
#include "platform/text.h"
#include "sdk/gateway/login/login_cert.h"
#include "sdk/gateway/login/login_gwauth.h"
#include "tunnel/api/kvy_api.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/login/login.h"
#include "workbench/logreport/logreport.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

namespace {

using enrol::Escape;
using enrol::Item;
using enrol::kContentMax;
using enrol::kEmptyList;
using enrol::Param;
using enrol::Reply;

// MDM_TAG_GetAssetInfo looks for these names in the stored text before it passes the text on.
// kEmptyAsset carries the same seven, so a change to one belongs in the other too.
constexpr const char* kAssetKeys[] = {"AssetUserName", "OSVersion",  "assetNumber",  "userName",
                                      "assetTime",     "department", "lastLoginTime"};
constexpr const char* kEmptyAsset =
    R"({"state":1,"AssetUserName":"","OSVersion":"","assetNumber":"","userName":"","assetTime":"","department":"","lastLoginTime":""})";

// Set after the first successful refresh, so later requests do without one until
// MDM_Enrol_ResetAssetInfoRefresh clears it.
std::atomic<bool> g_assetInfoRefreshed{false};

// An empty text is no number. The unsigned char matters: std::isdigit is undefined for the
// negative values a plain char can hold.
bool Digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Counts bytes. For texts that are already escaped, CutEscaped is the one to use, since a cut
// inside an escape would break the JSON.
std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// Cuts an escaped text to at most max bytes without splitting an escape or
// a UTF-8 character.
std::string CutEscaped(const std::string& text, size_t max) {
  // `end` is the last position at which the text may be cut; it moves on by whole units.
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t step = 1;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      step = i + 1 < text.size() && text[i + 1] == 'u' ? 6 : 2;
    } else if (c >= 0xF0) {
      step = 4;
    } else if (c >= 0xE0) {
      step = 3;
    } else if (c >= 0xC0) {
      step = 2;
    }
    // With a maximum of 63, a six-byte escape starting at 60 would reach 66, so the text ends at
    // 60. A unit the text itself breaks off is dropped in the same way.
    if (i + step > max || i + step > text.size()) break;
    i += step;
    end = i;
  }
  return text.substr(0, end);
}

std::string Home(const char* tail) {
  const char* home = Mavlen_get_home_dir();
  return std::string(home != nullptr ? home : "") + tail;
}

std::string Members(const std::string& object) {
  // The text between an object's braces.
  if (object.size() < 2) return {};
  // Takes the first and last byte for the braces without looking at them, so the text must have no
  // blanks around it. {"a":1} becomes "a":1, and {} becomes an empty text, which callers must not
  // join with a comma.
  return object.substr(1, object.size() - 2);
}

// `ok` tells a failed request from an empty text. The text is copied before it is freed, and
// freeing null does nothing when there was none.
std::string Organisations(bool* ok) {
  char* text = nullptr;
  uint32_t length = 0;
  *ok = MDM_Asset_GetOrganizations(&text, &length) == 0 && text != nullptr;
  std::string out = *ok ? std::string(text, length) : std::string();
  std::free(text);
  return out;
}

// The end of every binding outcome but the refusal: the user-log line and
// what the administrator's state asks of the client.
void BindEnd(const std::string& lastItem, uint32_t logout) {
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get binding infomation of asset successfully.");
  // Goes by the first character of the item. A '4' logs out and takes the tunnel down unless the
  // gateway gave a logout value other than 0; a '6' deletes the client certificate. An empty item,
  // passed when there was no usable state, leaves it at the log line.
  if (!lastItem.empty() && lastItem[0] == '4' && logout == 0) {
    if (Orvanta_API_Logout(nullptr) != 0) MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_API_Logout error!");
    KVY_API_DestroyTunnel();
  } else if (!lastItem.empty() && lastItem[0] == '6') {
    Orvanta_API_DeleteClientCert();
  }
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: it would be found at each position and the loop
  // would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

void MDM_Enrol_ResetAssetInfoRefresh(void) { g_assetInfoRefreshed.store(false); }

// An item that is missing from the answer or is no number counts as 0; the return value 1 is kept
// for a gateway that gave no answer.
uint32_t MDM_API_GetLogoutValues(uint32_t* value) {
  if (value == nullptr) return 1;
  *value = 0;
  const enrol::Ids ids;
  const std::string page =
      "orvantaassetstate.html?UserID=" + ids.userId + "&SessionID=" + ids.sessionId + "&AssetID=" + ids.deviceId + "&";
  const auto body = enrol::GatewayBest(page, 60);
  if (!body) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get the asset state from the gateway.");
    return 1;
  }
  *value =
      static_cast<uint32_t>(std::strtoul(Item(body->c_str(), "logout_is_exist").value_or("0").c_str(), nullptr, 10));
  return 0;
}

// Asks the gateway for the binding state and turns the answer into the JSON reply. The checks run
// from the general to the special: no answer, kicked off, no valid state, refused (13), then the
// remaining states, which share one reply. A return of 1 can still come with a reply, so a caller
// has to look at both.
uint32_t MDM_TAG_CheckBind(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  const auto language = Param(param, "language");
  if (!language) {
    MDM_LOG(ORVANTA_LOG_ERR, "No parameter of language. Check bind end.");
    return 1;
  }
  char page[2048] = {};
  if (Mavlen_API_GetAssetBindPage(language->c_str(), page, sizeof page) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to build the binding page.");
    return 1;
  }
  // Removed before the question is asked, so that a failure further down leaves no file from an
  // earlier binding. It is made again for the states 1 and 10. These two file calls answer 1 for
  // success, unlike the calls around them.
  if (Mavlen_API_BindFile_Delete() != 1) MDM_LOG(ORVANTA_LOG_ERR, "Failed to delete the bind file.");
  uint32_t status = 0;
  const auto body = enrol::GatewayBest(page, 15, &status);
  if (!body) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to get binding infomation of asset, response code of gateway is %d.",
                static_cast<int>(status));
    Reply(reply, replyLen, R"({"state":0})");
    BindEnd("", 0);
    return 1;
  }
  const char* text = body->c_str();
  // Looked at before the check result: a session that was kicked off ends here, whatever else the
  // answer holds.
  if (const auto kicked = Item(text, "kickedoff")) {
    const char first = (*kicked)[0];
    // One digit is taken over and anything else becomes 0: "2" gives {"state":2}, "abc" gives
    // {"state":0}. An empty value gives 0 too, since its first character is the terminator.
    Reply(reply, replyLen,
          std::string(R"({"state":)") + (std::isdigit(static_cast<unsigned char>(first)) ? first : '0') + "}");
    BindEnd(*kicked, 0);
    return 1;
  }
  const auto checkResult = Item(text, "requestcheckresult");
  if (!checkResult) {
    MDM_LOG(ORVANTA_LOG_ERR, "Resp did not contain %s!", "requestcheckresult");
    BindEnd("", 0);
    return 1;
  }
  // The state goes into the reply as a number: a text that is none (or
  // longer than a state) is refused rather than sent as broken JSON.
  if (checkResult->size() > 3 || !Digits(*checkResult)) {
    MDM_LOG(ORVANTA_LOG_ERR, "The state %s is no state.", Cut(*checkResult, 32).c_str());
    Reply(reply, replyLen, R"({"state":0})");
    BindEnd("", 0);
    return 1;
  }
  const std::string& stateText = *checkResult;
  const uint32_t state = static_cast<uint32_t>(std::strtoul(stateText.c_str(), nullptr, 10));
  // Runs before the branches below, so a refused or unbound device also loses the earlier
  // authentication result.
  if (state != 1 && state != 10) Orvanta_API_ResetGatewayAuthenticationResult();

  const auto factor = Item(text, "factortype");
  // The presence of the item decides here, not its value: an answer with an empty factortype still
  // marks the new version.
  g_stMavlenCTX.ulNewGatewayVersion.store(factor ? 1 : 0);
  // This and the next two texts are cut first and escaped afterwards, so the limit holds for the
  // raw text and no escape can be split.
  const std::string factorType = Escape(factor ? Cut(*factor, 7) : "0");
  const std::string phone = Escape(Cut(Item(text, "phonenumber").value_or(""), 127));
  const std::string mail = Escape(Cut(Item(text, "mailaddr").value_or(""), 127));
  const std::string factorMembers =
      R"("factorType":")" + factorType + R"(","phoneNumber":")" + phone + R"(","mailAddr":")" + mail + "\"";

  // The refusal merges three sets of members into one object and leaves without BindEnd, so
  // nothing is logged out or deleted. If the reject information or the organisations cannot be
  // had, it returns 1 without a reply.
  if (state == 13) {
    std::string reject;
    if (MDM_Asset_GetRegisterRejectInfo(text, &reject) != 0) return 1;
    bool ok = false;
    const std::string organisations = Organisations(&ok);
    if (!ok) return 1;
    Reply(reply, replyLen, "{" + Members(reject) + "," + Members(organisations) + "," + factorMembers + "}");
    return 0;
  }

  uint32_t logout = 0;
  const std::string deviceId = enrol::Ids().deviceId;
  // State 4 with a known device id needs a second request, since BindEnd decides by its value. An
  // answer of 0 leads to the logout there, while 1 goes into the reply and the client stays logged
  // in. If the request fails, the state is given as 0 and nothing is logged out.
  if (state == 4 && !deviceId.empty() && MDM_API_GetLogoutValues(&logout) != 0) {
    Reply(reply, replyLen, R"({"state":0})");
    return 1;
  }
  std::string boundUser;
  bool hasBoundUser = false;
  if (const auto user = Item(text, "binduser")) {
    const auto utf8 = enrol::Utf8(*user);
    // A name that cannot be converted to UTF-8 is left out of the reply altogether. The flag keeps
    // that apart from a name that is there but empty, which is sent as "".
    hasBoundUser = utf8.has_value();
    if (utf8) boundUser = Escape(*utf8);
  }
  const std::string content = Escape(Cut(Item(text, "requestcontent").value_or(""), kContentMax));
  std::string json = R"({"state":)" + stateText + R"(,"logout":)" + std::to_string(logout) + "," + factorMembers +
                     R"(,"content":")" + content + "\"";
  if (hasBoundUser) json += R"(,"bindeduser":")" + boundUser + "\"";

  // State 6 also gets the organisations and whether registration is free. Without the
  // organisations there is no reply at all.
  if (state == 6) {
    bool ok = false;
    const std::string organisations = Organisations(&ok);
    if (!ok) return 1;
    const std::string free = Item(text, "freeregister").value_or("");
    // The first letter decides and case counts: "true" gives "true", while "True", "1" or a
    // missing item give "false". The value goes out as a quoted text, not as a JSON boolean.
    json += std::string(R"(,"freeregister":")") + (!free.empty() && free[0] == 't' ? "true" : "false") + "\"";
    // Without organisations nothing follows: no comma may be left before the brace.
    const std::string members = Members(organisations);
    if (!members.empty()) json += "," + members;
  }
  json += "}";
  // The same two states that kept the authentication result above. The 0 takes back the
  // first-login mark that MDM_TAG_RegisterAsset sets.
  if (state == 1 || state == 10) {
    if (Mavlen_API_BindFile_Creat() != 1) MDM_LOG(ORVANTA_LOG_ERR, "Failed to create the bind file.");
    MDM_CertConfig_SetFirstLogin(0);
  }
  Reply(reply, replyLen, json);
  BindEnd(stateText, logout);
  return 0;
}

// Fetches the groups of one organisation and rewrites them as the reply. A gateway that fails and
// one that has no groups both give the empty list; what differs is the return value.
uint32_t MDM_TAG_GetAssetGroups(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  const auto organisation = Param(param, "organizationId");
  if (!organisation) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get %s!", "organizationId");
    return 1;
  }
  char url[2048] = {};
  if (MDM_Asset_GetOrgAssetGroupsPage(organisation->c_str(), url, sizeof url) != 0) return 1;
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (buffer == nullptr) return 1;
  // Takes over the buffer, so each return below releases it; `buffer` stays usable until then.
  MavlenConnBuf owned(buffer);
  if (MDM_App_HttpGet(url, buffer) != 0 || buffer->ulStatus != 200) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get the asset groups: status %u.", buffer->ulStatus);
    Reply(reply, replyLen, kEmptyList);
    // The caller gets the empty list either way, but the failure is returned as an error just for
    // the new gateway interface.
    return Orvanta_IsNewGatewayIntfaceVersion() == 1 ? 1 : 0;
  }
  // A good status without a body is not an error: there are simply no groups.
  if (buffer->pcBody == nullptr || buffer->ulBodyLen == 0) {
    Reply(reply, replyLen, kEmptyList);
    return 0;
  }
  MDM_GROUP_LIST_S list;
  if (MDM_Asset_PraseGroupsInfo(2, buffer->pcBody, &list) != 0) return 1;
  char* out = nullptr;
  uint32_t length = 0;
  if (MDM_Asset_FormatGroupsInfo(&list, buffer->ulBodyLen + 1, &out, &length) != 0) return 1;
  Reply(reply, replyLen, std::string(out, length));
  // `out` was copied into the reply text, so it can go now.
  std::free(out);
  return 0;
}

std::string MDM_Enrol_RegisterPage(const MDM_REGISTER_PAGE_S& f) {
  // The yen sign has no GBK form; the full-width one has.
  const auto eNumber = enrol::GbkUrl(f.assetNumber);
  const auto eUser = enrol::GbkUrl(ReplaceAll(f.userName, "\xC2\xA5", "\xEF\xBF\xA5"));
  const auto eDescription = enrol::GbkUrl(ReplaceAll(f.description, "\xC2\xA5", "\xEF\xBF\xA5"));
  const auto eMail = enrol::GbkUrl(f.mail);
  const auto eSerial = enrol::GbkUrl(f.certSerial);
  const auto eCertUser = enrol::GbkUrl(f.certUser);
  const auto eIssuer = enrol::GbkUrl(f.certIssuer);
  // One text without a GBK form makes the whole page empty, so the gateway does not get a
  // registration with a field missing. The caller tests for the empty page.
  if (!eNumber || !eUser || !eDescription || !eMail || !eSerial || !eCertUser || !eIssuer) return {};
  return "orvantaregisterasset.html?UserID=" + f.userId + "&SessionID=" + f.sessionId + "&DeviceID=" + f.deviceId +
         "&DeviceOS=" + f.os + "&AssetType=" + f.assetType + "&AssetNumber=" + *eNumber + "&AssetUserName=" + *eUser +
         "&AssetDescription=" + *eDescription + "&AssetEmailAddress=" + *eMail + "&PackageName=" + f.package +
         "&AssetCode=" + f.assetCode + "&language=" + f.language + "&UUID=" + f.uuid + "&AssetGroupId=" + f.group +
         "&OrganizationId=" + f.organisation + "&ClientVersion=" + f.clientVersion + "&registerType=" + f.registerType +
         "&certType=" + f.certType + "&certSerialNum=" + *eSerial + "&certUser=" + *eCertUser +
         "&certIssuer=" + *eIssuer + "&";
}

// Collects the fields from the request, the session and the device, sends them as one page and
// acts on the state that comes back. Up to the request a failure returns 1 without a reply. After
// it, a gateway that is silent or gives no proper number is reported as state 0, and an answer
// without the result item gets no reply.
uint32_t MDM_TAG_RegisterAsset(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  const enrol::Ids ids;
  // The text "..." stands for a device id that could not be had; registering under it would be
  // pointless.
  if (ids.deviceId == "...") {
    MDM_LOG(ORVANTA_LOG_ERR, "can not get the deviceId,so register failed!");
    return 1;
  }
  // Set before the parameters are checked, so it holds even if the request is refused below.
  // MDM_TAG_CheckBind sets it back to 0 once the device is bound.
  MDM_CertConfig_SetFirstLogin(1);
  auto required = [&](const char* key) -> std::optional<std::string> {
    auto value = Param(param, key);
    if (!value) MDM_LOG(ORVANTA_LOG_ERR, "Failed to get %s!", key);
    return value;
  };
  const auto registerType = required("registerType");
  const auto assetType = required("assetType");
  const auto assetNumber = required("assetNumber");
  const auto userName = required("userName");
  const auto description = required("assetDescription");
  const auto mail = required("assetEmailAddress");
  const auto group = required("assetGroupId");
  const auto organisation = required("organizationId");
  // Tested after all eight have been read, so the log names each missing parameter and not just
  // the first.
  if (!registerType || !assetType || !assetNumber || !userName || !description || !mail || !group || !organisation) {
    return 1;
  }
  std::string assetCode = Param(param, "assetCode").value_or("");
  // The code is optional and sent in lower case. The detour over unsigned char keeps std::tolower
  // defined for bytes above 127.
  std::transform(assetCode.begin(), assetCode.end(), assetCode.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string certType, certSerial, certUser, certIssuer;
  // The certificate fields are demanded for these two types alone; for the others they stay empty
  // and go into the page as empty values.
  if (*registerType == "2" || *registerType == "3") {
    const auto type = required("certType");
    const auto serial = required("certSerialNum");
    const auto user = required("certUser");
    const auto issuer = required("certIssuer");
    if (!type || !serial || !user || !issuer) return 1;
    certType = *type, certSerial = *serial, certUser = *user, certIssuer = *issuer;
  }
  char* os = nullptr;
  char* package = nullptr;
  const bool haveOs = VOS_MDM_GetOsVersion(&os) == 0 && os != nullptr;
  const bool havePackage = VOS_MDM_GetPackageName(&package) == 0 && package != nullptr;
  MDM_REGISTER_PAGE_S fields;
  fields.os = haveOs ? os : "";
  fields.package = havePackage ? package : "";
  // The fields hold copies by now, so both texts are freed before the first return that could
  // leave them behind. Either may be null.
  std::free(os);
  std::free(package);
  const char* version = Orvanta_API_GetClientVersion();
  fields.userId = ids.userId, fields.sessionId = ids.sessionId, fields.deviceId = ids.deviceId, fields.uuid = ids.uuid;
  fields.assetType = *assetType, fields.assetNumber = *assetNumber, fields.userName = *userName;
  fields.description = *description, fields.mail = *mail, fields.assetCode = assetCode;
  fields.language = Orvanta_API_GetLanguageType() == 1 ? "1" : "0";
  fields.group = *group, fields.organisation = *organisation, fields.clientVersion = version != nullptr ? version : "";
  fields.registerType = *registerType, fields.certType = certType, fields.certSerial = certSerial;
  fields.certUser = certUser, fields.certIssuer = certIssuer;
  // A missing system version, package name or client version leaves the page empty, so the test
  // below covers these cases together with a failed conversion. 2047 characters are what a buffer
  // of 2048 bytes holds beside the terminator.
  const std::string page = haveOs && havePackage && version != nullptr ? MDM_Enrol_RegisterPage(fields) : "";
  if (page.empty() || page.size() > 2047) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to create register page. ");
    return 1;
  }
  uint32_t status = 0;
  const auto body = enrol::GatewayBest(page, 60, &status, param != nullptr ? param : "");
  if (!body) {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to connect to gatway, response code is %lu",
                static_cast<unsigned long>(status));
    Reply(reply, replyLen, R"({"state":0})");
    return 1;
  }
  if (const auto kicked = Item(body->c_str(), "kickedoff")) {
    const std::string value = Cut(*kicked, 511);
    // Here the whole value has to be digits, not just its first character as in MDM_TAG_CheckBind:
    // "12" gives state 12, "1x" gives 0.
    Reply(reply, replyLen, std::string(R"({"state":)") + (Digits(value) ? value : "0") + "}");
    return 1;
  }
  const auto result = Item(body->c_str(), "requestregisterresult");
  if (!result) {
    MDM_LOG(ORVANTA_LOG_ERR, "There is no %s in response!", "requestregisterresult");
    return 1;
  }
  if (!Digits(*result)) {
    MDM_LOG(ORVANTA_LOG_ERR, "The registration state %s is no state.", Cut(*result, 32).c_str());
    Reply(reply, replyLen, R"({"state":0})");
    return 1;
  }
  Reply(reply, replyLen, R"({"state":)" + *result + "}");
  const unsigned long state = std::strtoul(result->c_str(), nullptr, 10);
  // The states 2 and 16 keep the gateway authentication result; the others drop it.
  if (state != 2 && state != 16) Orvanta_API_ResetGatewayAuthenticationResult();
  const char* sentence = "Unknown abnormal condition.";
  // State 1 stores the user account and state 2 the policy configuration; the other states have no
  // effect beyond the log. A state without a sentence of its own, such as 16, still returns 0,
  // because the gateway did answer.
  if (state == 1) {
    Mavlen_API_SaveUserAccount();
    sentence = "state 1:Waiting for adminstrator's approval.";
  } else if (state == 2) {
    Mavlen_API_SaveOrvantaPolicyCfg();
    sentence = "state 2:Registering asset is successful.";
  } else if (state == 4) {
    sentence = "state 4:Registering asset is failed.";
  } else if (state == 12) {
    sentence = "state 12: group register  limit.";
  }
  MDM_USERLOG(ORVANTA_LOG_NOTICE, "The result is %s.", sentence);
  return 0;
}

uint32_t MDM_TAG_LogoutPreviousAssets(char*, uint32_t, char**, uint32_t*) { return MDM_Execute_LogoutPreviousAssets(); }

std::string MDM_Enrol_DeviceInfoDocument(const char* bootTime, const char* cpuUsage, const char* ramFree,
                                         const char* romFree, const char* romTotal, const char* ramTotal) {
  // The acknowledgement's frame (declaration, DOCTYPE, CommandUUID, Status,
  // UDID) with the answers as its extra members; texts escaped for XML.
  auto text = [](const char* t) { return orv::platform::markupEscape(t != nullptr ? t : "", true); };
  // A null argument becomes an empty element, so the document keeps its six answers.
  std::string extra = "\t<key>QueryResponses</key>\n\t<dict>\n";
  extra += "\t\t<key>BootTime</key>\n\t\t<string>" + text(bootTime) + "</string>\n";
  extra += "\t\t<key>CpuUsage</key>\n\t\t<string>" + text(cpuUsage) + "</string>\n";
  extra += "\t\t<key>AvailableRamCapacity</key>\n\t\t<real>" + text(ramFree) + "</real>\n";
  extra += "\t\t<key>AvailableDeviceCapacity</key>\n\t\t<real>" + text(romFree) + "</real>\n";
  extra += "\t\t<key>DeviceCapacity</key>\n\t\t<real>" + text(romTotal) + "</real>\n";
  extra += "\t\t<key>RamCapacity</key>\n\t\t<real>" + text(ramTotal) + "</real>\n";
  extra += "\t</dict>\n";
  auto cmd = std::make_unique<MDM_CMD_S>();
  // No gateway command is being answered here, so the frame gets a fixed identifier. The rest of
  // the record is zero from make_unique.
  std::snprintf(cmd->acCommandUUID, sizeof cmd->acCommandUUID, "%s", "OrvantaDeviceInformation");
  constexpr uint32_t kDocumentMax = 65536;  // 65,535 characters and the terminator
  auto doc = std::make_unique<char[]>(kDocumentMax);
  // Failure, such as a document beyond the limit, gives an empty text, which the caller takes as
  // the sign not to send.
  if (MDM_CmdAssemble_CreateSimpleResponse(cmd.get(), extra.c_str(), doc.get(), kDocumentMax) != 0) return {};
  return doc.get();
}

uint32_t MDM_TAG_UploadDeviceInfomation(char* param, uint32_t, char**, uint32_t*) {
  std::optional<std::string> values[6];
  const char* keys[6] = {"BootTime", "CpuUsage", "RomFree", "RomTotal", "RamFree", "RamTotal"};
  for (int i = 0; i < 6; ++i) {
    values[i] = Param(param, keys[i]);
    // The first four keys are required. RamFree and RamTotal may be missing and go out as "0" from
    // the loop below.
    if (!values[i] && i < 4) {
      MDM_LOG(ORVANTA_LOG_ERR, "Failed to get %s!", keys[i]);
      return 1;
    }
  }
  // A capacity goes out as a real: a text that is no number is refused here,
  // not sent as a document the gateway cannot read.
  for (int i = 2; i < 6; ++i) {
    if (!values[i] || values[i]->empty()) values[i] = "0";
    char* end = nullptr;
    std::strtod(values[i]->c_str(), &end);
    // The whole text has to be a number: "12.5" passes, "12GB" stops at the G and is refused. An
    // empty capacity has already become "0".
    if (end == values[i]->c_str() || *end != '\0') {
      MDM_LOG(ORVANTA_LOG_ERR, "%s is no number.", keys[i]);
      return 1;
    }
  }
  Orvanta_API_SetReqCmdPageUrl("mdm.html");
  // The arguments follow the order of the document, not that of `keys`: index 4 is RamFree, 2
  // RomFree, 3 RomTotal and 5 RamTotal. All are plain texts, so a mix-up would compile.
  const std::string doc = MDM_Enrol_DeviceInfoDocument(values[0]->c_str(), values[1]->c_str(), values[4]->c_str(),
                                                       values[2]->c_str(), values[3]->c_str(), values[5]->c_str());
  if (doc.empty()) return 1;
  constexpr uint32_t kReplySize = 131072;
  auto answer = std::make_unique<char[]>(kReplySize);
  int32_t error = 0;
  return Orvanta_IOS_InteractWithGateWay(4, doc.c_str(), answer.get(), kReplySize, &error);
}

uint32_t MDM_TAG_CheckBindAccede(char*, uint32_t, char**, uint32_t*) {
  const enrol::Ids ids;
  const std::string page = "Updateagreement.html?UserID=" + ids.userId + "&SessionID=" + ids.sessionId +
                           "&DeviceID=" + ids.deviceId + "&Accede=1&";
  // The answer decides the log line alone; the policy configuration is saved and 0 returned in
  // both cases.
  if (enrol::GatewayTime(page, 1)) {
    MDM_USERLOG(ORVANTA_LOG_NOTICE, "Get secrecy agreement from gateway successfully.");
  } else {
    MDM_USERLOG(ORVANTA_LOG_ERR, "Failed to get secrecy agreement from gateway.");
  }
  Mavlen_API_SaveOrvantaPolicyCfg();
  return 0;
}

uint32_t MDM_TAG_Unregister(char*, uint32_t, char** reply, uint32_t* replyLen) {
  // The certificate removal is reported and the location flags are reset before the
  // unregistration, so both have happened even if it fails.
  MDM_SendRemoveCertConfig2Gateway();
  MDM_APP_Location_ResetFlags();
  int32_t error = 0;
  if (MDM_Execute_ClientUnregisterDevice(&error) == 0) return 0;
  MDM_LOG(ORVANTA_LOG_ERR, "The unregistration failed: %d.", error);
  // The errors 7 and 28 are reported as errcode 1, the others as 2. A success returns above
  // without a reply.
  Reply(reply, replyLen, error == 7 || error == 28 ? R"({"errcode":1})" : R"({"errcode":2})");
  return 1;
}

uint32_t MDM_TAG_GetAssetInfo(char*, uint32_t, char** reply, uint32_t* replyLen) {
  // The flag is set on success alone, so a failed refresh is tried again with the next request.
  // The answer itself is read from the stored file, which can still serve when the refresh fails.
  if (!g_assetInfoRefreshed.load() && Orvanta_API_UpdateAssetInfo() == 0) g_assetInfoRefreshed.store(true);
  const std::string path = Home("/cfg/assetinfo");
  auto text = std::make_unique<char[]>(kContentMax + 1);
  if (Orvantta_Config_ReadFile(path.c_str(), text.get(), kContentMax + 1) != 0) {
    // Without a readable file one more update is tried, even if the refresh above has just run. If
    // that does not help, the empty record is the answer and 0 is returned.
    Orvanta_API_UpdateAssetInfo();
    if (Orvantta_Config_ReadFile(path.c_str(), text.get(), kContentMax + 1) != 0) {
      Reply(reply, replyLen, kEmptyAsset);
      return 0;
    }
  }
  for (const char* key : kAssetKeys) {
    // A plain search for the name, case included, not a reading of the JSON. "userName" is
    // therefore not found inside "AssetUserName". A text that lacks a name is replaced by the
    // empty record and, unlike a missing file, returns 1.
    if (std::strstr(text.get(), key) == nullptr) {
      MDM_LOG(ORVANTA_LOG_ERR, "The asset information lacks %s.", key);
      Reply(reply, replyLen, kEmptyAsset);
      return 1;
    }
  }
  Reply(reply, replyLen, text.get());
  return 0;
}

uint32_t MDM_TAG_GetEquipmentInfo(char*, uint32_t, char** reply, uint32_t* replyLen) {
  char* name = VOS_MDM_GetDeviceName();
  // Escaped first and cut afterwards, so the 63 bytes are the limit of what is really sent. A
  // device without a name gets an empty one.
  const std::string escaped = name != nullptr ? CutEscaped(Escape(name), 63) : std::string();
  std::free(name);
  Reply(reply, replyLen, R"({"equipmentName":")" + escaped + "\"}");
  return 0;
}
