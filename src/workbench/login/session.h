// Keeping the gateway session: the keep-alive thread and its rounds, the
// asset check, the offline detector that signs in again after an offline
// login, the bind check, the network-resume attempts of the app layer, the
// old-gateway state and network flag, and the copy of the configuration
// files into the mail client's key-space groups after a login.
//
// Threads: the keep-alive thread (once per process), the detector (at most
// one at a time) and the network-resume threads are tracked platform threads
// whose sleeps run on the platform clock and end early on
// Mavlen_Session_StopThreads (tests and process exit).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct MAVLEN_CONN_BUF_S;
struct TOOLS_HASH_S;

// ---- Keep-alive and asset check ----
// Round outcome of Mavlen_KeepAlive.
enum : uint32_t {
  MAVLEN_KEEPALIVE_REQUEST_FAILED = 0,
  MAVLEN_KEEPALIVE_NO_BODY = 1,
  MAVLEN_KEEPALIVE_RELOGGED_IN = 2,
};

// Starts the keep-alive thread unless it was started before.
void Mavlen_API_KeepAlive_GW_CREADE_THREAD(void);
// The thread's loop: a round, then a sleep of the interval read after it
// (1 s steps while the interval is 0), until the stop.
void Mavlen_KeepAlive_Thread(void);
// One round; *outcome as above, untouched when nothing was sent. 0, or 1
// when no response buffer could be created.
uint32_t Mavlen_KeepAlive(uint32_t* outcome);
// GET of "https://<current host>:<port>/<page>": the GET's result (0 on HTTP
// 200), or 1 for a missing argument or port 0.
int32_t Mavlen_Main_KeepAliveGW(const char* page, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds);
// 0 when the gateway confirms that the device is bound to the user, else 1.
uint32_t Mavlen_Main_ChechAsset(void);

// ---- Offline detection ----
// The last connection notice the detector recorded, empty at start: the
// texts below. Read it with Mavlen_API_GetCurrentNetState.
inline constexpr const char* MAVLEN_NET_CONNECTING = "{\"msgCode\":\"connecting\"}";
inline constexpr const char* MAVLEN_NET_OFFLINE = "{\"msgCode\":\"offline\"}";
inline constexpr const char* MAVLEN_NET_ONLINE = "{\"msgCode\":\"online\"}";
void Mavlen_API_GetCurrentNetState(char* out, uint32_t size);

// 1 while the detector runs.
extern std::atomic<uint32_t> g_ulIsOfflineDetectThreadExist;

// 0 when the detector was started, -1 when one runs already, the thread
// creation's error otherwise.
int32_t Mavlen_API_OfflineDetectTimerInit(void);
// The detector's loop (acts only while the workspace state is 3).
void Mavlen_API_Offline_Detect_thread(void);
// 0 when the sign-in succeeded (whatever the bind check answered, unless it
// got no answer); the login's code when it failed; 1 when the password
// cannot be decrypted, the names cannot be resolved or the bind check got no
// answer.
int32_t Mavlen_API_Offline_ReLogin_Detect(void);
// 0 when the device is bound to the user, else 1; *state the gateway's
// answer (65535 when it did not answer, unchanged when the query could not
// be built).
uint32_t Mavlen_API_CheckLongTimeNotLogin(uint32_t* state);
// The login context's offline-login flag.
uint32_t Mavlen_Get_If_OfflineLogin(void);
// The gateway configuration's old-gateway word: 1 when the policy came with
// the login reply, 0 when it has to be fetched.
void Mavlen_API_SetWhetherOldGateWayState(uint32_t state);
uint32_t Mavlen_API_GetWhetherOldGateWayState(void);

// ---- Network resume ----
// The network flag last reported by the app layer (1 at start).
extern std::atomic<uint32_t> g_ulCurrentNetFlag;
void Orvanta_API_SetNetStates(uint32_t flag);
// Guards the running flag of Orvanta_TryLogin (error-checking; statically
// initialised). A lock or unlock error ends the process with status 1.
extern pthread_mutex_t mtNetResume;
// Starts Orvanta_TryLogin on a new thread while the workspace state is 3.
void Orvanta_API_CreateNetResumeReloginThread(void);
// One network-resume attempt: keep-alive tries 3 s apart while the
// process-wide counter (8, doubled after each failed try) is at most 128.
void Orvanta_TryLogin(void);

// Stops and joins every thread of this file (keep-alive, detector, network
// resume) and forgets the recorded connection notice, so that a later start
// begins afresh; for tests and process exit.
void Mavlen_Session_StopThreads(void);

// ---- Mail-client configuration upgrade ----
// 1 once the mail client's account file was found; 0 at start.
extern std::atomic<int32_t> g_iMailFlag;
void Mavlen_Pelmora_SetMailFlag(int32_t value);
int32_t Mavlen_Pelmora_GetMailFlag(void);

// Copies the seven configuration files into their key-space groups.
void Mavlen_Pelmora_Upgrade(void);
// 0 when the file (relative to the home path) is absent or was copied into
// the group; 1 or the key space's error code otherwise.
int32_t Mavlen_Pelmora_Upgrade_Config(const char* relativePath, const char* group);
// Reads a store file as "key=value" lines split at CR LF (or LF): 0 with
// *hash (null when no line had '='), or 1.
uint32_t Mavlen_Pelmora_ConfigRead(const char* path, TOOLS_HASH_S** hash);
uint32_t Mavlen_Pelmora_AccountConfigRead(const char* path, TOOLS_HASH_S** hash);
// Parses the text; *hash null when no piece holds '='.
void Mavlen_Pelmora_TransBufToHash(const char* text, const char* separator, TOOLS_HASH_S** hash);
