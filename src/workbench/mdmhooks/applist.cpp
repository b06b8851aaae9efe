// The engine's app lists: store-list readers (JSON and text), the app-type
// reader, the UI texts, copies and releases.
#include "workbench/mdmhooks/applist.h"

#include <json-c/json.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/string_tools.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/mdmhooks/images.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/public/public.h"

// Turns the gateway's app replies into lists, and the lists into JSON for the screens. One reader
// parses with json-c into nodes whose texts are separate heap strings; the other scans the raw
// text and fills fixed-size records on a circular linked list. The formatters return a heap text
// the caller must free. The detail formatter works on the reply itself and also gathers its image
// names to compare with the stored ones. A reader that fails midway releases what it had built.
// This global store list is released by MDM_API_FreeAppStoreList, which also clears the pointer.
MDM_APP_JSON_LIST_S* g_pstAPPStoreList = nullptr;

namespace {

constexpr const char* kEmptyList = "{\"start\":0,\"count\":0,\"totalCnt\":0,\"items\":[]}";

// Views the node's text pointers as an array that begins at pcAppType. They must stay adjacent,
// with pcAppType first and MDM_APP_JSON_TEXT_SLOTS equal to their number, since freeing and
// duplicating both walk this array.
char** TextSlots(MDM_APP_JSON_NODE_S* node) { return &node->pcAppType; }
char* const* TextSlots(const MDM_APP_JSON_NODE_S* node) { return &node->pcAppType; }

// Gives the node release the void* signature the list's release function calls.
void FreeNodeData(void* data) { Orvanta_API_FreeAPPNode(static_cast<MDM_APP_JSON_NODE_S*>(data)); }

// Null stands for an absent member and stays null.
char* Dup(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// A string member, or null when absent or of another kind.
const char* StringMember(json_object* object, const char* key) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(object, key, &value) || !json_object_is_type(value, json_type_string)) return nullptr;
  // The text belongs to the JSON object, so it must be copied before the root is released.
  return json_object_get_string(value);
}

// A member that is absent or not a JSON boolean leaves *out as it was, which is 0 in a fresh node.
// The string "true" does not count.
bool BoolMember(json_object* object, const char* key, uintptr_t* out) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(object, key, &value) || !json_object_is_type(value, json_type_boolean)) return false;
  *out = json_object_get_boolean(value) ? 1 : 0;
  return true;
}

// GBK -> UTF-8 of a whole text, or the text itself when convert is 0: a new
// text, or null.
char* Converted(const char* text, uint32_t convert) {
  // Only 1 converts; any other value gives a plain copy. The result is a new block either way, so
  // callers free the source and the result separately.
  if (convert != 1) return strdup(text);
  char* utf8 = nullptr;
  if (Tools_String_GBKToUtf8(text, static_cast<unsigned int>(std::strlen(text)), &utf8) != 0) return nullptr;
  return utf8;
}

// A null text leaves the key out altogether, while an empty one is written as "".
void AddText(json_object* object, const char* key, const char* text) {
  if (text != nullptr) json_object_object_add(object, key, json_object_new_string(text));
}

// Declared apart from its definition because GCC does not accept the attribute after the parameter
// list of a definition. It lets the compiler check the arguments against the format.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Becomes a std::string, so the local buffer is copied before it goes; results hold at most 63
  // characters.
  return buffer;
}

// Output without added blanks, and with "/" left unescaped, so URLs and paths appear as they are.
constexpr int kJsonFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

char* Serialised(json_object* object) {
  const char* text = json_object_to_json_string_ext(object, kJsonFlags);
  // The printed text is owned by the object, so it is copied before the caller releases the tree.
  return text != nullptr ? strdup(text) : nullptr;
}

