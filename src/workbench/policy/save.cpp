// The saved part of the gateway policy ("policysave").
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workbench/context/config_priv.h"
#include "workbench/context/context.h"
#include "workbench/context/record_priv.h"
#include "workbench/policy/policy.h"

using namespace orv::mavlen;
using Save = MAVLEN_POLICY_CFG_SAVE_S;

namespace {

// Moves the saved policy between its record file and MAVLEN_POLICY_CFG_SAVE_S. Reading is driven
// by tables that pair a key with a struct member, and part of the result is then copied into the
// live policy. Writing is a separate chain of calls using the same keys, so a new field needs an
// entry on both sides with one spelling. The readers, the start-up load and
// Mavlen_API_SaveOrvantaPolicyCfg take g_mtMavlenPolicyParse; the setter and the writer take no
// lock, so they can run under their caller's.
struct NumberKey {
  const char* key;
  uint32_t Save::*field;
};

// Every number the reader takes, in the file's order; the two location states
// follow their own rule and are not here.
constexpr NumberKey kNumbers[] = {
    {"offlineLogin", &Save::ulOfflineLogOnEn},
    {"offlineNoPasswordLogin", &Save::ulOfflineLogPassNeed},
    {"SecureMailEn", &Save::ulSecureMailEn},
    {"AttachmentSaveEn", &Save::ulAttachmentSaveEn},
    {"ThirdpartymailEn", &Save::ulThirdpartymailEn},
    {"OnlineBrowseEn", &Save::ulOnlineBrowseEn},
    {"SecureBrowserEn", &Save::ulSecureBrowserEn},
    {"AutoLockOrvantaEn", &Save::ulAutoLockOrvantaEn},
    {"LockOrvantaTime", &Save::ulLockTime},
    {"SimpleLockOrvantaEn", &Save::ulSimpleLockOrvantaEn},
    {"SimpleLockOrvantaSet", &Save::ulSimpleLockOrvantaSet},
    {"SimpleLockOrvantaTimes", &Save::ulSimpleLockOrvantaTimes},
    {"MsgVersionID", &Save::ulMsgVersionID},
    {"ulSimpleLockOrvantaType", &Save::ulSimpleLockOrvantaType},
    {"WelcomeSsoEn", &Save::ulWelcomeSsoEn},
    {"ThirdpartyBrowserEn", &Save::ulThirdparatybrowseEn},
    {"UserUploadEn", &Save::ulUserUploadEn},
    {"UserDownloadEn", &Save::ulUserDownloadEn},
    {"ReduceFlowEn", &Save::ulReduceFlowEn},
    {"DataDelete", &Save::ulDataDelete},
    {"AutoRemeberTable", &Save::ulAutoRemeberTable},
    {"AutoRememberPassword", &Save::ulAutoRememberPassword},
    {"UserBrowseEn", &Save::ulUserBrowseEn},
    {"permitSendMail", &Save::ulPermitSendMailEn},
    {"attachmentForwardEn", &Save::ulAttachmentForwardEn},
    {"attachmentSendEn", &Save::ulAttachmentSendEn},
    {"extendWorkingFileEn", &Save::ulExtendWorkingFileEn},
    {"secureMailLandMode", &Save::ulSecureMailLandMode},
    {"welcomePage", &Save::ulWelcomePage},
    {"welcomeOrvantaPage", &Save::ulWelcomeOrvantaPage},
    {"accesscheckEn", &Save::ulAccessCheckEn},
    {"securePlatformEn", &Save::ulSecurePlatformEn},
    {"appStoreEn", &Save::ulAppStoreEn},
    {"mdmEn", &Save::ulMdmEnable},
    {"safecheckmode", &Save::ulSafeCheckMode},
    {"DataIsolationEn", &Save::ulDataIsolationEn},
    {"SavePassword_enable", &Save::ulSavePasswordEnable},
    {"Automatic_Login_enable", &Save::ulAutomaticLoginEnable},
    {"mailProtocol", &Save::ulMailProtocol},
    {"intranetConnectWayFlag", &Save::ulIntranetConnectWayFlag},
    {"checkOuterNetEn", &Save::ulCheckOuterNetEn},
    {"inOutNetwork", &Save::ulInOutNetwork},
    {"intranetDistinguishType", &Save::ulIntranetDistinguishType},
    {"intranetDistinguishTimeout", &Save::ulIntranetDistinguishTimeout},
    {"intranetDistinguishServerPort", &Save::ulIntranetDistinguishServerPort},
    {"ssidNum", &Save::ulSsidNum},
    {"secureBrowserDefaulZoom", &Save::ulSecureBrowserDefaulZoom},
    {"geoFencingEn", &Save::ulGeoFencingEn},
    {"geoFenceNum", &Save::ulGeoFenceNum},
    {"geoResponse", &Save::ulGeoResponse},
    {"secureBrowserEncoding", &Save::ulSecureBrowserEncoding},
    {"secureBrowserBlockPopUpWindowsEn", &Save::ulSecureBrowserBlockPopUpWindowsEn},
    {"secureBrowserLocationMessageEn", &Save::ulSecureBrowserLocationMessageEn},
    {"secureBrowserJavascriptEn", &Save::ulSecureBrowserJavascriptEn},
    {"secureBrowserOpenpagesInNewLabelEn", &Save::ulSecureBrowserOpenpagesInNewLabelEn},
    {"secureBrowserAcceptCookiesEn", &Save::ulSecureBrowserAcceptCookiesEn},
    {"secureBrowserRememberPasswordsEn", &Save::ulSecureBrowserRememberPasswordsEn},
    {"terminalEn", &Save::ulTerminalEn},
};

// Texts cleared on every record and copied (cut) when present.
struct TextKey {
  const char* key;
  // A function instead of a member pointer: char arrays of different lengths have different member
  // pointer types and could not share one table.
  char* (*field)(Save&);
  // Whole size of the array in bytes, used both for clearing it and as the limit of the copy.
  uint32_t size;
};
// Deduces the length from the member's declared type, so a resized array needs no change in the
// tables. A member that is no char array does not compile.
template <size_t N>
constexpr uint32_t SizeOf(char (Save::*)[N]) {
  return N;
}
// Takes the member once, so the accessor and the size cannot end up describing different fields.
// The lambda captures nothing and therefore converts to the plain function pointer in TextKey.
#define MAVLEN_TEXT_KEY(key, member) \
  {key, [](Save& s) -> char* { return s.member; }, SizeOf(&Save::member)}
// A record that lacks one of these keys leaves the text empty, so an old passcode or welcome entry
// does not outlive a load that no longer carries it.
const TextKey kClearedTexts[] = {
    MAVLEN_TEXT_KEY("SimplePasscode", acSimplePasscode),
    MAVLEN_TEXT_KEY("WelcomeName", acWelcomeName),
    MAVLEN_TEXT_KEY("WelcomeUrl", acWelcomeUrl),
    MAVLEN_TEXT_KEY("WelcomeIcon", acWelcomeIcon),
    MAVLEN_TEXT_KEY("secureBrowserHomepage", acSecureBrowserHomepage),
    MAVLEN_TEXT_KEY("latitude", acLatitude),
    MAVLEN_TEXT_KEY("longitude", acLongitude),
};
// Texts replaced only when present.
const TextKey kKeptTexts[] = {
    MAVLEN_TEXT_KEY("serverurlmdm", acMdmServerUrl),
    MAVLEN_TEXT_KEY("certuidmdm", acMdmCertUid),
    MAVLEN_TEXT_KEY("intranetDistinguishServerIp", aucIntranetDistinguishServerIp),
};
#undef MAVLEN_TEXT_KEY

// The settings the screens read from the live policy follow the saved ones
// as loaded; the reader holds the parse lock, so no parse writes them meanwhile.
void MirrorToLive(const Save& saved) {
  // Runs for whichever record was read, so loading into a caller's own struct changes the live
  // policy as well.
  MAVLEN_POLICY_CFG_S& live = g_stMavlenPolicyCfg;
  live.ulUserUploadEn = saved.ulUserUploadEn;
  live.ulUserDownloadEn = saved.ulUserDownloadEn;
  live.ulReduceFlowEn = saved.ulReduceFlowEn;
  live.ulDataDelete = saved.ulDataDelete;
  live.ulAutoRemeberTable = saved.ulAutoRemeberTable;
  live.ulAutoRememberPassword = saved.ulAutoRememberPassword;
  live.ulUserBrowseEn = saved.ulUserBrowseEn;
  // The limit is the live field's own size, 128 bytes, whatever the size of the saved one.
  CopyCut(live.uSecureBrowserHomepage, sizeof live.uSecureBrowserHomepage, saved.acSecureBrowserHomepage);
  live.ulSecureBrowserDefaulZoom = saved.ulSecureBrowserDefaulZoom;
  live.ulSecureBrowserEncoding = saved.ulSecureBrowserEncoding;
  live.ulSecureBrowserBlockPopUpWindowsEn = saved.ulSecureBrowserBlockPopUpWindowsEn;
  live.ulSecureBrowserLocationMessageEn = saved.ulSecureBrowserLocationMessageEn;
  live.ulSecureBrowserJavascriptEn = saved.ulSecureBrowserJavascriptEn;
  live.ulSecureBrowserOpenpagesInNewLabelEn = saved.ulSecureBrowserOpenpagesInNewLabelEn;
  live.ulSecureBrowserAcceptCookiesEn = saved.ulSecureBrowserAcceptCookiesEn;
  live.ulSecureBrowserRememberPasswordsEn = saved.ulSecureBrowserRememberPasswordsEn;
}

// The SSID list: a fresh zeroed list of the record's count; false when it
// cannot be allocated.
bool ReadSsids(chash* record, Save* policy) {
  // A count of 0 is a success and leaves the pointer as it was; the writer's loop goes by the
  // count and then emits no names.
  if (policy->ulSsidNum == 0) return true;
  // The record owns its list, so a caller's struct must arrive with this pointer either null or
  // obtained from malloc or calloc.
  std::free(policy->pstSsidArray);
  // Zeroed memory makes each slot an empty string until its key is found, so a missing name leaves
  // an empty entry and does not shift the others.
  policy->pstSsidArray = static_cast<char(*)[MAVLEN_SSID_LEN]>(std::calloc(policy->ulSsidNum, MAVLEN_SSID_LEN));
  if (policy->pstSsidArray == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_PolicyConfigSaveRead malloc memerry err!");
    // Keeps count and pointer in agreement: a null list goes with a count of 0.
    policy->ulSsidNum = 0;
    return false;
  }
  for (uint32_t i = 0; i < policy->ulSsidNum; ++i) {
    char key[32];
    // Numbering starts at 0 and matches the writer: a count of 2 looks up ssid0 and ssid1. The
    // longest key, ssid4294967295, needs 15 bytes with its terminator.
    std::snprintf(key, sizeof key, "ssid%u", i);
    if (const char* value = Orvanta_etpan_db_entry_get_value(record, key)) {
      CopyCut(policy->pstSsidArray[i], MAVLEN_SSID_LEN, value);
    }
  }
  return true;
}

// The order matters: the numbers come first because ssidNum sizes the list, and the mirror comes
// after the texts because it copies the home page. When the list cannot be allocated, the numbers,
// texts and live values already stored stay in place.
bool ReadPolicyRecord(chash* record, Save* policy) {
  auto get = [record](const char* key) { return Orvanta_etpan_db_entry_get_value(record, key); };
  // A missing key leaves the field alone, so values preset by the caller act as defaults. Without
  // SimpleLockOrvantaTimes in the record, the 5 set by Mavlen_API_PolicyConfigSaveInit remains.
  for (const NumberKey& k : kNumbers) {
    if (const char* value = get(k.key)) policy->*k.field = ToNumber(value);
  }
  for (const TextKey& k : kClearedTexts) {
    char* field = k.field(*policy);
    // Clearing the full array also removes the tail of a longer earlier text, which a shorter copy
    // could leave behind its terminator.
    std::memset(field, 0, k.size);
    if (const char* value = get(k.key)) CopyCut(field, k.size, value);
  }
  // Here the clearing happens inside the check, so the MDM address, the certificate id and the
  // intranet server address survive a record without them.
  for (const TextKey& k : kKeptTexts) {
    if (const char* value = get(k.key)) {
      char* field = k.field(*policy);
      std::memset(field, 0, k.size);
      CopyCut(field, k.size, value);
    }
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "When read saved cfg ,the pstPolicyConfig->acMdmServerUrl\n");
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "When read saved cfg ,the pstPolicyConfig->acMdmCertUid\n");
  MirrorToLive(*policy);
  // Leaves before the two location states are touched, so on this path they keep their earlier
  // values.
  if (!ReadSsids(record, policy)) return false;
  const char* location = get("locationstate");
  // Unlike the table numbers, an absent location state is reset to 0 instead of keeping the value
  // in memory; LocSendMesState below works the same way.
  policy->ulLocationState = location != nullptr ? ToNumber(location) : 0;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_PolicyConfigSaveRead, pstPolicyConfig->locationstate = %lu!",
             static_cast<unsigned long>(policy->ulLocationState));
  const char* message = get("LocSendMesState");
  policy->ulLocSendMesState = message != nullptr ? ToNumber(message) : 0;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_PolicyConfigSaveRead end.");
  return true;
}

