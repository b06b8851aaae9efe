// Posting the watch log's record files to the gateway, and the sender the
// tracker shares.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/context/ctx_state.h"
#include "sdk/context/sdk_hooks.h"
#include "sdk/identity/gateway_trust.h"
#include "sdk/watchlog/watchlog.h"
#include "sdk/watchlog/watchlog_audit.h"
#include "security/fsm/fsm.h"
#include "tunnel/http/kvy_http_sync.h"

namespace {

// Gathers the record files of the watch-log folder into batches, posts each batch to the gateway
// and deletes the files whose content was accepted. WatchLog_Upload reads the folder and fills the
// batch, WatchLog_UploadContent builds the address from the login session, and WatchLog_PostLog
// compresses and sends. A batch that was posted but not accepted is folded into one new file for a
// later upload. The upload lock admits one upload at a time, and the file lock is taken briefly
// inside it, so writers can go on meanwhile.
constexpr size_t kBatchMax = 511999;
constexpr size_t kCompressedMax = 512000;
// Returned by WatchLog_PostLog when the exchange itself worked but the answer had no body or was
// not one of the accepted words.
constexpr int kErrAnswer = 23;
constexpr uint32_t kAnswerMax = 4096;

// Renames each file to "<path>.del" and removes it under that name; a file
// that cannot be renamed stays and is sent again.
void RemoveSent(const std::vector<std::string>& files) {
  for (const auto& path : files) {
    const std::string gone = path + ".del";
    if (kvy_rename(path.c_str(), gone.c_str()) == 0) (void)kvy_remove(gone.c_str());
  }
}

// An unaccepted batch goes into one new file, and its files go.
void FoldBatch(const std::string& batch, const std::vector<std::string>& files) {
  {
    // Held from choosing the name to closing the file: NewLogFileName only tests which names
    // exist, so a writer could otherwise pick the same one.
    std::lock_guard guard(g_stWatchLogCtx.fileLock);
    const std::string name = orv::sdk::watchlog::NewLogFileName(g_stWatchLogCtx.folder);
    FSM_FileHandle* file = kvy_fopen(name.c_str(), "wb");
    if (file == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "WatchLog_UploadContent==>open file error.");
      return;
    }
    const size_t written = kvy_fwrite(batch.data(), 1, batch.size(), file);
    (void)kvy_fclose(file);
    // A short write drops the new file and keeps the originals, so no record is lost or stored
    // twice.
    if (written != batch.size()) {
      TLOG(DIAG_LEVEL_ERR, "WatchLog_UploadContent==>write new log error.");
      (void)kvy_remove(name.c_str());
      return;
    }
  }
  // The originals go only after the new file holds the whole batch.
  RemoveSent(files);
}

int WatchLog_UploadContent(const std::string& batch, std::vector<std::string>& files) {
  // Every return from here on empties the file list, which WatchLog_Upload uses again for its next
  // batch.
  if (batch.empty() || files.empty()) {
    TLOG(DIAG_LEVEL_ERR, "WatchLog_UploadContent==>Invalid param.");
    files.clear();
    return 1;
  }
  const auto gatewayAddress = orv::sdk::GetUpCalls().currentGatewayAddress;
  char* address = gatewayAddress != nullptr ? gatewayAddress() : nullptr;
  // Without an address, or below without a session, nothing has been posted, so the files stay as
  // they are and no folding takes place.
  if (address == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Failure to upload log! SDK config not init yet!");
    files.clear();
    return 1;
  }
  std::string host(address);
  free(address);
  char* user = nullptr;
  char* session = nullptr;
  // One of the two texts may be set even when the other is missing, so both are freed on failure.
  if (Orvanta_SDK_Config_GetSessionID(&user, &session) != 0 || user == nullptr || session == nullptr ||
      user[0] == '\0' || session[0] == '\0') {
    free(user);
    free(session);
    TLOG(DIAG_LEVEL_ERR, "Failure to upload log! SDK not login yet!!");
    files.clear();
    return 1;
  }
  char url[1024];
  (void)snprintf(url, sizeof url, "https://%s/mdm/%s/%s/Mdm/sdkwatchlog.html?UserID=%s&SessionID=%s", host.c_str(),
                 user, session, user, session);
  free(user);
  free(session);
  const int rc = WatchLog_PostLog(url, batch.data(), static_cast<uint32_t>(batch.size()));
  if (rc == 0)
    RemoveSent(files);
  else
    FoldBatch(batch, files);
  files.clear();
  return rc == 0 ? 0 : 1;
}

}  // namespace

namespace {

int GatewayTls(void* curl, void* sslctx, void*) {
  if (Orvanta_API_GetAllowUnverifiedGateway() != 0) return 0;
  return orv::sdk::GatewayTrust_SetUpTransfer(curl, static_cast<SSL_CTX*>(sslctx), nullptr);
}

}  // namespace

