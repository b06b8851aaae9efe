// The plist tree builder: records filled through key maps.
#include <cstdlib>
#include <string>

#include "mdm/common/common.h"
#include "mdm/parse/parse.h"
#include "mdm/parse/text.h"

using orv::mdm::parse::StartsWith;

// Fills structs from plist XML by table: a map row ties a key name to a field's offset and value
// type. setDict hands each entry to setKey, which looks up the row and calls setArray, setDict or
// a simple reader, all moving one shared cursor forward. The release functions walk the same maps,
// so an owned field without a row is neither filled nor freed by them. List heads must be
// initialised before reading. The first error ends the whole read, and whoever created the record
// releases what was built so far.
#define MAP_ENTRY(record, field, key, type, sub) {key, static_cast<uint32_t>(offsetof(record, field)), type, sub}

// The row with a null key ends the map; the loops over maps have no other bound.
const MDM_KEY_MAP_S g_MdmWifiEapMpt[] = {
    MAP_ENTRY(MDM_WIFI_EAP_S, stAcceptEAPTypes, "AcceptEAPTypes", MDM_VALUE_ARRAY, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, ulEAPFASTProvisionPAC, "EAPFASTProvisionPAC", MDM_VALUE_BOOL, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, ulEAPFASTProvisionPACAnonymously, "EAPFASTProvisionPACAnonymously", MDM_VALUE_BOOL, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, ulEAPFASTUsePAC, "EAPFASTUsePAC", MDM_VALUE_BOOL, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, pcOuterIdentity, "OuterIdentity", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, stPayloadCertificateAnchorUUID, "PayloadCertificateAnchorUUID", MDM_VALUE_ARRAY, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, stTLSTrustedServerNames, "TLSTrustedServerNames", MDM_VALUE_ARRAY, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, pcTTLSInnerAuthentication, "TTLSInnerAuthentication", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, pcUserName, "UserName", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, pcUserPassword, "UserPassword", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_EAP_S, ulOneTimeUserPassword, "OneTimeUserPassword", MDM_VALUE_BOOL, nullptr),
    {nullptr, 0, 0, nullptr},
};

// The "stList" row is there for InitHeads, which makes the link an empty list. A document key of
// that name would match it, but its value is dropped because no value form fits the type. Some
// keys differ from their field names, such as "SSID_STR".
const MDM_KEY_MAP_S g_MdmWifiMpt[] = {
    MAP_ENTRY(MDM_WIFI_S, stList, "stList", MDM_VALUE_LIST, nullptr),
    MAP_ENTRY(MDM_WIFI_S, ulAutoJoin, "AutoJoin", MDM_VALUE_BOOL, nullptr),
    MAP_ENTRY(MDM_WIFI_S, stEAPClientConfiguration, "EAPClientConfiguration", MDM_VALUE_DICT, g_MdmWifiEapMpt),
    MAP_ENTRY(MDM_WIFI_S, pcEncryptionType, "EncryptionType", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, ulHiddenNetwork, "HIDDEN_NETWORK", MDM_VALUE_BOOL, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcPayloadCertificateUUID, "PayloadCertificateUUID", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcUserCertName, "UserCertName", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcPassword, "Password", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcPayloadDescription, "PayloadDescription", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcPayloadDisplayName, "PayloadDisplayName", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcPayloadIdentifier, "PayloadIdentifier", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcPayloadType, "PayloadType", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcPayloadUUID, "PayloadUUID", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, lPayloadVersion, "PayloadVersion", MDM_VALUE_INT, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcProxyType, "ProxyType", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_WIFI_S, pcSSID, "SSID_STR", MDM_VALUE_STRING, nullptr),
    {nullptr, 0, 0, nullptr},
};