// Converts for AddInt without changing the bits: values up to 2147483647 stay as they are, while
// 4294967295 becomes -1.
int32_t Signed(uint32_t value) { return static_cast<int32_t>(value); }

// The reader for a caller that holds g_mtMavlenPolicyParse.
uint32_t ReadPolicyFileLocked(const char* path, Save* policy) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_PolicyConfigSaveRead start.");
  // The callback applies each record it is given to the same struct, so if there are several, a
  // number found again replaces the earlier one.
  const uint32_t rc = ReadRecords(path, "Mavlen_PolicyConfigSaveRead",
                                  [policy](chash* record) { return ReadPolicyRecord(record, policy); });
  if (rc != 0) MAVLEN_LOG(ORVANTA_LOG_ERR, "After Orvanta_etpan_read_encrypted_config, the iRet is %d.", int(rc));
  return rc;
}

}  // namespace

// The lock is a plain std::mutex that one thread may not take twice. The work therefore sits in
// ReadPolicyFileLocked, which the start-up load can call while it already holds the lock.
uint32_t Mavlen_PolicyConfigSaveRead(const char* path, MAVLEN_POLICY_CFG_SAVE_S* policy) {
  if (path == nullptr || policy == nullptr) return 1;
  std::lock_guard parse(g_mtMavlenPolicyParse);
  return ReadPolicyFileLocked(path, policy);
}

