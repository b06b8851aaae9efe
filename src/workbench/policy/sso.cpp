// Single sign-on parameters handed to web and native apps: the native apps'
// own file first, else the saved login and the login context.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log/log_service.h"
#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/record_priv.h"
#include "workbench/context/text.h"
#include "workbench/policy/policy.h"

namespace {

// Answers with the user name, password and domains an app needs to sign on. Mavlen_API_GetParaInfo
// is the entry point: it first lets Mavlen_API_FindSSOUserInfo search the per-user app file, and
// when that gives no match it URL-encodes the login name and the decrypted password instead. Both
// paths fill the two domains from the same gateway setting. The result codes run opposite ways:
// the search returns 1 for a match, the entry point returns 0 for success.
constexpr uint32_t kSsoUserSize = 865;
constexpr uint32_t kSsoPasswordSize = 205;
constexpr uint32_t kParaInfoEncodedMax = 862;

}  // namespace

// ---- Single sign-on parameters ----

uint32_t Mavlen_API_FindSSOUserInfo(const char* appId, char* user, char* password) {
  // The two outputs carry no sizes, so user must hold 865 bytes and password 205. They are written
  // only when 1 is returned.
  if (appId == nullptr || user == nullptr || password == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_FindSSOUserInfo: parameter is wrong!");
    return 0;
  }
  const size_t idLength = std::strlen(appId);
  // URL encoding turns one byte into at most three, so "a/b" needs room for up to 9 characters;
  // the extra byte leaves space for a terminator.
  std::string encoded(3 * idLength + 1, '\0');
  uint32_t written = 0;
  if (urlEncode(appId, static_cast<uint32_t>(idLength), encoded.data(), static_cast<uint32_t>(3 * idLength),
                &written) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_FindSSOUserInfo: urlEncode AppID failed!");
    return 0;
  }
  // Without this cut the string would keep its trailing null characters and could not equal a
  // field below.
  encoded.resize(written);
  char path[1024];
  std::snprintf(path, sizeof(path), "%s%s/%s_%s", Mavlen_get_home_dir(), "/Orvanta/ThirdAppOSS", "thirdappOSSlogin",
                Orvanta_API_GetCurrentUserName());
  FSM_FileHandle* file = kvy_fopen(path, "r");
  if (file == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_FindSSOUserInfo: pFile is NULL!");
    return 0;
  }
  uint32_t count = 0;
  char* total = Orvanta_Util_ReadThirdAppFile(file, &count);
  kvy_fclose(file);
  if (total == nullptr || count == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_FindSSOUserInfo: ulReadByte is zero or pcTotalData is NULL!");
    std::free(total);
    return 0;
  }
  // The file holds other applications' passwords: only its size is logged.
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_API_FindSSOUserInfo: pcTotalData length = %u", static_cast<unsigned>(count));
  int pieceCount = 0;
  char** pieces = mSplit(total, " ", static_cast<int>(count), &pieceCount, '\0');
  uint32_t found = 0;
  for (int i = 0; pieces != nullptr && i < pieceCount && found == 0; ++i) {
    char piece[256];
    std::snprintf(piece, sizeof(piece), "%s", pieces[i]);
    int fieldCount = 0;
    char** fields = mSplit(piece, ",", 4, &fieldCount, '\0');
    // A record is id,user,password. One with another number of fields ends the whole search, so a
    // match behind it is not reached.
    if (fields == nullptr || fieldCount != 3) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_FindSSOUserInfo: iNumTmp's value is wrong!");
      mSplitFree(&fields, fieldCount);
      break;
    }
    // The whole id must match: "com.a" is not "com.a.b".
    if (encoded == fields[0]) {
      std::snprintf(user, kSsoUserSize, "%s", fields[1]);
      std::snprintf(password, kSsoPasswordSize, "%s", fields[2]);
      found = 1;
    }
    mSplitFree(&fields, fieldCount);
  }
  mSplitFree(&pieces, pieceCount);
  std::free(total);
  return found;
}