// "PayloadContent" is Base64 data here but an array in g_MdmConfigMpt, so a key has a meaning only
// together with its map.
const MDM_KEY_MAP_S g_MdmCertMpt[] = {
    MAP_ENTRY(MDM_CERT_S, stList, "stList", MDM_VALUE_LIST, nullptr),
    MAP_ENTRY(MDM_CERT_S, pcPayloadCertificateFileName, "PayloadCertificateFileName", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CERT_S, pcPayloadContent, "PayloadContent", MDM_VALUE_DATA, nullptr),
    MAP_ENTRY(MDM_CERT_S, pcPayloadDescription, "PayloadDescription", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CERT_S, pcPayloadDisplayName, "PayloadDisplayName", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CERT_S, pcPayloadIdentifier, "PayloadIdentifier", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CERT_S, pcPayloadType, "PayloadType", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CERT_S, pcPassword, "Password", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CERT_S, pcPayloadUUID, "PayloadUUID", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CERT_S, lPayloadVersion, "PayloadVersion", MDM_VALUE_INT, nullptr),
    {nullptr, 0, 0, nullptr},
};

// The payload list is the only list head of this record, which creatMdmConfig relies on when it
// initialises just that one.
const MDM_KEY_MAP_S g_MdmConfigMpt[] = {
    MAP_ENTRY(MDM_CONFIG_S, stPayloadContent, "PayloadContent", MDM_VALUE_ARRAY, nullptr),
    MAP_ENTRY(MDM_CONFIG_S, pcPayloadDescription, "PayloadDescription", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CONFIG_S, pcPayloadDisplayName, "PayloadDisplayName", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CONFIG_S, pcPayloadIdentifier, "PayloadIdentifier", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CONFIG_S, ulPayloadRemovalDisallowed, "PayloadRemovalDisallowed", MDM_VALUE_BOOL, nullptr),
    MAP_ENTRY(MDM_CONFIG_S, pcPayloadType, "PayloadType", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CONFIG_S, pcPayloadUUID, "PayloadUUID", MDM_VALUE_STRING, nullptr),
    MAP_ENTRY(MDM_CONFIG_S, lPayloadVersion, "PayloadVersion", MDM_VALUE_INT, nullptr),
    {nullptr, 0, 0, nullptr},
};

namespace {

// The map must describe the very struct passed as record, and T must suit the row's type: nothing
// here checks the offset or the field's size.
template <typename T>
T* Field(void* record, const MDM_KEY_MAP_S& entry) {
  return reinterpret_cast<T*>(static_cast<char*>(record) + entry.ulOffset);
}

// Makes every list head of a record (and of its embedded records) empty.
void InitHeads(void* record, const MDM_KEY_MAP_S* map) {
  for (const MDM_KEY_MAP_S* e = map; e->pcKey != nullptr; ++e) {
    if (e->ulType == MDM_VALUE_LIST || e->ulType == MDM_VALUE_ARRAY) {
      KVY_DList_HeadInit(Field<KVY_DLIST_S>(record, *e));
    } else if (e->ulType == MDM_VALUE_DICT && e->pstSubMap != nullptr) {
      // Offsets in a sub-map count from the start of the embedded record, so its own address is
      // passed down.
      InitHeads(Field<void>(record, *e), e->pstSubMap);
    }
  }
}

// The end of the tag starting at `tag` ('>' included), or null.
const char* TagEnd(const char* tag) { return std::strchr(tag, '>'); }

bool SelfClosing(const char* tag) {
  const char* end = TagEnd(tag);
  return end != nullptr && end > tag && end[-1] == '/';
}

// The text of a simple element at the cursor: [*begin, *end) between the
// start tag's '>' and the next '<'; the cursor moves past the end tag. A
// self-closing element gives an empty text.
bool ElementText(const char** cursor, const char** begin, const char** end) {
  const char* tag = std::strchr(*cursor, '<');
  if (tag == nullptr) return false;
  const char* close = TagEnd(tag);
  if (close == nullptr) return false;
  if (close[-1] == '/') {
    *begin = *end = close + 1;
    *cursor = close + 1;
    return true;
  }
  *begin = close + 1;
  *end = std::strchr(*begin, '<');
  if (*end == nullptr) return false;
  const char* after = TagEnd(*end);
  if (after == nullptr) return false;
  *cursor = after + 1;
  return true;
}

// Takes ownership of the text. Freeing the old value first means a repeated key keeps its last
// text without a leak, and the field must therefore be null or heap memory. With a null text it
// serves releaseDict as the release.
void ReplaceText(void* record, const MDM_KEY_MAP_S& entry, char* text) {
  char** field = Field<char*>(record, entry);
  std::free(*field);
  *field = text;
}

bool IsText(uint32_t type) { return type == MDM_VALUE_STRING || type == MDM_VALUE_DATA; }

// The readers of dictionaries and arrays call each other once per level of
// the document: a gateway's text nested without end would overflow the
// stack. Each open level counts on the reading thread.
thread_local uint32_t t_nesting = 0;

// Counts one open level for as long as the object lives. The destructor lowers the count on every
// way out, also when the limit was hit, because the constructor raised it in that case too. With a
// limit of 64 the 64th level passes and the 65th fails. Copies are barred since each would lower
// the count once more.
class Nesting {
 public:
  explicit Nesting(const char* reader) : ok_(++t_nesting <= MDM_PLIST_MAX_NESTING) {
    if (!ok_) MDM_LOG(ORVANTA_LOG_ERR, "%s, nested deeper than %u levels", reader, MDM_PLIST_MAX_NESTING);
  }
  ~Nesting() { --t_nesting; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};
// The two 32-bit forms are interchangeable: an integer element may fill a boolean field as it
// stands, and true or false may fill an integer field with 1 or 0.
bool IsWord(uint32_t type) { return type == MDM_VALUE_BOOL || type == MDM_VALUE_INT; }

}  // namespace

// The caller frees the result. An empty element gives an empty text, while null means that the
// text ended or memory ran out. XML entities are copied as they are.
char* setString(const char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!ElementText(cursor, &begin, &end)) return nullptr;
  return strndup(begin, static_cast<size_t>(end - begin));
}