// Builds the complete text in memory and stores it with a single call. It takes no lock, so
// whoever passes the global record must hold g_mtMavlenPolicyParse for the whole call.
uint32_t Mavlen_PolicyConfigSaveWrite(const char* path, const MAVLEN_POLICY_CFG_SAVE_S* policy) {
  if (path == nullptr || policy == nullptr) return 1;
  const uint32_t dirs = Mavlen_Dir_Init();
  if (dirs != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "after Mavlen_Dir_Init, the iRet is %d.", int(dirs));
    // The directory code is passed on unchanged, so callers should test for nonzero and not for 1.
    return dirs;
  }
  const Save& p = *policy;
  RecordText t;
  // The reader finds values by name, so the sequence of these calls is not what ties them to the
  // fields; the spelling is. A key that differs from its table entry would be missing on the next
  // load, and the field would keep its preset or be cleared.
  t.AddInt("offlineLogin", Signed(p.ulOfflineLogOnEn))
      .AddInt("offlineNoPasswordLogin", Signed(p.ulOfflineLogPassNeed))
      .AddInt("SecureMailEn", Signed(p.ulSecureMailEn))
      .AddInt("AttachmentSaveEn", Signed(p.ulAttachmentSaveEn))
      .AddInt("ThirdpartymailEn", Signed(p.ulThirdpartymailEn))
      .AddInt("OnlineBrowseEn", Signed(p.ulOnlineBrowseEn))
      .AddInt("SecureBrowserEn", Signed(p.ulSecureBrowserEn))
      .AddInt("AutoLockOrvantaEn", Signed(p.ulAutoLockOrvantaEn))
      .AddInt("LockOrvantaTime", Signed(p.ulLockTime))
      .AddInt("SimpleLockOrvantaEn", Signed(p.ulSimpleLockOrvantaEn))
      .AddInt("SimpleLockOrvantaSet", Signed(p.ulSimpleLockOrvantaSet))
      .AddInt("SimpleLockOrvantaTimes", Signed(p.ulSimpleLockOrvantaTimes))
      .AddInt("MsgVersionID", Signed(p.ulMsgVersionID))
      .Add("SimplePasscode", p.acSimplePasscode)
      .AddInt("ulSimpleLockOrvantaType", Signed(p.ulSimpleLockOrvantaType))
      .AddInt("WelcomeSsoEn", Signed(p.ulWelcomeSsoEn))
      .Add("WelcomeName", p.acWelcomeName)
      .Add("WelcomeUrl", p.acWelcomeUrl)
      .Add("WelcomeIcon", p.acWelcomeIcon)
      .AddInt("ThirdpartyBrowserEn", Signed(p.ulThirdparatybrowseEn))
      .AddInt("UserUploadEn", Signed(p.ulUserUploadEn))
      .AddInt("UserDownloadEn", Signed(p.ulUserDownloadEn))
      .AddInt("ReduceFlowEn", Signed(p.ulReduceFlowEn))
      .AddInt("DataDelete", Signed(p.ulDataDelete))
      .AddInt("AutoRemeberTable", Signed(p.ulAutoRemeberTable))
      .AddInt("AutoRememberPassword", Signed(p.ulAutoRememberPassword))
      .AddInt("UserBrowseEn", Signed(p.ulUserBrowseEn))
      .AddInt("permitSendMail", Signed(p.ulPermitSendMailEn))
      .AddInt("attachmentForwardEn", Signed(p.ulAttachmentForwardEn))
      .AddInt("attachmentSendEn", Signed(p.ulAttachmentSendEn))
      .AddInt("extendWorkingFileEn", Signed(p.ulExtendWorkingFileEn))
      .AddInt("secureMailLandMode", Signed(p.ulSecureMailLandMode))
      .AddInt("welcomePage", Signed(p.ulWelcomePage))
      .AddInt("welcomeOrvantaPage", Signed(p.ulWelcomeOrvantaPage))
      .AddInt("accesscheckEn", Signed(p.ulAccessCheckEn))
      .AddInt("securePlatformEn", Signed(p.ulSecurePlatformEn))
      .AddInt("appStoreEn", Signed(p.ulAppStoreEn))
      .AddInt("mdmEn", Signed(p.ulMdmEnable))
      .AddInt("safecheckmode", Signed(p.ulSafeCheckMode))
      .AddInt("DataIsolationEn", Signed(p.ulDataIsolationEn))
      .Add("serverurlmdm", p.acMdmServerUrl)
      .Add("certuidmdm", p.acMdmCertUid)
      .AddInt("SavePassword_enable", Signed(p.ulSavePasswordEnable))
      .AddInt("Automatic_Login_enable", Signed(p.ulAutomaticLoginEnable))
      .AddInt("mailProtocol", Signed(p.ulMailProtocol))
      .AddInt("intranetConnectWayFlag", Signed(p.ulIntranetConnectWayFlag))
      .AddInt("checkOuterNetEn", Signed(p.ulCheckOuterNetEn))
      .AddInt("inOutNetwork", Signed(p.ulInOutNetwork))
      .AddInt("intranetDistinguishType", Signed(p.ulIntranetDistinguishType))
      .AddInt("intranetDistinguishTimeout", Signed(p.ulIntranetDistinguishTimeout))
      .Add("intranetDistinguishServerIp", p.aucIntranetDistinguishServerIp)
      .AddInt("intranetDistinguishServerPort", Signed(p.ulIntranetDistinguishServerPort))
      .AddInt("ssidNum", Signed(p.ulSsidNum));
  // The null test covers a record that has a count but no list; no names are written for it.
  for (uint32_t i = 0; p.pstSsidArray != nullptr && i < p.ulSsidNum; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "ssid%u", i);
    char name[MAVLEN_SSID_LEN];
    // The local buffer has the size of one slot, which bounds the text handed to Add.
    CopyCut(name, sizeof name, p.pstSsidArray[i]);
    t.Add(key, name);
  }
  // These values go out without Signed, so large ones are not turned negative on the way to
  // AddUlong.
  t.AddUlong("locationstate", p.ulLocationState)
      .AddUlong("LocSendMesState", p.ulLocSendMesState)
      .Add("latitude", p.acLatitude)
      .Add("longitude", p.acLongitude)
      .Add("secureBrowserHomepage", p.acSecureBrowserHomepage)
      .AddUlong("secureBrowserDefaulZoom", p.ulSecureBrowserDefaulZoom)
      .AddUlong("secureBrowserEncoding", p.ulSecureBrowserEncoding)
      .AddUlong("secureBrowserBlockPopUpWindowsEn", p.ulSecureBrowserBlockPopUpWindowsEn)
      .AddUlong("secureBrowserLocationMessageEn", p.ulSecureBrowserLocationMessageEn)
      .AddUlong("secureBrowserJavascriptEn", p.ulSecureBrowserJavascriptEn)
      .AddUlong("secureBrowserOpenpagesInNewLabelEn", p.ulSecureBrowserOpenpagesInNewLabelEn)
      .AddUlong("secureBrowserAcceptCookiesEn", p.ulSecureBrowserAcceptCookiesEn)
      .AddUlong("secureBrowserRememberPasswordsEn", p.ulSecureBrowserRememberPasswordsEn)
      .AddUlong("terminalEn", p.ulTerminalEn)
      .AddUlong("geoFencingEn", p.ulGeoFencingEn)
      .AddUlong("geoFenceNum", p.ulGeoFenceNum)
      .AddUlong("geoResponse", p.ulGeoResponse);
  // The text is finished before the store is touched, so the early returns above cannot leave a
  // half-written record.
  if (ReplaceStoreFile(path, t.Text()) != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_PolicyConfigSaveWrite open file error.");
    return 1;
  }
  return 0;
}

