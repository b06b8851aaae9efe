// The stored MDM policy and the Base64 of its SHA-1.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/crypto.h"
#include "base/tools/string_tools.h"
#include "mdm/common/common.h"
#include "mdm/monitor/monitor.h"
#include "security/doclist/doclist.h"
#include "workbench/context/config.h"

// Loads and stores the MDM policy file and keeps the Base64 text of its SHA-1 in one shared
// buffer. Loading recomputes that text from the bytes read, while writing a policy leaves it as it
// was. Access to the buffer goes through g_mtPolicySha1, so other code should take a copy with
// MDM_GetPolicySha1.
char g_acMDMPolicySha1[64];

namespace {
// The digest is written by the monitor's policy update and by request
// threads that read the file.
pthread_mutex_t g_mtPolicySha1 = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}  // namespace

void MDM_GetPolicySha1(char* out, uint32_t size) {
  if (out == nullptr || size == 0) return;
  MdmLock lock(&g_mtPolicySha1);
  std::snprintf(out, size, "%s", g_acMDMPolicySha1);
}

uint32_t MDM_BASE64_GET_SHA1(const char* data, uint32_t length) {
  unsigned char digest[20];
  Orvanta_SHA1(reinterpret_cast<const unsigned char*>(data != nullptr ? data : ""), data != nullptr ? length : 0,
               digest);
  // 20 digest bytes become 28 Base64 characters, so 64 bytes leave room for the terminator.
  char text[64] = "";
  Tools_String_Base64EncodeTo(digest, sizeof digest, text);
  // Hashing and encoding are done on locals, so the lock covers only the copy.
  MdmLock lock(&g_mtPolicySha1);
  std::snprintf(g_acMDMPolicySha1, sizeof g_acMDMPolicySha1, "%s", text);
  return 0;
}

uint32_t MDM_GetPolicyFileAndSha1(const char* path, char** out) {
  if (path == nullptr || out == nullptr) return 1;
  *out = nullptr;
  FSM_FileHandle* file = FSM_API_OpenFile(path, "r");
  if (file == nullptr) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_GetPolicyFileAndSha1, no stored policy");
    return 1;
  }
  const std::string bytes = FSM_API_ReadRest(file);
  FSM_API_CloseFile(file);
  // An empty file counts as no policy, and the digest of the last one stays.
  if (bytes.empty()) return 1;
  char* text = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (text == nullptr) return 1;
  std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  // The length leaves out the added terminator, so the digest covers just the file's bytes. On
  // success the caller owns the text and releases it with free.
  MDM_BASE64_GET_SHA1(text, static_cast<uint32_t>(bytes.size()));
  *out = text;
  return 0;
}

uint32_t MDM_WirtePolicyFile(const char* path, const char* data, uint32_t length) {
  if (path == nullptr || data == nullptr) return 1;
  const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
  if (!folder.empty()) Mavlen_Make_Dir(folder.c_str());
  FSM_FileHandle* file = FSM_API_OpenFile(path, "wb+");
  if (file == nullptr) return 1;
  const size_t written = FSM_API_WriteFile(data, length, file);
  FSM_API_CloseFile(file);
  return written == length ? 0 : 1;
}