char* setData(const char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!ElementText(cursor, &begin, &end)) return nullptr;
  // Keeps only characters of the Base64 alphabet, which drops the line breaks and indentation
  // inside the element: "QUJD", a newline and "REVG" become "QUJDREVG". Nothing is decoded here.
  std::string kept;
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
        c == '=') {
      kept.push_back(c);
    }
  }
  return strdup(kept.c_str());
}

// Writes *out only on success. An empty element gives 0, "-12" gives 12, and any character that is
// not a digit, a blank included, fails the read.
uint32_t setInteger(const char** cursor, int32_t* out) {
  if (cursor == nullptr || *cursor == nullptr || out == nullptr) return 1;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!ElementText(cursor, &begin, &end)) return 1;
  if (begin < end && *begin == '-') ++begin;  // read as positive
  // Unsigned, so a number too large for 32 bits wraps instead of being undefined.
  uint32_t value = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') {
      MDM_LOG(ORVANTA_LOG_ERR, "setInteger, not a digit (%c)", *p);
      return 1;
    }
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  *out = static_cast<int32_t>(value);
  return 0;
}

// Steps over one whole value by counting tags. For a dictionary holding one key the depth runs 1,
// 2, 1, 0, and the cursor ends behind the last tag. A self-closing value leaves the depth at 0 and
// ends at once. It loops rather than recurses, so the nesting limit does not apply to skipped
// values.
uint32_t skipNoDefinedKey(const char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return 1;
  const char* p = std::strchr(*cursor, '<');
  int depth = 0;
  while (p != nullptr) {
    const char* end = TagEnd(p);
    if (end == nullptr) return 1;
    if (p[1] == '/') {
      --depth;
    } else if (end[-1] != '/') {
      ++depth;
    }
    if (depth <= 0) {
      *cursor = end + 1;
      return 0;
    }
    p = std::strchr(end + 1, '<');
  }
  return 1;
}

