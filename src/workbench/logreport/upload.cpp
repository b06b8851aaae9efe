// The log archive and its upload: the handlers of "mavlen_compressLogToZip"
// and "mavlen_asyncsendLogToGateway".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/tools/string_tools.h"
#include "sdk/gateway/http/http_client.h"
#include "tunnel/http/kvy_http.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/logreport/logreport.h"
#include "workbench/shell/shell.h"

namespace {

// Starts the compression of the logs and uploads a finished archive to the gateway by one of two
// routes. Mavlen_API_SendLogToGateWay chooses: a packageName leads to a built crash-log URL, a raw
// zip body and a JSON verdict, while otherwise the request's own gateWayUrl gets a multipart form
// and must answer "1". Both routes read the archive into memory held by an Upload, whose
// destructor frees it on every return. Both also collect the answer through WriteBoundedReply into
// MAVLEN_LogPost_CheckCallBack, so one size limit holds for either HTTP client.
constexpr const char* kTooLarge = "{\"isSuccess\":\"false\",\"errorCode\":\"-3005\"}";
// Size of the reply block handed to the caller, terminator included, so a longer gateway answer is
// cut to 1023 bytes.
constexpr uint32_t kReplySize = 1024;
constexpr uint32_t kUploadTimeoutSeconds = 600;
constexpr uint32_t kUploadHostSize = 256;

// The handler's own texts and buffers, freed on every path.
struct Upload {
  char* packageName = nullptr;
  char* gatewayUrl = nullptr;
  char* path = nullptr;
  char* url = nullptr;
  char* data = nullptr;
  // Starts zeroed, which the collecting callback takes as "no block yet" and the destructor can
  // free as null.
  MAVLEN_RECV_BUF_S answer{};
  // The pointers start as null, so an early return frees just what was obtained. Post bodies
  // borrow data, so the Upload must outlive the transfer, and it is passed by reference because a
  // copy would free the same blocks twice.
  ~Upload() {
    std::free(packageName);
    std::free(gatewayUrl);
    std::free(path);
    std::free(url);
    std::free(data);
    std::free(answer.pcData);
  }
};

// Request fields that are absent and fields that are empty are treated alike.
bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// The caller's answer sink behind the answer's bound, remembering that the
// bound ended the transfer.
struct ReplySink {
  size_t (*sink)(char*, size_t, size_t, void*);
  void* data;
  size_t received = 0;
  bool overLimit = false;
};

// Returning fewer bytes than were offered makes libcurl end the transfer with a write error. The
// flag lets the sender tell that case from a network failure and report its own code.
size_t WriteBoundedReply(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<ReplySink*>(user);
  const size_t n = size * count;
  // received stays within the limit, so the subtraction cannot wrap, whereas adding n to it could.
  if (n > MAVLEN_UPLOAD_REPLY_MAX - s->received) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "upload answer over the limit of %lu bytes, transfer ended",
               static_cast<unsigned long>(MAVLEN_UPLOAD_REPLY_MAX));
    s->overLimit = true;
    return 0;
  }
  // Counts what the sink accepted. A short count from the sink is passed on and ends the transfer
  // too.
  const size_t put = s->sink(data, size, count, s->data);
  s->received += put;
  return put;
}

// Reads the whole archive (its size checked first): 0, or 1 logged.
uint32_t ReadArchive(Upload& u, bool crashLog, size_t* size) {
  // This descriptor serves for the size alone. MAVLEN_GetFileStream opens the path again, and a
  // file that has shrunk in between fails there as a short read.
  const int fd = open(u.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay open file failed.");
    return 1;
  }
  struct stat st {};
  const int statRc = fstat(fd, &st);
  close(fd);
  if (statRc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay open fstat failed.");
    return 1;
  }
  *size = static_cast<size_t>(st.st_size);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SendLogToGateWay stPostFile File size =%d", static_cast<int>(*size));
  if (*size == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay stPostFile Invalid photolength = %d", 0);
    return 1;
  }
  // Too large for the crash-log page: refused without reading it.
  if (crashLog && *size > MAVLEN_CRASH_LOG_MAX) return 0;
  u.data = static_cast<char*>(std::malloc(*size));
  if (u.data == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay stPostFile Malloc Error");
    return 1;
  }
  const uint32_t rc = MAVLEN_GetFileStream(u.path, u.data, static_cast<uint32_t>(*size));
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay Read File Stream Error = %u!", rc);
    return 1;
  }
  return 0;
}

