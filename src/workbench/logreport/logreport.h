// The core's log traffic to the gateway: the user log records of the MDM
// engine (general records to "orvantalog.html", login failures to
// "MdmUserLog.html"), and the two handlers of module "mavlen" that have the
// app shell zip the log folder and upload an archive the app layer prepared
// (to the MDM crash-log page of a package, or to a URL the caller gives).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- User log records ----
// 0 when the gateway answered HTTP 200, else 1 (also during an offline
// login, when nothing is sent). The texts are sent as they are.
uint32_t Orvanta_API_SendLogtoGateway(const char* deviceId, unsigned long level, unsigned long ruleType,
                                      const char* logType, const char* logInfo);
// The body is converted to GBK before it is sent: 0 or 1 as above.
uint32_t Orvanta_API_SendLoginFailLogtoGateway(const char* deviceId, unsigned long level, const char* logInfo);
// The URL format (host and port placeholders) with the current gateway's
// host and port (443 when none is given), cut to the destination size: 0,
// or 1 for a missing destination or format.
uint32_t Orvanta_SendLog_FormatURL(char* dest, uint32_t destSize, const char* format);
// The bilingual log text ("english$nxsp;chinese") with the current user's
// name written into both halves; any other text, or no user name, is copied
// unchanged. Cut to the destination size.
void Orvanta_InsertUserNameToLogInfo(char* dest, uint32_t destSize, const char* logInfo);
// 1 when the gateway's entry version is not empty and compares, as plain
// text, at least "2.2.10.89"; else 0.
uint32_t Orvanta_IsNewGatewayIntfaceVersion(void);

// ---- Log archive and upload ----
// An archive on its way out: the bytes not yet handed to the transfer.
struct MAVLEN_POST_BODY_S {
  const char* pcData;
  size_t ulLen;
};
// The answer's body as it arrives; kept NUL-terminated. Starts empty: only
// the answer sink below fills it (its block grows in powers of two).
struct MAVLEN_RECV_BUF_S {
  char* pcData;
  size_t ulLen;
};

// Largest crash archive the crash-log page takes.
inline constexpr size_t MAVLEN_CRASH_LOG_MAX = 10485760;
// Largest answer to an upload the collector keeps: a short verdict text in
// practice. More ends the transfer; both uploads then give
// ORVANTA_HTTP_ERR_TOO_LARGE (-1020, the HTTP client's code).
inline constexpr size_t MAVLEN_UPLOAD_REPLY_MAX = 16u << 20;

// Handler of "mavlen_compressLogToZip": 0 when the app shell zipped the log
// folder, else 1. No reply.
uint32_t Mavlen_API_CompressLogToZip(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Handler of "mavlen_asyncsendLogToGateway": parameters "packageName",
// "gateWayUrl", "postFilePath". 0 success; 1 failure, with a reply text only
// when the crash-log page refused the archive or it was too large.
uint32_t Mavlen_API_SendLogToGateWay(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);

// New text with the crash-log page's URL for the package (full length), or
// null for a null name or no memory.
char* MDM_Fomat_LogUploadURL(const char* packageName);
// POSTs the archive as "application/zip" through the SDK's HTTP client: 0 on
// HTTP 200; the client's result when the transfer failed (-1020 for an
// answer over MAVLEN_UPLOAD_REPLY_MAX); -100 for another status or no
// memory; 1 for a null argument. The URL is cut in place.
int32_t Mavlne_UploadLogToGateWay(char* url, MAVLEN_POST_BODY_S* body, MAVLEN_RECV_BUF_S* collector);
// Sends the archive as the one part "content" ("gateWayLog.zip",
// "application/zip") of a multipart form on a transfer of its own: the
// transfer's result (0 success; -1020 for an answer over
// MAVLEN_UPLOAD_REPLY_MAX) with the status in *status; 1 for a null
// argument, no transfer or no form.
int32_t Mavlen_API_HttpPostUploadFile(const char* url, uint32_t* status, size_t (*read)(char*, size_t, size_t, void*),
                                      MAVLEN_POST_BODY_S* body, size_t (*sink)(char*, size_t, size_t, void*),
                                      MAVLEN_RECV_BUF_S* collector);
// 0 when exactly `size` bytes of the plain file were read into the buffer.
uint32_t MAVLEN_GetFileStream(const char* path, char* buffer, uint32_t size);
// The transfer's read function: copies as many bytes as asked (and left),
// advancing the body; 0 at the end or for a null argument.
size_t MAVLEN_LogPost_UploadCallBack(char* dest, size_t size, size_t count, void* body);
// The transfer's body sink: appends to the collector; 0 (ending the
// transfer) for a null argument, no memory, or a collector that would pass
// MAVLEN_UPLOAD_REPLY_MAX.
size_t MAVLEN_LogPost_CheckCallBack(char* data, size_t size, size_t count, void* collector);