// Each node embeds both a Wi-Fi and a certificate record. The heads of both are initialised, so
// either can be filled or walked whatever type is set later.
MDM_ARRAY_NODE_S* creatArrayNode(void) {
  auto* node = static_cast<MDM_ARRAY_NODE_S*>(std::calloc(1, sizeof(MDM_ARRAY_NODE_S)));
  if (node == nullptr) return nullptr;
  KVY_DList_HeadInit(&node->stList);
  InitHeads(&node->stWifi, g_MdmWifiMpt);
  InitHeads(&node->stCert, g_MdmCertMpt);
  return node;
}

// Looks ahead for the first key that tells the payload type, at any depth inside the dictionary.
// When a type is found the cursor stays where it was, so the caller can read the same dictionary
// from its start.
int32_t MDM_ConfigGetType(const char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return -1;
  const char* p = std::strchr(*cursor, '<');
  if (p == nullptr || !StartsWith(p, "<dict>")) return -1;
  int depth = 0;
  while (p != nullptr) {
    if (StartsWith(p, "<dict>")) {
      ++depth;
    } else if (StartsWith(p, "</dict>")) {
      // The outermost dictionary closed without a telling key: the cursor moves behind it, and the
      // caller goes on with the next element.
      if (--depth == 0) {
        *cursor = p + 7;
        return 0;
      }
    } else if (StartsWith(p, "<key>")) {
      const char* name = p + 5;
      const char* end = std::strstr(name, "</key>");
      if (end == nullptr) return -1;
      const std::string key(name, static_cast<size_t>(end - name));
      if (key == "AutoJoin" || key == "EncryptionType" || key == "EAPClientConfiguration" || key == "HIDDEN_NETWORK") {
        return MDM_TYPE_WIFI;
      }
      if (key == "PayloadCertificateFileName") return MDM_TYPE_CERT;
    }
    p = std::strchr(p + 1, '<');
  }
  return -1;
}

// Expects the cursor behind the array's opening tag. Nodes already linked stay in the list on
// failure and are freed with the record that owns the head; only a node not yet linked has to be
// released here.
uint32_t setArray(const char** cursor, KVY_DLIST_S* head) {
  if (cursor == nullptr || *cursor == nullptr || head == nullptr) return 1;
  const Nesting level("setArray");
  if (!level.ok()) return 1;
  for (;;) {
    const char* tag = std::strchr(*cursor, '<');
    if (tag == nullptr) return 1;
    // Any end tag closes the array. The cursor stops just behind its '<', so the caller's next
    // search for '<' passes over the rest of this tag and finds the one after it.
    if (tag[1] == '/') {
      *cursor = tag + 1;
      return 0;
    }
    // Must come before the tests below. An element without content adds no node, whatever its
    // name.
    if (SelfClosing(tag)) {
      *cursor = TagEnd(tag) + 1;
      continue;
    }
    if (StartsWith(tag, "<string>") || StartsWith(tag, "<integer>")) {
      MDM_ARRAY_NODE_S* node = creatArrayNode();
      if (node == nullptr) return 1;
      *cursor = tag;
      // Only the string and integer tags reach this point, so the first letter tells them apart.
      if (tag[1] == 's') {
        node->ulType = MDM_ARRAY_STRING;
        node->pcValue = setString(cursor);
        if (node->pcValue == nullptr) {
          releaseArrayNode(node);
          return 1;
        }
      } else {
        node->ulType = MDM_ARRAY_INTEGER;
        if (setInteger(cursor, &node->lValue) != 0) {
          releaseArrayNode(node);
          return 1;
        }
      }
      KVY_DList_AddPrev(&node->stList, head);
      continue;
    }
    if (StartsWith(tag, "<dict>")) {
      *cursor = tag;
      const int32_t type = MDM_ConfigGetType(cursor);
      if (type < 0) return 1;
      if (type == 0) continue;  // skipped whole
      MDM_ARRAY_NODE_S* node = creatArrayNode();
      if (node == nullptr) return 1;
      // Set before reading, because releaseArrayNode picks the record to release by it if setDict
      // fails.
      node->ulType = static_cast<uint32_t>(type);
      *cursor = tag + 6;
      // The type scan only looked ahead, so reading starts again right behind the dict tag, 6
      // characters on.
      const uint32_t rc = type == MDM_TYPE_WIFI ? setDict(cursor, &node->stWifi, g_MdmWifiMpt)
                                                : setDict(cursor, &node->stCert, g_MdmCertMpt);
      if (rc != 0) {
        releaseArrayNode(node);
        return 1;
      }
      KVY_DList_AddPrev(&node->stList, head);
      continue;
    }
    // Other elements, such as a nested array, fail the whole read instead of being skipped.
    MDM_LOG(ORVANTA_LOG_ERR, "setArray, xml exception");
    return 1;
  }
}

