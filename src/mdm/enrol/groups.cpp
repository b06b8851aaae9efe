// Organisations, asset groups and the refusal explanation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mdm/common/common.h"
#include "mdm/enrol/enrol.h"
#include "mdm/enrol/enrol_priv.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace {

using enrol::kEmptyList;

// Fetches the organisation list, turns it into the JSON the screens read, and builds the refusal
// object from a binding reply. For the list, a page URL is formatted and requested, the reply is
// parsed into an MDM_GROUP_LIST_S, and that is formatted as UTF-8 text. For asset groups the same
// parser and formatter can serve, but here only their URL is built. Texts handed out through a
// char** are malloc copies that the caller frees.
constexpr const char* kOrganisationsUrl =
    "https://%s:%d/mdm/%s/%s/Mdm/getOrganiseInfoList.html?retMode=1&pageIndex=1&pageSize=1024";
constexpr const char* kGroupsUrl =
    "https://%s:%d/mdm/%s/%s/Mdm/getOrgAssetGroupNumbers.html?organiseId=%s&retMode=1&pageIndex=1&pageSize=1024";

char* Dup(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The thirteen elements of a refusal, in the order the screens read them.
struct RejectField {
  // The element is looked up in the gateway's reply and the key names its value in the JSON, and
  // the two can differ in more than case: "organizationid" becomes "organiseId".
  const char* element;
  const char* key;
};
constexpr RejectField kRejectFields[] = {
    {"rejectreason", "rejectReason"},      {"assettype", "assetType"},
    {"organizationid", "organiseId"},      {"organizationname", "organiseName"},
    {"assetgroupid", "groupId"},           {"assetgroupname", "groupName"},
    {"assetnumber", "assetNumber"},        {"assetusername", "assetUsername"},
    {"assetidentifer", "assetIdentifier"}, {"assetdescription", "assetDescription"},
    {"mailaddress", "mailAddress"},        {"registrationcode", "registrationCode"},
};

}  // namespace

uint32_t MDM_Asset_GetOrganiseInfoListPage(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 1;
  return MDM_App_FormatURL(buffer, size, kOrganisationsUrl, nullptr, 1);
}

uint32_t MDM_Asset_GetOrgAssetGroupsPage(const char* organisationId, char* buffer, uint32_t size) {
  if (organisationId == nullptr || buffer == nullptr || size == 0) return 1;
  return MDM_App_FormatURL(buffer, size, kGroupsUrl, organisationId, 2);
}

// Records are appended, so the list should be empty on entry. The count is the gateway's own total
// and is not lowered when a record is skipped, so it can exceed records.size().
uint32_t MDM_Asset_PraseGroupsInfo(uint32_t kind, const char* reply, MDM_GROUP_LIST_S* list) {
  if (reply == nullptr || list == nullptr) return 1;
  char count[128] = {};
  if (Orvanta_Util_GetTargetStr(reply, "totalCount", count, sizeof count) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get %s!", "totalCount");
    return 1;
  }
  // Text that does not start with a number reads as 0 and so gives an empty list with success,
  // without looking for "data".
  list->ulCount = static_cast<uint32_t>(std::strtoul(count, nullptr, 10));
  if (list->ulCount == 0) return 0;
  const char* at = std::strstr(reply, "\"data\"");
  if (at == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get %s!", "data");
    return 1;
  }
  // Each record runs from a '{' to the next '}', so records have to be flat objects. In
  // "data":[{"a":1},{"b":2}] the entries are {"a":1} and {"b":2}; an opening brace without a
  // closing one ends the loop.
  for (const char* open = std::strchr(at, '{'); open != nullptr; open = std::strchr(open + 1, '{')) {
    const char* close = std::strchr(open, '}');
    if (close == nullptr) break;
    const std::string entry(open, static_cast<size_t>(close - open) + 1);
    MDM_GROUP_INFO_S record{};
    if (Orvanta_Util_ParseOneGroupInfo(kind, entry.c_str(), &record) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "A record of the list does not read; skipped.");
      continue;
    }
    list->records.push_back(record);
  }
  return 0;
}

