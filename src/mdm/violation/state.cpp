// The violation state words and their file.
#include <cstring>
#include <string>

#include "base/bytes/byte_order.h"
#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/violation/violation.h"
#include "mdm/violation/violation_priv.h"
#include "sdk/config/mdm_records.h"
#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"

// Keeps one violation bit and one first-seen time per type, in memory and in a small file that is
// rewritten whole on a change. Start-up loads the file, then Raise and Clear update the words,
// save them and trigger the reports. Readers get the stored values only for types raised or
// cleared since start-up, and the caller's default otherwise. The lock has to be recursive,
// because saving and reporting take it again while a change holds it.
pthread_mutex_t g_mtIllegalActState = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
uint32_t g_ulIllegalActState = 0;
uint32_t g_aulIllegalActCheckTime[MDM_VIOLATION_NUM] = {};
uint32_t g_aulIllegalActEvaluated[MDM_VIOLATION_NUM] = {};
std::atomic<uint32_t> g_ulIllegalActFileExists{0};

namespace {

// The first audit-only report of each app list under the clean-app bit was
// made (0 armed).
uint32_t ulCheckBlackListTime = 0;
uint32_t ulCheckWhiteListTime = 0;

std::string StatePath() { return std::string(g_homePath) + MDM_ILLEGAL_ACT_FILE; }

bool IsAppList(uint32_t type) { return type == MDM_VIOLATION_BLACK_LIST || type == MDM_VIOLATION_WHITE_LIST; }

// A failed save is only logged. The change stays in memory, and the next successful save writes it
// too, since the file holds all words.
void SaveLogged(const char* stateName) {
  if (MDM_API_SaveIllegalActStateAndTime(g_ulIllegalActState, g_aulIllegalActCheckTime) != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_SaveIllegalActStateAndTime failed, %s", stateName);
  }
}

// Without a policy the answer is 0, so the clean-app branch in Raise is not taken. Call it for the
// two app-list types only: whatever is not the black list gets the white list's word.
int32_t ListActionWord(uint32_t type) {
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  if (policy == nullptr) return 0;
  MdmLock lock(&policy->stLock);
  return type == MDM_VIOLATION_BLACK_LIST ? policy->lBlackListHandle : policy->lWhiteListHandle;
}

// Runs with the state lock held. The state is written only on the first sighting, but the report
// is requested on each call, and the app-list throttle then decides for types 1 and 2.
void Raise(uint32_t type, MDM_VIOLATION_PARAM_S* record) {
  g_aulIllegalActEvaluated[type] = 1;
  // The time decides, not the bit: after a start without a readable file the bits are all set but
  // the times are 0, and the first raise must still be stamped and saved.
  if (g_aulIllegalActCheckTime[type] == 0) {
    g_ulIllegalActState |= 1u << type;
    g_aulIllegalActCheckTime[type] = static_cast<uint32_t>(MDM_Clock_Now());
    SaveLogged("MDM_VIOLATION_STATE_YES");
  }
  // With a black-list word of 0x102 the first report carries 1; later ones carry 0x102 when the
  // throttle lets them pass.
  if (IsAppList(type) && (static_cast<uint32_t>(ListActionWord(type)) & MDM_ACTION_CLEAN_APP) != 0) {
    uint32_t& made = type == MDM_VIOLATION_BLACK_LIST ? ulCheckBlackListTime : ulCheckWhiteListTime;
    if (made == 0) {
      made = 1;
      // The first report under clean-app goes out as an audit: the report
      // takes the word 1 instead of the policy's.
      MDM_Violation_SendOutOfLine(type, record, MDM_ACTION_AUDIT);
      return;
    }
  }
  MDM_Violation_SendOutOfLine(type, record, -1);
}

void Clear(uint32_t type) {
  // A type that is not raised is left alone: no report, no save, and its evaluated flag stays as
  // it was.
  if ((g_ulIllegalActState & (1u << type)) == 0) return;
  g_aulIllegalActEvaluated[type] = 1;
  // A set bit with time 0 comes from a start without a readable file. No violation was seen, so
  // the bit is dropped without a repair report.
  if (g_aulIllegalActCheckTime[type] != 0) {
    // Only the geo-fence type stops here. Its bit and time stay, so the next clearing tries the
    // report again.
    if (MDM_API_SendRepairLogtoGateway(type) != 0 && type == MDM_VIOLATION_LOCATION) {
      MDM_LOG(ORVANTA_LOG_ERR, "The repair of the geo-fence violation was not reported, it stays recorded.");
      return;
    }
  }
  g_aulIllegalActCheckTime[type] = 0;
  g_ulIllegalActState &= ~(1u << type);
  SaveLogged("MDM_VIOLATION_STATE_NO");
  // Either list re-arms the black list's first report; the white list's is
  // made once per run.
  if (IsAppList(type)) ulCheckBlackListTime = 0;
}

}  // namespace

void MDM_Violation_StateInit(void) {
  MdmLock lock(&g_mtIllegalActState);
  std::memset(g_aulIllegalActEvaluated, 0, sizeof g_aulIllegalActEvaluated);
  ulCheckBlackListTime = 0;
  ulCheckWhiteListTime = 0;
  MDM_Violation_ResetThrottle();
  // If the file cannot be read these zeros remain, which is how Clear tells an assumed violation
  // from a recorded one.
  std::memset(g_aulIllegalActCheckTime, 0, sizeof g_aulIllegalActCheckTime);
  uint32_t times[MDM_VIOLATION_NUM] = {};
  uint32_t state = 0;
  const bool opened = kvy_access(StatePath().c_str(), 0) == 0;
  // Records whether the file was there at start-up. A short file still counts as present, and
  // later saves do not change the flag.
  g_ulIllegalActFileExists.store(opened ? 1 : 0);
  if (MDM_API_ReadIllegalActStateAndTime(&state, times) == 0) {
    g_ulIllegalActState = state;
    std::memcpy(g_aulIllegalActCheckTime, times, sizeof times);
  } else {
    // Every bit set: the first clearing of each type rewrites the file.
    g_ulIllegalActState = 0xFFFFFFFFu;
    MDM_LOG(ORVANTA_LOG_NOTICE, "No saved violation state, every type counts as raised.");
  }
}