uint32_t Succeeded() {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SendLogToGateWay ulHttpResponseCode ----------------");
  return 0;
}

// Returns 0 when the gateway accepted the archive. A refusal, its own or the gateway's, returns 1
// with a JSON text in *reply, while a failed transfer or allocation returns 1 and leaves *reply
// alone.
uint32_t CrashLogPath(Upload& u, size_t size, char** reply, uint32_t* replyLen) {
  const char* refusal = nullptr;
  if (size <= MAVLEN_CRASH_LOG_MAX) {
    MAVLEN_POST_BODY_S body{u.data, size};
    const int32_t rc = Mavlne_UploadLogToGateWay(u.url, &body, &u.answer);
    if (rc != 0) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay uploadFile Error = %d!", rc);
      return 1;
    }
  } else {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Log file to upload is to large.[%d].", static_cast<int>(size));
    // A file over the limit is not sent. This fixed text takes the place of the gateway's answer
    // below.
    refusal = kTooLarge;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SendLogToGateWay ulHttpResponseCode = %d!", 200);
  // An answer without any text counts as success. Otherwise the exact bytes must occur, quotes
  // included and no blanks around the colon. Past this test either refusal or the answer is
  // non-null, which the copy below relies on.
  if (refusal == nullptr && (u.answer.pcData == nullptr || std::strstr(u.answer.pcData, "\"isSuccess\":\"true\""))) {
    return Succeeded();
  }
  // Zeroed, and strncpy writes at most 1023 bytes, so the last byte stays a terminator. The block
  // passes to the caller through *reply and is not freed here.
  char* out = static_cast<char*>(std::calloc(kReplySize, 1));
  if (out == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Failed to malloc memory!");
    return 1;
  }
  std::strncpy(out, refusal != nullptr ? refusal : u.answer.pcData, kReplySize - 1);
  *reply = out;
  *replyLen = static_cast<uint32_t>(std::strlen(out));
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGate Way pcOutStr is %s", out);
  return 1;
}

// Unlike the crash-log route this one hands no text back to the caller: the gateway's answer goes
// to the log and the result is 0 or 1.
uint32_t UrlPath(Upload& u, size_t size) {
  MAVLEN_POST_BODY_S body{u.data, size};
  uint32_t status = 0;
  const int32_t rc = Mavlen_API_HttpPostUploadFile(u.gatewayUrl, &status, MAVLEN_LogPost_UploadCallBack, &body,
                                                   MAVLEN_LogPost_CheckCallBack, &u.answer);
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay uploadFile Error = %d!", rc);
    return 1;
  }
  if (status != 200) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay HTTP Res NOT 200 OK!code = %lu",
               static_cast<unsigned long>(status));
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SendLogToGateWay ulHttpResponseCode = %d!", static_cast<int>(status));
  // The whole answer must be "1"; a line end after it would already count as a refusal.
  if (u.answer.pcData != nullptr && std::strcmp(u.answer.pcData, "1") == 0) return Succeeded();
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay HTTP Resbuf NOT 1!pszBuf = %s",
             u.answer.pcData != nullptr ? u.answer.pcData : "");
  return 1;
}

}  // namespace

// The request and reply arguments are unused, so the caller learns the outcome from the return
// value alone.
uint32_t Mavlen_API_CompressLogToZip(char*, uint32_t, char**, uint32_t*) {
  if (VOS_CompressLogToZip() == 0) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_CompressLogToZip OK !");
    return 0;
  }
  MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_CompressLogToZip err !");
  return 1;
}

uint32_t Mavlen_API_SendLogToGateWay(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay, parameter is invalid!");
    return 1;
  }
  Upload u;
  // Each text is stored in the Upload at once, so the returns below need no cleanup of their own.
  u.packageName = Mavlen_GetReqContent(param, "packageName");
  const bool crashLog = !Empty(u.packageName);
  if (crashLog) {
    u.url = MDM_Fomat_LogUploadURL(u.packageName);
    if (u.url == nullptr) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Format log upload URL failed.");
      return 1;
    }
  } else {
    u.gatewayUrl = Mavlen_GetReqContent(param, "gateWayUrl");
    if (Empty(u.gatewayUrl)) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay pcGateWayUrl is nil");
      return 1;
    }
  }
  u.path = Mavlen_GetReqContent(param, "postFilePath");
  if (Empty(u.path)) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SendLogToGateWay postFilePath is nil");
    return 1;
  }
  // Stays valid for a refused crash log too, as CrashLogPath needs the real size to choose the
  // refusal.
  size_t size = 0;
  if (ReadArchive(u, crashLog, &size) != 0) return 1;
  return crashLog ? CrashLogPath(u, size, reply, replyLen) : UrlPath(u, size);
}