// The size parameter is unnamed and has no effect. *out is written only after the conversion has
// succeeded, and *length leaves out the terminating NUL.
uint32_t MDM_Asset_FormatGroupsInfo(const MDM_GROUP_LIST_S* list, uint32_t, char** out, uint32_t* length) {
  if (list == nullptr || out == nullptr) return 1;
  std::string text;
  if (list->ulCount == 0 || list->records.empty()) {
    // The count of a list without one readable record would promise data the
    // screens do not get.
    text = list->ulCount == 0 ? kEmptyList : R"({"totalCount":)" + std::to_string(list->ulCount) + R"(,"data":[]})";
  } else {
    std::string gbk = R"({"totalCount":)" + std::to_string(list->ulCount) + R"(,"data":[)";
    for (const MDM_GROUP_INFO_S& r : list->records) {
      gbk += R"({"value":")";
      gbk += r.acId;
      gbk += R"(","text":")";
      gbk += r.acName;
      gbk += R"("},)";
    }
    // Every record ends in a comma, and the branch above guarantees at least one record, so the
    // last character is a comma to overwrite. One record 7/A ends as {"value":"7","text":"A"}, and
    // becomes {"value":"7","text":"A"}]} here.
    gbk.back() = ']';
    gbk += '}';
    // The whole list is converted in one call, so a single name that is no GBK fails all of it.
    const auto utf8 = enrol::Utf8(gbk);
    if (!utf8) {
      MDM_LOG(ORVANTA_LOG_ERR, "The list is no GBK text.");
      return 1;
    }
    text = *utf8;
  }
  *out = Dup(text);
  if (*out == nullptr) return 1;
  if (length != nullptr) *length = static_cast<uint32_t>(text.size());
  return 0;
}

uint32_t MDM_Asset_FreeAllList(MDM_GROUP_LIST_S* list) {
  if (list != nullptr) {
    list->records.clear();
    list->ulCount = 0;
  }
  return 0;
}

uint32_t MDM_Asset_GetOrganizations(char** out, uint32_t* length) {
  if (out == nullptr) return 1;
  char url[2048] = {};
  if (MDM_Asset_GetOrganiseInfoListPage(url, sizeof url) != 0) return 1;
  MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (!buffer) return 1;
  // Only this branch turns a failure into an empty list; a 200 reply with no body or without a
  // readable count returns 1 further down.
  if (MDM_App_HttpGet(url, buffer.get()) != 0 || buffer->ulStatus != 200) {
    // No organisations to choose from is not an error for the screens.
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to get the organisations: status %u.", buffer->ulStatus);
    *out = Dup(kEmptyList);
    if (length != nullptr) *length = static_cast<uint32_t>(std::strlen(kEmptyList));
    return *out != nullptr ? 0 : 1;
  }
  if (buffer->pcBody == nullptr || buffer->ulBodyLen == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "The organisation reply is empty.");
    return 1;
  }
  MDM_GROUP_LIST_S list;
  if (MDM_Asset_PraseGroupsInfo(1, buffer->pcBody, &list) != 0) return 1;
  return MDM_Asset_FormatGroupsInfo(&list, buffer->ulBodyLen + 1, out, length);
}

std::string MDM_Asset_GetReqContent(const char* reply, const char* element) {
  return enrol::Item(reply, element).value_or("");
}

// *out is assigned only at the end, so a failure leaves the caller's string as it was.
uint32_t MDM_Asset_GetRegisterRejectInfo(const char* reply, std::string* out) {
  if (reply == nullptr || out == nullptr) return 1;
  // Each text is made UTF-8 before it is escaped: a GBK trail byte may be a
  // backslash, which the escaping must not split from its lead byte.
  std::string check = "{";
  for (const RejectField& f : kRejectFields) {
    // A missing element comes back as an empty string, which passes the conversion, so its key
    // still appears with the value "".
    const auto utf8 = enrol::Utf8(MDM_Asset_GetReqContent(reply, f.element));
    if (!utf8) {
      MDM_LOG(ORVANTA_LOG_ERR, "The refusal's %s is no GBK text.", f.element);
      return 1;
    }
    // Ids and codes are escaped too: a stray quote must not break the object.
    check += "\"" + std::string(f.key) + "\":\"" + enrol::Escape(*utf8) + "\",";
  }
  // Replaces the comma after the last field; the table is never empty, so there is one to replace.
  check.back() = '}';
  *out = R"({"state":13,"content":")" + enrol::Escape(MDM_Asset_GetReqContent(reply, "requestcontent")) +
         R"(","checkresult":)" + check + "}";
  return 0;
}
