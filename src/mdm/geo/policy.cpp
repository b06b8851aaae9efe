// The geo policy document: its parse into the policy record, its files in the
// encrypted store and the digest that asks the gateway for changes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/tools/crypto.h"
#include "base/tools/string_tools.h"
#include "mdm/common/common.h"
#include "mdm/geo/geo.h"
#include "mdm/parse/parse.h"
#include "security/doclist/doclist.h"
#include "workbench/context/config.h"
#include "workbench/policy/policy.h"

namespace {

constexpr uint32_t kArrayBytesPerFence = 512;
constexpr uint32_t kFencesPerPause = 200;
constexpr uint32_t kPauseMs = 100;

std::string FencingPath(uint32_t type, uint32_t kind) {
  const std::string home = Mavlen_get_home_dir();
  if (type == 0) return home + (kind == 0 ? "/cfg/GeoFencingPolicy" : "/Orvanta/config/TimeFencingPolicy");
  return home + (kind == 0 ? "/Orvanta/config/GeoFencingJson" : "/Orvanta/config/TimeFencingJson");
}

// A decimal from a string value of at most 31 characters.
bool ReadDecimal(const char* dict, const char* key, double* out) {
  char text[64];
  if (MDM_Parse_GetMdmXmlValue(dict, key, nullptr, nullptr, text, sizeof text) != 0) return false;
  const size_t n = std::strlen(text);
  if (n == 0 || n > 31) return false;
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text;
}

// Reads up to `declared` fences from the array text into `table`: the number
// read. The walk ends at the first dict whose three values cannot be read.
uint32_t WalkFences(std::string_view array, uint32_t declared, MDM_GEO_FENCE_S* table) {
  // Searched with the text's length known: a search bounded by the
  // terminator alone would walk the whole rest of a long list per fence
  // wherever the search measures its text first.
  uint32_t read = 0;
  std::size_t at = 0;
  std::string dict;
  while (read < declared) {
    const std::size_t end = array.find("</dict>", at);
    if (end == std::string_view::npos) break;
    dict.assign(array.substr(at, end - at));
    MDM_GEO_FENCE_S& f = table[read];
    if (!ReadDecimal(dict.c_str(), "longitude", &f.dLongitude) || !ReadDecimal(dict.c_str(), "latitude", &f.dLatitude) ||
        !ReadDecimal(dict.c_str(), "radius", &f.dRadius)) {
      MDM_LOG(ORVANTA_LOG_ERR, "MDM_ParseGeoPolicyFromXML, fence %u cannot be read", read);
      break;
    }
    ++read;
    at = end + 7;
    if (read % kFencesPerPause == 0) MDM_Clock_SleepMs(kPauseMs);
  }
  return read;
}

// "geoList" given as the empty element "<array/>" (a policy of no fences as
// plist writers put it): an empty list, not a missing one.
bool EmptyList(const char* xml) {
  const char* key = std::strstr(xml, "<key>geoList</key>");
  if (key == nullptr) return false;
  const char* at = key + std::strlen("<key>geoList</key>");
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
  return std::strncmp(at, "<array/>", 8) == 0;
}

// Everything but the unlock; the caller holds the lock.
uint32_t ParseLocked(const char* xml) {
  MDM_GEO_FENCING_POLICY_S& p = *g_pstGeoFencingPolicy;
  MAVLEN_POLICY_CFG_SAVE_S& saved = g_stMavlenPolicyCfgSave;
  int32_t flag = -1;
  int64_t number = -1;
  char unused[8];
  if (MDM_Parse_GetMdmXmlValue(xml, "count", &flag, &number, unused, sizeof unused) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ParseGeoPolicyFromXML, no count");
    return 2;
  }
  // A count above the limit leaves the count and its table in force.
  const bool newTable = number >= 0 && number <= MDM_GEO_FENCE_MAX;
  const uint32_t declared = newTable ? static_cast<uint32_t>(number) : 0;
  if (!newTable) MDM_LOG(ORVANTA_LOG_ERR, "MDM_ParseGeoPolicyFromXML, count %lld ignored", static_cast<long long>(number));

  if (MDM_Parse_GetMdmXmlValue(xml, "response", &flag, &number, unused, sizeof unused) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ParseGeoPolicyFromXML, no response");
    return 2;
  }
  if (flag == 0 || flag == 1) {
    p.ulResponse.store(static_cast<uint32_t>(flag));
    saved.ulGeoResponse = static_cast<uint32_t>(flag);
  }
  if (MDM_Parse_GetMdmXmlValue(xml, "cycle", &flag, &number, unused, sizeof unused) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ParseGeoPolicyFromXML, no cycle");
    return 2;
  }
  if (number >= 0) p.ulCycle.store(static_cast<uint32_t>(number));
  if (MDM_Parse_GetMdmXmlValue(xml, "GeoListHandle", &flag, &number, unused, sizeof unused) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ParseGeoPolicyFromXML, no GeoListHandle");
    return 2;
  }
  if (number >= 0) p.lGeoListHandle.store(static_cast<int32_t>(number));

  const uint32_t capacity = declared * kArrayBytesPerFence + 1;
  char* array = static_cast<char*>(std::malloc(capacity));
  if (array == nullptr) return 2;
  if (MDM_Parse_GetMdmXmlValue(xml, "geoList", &flag, &number, array, capacity) != 0 && !EmptyList(xml)) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ParseGeoPolicyFromXML, no geoList");
    std::free(array);
    return 2;
  }
  if (!newTable) {
    std::free(array);
    return 0;
  }
  // An empty table is still a table (one unused entry).
  auto* table = static_cast<MDM_GEO_FENCE_S*>(std::calloc(declared > 0 ? declared : 1, sizeof(MDM_GEO_FENCE_S)));
  if (table == nullptr) {
    std::free(array);
    return 2;
  }
  const uint32_t read = WalkFences(array, declared, table);
  std::free(array);
  if (read != declared) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_ParseGeoPolicyFromXML, %u of %u fences read", read, declared);
    // The table holds what was read and no more.
    if (void* fitted = std::realloc(table, (read > 0 ? read : 1) * sizeof(MDM_GEO_FENCE_S)); fitted != nullptr) {
      table = static_cast<MDM_GEO_FENCE_S*>(fitted);
    }
  }
  MDM_UpdateGeoFencingPolicy(table);
  p.ulCount.store(read);
  saved.ulGeoFenceNum = read;
  saved.ulGeoFencingEn = read > 0 ? 1 : 0;
  return 0;
}

}  // namespace