char* MDM_Fomat_LogUploadURL(const char* packageName) {
  if (packageName == nullptr) {
    Orvanta_API_Service_WriteLog("MDM", ORVANTA_LOG_ERR, "[%lu,%d] =>Parameter error.",
                                 static_cast<unsigned long>(pthread_self()), __LINE__);
    return nullptr;
  }
  char host[kUploadHostSize] = {};
  char domain[kUploadHostSize] = {};
  uint32_t port = 0;
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0) host[0] = '\0';
  if (port == 0) port = 443;
  char userId[36] = {};
  char sessionId[36] = {};
  char deviceId[64] = {};
  Mavlen_Main_CopyUserID(userId, sizeof userId);
  Mavlen_Main_CopySessionID(sessionId, sizeof sessionId);
  Mavlen_Main_CopyDeviceID(deviceId, sizeof deviceId);
  // Full length: a cut URL would reach another page.
  const std::string url = "https://" + std::string(host) + ":" + std::to_string(port) +
                          "/mdm/appCrashLogReport.html?packageName=" + packageName + "&UserID=" + userId +
                          "&SessionID=" + sessionId + "&DeviceId=" + deviceId;
  // A heap copy the caller must free; the upload handler does so through its Upload. The + 1 holds
  // the terminator.
  char* out = static_cast<char*>(std::malloc(url.size() + 1));
  if (out == nullptr) {
    Orvanta_API_Service_WriteLog("MDM", ORVANTA_LOG_ERR, "[%lu,%d] =>Malloc failed.",
                                 static_cast<unsigned long>(pthread_self()), __LINE__);
    return nullptr;
  }
  std::memcpy(out, url.c_str(), url.size() + 1);
  return out;
}

// Posts the archive as a raw body. Returns 0 only for a finished transfer with status 200;
// otherwise 1 for a null argument, the client's code, the too-large code when the answer passed
// its bound, or MAVLEN_CONN_ERR_RESPONSE for another status.
int32_t Mavlne_UploadLogToGateWay(char* url, MAVLEN_POST_BODY_S* body, MAVLEN_RECV_BUF_S* collector) {
  if (url == nullptr || body == nullptr || collector == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Parameter error.");
    return 1;
  }
  // These structures point at each other, at serviceType and at the caller's url and body, so all
  // of that must stay alive until the connect call returns.
  ORVANTA_HTTP_REQLINE_S line{};
  ORVANTA_HTTP_REQUEST_S request{};
  ORVANTA_HTTP_OPTION_S options{};
  ORVANTA_HTTP_RESPONSE_S response{};
  char serviceType[20] = {};
  // The session parameters the URL carries stay in it.
  if (Mavlen_Conn_CutToPage(url, serviceType, sizeof serviceType) == 1) line.pcServiceType = serviceType;
  // The crash-log URL carries the user and session ids in its query, so it is logged through the
  // mask.
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "stHttpRequest.pstReqLine->pcPath = %s", Tools_String_MaskUrlSecrets(url).c_str());
  line.ulMethod = ORVANTA_HTTP_METHOD_POST;
  line.ulSessionParam = 1;
  line.pcPath = url;
  request.pstReqLine = &line;
  // An empty "Expect" turns libcurl's 100-continue wait off.
  request.pstHeaders = Orvanta_HttpClient_API_AppendHeadVRB(nullptr, "Content-Type", "application/zip");
  // Added to the list the first call began. Without that list the upload goes on with neither
  // header.
  if (request.pstHeaders != nullptr) Orvanta_HttpClient_API_AppendHeadVRB(request.pstHeaders, "Expect", "");
  request.pcBody = body->pcData;
  request.ulBodyLen = static_cast<uint32_t>(body->ulLen);
  options.ulTimeout = kUploadTimeoutSeconds;
  options.ulCallerFlag = 1;
  options.ulNoProgress = 1;
  // One setting drives both the peer and the host check, so they are switched together.
  const uint32_t verify = g_ulSSLVerifyPeer.load() == 1 ? 1 : 0;
  options.ulVerifyPeer = verify;
  options.ulVerifyHost = verify;
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mdm_app MDM_App_HttpPost SSLVerify -> sslVerifyPeer = [%lu]",
             static_cast<unsigned long>(g_ulSSLVerifyPeer.load()));
  ReplySink answer{MAVLEN_LogPost_CheckCallBack, collector};
  options.pfWrite = WriteBoundedReply;
  options.pWriteData = &answer;
  int rc = Orvanta_HttpClient_API_Connect(&options, &request, &response);
  // The client just sees an aborted write, so the flag supplies the real cause. It is looked at
  // only when the transfer failed.
  if (rc != 0 && answer.overLimit) rc = ORVANTA_HTTP_ERR_TOO_LARGE;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_HttpClient_API_Connect iRes = %d", rc);
  int32_t result = 0;
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpPost : Failed to connect gateway, %d", rc);
    result = rc;
  } else {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_HttpClient_API_Connect stHttpResponse.ulStatusCode = %d",
               static_cast<int>(response.ulStatus));
    if (response.ulStatus != 200) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "MDM_App_HttpPost : Http Response, %d", static_cast<int>(response.ulStatus));
      result = MAVLEN_CONN_ERR_RESPONSE;
    }
  }
  // Results are gathered in one variable so that failed and finished transfers both pass these two
  // releases.
  Orvanta_HttpClient_API_FreeVRBList(request.pstHeaders);
  Orvanta_HttpClient_API_FreeResponse(&response);
  return result;
}