// Reads one key and its value, leaving the cursor behind both. A return of 1 passes up through
// every open level and ends the read.
uint32_t setKey(const char** cursor, void* record, const MDM_KEY_MAP_S* map) {
  if (cursor == nullptr || *cursor == nullptr || record == nullptr || map == nullptr) return 1;
  const char* name = std::strstr(*cursor, "<key>");
  if (name == nullptr) return 1;
  name += 5;
  const char* end = std::strstr(name, "</key>");
  if (end == nullptr) return 1;
  const std::string key(name, static_cast<size_t>(end - name));
  *cursor = end + 6;
  const MDM_KEY_MAP_S* entry = nullptr;
  for (const MDM_KEY_MAP_S* e = map; e->pcKey != nullptr; ++e) {
    if (key == e->pcKey) {
      entry = e;
      break;
    }
  }
  // A key the map does not know is no error: its value is skipped whole, however deep it goes.
  if (entry == nullptr) return skipNoDefinedKey(cursor);
  const char* tag = std::strchr(*cursor, '<');
  if (tag == nullptr) return 1;
  // The tag decides how the value is read. A value whose form the field
  // cannot hold (a text into a word, say) is read and dropped: writing it
  // would overrun the field.
  if (StartsWith(tag, "<array>")) {
    *cursor = tag + 7;
    // The list is not emptied first, so a repeated array key adds to the entries already there.
    if (entry->ulType == MDM_VALUE_ARRAY) return setArray(cursor, Field<KVY_DLIST_S>(record, *entry));
    *cursor = tag;
    return skipNoDefinedKey(cursor);
  }
  if (StartsWith(tag, "<dict>")) {
    if (entry->ulType == MDM_VALUE_DICT && entry->pstSubMap != nullptr) {
      *cursor = tag + 6;
      // The sub-record lies inside this one and is filled in place, without an allocation of its
      // own.
      return setDict(cursor, Field<void>(record, *entry), entry->pstSubMap);
    }
    *cursor = tag;
    return skipNoDefinedKey(cursor);
  }
  if (StartsWith(tag, "<data>") || StartsWith(tag, "<string>")) {
    *cursor = tag;
    // The tag, not the field type, picks the reader: a string element under a data field is stored
    // without the Base64 filtering.
    char* text = tag[1] == 'd' ? setData(cursor) : setString(cursor);
    if (text == nullptr) return 1;
    if (IsText(entry->ulType)) {
      ReplaceText(record, *entry, text);
    } else {
      std::free(text);
    }
    return 0;
  }
  if (StartsWith(tag, "<integer>")) {
    *cursor = tag;
    int32_t value = 0;
    if (setInteger(cursor, &value) != 0) return 1;
    if (IsWord(entry->ulType)) *Field<int32_t>(record, *entry) = value;
    return 0;
  }
  if (StartsWith(tag, "<true/>") || StartsWith(tag, "<false/>")) {
    if (IsWord(entry->ulType)) *Field<uint32_t>(record, *entry) = tag[1] == 't' ? 1 : 0;
    *cursor = TagEnd(tag) + 1;
    return 0;
  }
  // An element of any other kind under a known key fails the read, though under an unknown key it
  // would have been skipped.
  MDM_LOG(ORVANTA_LOG_ERR, "default - xml exception");
  return 1;
}

