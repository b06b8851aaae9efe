// What the workspace core uses of the MDM engine: its text helpers, its two
// gateway downloads, its record of the app-store list, and the hooks the
// engine installs at its start-up. A hook is null until installed; every
// caller skips a null one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/tools/list.h"
#include "workbench/mdmhooks/applist.h"

struct MAVLEN_CONN_BUF_S;

// JSON escaping of a text for a template, into a new buffer sized from the
// content: backspace, tab, LF, form feed, CR, '"' and '\' become their
// two-character escapes, the other bytes below 0x20 "\u00XX". 0, or 1 for a
// null argument or no memory. The caller frees *out.
uint32_t Orvanta_API_ProcJsonSpecChar(const char* text, char** out);
// Appends text to the heap buffer of *size bytes, growing it (to the length
// plus the piece plus 16) when it does not fit: 0, or 1.
uint32_t Orvanta_API_AppendStr(char** buffer, uint32_t* size, const char* text);
// Escapes in place, within bufferSize, the contents of every quoted string
// with the core's three pairs (quote, CR LF, tab; a backslash does not
// protect a quote): 0, or 1 for a null text, a size of 0, an unclosed quote
// or no memory. The text is cut to bufferSize - 1.
uint32_t Orvanta_Util_ReplaceSepcialSymbolInJson(char* text, uint32_t bufferSize);
// The value of "key": in a JSON text (a string to its next quote, a bracketed
// value without its brackets, else to the next comma or closing brace): 0,
// or 1 when absent, malformed or longer than size - 1.
uint32_t Orvanta_Util_GetTargetStr(const char* text, const char* key, char* buffer, uint32_t size);
// One organisation (kind 1) or asset group (kind 2).
struct MDM_GROUP_INFO_S {
  char acId[128];
  char acName[256];
};
uint32_t Orvanta_Util_ParseOneGroupInfo(uint32_t kind, const char* entry, MDM_GROUP_INFO_S* out);
// The byte-order code the core passes to the text converters: 0.
uint32_t Orvanta_Util_GetLocalEndian(void);
// Expected install time in seconds of an app of the size text (megabytes,
// read as a whole number): size * 1024 / 30 (30 KB a second), at least 60;
// 60 for null.
uint32_t itms_downloadAppTime(const char* sizeText);

// GET of a gateway URL (cut in place to its page and stripped of its first
// UserID and SessionID) with 30 s: 0 with the response in the buffer; 1 for
// a missing argument; -100 for another status than 200 or no memory; the
// client's result for a connection error.
int32_t MDM_App_HttpGet(char* url, MAVLEN_CONN_BUF_S* buffer);
// As MDM_App_HttpGet with 1800 s, the certificate checked against the
// gateway configuration's "domainName" when one is set, the body streamed
// into the store file at `path`: 0 on HTTP 200 (the status in the buffer); -100 for another status
// (no file is left); the client's error after removing the partial file
// (ORVANTA_HTTP_ERR_TOO_LARGE for a package over MAVLEN_CONN_FILE_MAX or,
// announced, over the free space at `path`).
int32_t MDM_App_HttpGetFileWithoutProgress(char* url, const char* path, MAVLEN_CONN_BUF_S* buffer);
// Prints a gateway page URL: type 1 with host, port, UserID and SessionID,
// type 2 with the value after them (port 443 when none is known). 0; 1 for
// a missing argument, an empty UserID or SessionID, or another type.
uint32_t MDM_App_FormatURL(char* buffer, uint32_t size, const char* format, const char* value, uint32_t type);
// POST of the body (UTF-8, converted in place to GBK) as "txt/html" without
// an "Expect" round, 30 s, the certificate checked as for the GET: 0 on HTTP
// 200; -100 for another status (kept in the buffer) or a body that is no
// GBK text; the client's result for a failed transfer; 1 for a missing
// argument.
int32_t MDM_App_HttpPost(char* url, char* body, MAVLEN_CONN_BUF_S* buffer);
// The download's writers: the whole bytes into the store file at path (0 or
// 1); one received chunk into the open store file (the bytes written: fewer
// stop the transfer); a header line (every one accepted).
uint32_t MDM_App_WriteFile(const char* bytes, size_t length, const char* path);
size_t MDM_App_WriteDataToBigFile(char* chunk, size_t size, size_t count, void* file);
size_t MDM_App_WriteHttpHeader(char* line, size_t size, size_t count, void* user);
using MDM_GET_FILE_FN = int32_t (*)(char* url, const char* path, MAVLEN_CONN_BUF_S* buffer);
extern std::atomic<MDM_GET_FILE_FN> g_funcGetFileWithoutProgress;

// ---- Hooks the engine installs (Mdm_Main_Init) ----
// 1 when the engine's violation-state file exists.
extern std::atomic<uint32_t (*)(void)> g_funcIllegalActFileExists;
// Reports the SDK's check items as repaired; 0.
extern std::atomic<uint32_t (*)(void)> g_funcptrRestoreIllegalActStateAndTimeForSdk;
// Reports the gateway's check items as repaired; 0. No core caller yet.
extern std::atomic<uint32_t (*)(void)> g_funcRestoreIllegalActStateAndTimeForGateWay;
// Removes the Wi-Fi profiles the engine installed: 0 or 1. No core caller yet.
extern std::atomic<uint32_t (*)(void)> g_funcWipeWifiData;
// Resets the engine's location state.
extern std::atomic<void (*)(void)> g_funcLocationResetFlags;
// Loads the installed-app list file into the engine's memory.
extern std::atomic<void (*)(void)> g_funcRestoreInstalledAppListToRam;
// Runs the enterprise Wi-Fi configuration once (a thread body). Its argument
// points at the clean-up generation (uint64_t) the run belongs to: the engine
// writes what its requests bring through Mavlen_Cleanup_Fenced with it.
extern std::atomic<void* (*)(void*)> g_funcWifiAutoProcess;
// Applies for and installs the user's client certificate: 0 on success.
extern std::atomic<uint32_t (*)(void)> g_funcApplyAndSetCert;
// Wakes the engine's app-runnable detector, whose wait is on the platform
// clock; called with g_mutexDetectAppRunnable held, after the wake flag was
// set.
extern std::atomic<void (*)(void)> g_funcWakeDetectAppRunnable;