// Copies at most size - 1 bytes and terminates.
void CopyCut(char* out, size_t size, const char* text, size_t length) {
  // The size must be at least 1, since size - 1 would wrap for 0. With size 8 a text of 10 bytes
  // keeps 7.
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// In a circular list the place before the head is the tail, so records keep the order of the
// reply.
void AppendRecord(MDM_APP_INFO_LIST_S* list, MDM_APP_INFO_S* record) { KVY_DList_AddPrev(&record->stList, &list->stHead); }

void InitList(MDM_APP_INFO_LIST_S* list) {
  // Sets the list up without freeing records it may already hold, so a used list must be emptied
  // first. The head is set after the clearing because an empty circular list points at itself, not
  // at null.
  std::memset(list, 0, sizeof *list);
  KVY_DList_HeadInit(&list->stHead);
}

// isJsonNormal of the text reader: the value after the first colon after the
// key, two characters on; must be "true".
bool ReadIsJsonNormal(MDM_APP_INFO_LIST_S* list, const char* text) {
  const char* key = std::strstr(text, "isJsonNormal");
  const char* colon = key != nullptr ? std::strchr(key, ':') : nullptr;
  if (colon == nullptr || colon[1] == '\0') return false;
  // In "isJsonNormal":"true" this skips the colon and the opening quote and lands on the t. The
  // check above for a text ending at the colon keeps this pointer inside the text.
  const char* value = colon + 2;
  const char* end = std::strchr(value, '"');
  if (end == nullptr) return false;
  CopyCut(list->acIsJsonNormal, sizeof list->acIsJsonNormal, value, static_cast<size_t>(end - value));
  return std::strcmp(list->acIsJsonNormal, "true") == 0;
}

// A bare number after the first colon after the key, up to the next comma
// or closing brace, at most maxChars characters.
bool ReadBareNumber(const char* text, const char* key, size_t maxChars, uint32_t* out) {
  const char* at = std::strstr(text, key);
  const char* colon = at != nullptr ? std::strchr(at, ':') : nullptr;
  if (colon == nullptr) return false;
  const char* value = colon + 1;
  const char* end = std::strchr(value, ',');
  if (end == nullptr) end = std::strchr(value, '}');
  if (end == nullptr) return false;
  char number[16];
  // The + 1 makes room for the terminator. With maxChars 9, 1234567890 is read as 123456789.
  // strtoul stops at the first character that is no digit, so a span running over a brace to a
  // later comma still gives the number; a value without digits gives 0 and counts as read.
  CopyCut(number, maxChars + 1 < sizeof number ? maxChars + 1 : sizeof number, value,
          static_cast<size_t>(end - value));
  *out = static_cast<uint32_t>(std::strtoul(number, nullptr, 10));
  return true;
}

// Each backslash and the character after it become that character.
void Unescape(char* text) {
  // The write position never passes the read position, so the text can shrink in place.
  char* w = text;
  for (const char* r = text; *r != '\0'; ++r) {
    // The escape a\/b becomes a/b, and a doubled backslash becomes one. A lone backslash at the
    // end is kept, as skipping it would step onto the terminator.
    if (*r == '\\' && r[1] != '\0') ++r;
    *w++ = *r;
  }
  *w = '\0';
}

}  // namespace

// ---- Copy and release ----

void Orvanta_API_FreeAPPNode(MDM_APP_JSON_NODE_S* node) {
  // Null is accepted, and so is a half-filled node: nodes come zeroed from calloc, so unset texts
  // are null and freeing them does nothing.
  if (node == nullptr) return;
  char** texts = TextSlots(node);
  for (uint32_t i = 0; i < MDM_APP_JSON_TEXT_SLOTS; ++i) std::free(texts[i]);
  std::free(node);
}

MDM_APP_JSON_NODE_S* Orvanta_API_DuplicateAPPNode(const MDM_APP_JSON_NODE_S* node) {
  if (node == nullptr) return nullptr;
  auto* copy = static_cast<MDM_APP_JSON_NODE_S*>(std::calloc(1, sizeof(MDM_APP_JSON_NODE_S)));
  if (copy == nullptr) return nullptr;
  char* const* from = TextSlots(node);
  char** to = TextSlots(copy);
  // Gives a full copy or none. A text that is null stays null, and a failed strdup releases the
  // copies made so far.
  for (uint32_t i = 0; i < MDM_APP_JSON_TEXT_SLOTS; ++i) {
    if (from[i] == nullptr) continue;
    to[i] = strdup(from[i]);
    if (to[i] == nullptr) {
      Orvanta_API_FreeAPPNode(copy);
      return nullptr;
    }
  }
  // The plain values are copied one by one, so a new value member needs its own line here.
  copy->ulAppSize = node->ulAppSize;
  copy->ulAppDownloadSize = node->ulAppDownloadSize;
  copy->fDownloadSchedule = node->fDownloadSchedule;
  copy->ulIsSync = node->ulIsSync;
  copy->ulIsDefault = node->ulIsDefault;
  copy->ulAppSource = node->ulAppSource;
  copy->ulSsoEnable = node->ulSsoEnable;
  copy->ulIsMDMInstall = node->ulIsMDMInstall;
  return copy;
}

void Orvanta_API_FreeAPPList(MDM_APP_JSON_LIST_S* list) {
  if (list == nullptr) return;
  // Releases the nodes with their texts; the list structure around them is a block of its own and
  // follows.
  Tools_API_List_FreeEx(list->pstList, FreeNodeData);
  std::free(list);
}

void MDM_API_FreeAppStoreList(void) {
  Orvanta_API_FreeAPPList(g_pstAPPStoreList);
  // Cleared so that a second call finds null, which the release accepts, instead of a freed list.
  g_pstAPPStoreList = nullptr;
}

// Frees the records but not the list structure, whose counts also stay. Returns 1 for a null list
// or for links that are not intact, and resets the head in the latter case so that the list can be
// used as empty.
uint32_t MDM_App_FreeAllList(MDM_APP_INFO_LIST_S* list) {
  if (list == nullptr) return 1;
  KVY_DLIST_S* head = &list->stHead;
  // A list that was zeroed but not set up has null links and would otherwise be followed into
  // null.
  if (head->next == nullptr || head->prev == nullptr) {
    KVY_DList_HeadInit(head);
    return 1;
  }
  while (head->next != head) {
    KVY_DLIST_S* link = head->next;
    if (link == nullptr || link->next == nullptr) {
      KVY_DList_HeadInit(head);
      return 1;
    }
    // Unlinked before it is freed, because this moves head->next on to the next record and ends
    // the loop once the head points at itself.
    KVY_DList_DelInit(link);
    std::free(MDM_AppInfoOf(link));
  }
  return 0;
}