// Expects the cursor behind the opening tag and a record with initialised heads. On failure the
// fields read so far stay set, and the caller releases them with releaseDict.
uint32_t setDict(const char** cursor, void* record, const MDM_KEY_MAP_S* map) {
  if (cursor == nullptr || *cursor == nullptr || record == nullptr || map == nullptr) return 1;
  const Nesting level("setDict");
  if (!level.ok()) return 1;
  for (;;) {
    const char* tag = std::strchr(*cursor, '<');
    if (tag == nullptr) return 1;
    // As in setArray, the cursor is left inside the end tag and the next search for '<' moves on.
    if (tag[1] == '/') {
      *cursor = tag + 1;
      return 0;
    }
    // setKey consumes the value along with its key, so the next element here must be another key.
    if (!StartsWith(tag, "<key>")) {
      MDM_LOG(ORVANTA_LOG_ERR, "exception in <dict> with (%c)", tag[1]);
      return 1;
    }
    *cursor = tag;
    if (setKey(cursor, record, map) != 0) return 1;
  }
}

void releaseArrayNode(MDM_ARRAY_NODE_S* node) {
  if (node == nullptr) return;
  // Only the record named by the type was filled; the other still has null texts and empty lists,
  // so it needs no release.
  if (node->ulType == MDM_TYPE_WIFI) releaseDict(&node->stWifi, g_MdmWifiMpt);
  if (node->ulType == MDM_TYPE_CERT) releaseDict(&node->stCert, g_MdmCertMpt);
  std::free(node->pcValue);
  std::free(node->pcCaFileName);
  std::free(node);
}

void releaseArray(KVY_DLIST_S* head) {
  // A null link marks a zeroed head that was never initialised, which holds nothing to release.
  if (head == nullptr || head->next == nullptr) return;
  while (KVY_DLIST_S* link = KVY_DList_Remove(head)) releaseArrayNode(MDM_ArrayNodeOf(link));
}

// Releases what the record owns but not the record itself, which may be embedded in another. Texts
// become null and lists are emptied, so a second call finds nothing left to free.
void releaseDict(void* record, const MDM_KEY_MAP_S* map) {
  if (record == nullptr || map == nullptr) return;
  for (const MDM_KEY_MAP_S* e = map; e->pcKey != nullptr; ++e) {
    switch (e->ulType) {
      case MDM_VALUE_STRING:
      case MDM_VALUE_DATA: ReplaceText(record, *e, nullptr); break;
      case MDM_VALUE_DICT:
        if (e->pstSubMap != nullptr) releaseDict(Field<void>(record, *e), e->pstSubMap);
        break;
      case MDM_VALUE_ARRAY: releaseArray(Field<KVY_DLIST_S>(record, *e)); break;
      default: break;
    }
  }
}

// The size must be that of the struct the map describes. The caller owns the result and gives it
// back with releaseDict on the same map, followed by free.
void* createDictStruct(const char* xml, const MDM_KEY_MAP_S* map, uint32_t size) {
  if (xml == nullptr || map == nullptr || size == 0) return nullptr;
  const char* start = std::strstr(xml, "<d");
  if (start == nullptr) return nullptr;
  const char* open = TagEnd(start);
  if (open == nullptr) return nullptr;
  // Zeroed memory is required: ReplaceText frees the old pointer of a field before it sets a new
  // one.
  void* record = std::calloc(1, size);
  if (record == nullptr) return nullptr;
  InitHeads(record, map);
  const char* cursor = open + 1;
  if (setDict(&cursor, record, map) != 0) {
    releaseDict(record, map);
    std::free(record);
    return nullptr;
  }
  return record;
}

MDM_CONFIG_S* creatMdmConfig(void) {
  auto* config = static_cast<MDM_CONFIG_S*>(std::calloc(1, sizeof(MDM_CONFIG_S)));
  if (config != nullptr) KVY_DList_HeadInit(&config->stPayloadContent);
  return config;
}

void MDM_ConfigDestory(MDM_CONFIG_S* config) {
  if (config == nullptr) return;
  releaseDict(config, g_MdmConfigMpt);
  std::free(config);
}

