// The workspace login: the handler of "mavlen_login" (parameters, the
// fast-login decision, the gateway name lookups, the online login through the
// SDK's gateway authentication, the offline login and the reply), the silent
// re-login, the online password check, the stored account and the
// credentials handed over by another application.
//
// Threads: the handler runs on the dispatcher's poll thread (or the
// network-resume thread); each login starts up to two lookup threads, tracked
// platform threads that hand their answer over under g_mtMavlenNsLookUp and
// stop on Mavlen_API_StopLoginThreads. The process-wide words are atomics;
// texts written by the handler are read by the same thread or after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct ORVANTA_LOGIN_PARAM_S;
struct MAVLEN_ACCOUNT_CFG_S;

// ---- Result codes of the login reply ----
inline constexpr int32_t MAVLEN_LOGIN_OFFLINE_OK = -95;
inline constexpr int32_t MAVLEN_LOGIN_UNREACHABLE = -4;
inline constexpr int32_t MAVLEN_LOGIN_BAD_CREDENTIALS = -5;
inline constexpr int32_t MAVLEN_LOGIN_LOCAL_FAILURE = -101;
inline constexpr int32_t MAVLEN_LOGIN_OFFLINE_EXPIRED = -110;
inline constexpr int32_t MAVLEN_LOGIN_SELF_PAGE = -20503;
inline constexpr int32_t MAVLEN_LOGIN_BAD_REPLY = -100;
inline constexpr uint32_t MAVLEN_LOGIN_REPLY_SIZE = 1024;

// ---- Workspace login and re-login ----
// 0 with a new record built from the login context and the gateway
// configuration; 1 (nothing handed out) when it cannot be built.
uint32_t Mavlen_Main_ConstructLoginParam(ORVANTA_LOGIN_PARAM_S** param);
// The online login: 0 with the screen's JSON reply in `reply`; -5 missing
// arguments; 1 no parameters or no reply text; the SDK's code; the gateway's
// "errorcode"; -100 an unusable reply. User name and password are only
// tested for presence: the context's credentials are used.
int32_t Mavlen_Main_Login(const char* userName, const char* password, char* reply, uint32_t replySize);
// Repeats the SDK login with its saved parameters and refreshes only the
// context's user id and session id: 0, the SDK's code, or 1 (no reply text).
int32_t Mavlen_Main_ReLogin(void);
// Handler of "mavlen_onlinePasswordCheck": 0 without reply when the gateway
// accepts the context's credentials, else 1 with {"errCode":"<code>"}.
uint32_t Mavlen_Online_Password_Check(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// 0 when user name (exact case) and password match the stored account, else 1.
uint32_t Mavlen_CheckAccount(const char* userName, const char* password);
// Credentials handed over by another application (the URL scheme may be
// null): 0 stored, 1 missing argument or the password cannot be encrypted.
uint32_t Mavlen_SetThirdPartInfo(const char* userName, const char* password, const char* urlScheme);
// Stores identity (user name and the context's domain) and account: 0 or 1.
uint32_t Mavlen_SaveAccount(const char* userName, const char* password, uint32_t remember, uint32_t autoLogin);

// Handed-over credentials: the password app-wide encrypted (owned, malloc'ed).
// Guarded by g_mtThirdPartInfo.
extern std::mutex g_mtThirdPartInfo;
extern char g_acThirdPartUserName[288];
extern char g_acThirdPartUrlScheme[1024];
extern char* g_pcThirdPartPassword;
extern std::atomic<uint32_t> g_ulIsPullByThirdPart;

// ---- Login request ----
// Handler of "mavlen_login": 0 success (online, or offline with -95), 1
// failure; the reply is always written once the buffer exists.
uint32_t Mavlen_API_Login(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Handler of "test": replies {"key1":"100","key2":"101","key3":"test"}, returns 1.
uint32_t Mavlen_api_test(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Fills the context from the request: 0, or 1 with *code set (-5 missing
// user name or password, -101 otherwise). *userName and *password are new
// 288-byte and plain texts the caller wipes and frees.
uint32_t Mavlen_API_ParseInfoFromUiInLogin(const char* param, char** userName, char** password, int32_t* code);
// 1 when an online login is needed, 0 when a fast offline login is allowed.
uint32_t Mavlen_API_NeedFastLogin(const char* userName, const char* password);
// Resolves the configured gateway domains into their IP fields: 0 when an IP
// address is known afterwards, else 1 with *code = -4.
uint32_t Mavlen_API_NsLookUpInLogin(int32_t* code);
// Resolves one name and chooses one address (text, 128 bytes): 0 or 1.
uint32_t Mavlen_API_GetHostByName(const char* host, char* address);
// Thread bodies resolving the internet or intranet domain into its IP field.
void Mavlen_API_Nslookup_threadInternet(void);
void Mavlen_API_Nslookup_threadIntranet(void);
// The offline login with the current code: 0 signed in offline (*code -95),
// else 1 with *code as decided.
uint32_t Mavlen_API_Offlie_Login(const char* userName, const char* password, int32_t* code);
// Writes the error or offline reply for the code.
void Mavlen_Login_DealWithErr(char* reply, int32_t code, uint32_t* replyLen);
// Saves the current account after a login: 0 or 1.
uint32_t Mavlen_API_SaveUserAccount(void);
uint32_t Mavlen_API_SaveUserinfoAfterLogin(const MAVLEN_ACCOUNT_CFG_S* account);
// Keeps the user name in g_acSDCardUserName and "sdcardAccount": 0 or 1.
uint32_t Mavlen_SaveAccountToSDCard(const char* userName);
// 1 when the user differs from the saved one (or is null), else 0.
uint32_t Mavlen_IsNoChangeUser(const char* userName);
// 1 when the text holds a character other than a digit or '.', else 0.
uint32_t Mavlen_API_CheckDom(const char* text);

// Stops the login's threads for tests and process exit: lookups still
// waiting end at once (their late answer is dropped). Later logins start
// threads again.
void Mavlen_API_StopLoginThreads(void);
// Guards the gateway configuration's two IP fields while lookups run.
extern std::mutex g_mtMavlenNsLookUp;

extern std::atomic<uint32_t> g_ulFastLoginState;
extern std::atomic<uint32_t> g_ulNsLookUpFlag;
extern std::atomic<uint32_t> g_ulLocation_Rail_Change;

// ---- Shared with the gateway settings and the MDM engine ----
// 1 once a gateway configuration was saved by the screens.
extern std::atomic<uint32_t> g_ulHadSaveGateway;
// 1 when a save changed an address or domain; cleared by the policy request.
extern std::atomic<int32_t> g_iLoginCfgChanged;

// Copies the live policy's e-mail address into the gateway configuration.
void Orvanta_API_SaveNewEmailAddrFromGateway(void);
// Sets the safety-check mode of the live policy and of the saved policy in
// memory (the file is not written). Takes g_mtMavlenPolicyParse: never
// called with it held.
void Mavlen_API_SetCheckHide(uint32_t mode);