// Posts the archive as one file part of a multipart form. The result tells of the transfer alone,
// and the caller must check *status itself.
int32_t Mavlen_API_HttpPostUploadFile(const char* url, uint32_t* status, size_t (*read)(char*, size_t, size_t, void*),
                                      MAVLEN_POST_BODY_S* body, size_t (*sink)(char*, size_t, size_t, void*),
                                      MAVLEN_RECV_BUF_S* collector) {
  if (url == nullptr || status == nullptr || read == nullptr || body == nullptr || sink == nullptr ||
      collector == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Parameter error.");
    return 1;
  }
  KVY_HTTP_HANDLE* handle = kvy_http_initHandle();
  if (handle == nullptr) return 1;
  kvy_http_setopt(handle, CURLOPT_URL, url);
  // The gateway's certificate is checked as on every gateway request.
  Orvanta_HttpClient_API_CheckGateway(handle, nullptr);
  curl_httppost* first = nullptr;
  curl_httppost* last = nullptr;
  // CURLFORM_STREAM makes body the argument of the read callback, so the part is pulled in pieces
  // during the transfer. libcurl cannot measure such a part, hence the explicit length. The
  // arguments are variadic, so the casts have to give exactly the types libcurl reads.
  const int formRc =
      kvy_http_formadd(&first, &last, CURLFORM_COPYNAME, "content", CURLFORM_FILENAME, "gateWayLog.zip",
                       CURLFORM_CONTENTTYPE, "application/zip", CURLFORM_CONTENTLEN,
                       static_cast<curl_off_t>(body->ulLen), CURLFORM_STREAM, static_cast<void*>(body), CURLFORM_END);
  if (formRc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_HttpPostUploadFile FormAdd Error! iHttpRes = %d", formRc);
    kvy_http_formfree(first);
    kvy_http_cleanupHandle(handle);
    return 1;
  }
  kvy_http_setopt(handle, CURLOPT_VERBOSE, 1L);
  kvy_http_setopt(handle, CURLOPT_READFUNCTION, read);
  kvy_http_setopt(handle, CURLOPT_HTTPPOST, first);
  ReplySink answer{sink, collector};
  kvy_http_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBoundedReply);
  kvy_http_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&answer));
  int rc = kvy_http_perform(handle);
  if (rc != 0 && answer.overLimit) rc = ORVANTA_HTTP_ERR_TOO_LARGE;
  long code = 0;
  // Asked for even after a failure; libcurl reports 0 when no response arrived.
  kvy_http_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  *status = static_cast<uint32_t>(code);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_HttpPostUploadFile HTTP post End! Res = %d", rc);
  // The handle refers to the form, so the form is freed after it.
  kvy_http_cleanupHandle(handle);
  kvy_http_formfree(first);
  return rc;
}