// Bytes to megabytes with two decimals and no unit: 5242880 gives "5.00", 1572864 gives "1.50" and
// 1024 gives "0.00".
void MDM_App_SizeText(double bytes, char* out, uint32_t size) {
  const float megabytes = static_cast<float>(bytes) / 1024.0f / 1024.0f;
  std::snprintf(out, size, "%.2f", static_cast<double>(megabytes));
}

// ---- Store list, JSON reader ----

uint32_t MDM_JSON_API_GWJson2AppList(const char* text, MDM_APP_JSON_LIST_S** out) {
  // Returns 0 with a new list in *out, 2 for a null argument or a reply that is no JSON object,
  // and 3 when memory runs out. *out is written on success alone.
  if (text == nullptr || out == nullptr) return 2;
  json_object* root = json_tokener_parse(text);
  if (root == nullptr || !json_object_is_type(root, json_type_object)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_JSON_API_GWJson2AppList: the reply is no JSON object");
    // Releasing a null root does nothing, so a failed parse and a root of another kind share this
    // path.
    json_object_put(root);
    return 2;
  }
  auto* list = static_cast<MDM_APP_JSON_LIST_S*>(std::calloc(1, sizeof(MDM_APP_JSON_LIST_S)));
  if (list == nullptr) {
    json_object_put(root);
    return 3;
  }
  json_object* value = nullptr;
  // A count that is absent or no integer stays 0 and does not fail the reading.
  if (json_object_object_get_ex(root, "totalCount", &value) && json_object_is_type(value, json_type_int))
    list->ulTotalCount = static_cast<uint32_t>(json_object_get_int64(value));
  if (json_object_object_get_ex(root, "upgradeSoftwareNum", &value) && json_object_is_type(value, json_type_int))
    list->ulUpgradeSoftwareNum = static_cast<uint32_t>(json_object_get_int64(value));
  json_object* items = nullptr;
  uint32_t rc = 0;
  // Without an items array the list is returned with a null pstList and result 0, which lets the
  // caller tell "no items" from an empty array.
  if (json_object_object_get_ex(root, "items", &items) && json_object_is_type(items, json_type_array)) {
    list->pstList = Tools_API_List_New();
    if (list->pstList == nullptr) rc = 3;
    const size_t n = rc == 0 ? json_object_array_length(items) : 0;
    for (size_t i = 0; i < n && rc == 0; ++i) {
      json_object* item = json_object_array_get_idx(items, i);
      // An element that is no object is skipped, so the list may hold fewer nodes than totalCount
      // says.
      if (item == nullptr || !json_object_is_type(item, json_type_object)) continue;
      auto* node = static_cast<MDM_APP_JSON_NODE_S*>(std::calloc(1, sizeof(MDM_APP_JSON_NODE_S)));
      if (node == nullptr) {
        rc = 3;
        break;
      }
      // Each text is copied because the tree goes at the end, before the list is returned.
      node->pcAppType = Dup(StringMember(item, "appType"));
      node->pcAppVersion = Dup(StringMember(item, "appVersion"));
      node->pcVersionCode = Dup(StringMember(item, "appVersionCode"));
      node->pcIdentifier = Dup(StringMember(item, "identifier"));
      node->pcAppName = Dup(StringMember(item, "appName"));
      const char* ori = StringMember(item, "oriappName");
      // Falls back to appName when the reply gives no separate original name. The node needs a
      // copy of its own, since its two slots are freed separately.
      node->pcOriAppName = Dup(ori != nullptr ? ori : node->pcAppName);
      node->pcPackageURL = Dup(StringMember(item, "plist"));
      node->pcIconUrl = Dup(StringMember(item, "iconURL"));
      node->pcState = strdup("caninstall");
      node->pcCfBundleUrlSchemes = Dup(StringMember(item, "cfbundleurlschemes"));
      if (json_object_object_get_ex(item, "appSize", &value) && json_object_is_type(value, json_type_int))
        node->ulAppSize = static_cast<uintptr_t>(json_object_get_int64(value));
      BoolMember(item, "isSync", &node->ulIsSync);
      BoolMember(item, "appSource", &node->ulAppSource);
      BoolMember(item, "ssoEnable", &node->ulSsoEnable);
      BoolMember(item, "isMDMInstall", &node->ulIsMDMInstall);
      // Until the insertion succeeds the node belongs to this function, hence the release here;
      // afterwards it goes with the list. Setting rc also ends the loop.
      if (node->pcState == nullptr || Tools_API_List_InsertAfter(list->pstList, nullptr, node) != 0) {
        Orvanta_API_FreeAPPNode(node);
        rc = 3;
      }
    }
  }
  json_object_put(root);
  if (rc != 0) {
    Orvanta_API_FreeAPPList(list);
    return rc;
  }
  *out = list;
  return 0;
}