uint32_t MDM_UpdateGeoFencingPolicy(MDM_GEO_FENCE_S* table) {
  if (table == nullptr) return 2;
  MDM_GEO_FENCING_POLICY_S& p = *g_pstGeoFencingPolicy;
  std::free(p.pstFence);
  p.pstFence = table;
  return 0;
}

uint32_t MDM_ParseGeoPolicyFromXML(const char* xml) {
  MDM_Init_Check_GPS_Time();
  if (xml == nullptr) return 2;
  uint32_t rc = 0;
  {
    MdmLock lock(&g_pstGeoFencingPolicy->stLock);
    rc = ParseLocked(xml);
  }
  // The saved copies of count and response go to their file with the rest.
  Mavlen_API_SaveOrvantaPolicyCfg();
  return rc;
}

uint32_t MDM_API_SetGeoPolicyFromCfg(void) {
  char* text = nullptr;
  uint32_t length = 0;
  if (MDM_Fencing_GetPolicyFromFile(&text, &length, 0, 0) != 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_API_SetGeoPolicyFromCfg, no stored geo policy");
    return 1;
  }
  if (MDM_ParseGeoPolicyFromXML(text) != 0) MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_SetGeoPolicyFromCfg, parse failed");
  std::free(text);
  return 0;
}

uint32_t MDM_Fencing_GetPolicyFromFile(char** text, uint32_t* length, uint32_t type, uint32_t kind) {
  if (text == nullptr || length == nullptr) return 1;
  *text = nullptr;
  *length = 0;
  if (type > 1 || kind > 1) return 2;
  const std::string path = FencingPath(type, kind);
  FSM_FileHandle* file = FSM_API_OpenFile(path.c_str(), "r");
  if (file == nullptr) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "Read Info open Config File error[%d]!", FSM_API_GetErrNo());
    return 1;
  }
  const std::string bytes = FSM_API_ReadRest(file);
  FSM_API_CloseFile(file);
  if (bytes.empty()) {
    MDM_LOG(ORVANTA_LOG_ERR, "Read Info read error[%d]!", FSM_API_GetErrNo());
    return 1;
  }
  char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (out == nullptr) return 3;
  std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  *text = out;
  *length = static_cast<uint32_t>(bytes.size());
  return 0;
}

void MDM_Fencing_SavePolicyToFile(const char* text, uint32_t type, uint32_t kind) {
  if (text == nullptr || type > 1 || kind > 1) return;
  const std::string path = FencingPath(type, kind);
  Mavlen_Make_Dir(path.substr(0, path.rfind('/')).c_str());
  FSM_FileHandle* file = FSM_API_OpenFile(path.c_str(), "wb+");
  if (file == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "FSM API OpenFile [%s]error[%d]!", path.c_str(), FSM_API_GetErrNo());
    return;
  }
  const size_t length = std::strlen(text);
  const size_t written = FSM_API_WriteFile(text, length, file);
  if (written != length) {
    MDM_LOG(ORVANTA_LOG_ERR, "FSM API WriteFile [%s][%d]error[%d]!", path.c_str(), static_cast<int>(written),
            FSM_API_GetErrNo());
  }
  FSM_API_CloseFile(file);
}

char* MDM_Fencing_PolicySHA1andBase64(const char* text, uint32_t length) {
  if (text == nullptr) return nullptr;
  unsigned char digest[20];
  Orvanta_SHA1(reinterpret_cast<const unsigned char*>(text), length, digest);
  char* out = static_cast<char*>(std::calloc(1, 64));
  if (out == nullptr) return nullptr;
  Tools_String_Base64EncodeTo(digest, sizeof digest, out);
  return out;
}