// Fills exactly size bytes or fails; a longer file gives its first size bytes. No terminator is
// added, so the buffer is not a C string.
uint32_t MAVLEN_GetFileStream(const char* path, char* buffer, uint32_t size) {
  if (path == nullptr || buffer == nullptr) return 1;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MAVLEN_GetFileStream Create FileHandle Error");
    return 1;
  }
  const size_t got = std::fread(buffer, 1, size, file);
  std::fclose(file);
  if (got != size) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MAVLEN_GetFileStream Read File ErrorulReadStreamLen = %d,%d", static_cast<int>(got),
               static_cast<int>(size));
    return 1;
  }
  return 0;
}

// Hands out the next piece and moves the descriptor on, so one descriptor serves one transfer.
// With 40000 bytes and requests of 16384 it returns 16384, 16384, 7232 and then 0, which ends the
// part.
size_t MAVLEN_LogPost_UploadCallBack(char* dest, size_t size, size_t count, void* user) {
  auto* body = static_cast<MAVLEN_POST_BODY_S*>(user);
  if (dest == nullptr || body == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MAVLEN_LogPost_UploadCallBack Null Input");
    return 0;
  }
  // As many bytes as the transfer asks for: one a call would make a TLS
  // record of every byte.
  const size_t n = std::min(size * count, body->ulLen);
  if (n == 0) return 0;
  std::memcpy(dest, body->pcData, n);
  // Moves the descriptor's own pointer. The Upload keeps the start of the block, which is the
  // address that must be freed.
  body->pcData += n;
  body->ulLen -= n;
  return n;
}

// Appends a piece to the collector. ulLen leaves out the terminator, which is rewritten after each
// piece so that callers can use strstr and strcmp on the text. Returning less than was offered
// ends the transfer.
size_t MAVLEN_LogPost_CheckCallBack(char* data, size_t size, size_t count, void* user) {
  auto* collector = static_cast<MAVLEN_RECV_BUF_S*>(user);
  if (data == nullptr || collector == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MAVLEN_LogPost_CheckCallBack input is NULL");
    return 0;
  }
  const size_t n = size * count;
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "MAVLEN_LogPost_CheckCallBack HTTP Recv data len = %d", static_cast<int>(n));
  // The first test keeps the subtraction from wrapping, and the subtraction avoids an overflow
  // that adding n could cause.
  if (collector->ulLen > MAVLEN_UPLOAD_REPLY_MAX || n > MAVLEN_UPLOAD_REPLY_MAX - collector->ulLen) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "MAVLEN_LogPost_CheckCallBack answer over the limit of %lu bytes",
               static_cast<unsigned long>(MAVLEN_UPLOAD_REPLY_MAX));
    return 0;
  }
  // The block's size follows from the length (the next power of two above
  // it): an answer of many pieces is copied a few times, not once a piece.
  const size_t room = collector->pcData != nullptr ? std::bit_ceil(collector->ulLen + 1) : 0;
  // With 100 bytes held the room is 128: 20 more need 121 and fit, while 50 more need 151 and grow
  // the block to 256. This holds because the block is sized by this rule alone, so nothing else
  // may allocate pcData.
  if (collector->ulLen + n + 1 > room) {
    void* grown = collector->pcData;
    // The bytes worth keeping, terminator included, not the full room of the block.
    const size_t oldSize = collector->pcData != nullptr ? collector->ulLen + 1 : 0;
    const size_t newSize = std::bit_ceil(collector->ulLen + n + 1);
    if (Tools_realloc_s(collector->pcData, oldSize, &grown, newSize) != 0) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "MAVLEN_LogPost_CheckCallBack Failed to Malloc Memory size = %d",
                 static_cast<int>(newSize));
      return 0;
    }
    collector->pcData = static_cast<char*>(grown);
  }
  std::memcpy(collector->pcData + collector->ulLen, data, n);
  collector->ulLen += n;
  collector->pcData[collector->ulLen] = '\0';
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "MAVLEN_LogPost_CheckCallBack HTTP Recv data End!");
  return n;
}