// Reads a reply into *slot and adds what the gateway does not send: the size as text and the path
// of the downloaded package.
uint32_t Orvanta_Util_ParseGwAPPListJsonEx(const char* text, MDM_APP_JSON_LIST_S** slot) {
  if (slot == nullptr) return 2;
  // The old list goes before the new reply is parsed, so after a failure *slot is null rather than
  // the earlier list.
  Orvanta_API_FreeAPPList(*slot);
  *slot = nullptr;
  MDM_APP_JSON_LIST_S* list = nullptr;
  const uint32_t rc = MDM_JSON_API_GWJson2AppList(text, &list);
  if (rc != 0) return rc;
  if (list->pstList == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Util_ParseGwAPPListJsonEx: the reply has no items");
    Orvanta_API_FreeAPPList(list);
    return 2;
  }
  for (TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr; n = n->next) {
    auto* node = static_cast<MDM_APP_JSON_NODE_S*>(n->data);
    char text[64];
    // A size of 0 leaves the size text null, and the screens' JSON then has no appSize. The reader
    // has not set this slot, so nothing is overwritten.
    if (node->ulAppSize != 0) {
      MDM_App_SizeText(static_cast<double>(node->ulAppSize), text, sizeof text);
      node->pcAppSize = strdup(text);
    }
    char path[128];
    // The path is held to 127 characters, and an app without a name gives "/.apk" after the
    // folder.
    std::snprintf(path, sizeof path, "%s/%s.apk", MDM_APP_DOWNLOAD_FOLDER, node->pcAppName != nullptr ? node->pcAppName : "");
    node->pcAppAbsolutePath = strdup(path);
    // A null size text is a failure only where a size was there to print.
    if ((node->ulAppSize != 0 && node->pcAppSize == nullptr) || node->pcAppAbsolutePath == nullptr) {
      Orvanta_API_FreeAPPList(list);
      return 3;
    }
  }
  *slot = list;
  return 0;
}

char* MDM_JSON_API_AppList2JsonforUI(const MDM_APP_JSON_LIST_S* list) {
  // A missing list and an empty one give the same fixed text, again as a heap copy, so the caller
  // can free either result.
  if (list == nullptr || list->pstList == nullptr || list->pstList->head == nullptr) return strdup(kEmptyList);
  json_object* root = json_object_new_object();
  json_object_object_add(root, "start", json_object_new_int64(list->ulStart));
  json_object_object_add(root, "count", json_object_new_int64(list->ulCount));
  json_object_object_add(root, "totalcnt", json_object_new_int64(list->ulTotalCount));
  json_object* items = json_object_new_array();
  for (const TOOLS_LIST_NODE_S* n = list->pstList->head; n != nullptr; n = n->next) {
    const auto* node = static_cast<const MDM_APP_JSON_NODE_S*>(n->data);
    json_object* item = json_object_new_object();
    AddText(item, "identifier", node->pcIdentifier);
    AddText(item, "appVersion", node->pcAppVersion);
    AddText(item, "versionCode", node->pcVersionCode);
    AddText(item, "appName", node->pcAppName);
    AddText(item, "bundleSize", node->pcBundleSize);
    AddText(item, "dynamicSize", node->pcDynamicSize);
    AddText(item, "appSize", node->pcAppSize);
    AddText(item, "packageURL", node->pcPackageURL);
    AddText(item, "iconURL", node->pcIconUrl);
    AddText(item, "appAbsolutePath", node->pcAppAbsolutePath);
    AddText(item, "oriappName", node->pcOriAppName);
    AddText(item, "appType", node->pcAppType);
    AddText(item, "signatureMD5", node->pcSignatureMD5);
    AddText(item, "isMDMInstall", Printed("%lu", static_cast<unsigned long>(node->ulIsMDMInstall)).c_str());
    // Carries the package URL when the app source is not 0, and otherwise an empty text, so the
    // key is there in both cases.
    AddText(item, "iTunesStoreID", node->ulAppSource != 0 && node->pcPackageURL != nullptr ? node->pcPackageURL : "");
    AddText(item, "appDownloadSize", Printed("%lu", static_cast<unsigned long>(node->ulAppDownloadSize)).c_str());
    AddText(item, "downloadSchedule", Printed("%f", static_cast<double>(node->fDownloadSchedule)).c_str());
    AddText(item, "isManager", Printed("%lu", static_cast<unsigned long>(node->ulIsMDMInstall)).c_str());
    AddText(item, "isSync", Printed("%lu", static_cast<unsigned long>(node->ulIsSync)).c_str());
    AddText(item, "totalFileName", node->pcAppAbsolutePath);
    AddText(item, "cfbundleurlschemes", node->pcCfBundleUrlSchemes);
    AddText(item, "state", node->pcState);
    // The array takes over the item, and the root later takes over the array, so the one release
    // of the root frees the whole tree.
    json_object_array_add(items, item);
  }
  json_object_object_add(root, "items", items);
  char* text = Serialised(root);
  json_object_put(root);
  return text;
}

// Returns 2 for a null argument, 1 when no JSON text could be made and 3 when the copy or
// conversion failed. *out is written on success alone.
uint32_t Orvanta_Util_FormatUiJsonEx(uint32_t convert, const MDM_APP_JSON_LIST_S* list, char** out) {
  if (list == nullptr || out == nullptr) return 2;
  char* text = MDM_JSON_API_AppList2JsonforUI(list);
  if (text == nullptr) return 1;
  char* result = Converted(text, convert);
  std::free(text);
  if (result == nullptr) return 3;
  *out = result;
  return 0;
}

