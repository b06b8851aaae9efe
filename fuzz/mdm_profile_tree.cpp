// The engine's profile reader and its record readers: any text either fails
// or gives a tree no deeper than the nesting bound, whose nodes are of the
// kinds the reader makes, that the certificate-name pass walks and the
// release frees (LeakSanitizer checks it frees everything).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mdm/parse/parse.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every node of a payload list; `level` counts the lists open around it. The
// profile and its list are two levels of nesting, each deeper list three more
// (a Wi-Fi payload, its EAP dictionary, the array). A list without nodes may
// never have been opened.
void WalkNodes(KVY_DLIST_S* head, uint32_t level) {
  if (head->next != head) Check(3 * level - 1 <= MDM_PLIST_MAX_NESTING);
  for (KVY_DLIST_S* l = head->next; l != head; l = l->next) {
    MDM_ARRAY_NODE_S* node = MDM_ArrayNodeOf(l);
    switch (node->ulType) {
      case MDM_ARRAY_STRING: Check(node->pcValue != nullptr); break;
      case MDM_ARRAY_INTEGER: break;
      case MDM_TYPE_WIFI: {
        MDM_WIFI_EAP_S& eap = node->stWifi.stEAPClientConfiguration;
        for (KVY_DLIST_S* list :
             {&eap.stAcceptEAPTypes, &eap.stPayloadCertificateAnchorUUID, &eap.stTLSTrustedServerNames}) {
          WalkNodes(list, level + 1);
        }
        break;
      }
      case MDM_TYPE_CERT: break;
      default: Check(false);
    }
  }
}

template <typename Record>
void ReadRecord(const std::string& text, const MDM_KEY_MAP_S* map) {
  auto* record = static_cast<Record*>(createDictStruct(text.c_str(), map, sizeof(Record)));
  if (record == nullptr) return;
  releaseDict(record, map);
  std::free(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // the readers take C texts
  if (MDM_CONFIG_S* config = MDM_ConfigParse(text.c_str()); config != nullptr) {
    WalkNodes(&config->stPayloadContent, 1);
    MDM_FindCertName(config);
    MDM_ConfigDestory(config);
  }
  ReadRecord<MDM_CONFIG_S>(text, g_MdmConfigMpt);
  ReadRecord<MDM_WIFI_S>(text, g_MdmWifiMpt);
  ReadRecord<MDM_CERT_S>(text, g_MdmCertMpt);
  return 0;
}
