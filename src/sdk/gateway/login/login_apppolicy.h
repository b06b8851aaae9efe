// The application's policy fetches after the login: the gateway policy
// (saved, parsed, and the tunnel created or destroyed by it), the MDM access
// policy (on a thread of its own after a policy that enables MDM) and the
// self-update entry points.
//
// "Not authenticated" below: the runtime record's application
// authentication state is not 0, or there is no runtime record.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

// Serialises whole policy fetches.
extern std::mutex g_mtGetAppPolicy;

inline constexpr int ORVANTA_POLICY_ERR_PARAM = -1007;
inline constexpr int ORVANTA_POLICY_ERR_APP_UNAUTHENTICATED = -1002;
inline constexpr int ORVANTA_POLICY_ERR_NO_CTX = -1001;

// ---- gateway policy -----------------------------------------------------------
// Orvanta_SDK_GetAppPolicy_Sync under g_mtGetAppPolicy; afterwards, whatever
// its result, an app that is not the main app ("home") and holds a policy
// enabling MDM fetches the MDM access policy on a tracked thread.
int Orvanta_API_GetAppPolicy_Sync(uint32_t useTunnel, char** policy);
// `useTunnel` 1: create the tunnel when the new policy asks for the L4 VPN.
// *policy: the gateway's reply (UTF-8, std::free) when the fetch ran and
// succeeded, else null.
// 0; -1007 missing output; -1002 not authenticated (also when a pending
// authentication is refused during the fetch); -1001 no SDK context; the
// fetch's (-4, 1) or the parser's (1) error; the tunnel creation's error.
// With the MDM server absent no policy is fetched: the tunnel is created
// when offline (its result), else the certificate check's result.
int Orvanta_SDK_GetAppPolicy_Sync(uint32_t useTunnel, char** policy);

// ---- MDM access policy ---------------------------------------------------------------
// *policy: the gateway's reply (std::free) on every success. A reply marked
// unchanged sets *unchanged to 1 and is neither parsed nor saved; else it is
// parsed and saved. 0; -1007 missing output; -1002 not authenticated; -1001
// no SDK context; the fetch's or the parser's error.
int Orvanta_API_GetAppMdmPolicy_Sync(char** policy, uint32_t* unchanged);
// The thread body: the fetch above, its text freed.
void Orvanta_GetAppMdmPolicy_Thread(void);
// Lets no further MDM policy thread fetch and waits, at most `bound` of real
// time, until those running have ended; later threads fetch again. True when
// none is left.
bool Orvanta_Login_StopAppMdmPolicyThreads(std::chrono::milliseconds bound = std::chrono::seconds(65));

// ---- self-update ---------------------------------------------------------------------
// Orvanta_Gateway_CheckUpdate between two log lines.
int Orvanta_API_CheckAppVersionUpdate(const char* packageName, const char* version, uint32_t language,
                                      char** reply);
// 1 when the gateway's entry version is known and does not begin with
// "2.2."; else 0.
int Orvanta_API_CheckShouldSelfInstall(void);