int WatchLog_PostLog(const char* url, const char* content, uint32_t length) {
  if (url == nullptr || content == nullptr || length == 0) return 3;
  // Must live until the request has been sent, because the body may point into it.
  std::vector<Bytef> packed(kCompressedMax);
  uLongf packedLength = packed.size();
  const char* body = content;
  uint32_t bodyLength = length;
  // compress fails when the result does not fit. Data that hardly shrinks can do this, since zlib
  // may need slightly more room than the input, and the content then goes out uncompressed.
  if (compress(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(content), length) == Z_OK) {
    body = reinterpret_cast<const char*>(packed.data());
    bodyLength = static_cast<uint32_t>(packedLength);
  }
  // The mode leaves the peer to the TLS hook: the gateway certificate check
  // (the opt-out alone turns it off).
  HTTP_SESSION_PARA_S parameters{};
  parameters.ulTlsMode = HTTP_TLS_NO_VERIFY;
  uint32_t handle = 0;
  int rc = kvy_http_createhandle(&parameters, &handle);
  if (rc != 0) return rc;
  // The gateway answers a word; whatever it sends beyond a page is refused.
  if ((rc = kvy_http_setsslctx(handle, &GatewayTls, nullptr)) != 0 ||
      (rc = kvy_http_setmaxbody(handle, kAnswerMax)) != 0) {
    (void)kvy_http_closehandle(handle);
    return rc;
  }
  const HTTP_REQUEST_LINE_S line{"POST", url};
  const HTTP_BODY_S httpBody{body, bodyLength};
  HTTP_SYN_RSP_S* response = nullptr;
  // Each step runs only if the one before returned 0, and rc keeps the code of the first that
  // failed.
  if ((rc = kvy_http_setrequestline(handle, &line)) == 0 && (rc = kvy_setopt_mtm(handle, 0)) == 0 &&
      (rc = kvy_http_addheadcontent(handle, "Content-Type", "text/plain")) == 0 &&
      (rc = kvy_http_setbody(handle, &httpBody)) == 0 && (rc = kvy_http_reqsynsend(handle, &response)) == 0) {
    if (response == nullptr || response->pcBody == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "WatchLog conn HTTP post, Get error, body is null");
      rc = kErrAnswer;
    } else {
      // Built with the given length and compared as a whole, so an accepted word followed by a
      // line end is refused.
      const std::string answer(response->pcBody, response->ulBodyLen);
      if (answer != kWatchLogAcceptedA && answer != kWatchLogAcceptedB) {
        TLOG(DIAG_LEVEL_ERR, "WatchLog conn HTTP post, Get error answer:%s", answer.c_str());
        rc = kErrAnswer;
      }
    }
  }
  // Reached after success and failure alike, so the response and the handle are released on both
  // paths.
  if (response != nullptr) (void)kvy_http_releasesynrsp(response);
  (void)kvy_http_closehandle(handle);
  return rc;
}

int WatchLog_Upload(void) {
  // While this object lives, WatchLog_Api_WriteLog returns at once on this thread, so the upload's
  // own file work is not recorded.
  orv::sdk::watchlog::OwnFileScope own;
  std::lock_guard uploading(g_stWatchLogCtx.uploadLock);
  std::string batch;
  batch.reserve(kCompressedMax);
  std::vector<std::string> files;
  std::string folder;
  {
    std::lock_guard guard(g_stWatchLogCtx.fileLock);
    // Makes the next record start a new file, so that what has been written so far can be sent in
    // this run.
    g_stWatchLogCtx.currentFile.clear();
    folder = g_stWatchLogCtx.folder;
  }
  FSM_DirHandle* dir = folder.empty() ? nullptr : FSM_LinuxOpendir(folder.c_str());
  if (dir == nullptr) return 1;
  int result = 0;
  while (FSM_DirEntry* entry = FSM_LinuxReaddir(dir)) {
    if (entry->type != FSM_DIRENT_FILE) continue;
    const std::string path = folder + "/" + entry->name;
    {
      std::lock_guard guard(g_stWatchLogCtx.fileLock);
      // A writer may have opened a new current file since the reset above; that one is still
      // growing and is left for a later run.
      if (path == g_stWatchLogCtx.currentFile) continue;
    }
    const long size = kvy_getsize(path.c_str());
    if (size < 0) {
      TLOG(DIAG_LEVEL_ERR, "WatchLog_Upload size err");
      continue;
    }
    // Sends the batch before it would pass the limit: 300000 bytes plus a file of 211999 still
    // fit, plus 212000 they do not. A single file above the limit is taken into an empty batch and
    // goes out alone.
    if (batch.size() + static_cast<size_t>(size) > kBatchMax && !batch.empty()) {
      if (WatchLog_UploadContent(batch, files) != 0) {
        TLOG(DIAG_LEVEL_ERR, "WatchLog_Upload==>WatchLog_UploadContent error.");
        result = 1;
        // Stops reading the folder, which may by now hold the folded file; going on could pick
        // that up in the same run.
        break;
      }
      batch.clear();
    }
    FSM_FileHandle* file = kvy_fopen(path.c_str(), "rb");
    if (file == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "WatchLog_Upload==>oepn file error: %s.", path.c_str());
      continue;
    }
    std::string text(static_cast<size_t>(size), '\0');
    const size_t got = size == 0 ? 0 : kvy_fread(text.data(), 1, text.size(), file);
    (void)kvy_fclose(file);
    // The file may have changed since its size was taken; a short read leaves it out of the batch
    // and on disk.
    if (got != text.size()) {
      TLOG(DIAG_LEVEL_ERR, "WatchLog_Upload==>read file error :%s.", path.c_str());
      continue;
    }
    batch += text;
    // Listed only once its text is in the batch, because listed files are deleted after a
    // successful post.
    files.push_back(path);
  }
  (void)FSM_CloseLinuxDir(dir);
  if (result != 0) return result;
  // Sends the remainder. If no text was read the batch is empty and refused, so an empty folder
  // also returns 1.
  if (WatchLog_UploadContent(batch, files) != 0) {
    TLOG(DIAG_LEVEL_ERR, "WatchLog_Upload==>WatchLog_UploadContent [%lu]error.", static_cast<unsigned long>(batch.size()));
    return 1;
  }
  return 0;
}