// Works in three steps: preset defaults, read over them, and on failure apply a wider set of
// defaults. The result is 0 either way, so code that needs to know whether the file was read looks
// at g_ulIsReadGatewayPolicyOK or ulLoadMarker.
uint32_t Mavlen_API_PolicyConfigSaveInit(void) {
  // A save of the record (registration, location, geo-fencing) may run on
  // another thread meanwhile: the reload replaces its texts and SSID list.
  std::lock_guard parse(g_mtMavlenPolicyParse);
  Save& p = g_stMavlenPolicyCfgSave;
  // Must precede the read, which changes only the numbers it finds; set afterwards, these would
  // overwrite the stored choices.
  p.ulAttachmentSaveEn = 1;
  p.ulThirdpartymailEn = 1;
  p.ulMailProtocol = 1;
  p.ulSimpleLockOrvantaTimes = 5;
  p.ulTerminalEn = 1;
  // Stays 0 after a good read; the failure branch below gives it a nonzero value.
  p.ulLoadMarker = 0;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_PolicyConfigSaveInit start");
  // The variant without locking is required here, since this function already holds the parse
  // lock.
  const uint32_t rc = ReadPolicyFileLocked(PolicySavePath().c_str(), &p);
  g_ulIsReadGatewayPolicyOK.store(1);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_PolicyConfigSaveRead the return not ok!");
    // Some defaults are assigned a second time because a read that fails part way may already have
    // replaced them: a stored 3 for the lock times goes back to 5.
    p.ulSimpleLockOrvantaTimes = 5;
    p.ulAttachmentSaveEn = 1;
    p.ulThirdpartymailEn = 1;
    // Saved password, automatic login and, further down, data isolation are switched on only when
    // the read failed; after a good read they hold the file's value or what was in memory before.
    p.ulSavePasswordEnable = 1;
    p.ulAutomaticLoginEnable = 1;
    p.ulLocationState = 0;
    p.ulLocSendMesState = 0;
    p.ulMailProtocol = 1;
    p.ulDataIsolationEn = 1;
    g_ulMailPolicyConfigInitFlag.store(0);
    g_ulIsReadGatewayPolicyOK.store(0);
    p.ulLoadMarker = 2989;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_PolicyConfigSaveInit normal end!");
  return 0;
}