// ---- Store list, text reader ----

uint32_t Orvanta_Util_GetTableValueGateway(const char* text, const char* key, char* buffer, uint32_t size) {
  // Finds one value by scanning, without parsing the object. The first place where the key occurs
  // as plain text counts, so callers pass a text that holds a single app.
  if (text == nullptr || key == nullptr || buffer == nullptr || size == 0) return 1;
  const char* at = std::strstr(text, key);
  const char* colon = at != nullptr ? std::strchr(at + std::strlen(key), ':') : nullptr;
  if (colon == nullptr) return 1;
  const char* value = colon + 1;
  const char* end = nullptr;
  if (*value == '"') {
    ++value;
    for (const char* p = value; *p != '\0'; ++p) {
      // An escaped character cannot close the value: in "a\"b" the scan passes the middle quote
      // and stops at the last. The backslashes stay in the value.
      if (*p == '\\' && p[1] != '\0') {
        ++p;
        continue;
      }
      if (*p == '"') {
        end = p;
        break;
      }
    }
  } else {
    // A bare number or boolean ends at the next comma or, as the last member, at the brace.
    end = std::strchr(value, ',');
    if (end == nullptr) end = std::strchr(value, '}');
  }
  if (end == nullptr) return 1;
  const size_t length = static_cast<size_t>(end - value);
  // Too long a value is refused and not cut, and the buffer is left as it was. A buffer of 64
  // takes at most 63 bytes.
  if (length > size - 1) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "the value length is over  the max length .");
    return 1;
  }
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  // Escapes are resolved for this one key; values of other keys keep their backslashes.
  if (std::strcmp(key, "appName") == 0) Unescape(buffer);
  return 0;
}

// Fills a record from one app's text. A missing member leaves its field empty, and the identifier
// is the one member without which the record is refused.
uint32_t Orvanta_Util_ParseAppInfoGateway(const char* object, MDM_APP_INFO_S* r) {
  if (object == nullptr || r == nullptr) return 1;
  // Empties the buffer on failure, so a field or the reused flag never shows an earlier value. The
  // sizes are passed as plain numbers and must not exceed the fields they are used with.
  auto read = [object](const char* key, char* buffer, uint32_t size) {
    if (Orvanta_Util_GetTableValueGateway(object, key, buffer, size) != 0) {
      MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_Util_ParseAppInfoGateway: no %s", key);
      buffer[0] = '\0';
      return false;
    }
    return true;
  };
  read("appType", r->acAppType, 128);
  read("appVersion", r->acAppVersion, 64);
  read("appVersionCode", r->acAppVersionCode, 64);
  if (!read("identifier", r->acIdentifier, 256) || r->acIdentifier[0] == '\0') return 1;
  std::snprintf(r->acState, sizeof r->acState, "%s", "caninstall");
  read("appName", r->acAppName, 258);
  read("oriappName", r->acOriAppName, 258);
  // An absent original name takes the app name. The copy spans the whole target field, so
  // acAppName must be at least that large.
  if (r->acOriAppName[0] == '\0') std::memcpy(r->acOriAppName, r->acAppName, sizeof r->acOriAppName);
  char flag[16];
  // The two flags default in opposite ways: ssoEnable is 1 only for an explicit "true", while
  // isMDMInstall is 0 only for an explicit "false". Absent, they become 0 and 1.
  r->ulSsoEnable = read("ssoEnable", flag, sizeof flag) && std::strcmp(flag, "true") == 0 ? 1 : 0;
  r->ucIsMDMInstall = read("isMDMInstall", flag, sizeof flag) && std::strcmp(flag, "false") == 0 ? 0 : 1;
  if (read("appSize", r->acAppSize, 64)) {
    const double bytes = std::strtod(r->acAppSize, nullptr);
    // The byte count is read before its own buffer is overwritten with megabytes, so "1572864"
    // becomes "1.50". A value of 0 or one without a number stays as received.
    if (bytes != 0) MDM_App_SizeText(bytes, r->acAppSize, sizeof r->acAppSize);
  }
  char source[16];
  if (read("appSource", source, sizeof source)) r->lAppSource = static_cast<int32_t>(std::strtol(source, nullptr, 10));
  read("plist", r->acPackageURL, 256);
  read("cfbundleurlschemes", r->acCfBundleUrlSchemes, 64);
  read("iconURL", r->acIconURL, 256);
  char prefix[256];
  {
    // The shared directory is copied under the lock, and the path is then built from the copy
    // without holding it.
    std::lock_guard lk(g_mtMavlenCTX);
    std::snprintf(prefix, sizeof prefix, "%s", g_stMavlenCTX.acDownloadDir);
  }
  // 127 characters at most, as the screens have always got it.
  const std::string path = std::string(prefix) + MDM_APP_DOWNLOAD_FOLDER + "/" + r->acAppName + ".apk";
  CopyCut(r->acAppAbsolutePath, 128, path.c_str(), path.size());
  read("isSync", r->acIsSync, 8);
  return 0;
}