namespace {

// URL-encodes text into out (at most 862 bytes): 0, or 1.
uint32_t EncodeInto(const char* text, char* out, uint32_t outSize) {
  // The encoder may fill 860 of these 865 bytes, and written is accepted up to 862, so the
  // terminator at index written stays inside the array.
  char encoded[kParaInfoEncodedMax + 3] = {};
  uint32_t written = 0;
  if (urlEncode(text, static_cast<uint32_t>(std::strlen(text)), encoded, kParaInfoEncodedMax - 2, &written) != 0 ||
      written > kParaInfoEncodedMax) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, " Mavlen_API_GetParaInfo urlEncode is Error.");
    return 1;
  }
  encoded[written] = '\0';
  std::snprintf(out, outSize, "%s", encoded);
  return 0;
}

void CopyDomains(char* domain1, uint32_t size1, char* domain2, uint32_t size2) {
  std::snprintf(domain1, size1, "%s", g_stMavlenGatewayCfg.acSsoDomain);
  std::snprintf(domain2, size2, "%s", g_stMavlenGatewayCfg.acSsoDomain);
}

}  // namespace

uint32_t Mavlen_API_GetParaInfo(const char* appId, char* user, uint32_t userSize, char* password,
                                uint32_t passwordSize, char* domain1, uint32_t domain1Size, char* domain2,
                                uint32_t domain2Size) {
  if (appId == nullptr || user == nullptr || password == nullptr || domain1 == nullptr || domain2 == nullptr ||
      userSize == 0 || passwordSize == 0 || domain1Size == 0 || domain2Size == 0) {
    return 1;
  }
  char ssoUser[kSsoUserSize] = {};
  char ssoPassword[kSsoPasswordSize] = {};
  // Values from the app file are passed on as stored; only the login values below go through
  // EncodeInto.
  if (Mavlen_API_FindSSOUserInfo(appId, ssoUser, ssoPassword) == 1) {
    std::snprintf(user, userSize, "%s", ssoUser);
    std::snprintf(password, passwordSize, "%s", ssoPassword);
    explicit_bzero(ssoPassword, sizeof(ssoPassword));
    CopyDomains(domain1, domain1Size, domain2, domain2Size);
    return 0;
  }
  // An empty saved name triggers one load of the login configuration; if it is still empty
  // afterwards, the name comes from Mavlen_Main_CopyUserName.
  if (g_stMavlenLogInCfg.acUserName[0] == '\0') Mavlen_API_LogInConfigInit();
  char name[288];
  if (g_stMavlenLogInCfg.acUserName[0] != '\0') {
    orv::mavlen::CopyCut(name, sizeof(name), g_stMavlenLogInCfg.acUserName);
  } else {
    Mavlen_Main_CopyUserName(name, sizeof(name));
  }
  if (EncodeInto(name, user, userSize) != 0) return 1;

  std::string sealed;
  if (g_stMavlenLogInCfg.pcPassword != nullptr && g_stMavlenLogInCfg.pcPassword[0] != '\0') {
    sealed = g_stMavlenLogInCfg.pcPassword;
  } else {
    // The lock covers just the copy, so decryption runs without holding up other users of the
    // context.
    std::lock_guard lk(g_mtMavlenCTX);
    if (g_stMavlenCTX.pcPassword == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, " Mavlen_API_GetParaInfo pcTmpPassword is NULL.");
      return 1;
    }
    sealed = g_stMavlenCTX.pcPassword;
  }
  char* clear = nullptr;
  uint32_t clearLength = 0;
  // The context may hold an empty password. It gets an allocated empty string, so that wiping and
  // freeing below work the same for both cases.
  if (sealed.empty()) {
    clear = static_cast<char*>(std::calloc(1, 1));
  } else if (Orvanta_DecodeAndDecrypt(sealed.c_str(), &clear, &clearLength) != 0 || clear == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failure to get apra info, decode password failed!");
    std::free(clear);
    return 1;
  }
  if (clear == nullptr) return 1;
  const uint32_t rc = EncodeInto(clear, password, passwordSize);
  explicit_bzero(clear, std::strlen(clear));
  std::free(clear);
  // On this failure user is already filled, so callers have to go by the return value.
  if (rc != 0) return 1;
  CopyDomains(domain1, domain1Size, domain2, domain2Size);
  return 0;
}