namespace {

// Two null texts do not count as equal, so a Wi-Fi payload and a certificate that both lack a UUID
// are not paired.
bool Same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

template <typename Fn>
void ForEachNode(KVY_DLIST_S* head, Fn fn) {
  // The callback returns false to stop this walk, and only this one. It must not unlink or free
  // its node, whose link is read afterwards.
  for (KVY_DLIST_S* l = head->next; l != head; l = l->next) {
    if (!fn(MDM_ArrayNodeOf(l))) return;
  }
}

}  // namespace

// Gives Wi-Fi payloads that list EAP types the file names of their certificates, matched by UUID
// within the profile. A PKCS#12 certificate sets the user certificate name; any other sets the CA
// file name of each matching anchor. The result is 1 when a matched certificate has no file name;
// a UUID without a match is no error.
uint32_t MDM_FindCertName(MDM_CONFIG_S* config) {
  if (config == nullptr) return 1;
  uint32_t rc = 0;
  KVY_DLIST_S* payloads = &config->stPayloadContent;
  ForEachNode(payloads, [&](MDM_ARRAY_NODE_S* wifiNode) {
    if (wifiNode->ulType != MDM_TYPE_WIFI) return true;
    MDM_WIFI_S& wifi = wifiNode->stWifi;
    if (KVY_DList_Empty(&wifi.stEAPClientConfiguration.stAcceptEAPTypes)) return true;
    ForEachNode(payloads, [&](MDM_ARRAY_NODE_S* certNode) {
      if (certNode->ulType != MDM_TYPE_CERT) return true;
      const MDM_CERT_S& cert = certNode->stCert;
      const char* file = cert.pcPayloadCertificateFileName;
      const bool noFile = file == nullptr || file[0] == '\0';
      if (cert.pcPayloadType != nullptr && std::strstr(cert.pcPayloadType, ".pkcs12") != nullptr) {
        if (Same(wifi.pcPayloadCertificateUUID, cert.pcPayloadUUID)) {
          if (noFile) {
            rc = 1;
            return false;
          }
          // Names are copied because the Wi-Fi record and the certificate each free their own.
          // Freeing the old copy first allows the function to run again on the same profile.
          std::free(wifi.pcUserCertName);
          wifi.pcUserCertName = strdup(file);
        }
        return true;
      }
      ForEachNode(&wifi.stEAPClientConfiguration.stPayloadCertificateAnchorUUID, [&](MDM_ARRAY_NODE_S* anchor) {
        if (!Same(anchor->pcValue, cert.pcPayloadUUID)) return true;
        if (noFile) {
          rc = 1;
          return false;
        }
        std::free(anchor->pcCaFileName);
        anchor->pcCaFileName = strdup(file);
        return true;
      });
      // A false from the anchor walk ends only that walk, so rc carries the failure out through
      // the two outer ones.
      return rc == 0;
    });
    return rc == 0;
  });
  if (rc != 0) MDM_LOG(ORVANTA_LOG_ERR, "PayloadCertificateFileName is empty");
  return rc;
}

// Returns a profile that the caller releases with MDM_ConfigDestory, or null when no dict tag is
// found, memory runs out or the read fails.
MDM_CONFIG_S* MDM_ConfigParse(const char* xml) {
  if (xml == nullptr) return nullptr;
  const char* start = std::strstr(xml, "<dict>");
  if (start == nullptr) return nullptr;
  MDM_CONFIG_S* config = creatMdmConfig();
  if (config == nullptr) return nullptr;
  const char* cursor = start + 6;
  const uint32_t rc = setDict(&cursor, config, g_MdmConfigMpt);
  // The result is not used: a missing certificate file name is logged, and the profile is still
  // returned. Running it on a partly read profile works because the list heads were initialised
  // before reading.
  MDM_FindCertName(config);
  if (rc != 0) {
    MDM_ConfigDestory(config);
    return nullptr;
  }
  return config;
}