// Scans a store reply into records. Returns 0 with an empty list when totalCount is 0, and 1 with
// an empty list when the reply is refused or breaks off.
uint32_t Orvanta_Util_ParseGwJson(MDM_APP_INFO_LIST_S* list, const char* text) {
  if (list == nullptr || text == nullptr) return 1;
  InitList(list);
  if (!ReadIsJsonNormal(list, text)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Util_ParseGwJson: isJsonNormal is not true");
    return 1;
  }
  // A reply that mentions this member is taken as a count alone, and any apps in it are not read.
  if (std::strstr(text, "upgradeSoftwareNum") != nullptr) {
    return ReadBareNumber(text, "upgradeSoftwareNum", 9, &list->ulUpgradeSoftwareNum) ? 0 : 1;
  }
  if (!ReadBareNumber(text, "totalCount", 9, &list->ulTotalCount)) return 1;
  if (list->ulTotalCount == 0) return 0;
  // Steps over the opening brace of the reply, so the next brace found is that of the first app.
  // The text cannot be empty here, since isJsonNormal was found in it.
  const char* cursor = text + 1;
  for (;;) {
    const char* start = std::strchr(cursor, '{');
    // Happens on the first pass alone, for a count above 0 without any app: later passes start
    // only when another brace was seen.
    if (start == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "pucNextAppStart is NULL.");
      MDM_App_FreeAllList(list);
      return 1;
    }
    // The object's end: a closing brace followed by the next object, by the
    // array's end and another member, by the array's and the reply's end, or
    // by the end of the text.
    const char* end = nullptr;
    // Looking at what follows the brace lets a brace inside the app, in a name for example, be
    // passed over. In {"a":1},{"b":2}]} the first object ends before ,{" and the second before ]}.
    for (const char* p = std::strchr(start, '}'); p != nullptr; p = std::strchr(p + 1, '}')) {
      if (std::strncmp(p + 1, ",{\"", 3) == 0 || std::strncmp(p + 1, "],\"", 3) == 0 ||
          std::strncmp(p + 1, "]}", 2) == 0 || p[1] == '\0') {
        end = p;
        break;
      }
    }
    if (end == nullptr) {
      MDM_App_FreeAllList(list);
      return 1;
    }
    char object[1024];
    // Isolates the app, so a member it lacks is not found in the next one. A longer object is cut
    // to 1023 bytes, and members beyond that read as absent.
    CopyCut(object, sizeof object, start, static_cast<size_t>(end - start + 1));
    auto* record = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
    if (record == nullptr) {
      MDM_App_FreeAllList(list);
      return 1;
    }
    // The list owns the record from here on. One without an identifier is dropped and the reading
    // goes on, so the list may be shorter than totalCount.
    if (Orvanta_Util_ParseAppInfoGateway(object, record) == 0) {
      AppendRecord(list, record);
    } else {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Util_ParseGwJson: an app without identifier is dropped");
      std::free(record);
    }
    cursor = end + 1;
    if (std::strchr(cursor, '{') == nullptr) break;
  }
  return 0;
}

uint32_t Orvanta_Util_ParseGwJsonOfAppType(MDM_APP_INFO_LIST_S* list, const char* text) {
  if (list == nullptr || text == nullptr) return 1;
  InitList(list);
  if (!ReadIsJsonNormal(list, text)) return 1;
  // The result is ignored: without the count it stays 0 from InitList, and the types are still
  // read.
  ReadBareNumber(text, "totalCount", 7, &list->ulTotalCount);
  const char* cursor = text;
  for (;;) {
    const char* key = std::strstr(cursor, "appTypeName");
    if (key == nullptr) return 0;
    // 11 characters of the key and 3 for the quote, colon and quote after it, so this is the
    // value's first character.
    const char* value = key + 14;
    // Checked before value is used, as the text may end right after the key.
    if (static_cast<size_t>(value - key) > std::strlen(key)) return 0;
    const char* next = std::strstr(value, "appliTypeName");
    if (next == nullptr) return 0;
    // Goes back over the quote, comma and quote before the next key, to the value's closing quote:
    // from "Games","appliTypeName" the name is Games.
    const char* end = next - 3;
    cursor = next;
    // An empty name gives end equal to value and is skipped. The cursor has already moved on, so
    // the loop still advances.
    if (end <= value) continue;
    auto* record = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
    if (record == nullptr) {
      MDM_App_FreeAllList(list);
      return 1;
    }
    std::string name(value, static_cast<size_t>(end - value));
    Unescape(name.data());
    // Unescape shortens the characters but not the string's size, so the length is taken anew with
    // strlen.
    CopyCut(record->acAppType, sizeof record->acAppType, name.c_str(), std::strlen(name.c_str()));
    AppendRecord(list, record);
  }
}

// ---- UI texts ----

uint32_t ORVANTA_API_AppJsonEmpty(char** out) { return ORVANTA_Util_AppJsonEmpty(out); }