// Answers 0 even for a type out of range. A yes value other than 0 or 1 changes nothing.
uint32_t MDM_API_SetIllegalActStateAndTimeNew(uint32_t type, uint32_t yes, MDM_VIOLATION_PARAM_S* record) {
  if (type >= MDM_VIOLATION_NUM) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_API_SetIllegalActStateAndTimeNew, type %u out of range", type);
    return 0;
  }
  MdmLock lock(&g_mtIllegalActState);
  if (yes == MDM_VIOLATION_STATE_YES) {
    Raise(type, record);
  } else if (yes == MDM_VIOLATION_STATE_NO) {
    Clear(type);
  }
  return 0;
}

// Without a record the report uses the device's own id, and an app-list report shows "[]" for the
// names.
uint32_t MDM_API_SetIllegalActStateAndTime(uint32_t type, uint32_t yes) {
  return MDM_API_SetIllegalActStateAndTimeNew(type, yes, nullptr);
}

void MDM_SetIllegalActStateAndTimeByThread(uint32_t type, uint32_t yes, std::optional<uint64_t> generation) {
  // The change may report to the gateway, so it runs outside the fence's
  // lock, after a last look at the generation.
  if (!MDM_Thread_Start("IllegalActState", [type, yes, generation] {
        // The empty function makes this purely a test of the generation. Without a generation the
        // change is made unconditionally.
        if (generation && !Mavlen_Cleanup_Fenced(*generation, "A violation state change", [] {})) return;
        MDM_API_SetIllegalActStateAndTime(type, yes);
      })) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to create the thread setting the violation state (%u, %u).", type, yes);
  }
}

uint32_t MDM_API_GetIllegalActStateAndTime(uint32_t type, uint32_t* state, uint32_t* time, uint32_t initial) {
  if (state == nullptr || time == nullptr || type >= MDM_VIOLATION_NUM) return 1;
  MdmLock lock(&g_mtIllegalActState);
  // Bits loaded from the file do not count as checked, so the caller's default is given until the
  // type is raised or cleared in this run.
  if (g_aulIllegalActEvaluated[type] == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "violation type %u not check", type);
    *state = initial;
    *time = 0;
    return 0;
  }
  *state = (g_ulIllegalActState >> type) & 1u;
  *time = g_aulIllegalActCheckTime[type];
  return 0;
}

// Both outputs are written only after the whole file was read, so on failure the caller's values
// stay untouched.
uint32_t MDM_API_ReadIllegalActStateAndTime(uint32_t* state, uint32_t* times) {
  if (state == nullptr || times == nullptr) return 1;
  FSM_FileHandle* file = kvy_fopen(StatePath().c_str(), "rb");
  if (file == nullptr) return 1;
  uint8_t word[4];
  uint8_t rest[MDM_ILLEGAL_ACT_FILE_LEN - 4];
  const bool ok = kvy_fread(word, 1, sizeof word, file) == sizeof word && kvy_fseek(file, 4, SEEK_SET) == 0 &&
                  kvy_fread(rest, 1, sizeof rest, file) == sizeof rest;
  kvy_fclose(file);
  if (!ok) {
    MDM_LOG(ORVANTA_LOG_ERR, "The violation state file is short.");
    return 1;
  }
  *state = orv::bytes::LoadLe32(word);
  // The time of type n sits at byte 4 + 4n of the file: type 11 is at 48, the last four of the 52
  // bytes.
  for (uint32_t i = 0; i < MDM_VIOLATION_NUM; ++i) times[i] = orv::bytes::LoadLe32(rest + 4 * i);
  return 0;
}

uint32_t MDM_API_SaveIllegalActStateAndTime(uint32_t state, const uint32_t* times) {
  if (times == nullptr) return 1;
  uint8_t bytes[MDM_ILLEGAL_ACT_FILE_LEN];
  orv::bytes::StoreLe32(bytes, state);
  for (uint32_t i = 0; i < MDM_VIOLATION_NUM; ++i) orv::bytes::StoreLe32(bytes + 4 + 4 * i, times[i]);
  const std::string path = StatePath();
  MdmLock lock(&g_mtIllegalActState);
  FSM_FileHandle* file = kvy_fopen(path.c_str(), "wb");
  // The folder may not exist yet, so it is made after the first failed open and the open is tried
  // once more.
  if (file == nullptr) {
    Mavlen_Make_Dir((std::string(g_homePath) + "/Orvanta").c_str());
    file = kvy_fopen(path.c_str(), "wb");
  }
  if (file == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Cannot open the violation state file for writing.");
    return 1;
  }
  const bool written = kvy_fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  // The file is closed even after a short write, and a failed close also counts as a failed save.
  const bool closed = kvy_fclose(file) == 0;
  return written && closed ? 0 : 1;
}

uint32_t MDM_API_IllegalActFileExists(void) { return g_ulIllegalActFileExists.load(); }

// Informs the SDK only; the bits, the times and the file keep their values.
uint32_t MDM_API_RestoreIllegalActStateAndTimeForSdk(void) {
  for (int32_t type = 0; type <= static_cast<int32_t>(MDM_VIOLATION_NUM); ++type) Orvanta_API_SetMdmRepaireResult(type);
  return 0;
}