// Updates the global record from the caller's and then writes the file. The memory change comes
// first and is not undone, so a nonzero result from the writer means the new values are in memory
// but were not stored.
uint32_t Mavlen_API_SetPolicyConfigSave(const MAVLEN_POLICY_CFG_SAVE_S* policy) {
  if (policy == nullptr) return 1;
  // Saving the global itself must skip the copy: clearing its list pointer below would also clear
  // the source, and the names would be lost.
  if (policy != &g_stMavlenPolicyCfgSave) {
    Save& g = g_stMavlenPolicyCfgSave;
    // Remembered because the struct assignment on the next line overwrites the pointer; the old
    // list is freed once the new one is in place.
    char(*old)[MAVLEN_SSID_LEN] = g.pstSsidArray;
    g = *policy;
    // The assignment also copied the caller's pointer. Dropping it here keeps the two records from
    // owning, and later freeing, the same list.
    g.pstSsidArray = nullptr;
    if (policy->pstSsidArray != nullptr && policy->ulSsidNum != 0) {
      g.pstSsidArray = static_cast<char(*)[MAVLEN_SSID_LEN]>(std::calloc(policy->ulSsidNum, MAVLEN_SSID_LEN));
      if (g.pstSsidArray != nullptr) {
        // Widening the count first makes the multiplication run in size_t, so with a 64-bit size_t
        // the byte count does not wrap at 32 bits.
        std::memcpy(g.pstSsidArray, policy->pstSsidArray, size_t{policy->ulSsidNum} * MAVLEN_SSID_LEN);
      } else {
        g.ulSsidNum = 0;
      }
    }
    std::free(old);
  }
  // Writes the caller's record and not the global, so the names still reach the file when the
  // global's copy of the list could not be allocated.
  return Mavlen_PolicyConfigSaveWrite(PolicySavePath().c_str(), policy);
}

// Hands out the global itself and takes no lock. A later load or save may replace the SSID list,
// so a pointer into it should not be kept beyond the time the caller holds the parse lock.
MAVLEN_POLICY_CFG_SAVE_S* Mavlen_API_GetPolicyConfigSave(void) { return &g_stMavlenPolicyCfgSave; }

MAVLEN_POLICY_CFG_S* Mavlen_API_GetPolicyConfig(void) { return &g_stMavlenPolicyCfg; }

uint32_t Mavlen_API_SaveOrvantaPolicyCfg(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "in Mavlen_API_SaveOrvantaPolicyCfg.");
  // Held through the write: a reload or parse may not change the record
  // while it is written, and saves reach the file in their order.
  std::lock_guard parse(g_mtMavlenPolicyParse);
  // Passing the global's own address makes the setter skip its copy and go straight to the write,
  // whose result is returned.
  return Mavlen_API_SetPolicyConfigSave(&g_stMavlenPolicyCfgSave);
}