uint32_t ORVANTA_Util_AppJsonEmpty(char** out) {
  if (out == nullptr) return 1;
  *out = strdup(kEmptyList);
  return *out != nullptr ? 0 : 1;
}

uint32_t ORVANTA_Util_AppJsonState(char** out, int32_t state) {
  if (out == nullptr) return 1;
  char text[32];
  // State 2, for example, gives {"state":2}. The text is a heap copy for the caller to free.
  std::snprintf(text, sizeof text, "{\"state\":%d}", static_cast<int>(state));
  *out = strdup(text);
  return *out != nullptr ? 0 : 1;
}

// Writes the records in one of six layouts, each with its own set of members. start and count are
// merely echoed in layout 3: every record of the list is written whatever they say.
uint32_t Orvanta_Util_FormatUiJson(char** out, const MDM_APP_INFO_LIST_S* list, uint32_t start, uint32_t count,
                                   uint32_t kind, uint32_t convert) {
  if (out == nullptr || list == nullptr) return 1;
  // The low four bits choose the layout, and the next four are only logged: 0x13 is layout 3 with
  // language 1.
  const uint32_t layout = kind & 0x0F;
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Orvanta_Util_FormatUiJson kind %u language %u", layout, (kind >> 4) & 0x0F);
  if (layout < 1 || layout > 6) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "wrong ucJsonType");
    return 1;
  }
  // A zeroed head counts as empty, like one that points at itself.
  if (list->stHead.next == nullptr || list->stHead.next == &list->stHead) return ORVANTA_Util_AppJsonEmpty(out);
  json_object* root = json_object_new_object();
  if (layout == 3) {
    json_object_object_add(root, "start", json_object_new_int64(start));
    json_object_object_add(root, "count", json_object_new_int64(count));
    json_object_object_add(root, "totalcnt", json_object_new_int64(list->ulTotalCount));
  }
  json_object* items = json_object_new_array();
  for (const KVY_DLIST_S* link = list->stHead.next; link != &list->stHead; link = link->next) {
    // The cast is there because the lookup takes a writable link; the record is only read.
    const MDM_APP_INFO_S* r = MDM_AppInfoOf(const_cast<KVY_DLIST_S*>(link));
    json_object* item = json_object_new_object();
    const bool store = r->lAppSource == 1;
    const std::string mdmInstall = Printed("%u", static_cast<unsigned>(r->ucIsMDMInstall));
    // For apps with source 1 the download size and progress go out as empty texts, while
    // iTunesStoreID below carries the package URL.
    const std::string downloadSize = store ? "" : Printed("%d", static_cast<int>(r->ulAppDownloadSize));
    const std::string schedule = store ? "" : Printed("%f", static_cast<double>(r->fDownloadSchedule));
    // Written as a number, unlike the other members, which are texts.
    auto manager = [&] { json_object_object_add(item, "isManager", json_object_new_int(r->lManagedStatus)); };
    switch (layout) {
      case 1:
        AddText(item, "appVersion", r->acAppVersion);
        AddText(item, "identifier", r->acIdentifier);
        AddText(item, "appName", r->acAppName);
        AddText(item, "oriappName", r->acOriAppName);
        AddText(item, "isMDMInstall", mdmInstall.c_str());
        AddText(item, "appSize", r->acAppSize);
        AddText(item, "iTunesStoreID", store ? r->acPackageURL : "");
        AddText(item, "packageURL", r->acPackageURL);
        AddText(item, "iconURL", r->acIconURL);
        AddText(item, "isTheThirdApp", r->acIsTheThirdApp);
        AddText(item, "cfbundleurlschemes", r->acCfBundleUrlSchemes);
        AddText(item, "appDownloadSize", downloadSize.c_str());
        AddText(item, "downloadSchedule", schedule.c_str());
        manager();
        break;
      case 2:
        AddText(item, "identifier", r->acIdentifier);
        AddText(item, "appName", r->acAppName);
        manager();
        break;
      case 3:
        AddText(item, "appVersion", r->acAppVersion);
        AddText(item, "identifier", r->acIdentifier);
        AddText(item, "appName", r->acAppName);
        AddText(item, "oriappName", r->acOriAppName);
        AddText(item, "isMDMInstall", mdmInstall.c_str());
        AddText(item, "appSize", r->acAppSize);
        AddText(item, "iTunesStoreID", store ? r->acPackageURL : "");
        AddText(item, "packageURL", r->acPackageURL);
        AddText(item, "iconURL", r->acIconURL);
        AddText(item, "state", r->acState);
        AddText(item, "totalFileName", r->acAppAbsolutePath);
        AddText(item, "appType", r->acAppType);
        AddText(item, "cfbundleurlschemes", r->acCfBundleUrlSchemes);
        AddText(item, "appDownloadSize", downloadSize.c_str());
        AddText(item, "downloadSchedule", schedule.c_str());
        AddText(item, "isSync", r->acIsSync);
        manager();
        break;
      case 4:
        AddText(item, "appVersion", r->acAppVersion);
        AddText(item, "identifier", r->acIdentifier);
        AddText(item, "appName", r->acAppName);
        AddText(item, "appSize", r->acAppSize);
        AddText(item, "iconURL", r->acIconURL);
        AddText(item, "appAbsolutePath", r->acAppAbsolutePath);
        manager();
        break;
      case 5:
        AddText(item, "appVersion", r->acAppVersion);
        AddText(item, "appType", r->acAppType);
        AddText(item, "identifier", r->acIdentifier);
        AddText(item, "appName", r->acAppName);
        AddText(item, "appSize", r->acAppSize);
        AddText(item, "iconURL", r->acIconURL);
        AddText(item, "packageURL", r->acPackageURL);
        manager();
        break;
      // Layout 6, as other values were refused above. Both members carry the type name that
      // Orvanta_Util_ParseGwJsonOfAppType stored in acAppType.
      default:
        AddText(item, "path", r->acAppType);
        AddText(item, "name", r->acAppType);
        break;
    }
    json_object_array_add(items, item);
  }
  json_object_object_add(root, "items", items);
  char* text = Serialised(root);
  json_object_put(root);
  if (text == nullptr) return 1;
  char* result = Converted(text, convert);
  std::free(text);
  if (result == nullptr) return 1;
  *out = result;
  return 0;
}

// Returns the reply's appInfoDetail object as UTF-8 text with the package name added, and fills
// newImages with its image names. The result is 2 when the reply has no such object and 1 for
// other failures.
uint32_t Orvanta_Util_FormatUiJsonOfDetail(char** out, const char* packageName, MDM_IMAGE_HASH_NODE_S* hashNode,
                                           KVY_DLIST_S* newImages, uint32_t size, const char* gatewayText) {
  (void)size;
  if (out == nullptr || packageName == nullptr || newImages == nullptr || gatewayText == nullptr) return 1;
  json_object* root = json_tokener_parse(gatewayText);
  json_object* detail = nullptr;
  if (root == nullptr || !json_object_is_type(root, json_type_object) ||
      !json_object_object_get_ex(root, "appInfoDetail", &detail) || !json_object_is_type(detail, json_type_object)) {
    json_object_put(root);
    return 2;
  }
  const char* normal = StringMember(root, "isJsonNormal");
  char isNormal[8] = {};
  if (normal != nullptr) CopyCut(isNormal, sizeof isNormal, normal, std::strlen(normal));
  // The member must be there as a string. Missing, empty or "false" refuses the reply, and any
  // other text passes.
  if (isNormal[0] == '\0' || std::strcmp(isNormal, "false") == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "isJsonNormal is false.");
    json_object_put(root);
    return 1;
  }
  // detail is borrowed from root: the name is added inside that tree, and releasing root releases
  // detail too.
  json_object_object_add(detail, "packageName", json_object_new_string(packageName));
  json_object* images = nullptr;
  if (json_object_object_get_ex(detail, "descriptionImages", &images) && json_object_is_type(images, json_type_array)) {
    const size_t n = json_object_array_length(images);
    for (size_t i = 0; i < n; ++i) {
      const char* element = json_object_to_json_string_ext(json_object_array_get_idx(images, i), kJsonFlags);
      const size_t length = element != nullptr ? std::strlen(element) : 0;
      char name[128] = {};
      // The element is printed with its quotes: "a.png" has length 7, and skipping the first quote
      // and taking 5 characters leaves a.png. Longer elements are held to 127 characters by
      // CopyCut.
      if (length >= 2 && length <= 128) {
        CopyCut(name, sizeof name, element + 1, length - 2);
      } else if (length > 1) {
        CopyCut(name, sizeof name, element + 1, length - 1);
      }
      // The name becomes a file of the package's folder.
      if (!MDM_App_IsSafeName(name)) {
        MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_Util_FormatUiJsonOfDetail: image name refused");
        // A refused name is left out of the list, and the other images are still taken.
        continue;
      }
      MDM_IMAGE_NAME_NODE_S* node = MDM_APP_NewImageNode(name);
      if (node == nullptr) {
        Orvanta_Util_FreeImageList(newImages);
        json_object_put(root);
        return 1;
      }
      KVY_DList_AddPrev(&node->stList, newImages);
    }
  } else {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_Util_FormatUiJsonOfDetail: no descriptionImages");
  }
  // Without a hash node there is nothing stored to compare with, and the detail text is returned
  // directly.
  if (hashNode != nullptr &&
      Orvanta_Util_CompareWithOldImageNameList(hashNode, hashNode->pstImageList, newImages) != 0) {
    MDM_Image_Lock(&hashNode->stListMutex);
    // Still needs newImages to work on the old list, so the new names are freed afterwards. The
    // lock covers the change to the shared old list.
    Orvanta_Util_FreeImageNodeInOldImageNameList(hashNode->pstImageList, newImages);
    MDM_Image_Unlock(&hashNode->stListMutex);
    Orvanta_Util_FreeImageList(newImages);
    json_object_put(root);
    return 1;
  }
  const char* text = json_object_to_json_string_ext(detail, kJsonFlags);
  // The conversion is unconditional here. It must come before the release of root, which owns the
  // printed text.
  char* utf8 = text != nullptr ? Converted(text, 1) : nullptr;
  json_object_put(root);
  if (utf8 == nullptr) return 1;
  *out = utf8;
  return 0;
}
