// Register information, the register request and the register and resume
// responses.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#include <cstring>

#include "base/diagnose/log.h"
#include "base/tools/string_tools.h"
#include "security/crypt/app_crypt.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/mmtp/control_wire.h"
#include "tunnel/stack/stack.h"

using namespace orv::cmtm;

namespace {

// Copies a text into a fixed field, always terminated, the rest zeroed.
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  // The copy stops at N - 1 bytes even when src has no terminator, so n is at most N - 1 and the
  // memset below writes at least one zero. With N = 128, a text of 200 characters is cut to 127
  // plus one zero; a text of 6 gets 122 zeros.
  const size_t n = strnlen(src, N - 1);
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, N - n);
}

// Takes the pointer by reference so the field itself becomes null: readers of the encrypted
// passwords take null as "no password", and a second call does nothing. The text is wiped while it
// is still owned, before free gives the memory back. Call it with RegMutex held.
void FreeSecret(char*& text) {
  if (text != nullptr) {
    Wipe(text, std::strlen(text));
    std::free(text);
    text = nullptr;
  }
}

}  // namespace

// Connect type 1 gives 3, type 0 gives 2, anything else 0. A wiped record has type 0 and so
// answers 2. SendRegisterRequest repeats this mapping for its userType field; change both
// together.
int CMTM_API_GetUserType(void) {
  std::lock_guard lk(RegMutex());
  const uint32_t t = S().reg.ulConnectType;
  return t == 1 ? 3 : (t == 0 ? 2 : 0);
}

// Checks the caller's record, then replaces the stored one under RegMutex. Refusals before the
// lock leave the previous record in place; refusals after it leave an empty one. The caller's
// struct is modified: its texts get terminators, and on success both password fields come back
// zeroed, the passwords being kept only as encrypted text.
int CMTM_SetRegisterInfo(KVY_REGISTER_INFO_S* info) {
  if (info == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Set register info parameter error!");
    return 1;
  }
  if (info->usTunnelMode != 1 && info->usTunnelMode != 3) {
    TLOG(DIAG_LEVEL_ERR, "Register info tunnel mode error!");
    return 1;
  }
  // Fields are fixed arrays filled by the caller: never read past them.
  info->acServerAddr[sizeof info->acServerAddr - 1] = '\0';
  // strlen on both passwords further down, and the later decryption of the token, which is passed
  // without a length, rely on these terminators.
  info->acPassword[sizeof info->acPassword - 1] = '\0';
  info->acProxyPassword[sizeof info->acProxyPassword - 1] = '\0';
  info->acTunnelToken[sizeof info->acTunnelToken - 1] = '\0';
  // The APN name gets no terminator here, so its format carries a precision that ends the read
  // after 127 bytes.
  TLOG(DIAG_LEVEL_NOTICE, "Register info: server [%s];port[%d];mode[%d];APN id[%d],name[%.127s];!",
       info->acServerAddr, info->usServerPort, info->usTunnelMode, static_cast<int>(info->ulApnId),
       info->acApnName);
  // These three must be terminated before the next log line, which prints them with a plain %s.
  info->acProxyAddr[sizeof info->acProxyAddr - 1] = '\0';
  info->acProxyUserName[sizeof info->acProxyUserName - 1] = '\0';
  info->acProxyDomain[sizeof info->acProxyDomain - 1] = '\0';
  TLOG(DIAG_LEVEL_NOTICE, "proxy info: [%s];port[%d];type[%d];name[%s];domain[%s]!",
       info->acProxyAddr, info->usProxyPort, info->usProxyType, info->acProxyUserName,
       info->acProxyDomain);
  // An empty user name, password or device id is only logged, while a missing server address or
  // port ends the call. The device id may be empty when an auth id is given: SendRegisterRequest
  // refuses only when both are.
  if (info->acUserName[0] == '\0') TLOG(DIAG_LEVEL_WARN, "KVY login user name value is null,please check if it is necessary!");
  if (info->acPassword[0] == '\0') TLOG(DIAG_LEVEL_ERR, "KVY login password value is null,please check if it is necessary!");
  if (info->acDeviceId[0] == '\0') TLOG(DIAG_LEVEL_WARN, "KVY login device id value is null,please check if it is necessary!");
  if (info->acServerAddr[0] == '\0') {
    TLOG(DIAG_LEVEL_ERR, "Server u_r_l, value is null!");
    return 1;
  }
  if (info->usServerPort == 0) {
    TLOG(DIAG_LEVEL_ERR, "Server port, value is zero!");
    return 1;
  }
  std::lock_guard lk(RegMutex());
  Session& s = S();
  // Free the old texts before the encryption below stores new pointers in the same fields, or they
  // would leak.
  FreeSecret(s.encPassword);
  FreeSecret(s.encProxyPassword);
  // The status callback lives in this record too, so after a refusal below no callback is
  // registered until the next successful call.
  Wipe(&s.reg, sizeof s.reg);
  MMTP_SessionClearGlobalId();
  if (info->usProxyType > 3) {
    TLOG(DIAG_LEVEL_ERR, "Proxy type is error,error type is [%d]!", info->usProxyType);
    // The status log words -3 as a proxy info error and -2, used for the missing address below, as
    // a proxy connect error.
    s.error.store(-3);
    return 1;
  }
  if (info->usProxyType != 0 && info->acProxyAddr[0] == '\0') {
    TLOG(DIAG_LEVEL_ERR, "Proxy u_r_l,value is null!");
    s.error.store(-2);
    return 1;
  }
  CopyText(s.platform, "iPhone");
  s.platformKind = 9;
  // This copies the clear passwords as well, which is why each is wiped twice below: in the
  // caller's struct and in the stored record.
  std::memcpy(&s.reg, info, sizeof s.reg);
  // This is the working mode, which may change later; the requested one stays in reg.usTunnelMode,
  // where ProcRegisterResponse reads it.
  s.tunnelMode.store(info->usTunnelMode);
  MMTP_SessionSetWords(0xFFFFFFFFu, 0xFFFFFFFFu);
  MMTP_SessionSetUserName(s.reg.acUserName);
  // Measured before the wipe below. An empty password is not encrypted, and encPassword stays
  // null.
  const size_t pwLen = std::strlen(info->acPassword);
  if (pwLen != 0 &&
      Orvanta_EncryptAndEncode(info->acPassword, static_cast<uint32_t>(pwLen), &s.encPassword) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to set register info: encrypt password failed!");
    s.encPassword = nullptr;
  }
  Wipe(info->acPassword, sizeof info->acPassword);
  Wipe(s.reg.acPassword, sizeof s.reg.acPassword);
  const size_t proxyLen = std::strlen(info->acProxyPassword);
  // Without a proxy the password is not kept, but both clear copies are still wiped below.
  if (info->usProxyType != 0 && proxyLen != 0 &&
      Orvanta_EncryptAndEncode(info->acProxyPassword, static_cast<uint32_t>(proxyLen),
                               &s.encProxyPassword) != 0) {
    // Undo the whole record: a proxy kept with a null encrypted text would look to
    // CMTM_API_GetProxyInfo like one that needs no password.
    FreeSecret(s.encPassword);
    Wipe(&s.reg, sizeof s.reg);
    Wipe(info->acProxyPassword, sizeof info->acProxyPassword);
    return 1;
  }
  Wipe(info->acProxyPassword, sizeof info->acProxyPassword);
  Wipe(s.reg.acProxyPassword, sizeof s.reg.acProxyPassword);
  TLOG(DIAG_LEVEL_NOTICE, "Set the register info ok!");
  return 0;
}

// Returns 0 with an all-zero struct when no proxy is set, so the caller must look at usProxyType
// and not only at the result. On failure the struct is zeroed again and never holds half an
// answer. On success it holds the password in clear, which the caller has to wipe.
int CMTM_API_GetProxyInfo(CMTM_PROXY_INFO_S* out) {
  if (out == nullptr) return 1;
  Wipe(out, sizeof *out);
  std::lock_guard lk(RegMutex());
  const Session& s = S();
  if (s.reg.usProxyType == 0) return 0;
  // Equal sizes mean that CopyText cannot cut a text here; a field resized on one side only stops
  // the build.
  static_assert(sizeof out->acProxyAddr == sizeof s.reg.acProxyAddr);
  static_assert(sizeof out->acUserName == sizeof s.reg.acProxyUserName);
  static_assert(sizeof out->acPassword == sizeof s.reg.acProxyPassword);
  static_assert(sizeof out->acDomain == sizeof s.reg.acProxyDomain);
  CopyText(out->acProxyAddr, s.reg.acProxyAddr);
  out->usProxyPort = s.reg.usProxyPort;
  out->usProxyType = s.reg.usProxyType;
  CopyText(out->acUserName, s.reg.acProxyUserName);
  CopyText(out->acDomain, s.reg.acProxyDomain);
  // No encrypted text: the record had no proxy password.
  if (s.encProxyPassword == nullptr) return 0;
  char* plain = nullptr;
  uint32_t plainLen = 0;
  // The length test is >= because one byte must remain for the terminator: a password of exactly
  // the field's size is refused.
  if (Orvanta_DecodeAndDecrypt(s.encProxyPassword, &plain, &plainLen) != 0 ||
      plainLen >= sizeof out->acPassword) {
    TLOG(DIAG_LEVEL_ERR, "GetProxyInfo : failed to get password");
    // The decryption may have succeeded and only the length test failed, so there can be a clear
    // text to wipe and free.
    if (plain != nullptr) {
      Wipe(plain, plainLen);
      std::free(plain);
    }
    Wipe(out, sizeof *out);
    return 1;
  }
  // Copies no terminator; the zeros from the Wipe at the start provide it.
  std::memcpy(out->acPassword, plain, plainLen);
  Wipe(plain, plainLen);
  std::free(plain);
  return 0;
}

void CMTM_API_SetProxyType(uint16_t type) {
  std::lock_guard lk(RegMutex());
  // Only a session that asked for "automatic" learns the kind that worked.
  if (S().reg.usProxyType != 0) S().reg.usProxyType = type;
}

namespace orv::cmtm {

// `frame` need only live for the call: SendHeaderOnly passes a stack array, SendRegisterRequest a
// vector it wipes right afterwards.
int SendFrame(const uint8_t* frame, uint32_t length, bool last) {
  CSWM_OUTPUT_IOBUF_S* buf = CSWM_AllocIOBuf(frame, length, CSWM_DATA_MARKER_CONTROL);
  if (buf == nullptr) return 1;
  const int rc = last ? CSWM_API_AddLastOutputIOBufToSSLConn(buf) : CSWM_API_AddOutputIOBufToSSLConn(buf);
  // A refused buffer still belongs to this function; once accepted, it belongs to the output queue
  // and must not be touched.
  if (rc != 0) {
    CSWM_FreeIOBufAndDataBuf(buf);
    return 1;
  }
  return 0;
}

int SendHeaderOnly(uint8_t type, bool last) {
  // Room for the header only. The length sent is the one MMTP_API_GetMMTPMsgLen gives, not the
  // size of this array.
  uint8_t frame[16 + 4 + 4 + 32] = {};
  MMTP_HDR_INFO_S hdr{};
  MMTP_SessionGetWords(&hdr.sessionWord1, &hdr.sessionWord2);
  // One atomic increment, so messages sent from different threads get different numbers. A number
  // is used up even when encoding or queueing then fails.
  hdr.sequence = ++g_seq;
  hdr.msgType = type;
  if (MMTP_API_EncoderMsgHdr(frame, sizeof frame, &hdr) != 0) return 1;
  return SendFrame(frame, MMTP_API_GetMMTPMsgLen(), last);
}

// Collects the request under RegMutex, then encodes and queues it after the lock is released.
// Returns 0 only when the frame was queued; the answer arrives later in ProcRegisterResponse.
int SendRegisterRequest(void) {
  auto req = std::make_unique<MMTP_REGISTER_REQ_S>();
  {
    std::lock_guard lk(RegMutex());
    const Session& s = S();
    if (s.reg.acDeviceId[0] == '\0' && s.reg.acAuthId[0] == '\0') {
      TLOG(DIAG_LEVEL_ERR, "Send register tunnel tequest msg, deviceID and authid is both null.");
      return 1;
    }
    if (s.encPassword != nullptr) {
      char* plain = nullptr;
      uint32_t plainLen = 0;
      if (Orvanta_DecodeAndDecrypt(s.encPassword, &plain, &plainLen) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Send register tunnel tequest msg, decrypt password failed!");
      } else {
        unsigned encLen = 0;
        char* enc = Orvanta_String_URLEncode(plain, plainLen, &encLen);
        // The encoded text can be longer than the password, so its own length is tested. The
        // strict < leaves the last byte of the zeroed field as terminator.
        if (enc != nullptr && encLen < sizeof req->password) {
          std::memcpy(req->password, enc, encLen);
        } else {
          TLOG(DIAG_LEVEL_ERR, "Send register tunnel tequest msg, encoded password too long!");
        }
        // Outside the test above, since a text that was too long has to be wiped and freed too.
        if (enc != nullptr) {
          Wipe(enc, encLen);
          std::free(enc);
        }
        Wipe(plain, plainLen);
        std::free(plain);
      }
    }
    // The caller supplies this token already encrypted, so it goes through the same decryption as
    // the stored password, but without the URL encoding.
    if (s.reg.acTunnelToken[0] != '\0') {
      char* plain = nullptr;
      uint32_t plainLen = 0;
      if (Orvanta_DecodeAndDecrypt(s.reg.acTunnelToken, &plain, &plainLen) != 0) {
        TLOG(DIAG_LEVEL_ERR, "Send register tunnel tequest msg, decrypt token failed! ");
      } else {
        // A cut token is no token to the gateway: leave it out instead.
        if (plainLen < sizeof req->token) {
          std::memcpy(req->token, plain, plainLen);
        } else {
          TLOG(DIAG_LEVEL_ERR, "Send register tunnel tequest msg, token too long for the request!");
        }
        Wipe(plain, plainLen);
        std::free(plain);
      }
    }
    CopyText(req->userName, s.reg.acUserName);
    CopyText(req->clientInfo, s.platform);
    // CMTM_API_GetUserType cannot be called here: it locks RegMutex, which is held and not
    // recursive.
    req->userType = static_cast<uint8_t>(s.reg.ulConnectType == 1 ? 3 : (s.reg.ulConnectType == 0 ? 2 : 0));
    CopyText(req->deviceId, s.reg.acDeviceId);
    // Type 0 sends the application name and type 1 the auth id; other types send neither.
    if (s.reg.ulConnectType == 0) CopyText(req->appName, s.reg.acAppName);
    if (s.reg.ulConnectType == 1) CopyText(req->authId, s.reg.acAuthId);
    CopyText(req->sdkVersion, KVY_VERSION_TEXT);
    CopyText(req->appId, s.reg.acAppId);
    CopyText(req->keyDigest, s.reg.acAppKeyDigest);
    CopyText(req->userTypeText, s.reg.acUserType);
    CopyText(req->ticket, s.reg.acTicket);
    req->connectType = s.reg.ulConnectType;
  }
  int rc = 1;
  uint16_t count = 0;
  uint32_t bytes = 0;
  // First pass: counts the TLVs and their bytes, which fix the frame size and the header's
  // tlvCount. The request must not change between this and the encoding below.
  if (MMTP_API_RegisterTunnelRequestSize(req.get(), &count, &bytes) == 0) {
    TLOG(DIAG_LEVEL_DEBUG, "Add Tlv num[%d]!", count);
    const uint32_t length = MMTP_API_GetMMTPMsgLen() + bytes;
    std::vector<uint8_t> frame(length);
    MMTP_HDR_INFO_S hdr{};
    MMTP_SessionGetWords(&hdr.sessionWord1, &hdr.sessionWord2);
    hdr.sequence = ++g_seq;
    hdr.msgType = orv::mmtp::kMsgRegisterRequest;
    hdr.tlvCount = count;
    if (MMTP_API_EncoderMsgHdr(frame.data(), length, &hdr) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Failed to encode regist tunnel request msg header!");
    } else if (MMTP_API_EncoderRegisterTunnelRequest(frame.data(), length, req.get()) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Failed to encode regist tunnel request msg TLV!");
    } else if (SendFrame(frame.data(), length) != 0) {
      TLOG(DIAG_LEVEL_WARN, "Failed to add regist tunnel request msg to SSLSocket!");
    } else {
      TLOG(DIAG_LEVEL_NOTICE, "Send register tunnel request msg ok!");
      rc = 0;
    }
    // The frame holds the password and token in readable form, as does the request wiped below;
    // both are cleared whether or not the send worked.
    Wipe(frame.data(), frame.size());
  }
  Wipe(req.get(), sizeof *req);
  return rc;
}

// Returns 0 when the answer was dealt with, a refusal by the gateway included, and 1 when it could
// not be taken. The session is made ready first (address, keep-alive timer, UDP) and reported
// online last, so a failure on the way never shows as online.
int ProcRegisterResponse(const uint8_t* frame, uint32_t length, uint16_t tlvCount) {
  auto rsp = std::make_unique<MMTP_REGISTER_RSP_S>();
  Session& s = S();
  if (MMTP_API_DecoderRegisterTunnelResponse(frame, length, tlvCount, rsp.get()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Decode register response msg error!");
    // Several failures end in -100; this word lets CMTM_API_GetSignUpFault tell an undecodable
    // answer from the others.
    g_signUpFault.store(CSWM_SIGNUP_UNDECODABLE);
    s.error.store(-100);
    return 1;
  }
  // Runs on every return below. Declared after rsp, it is destroyed first, while the struct still
  // exists; the destroy call comes before the wipe so that it sees the fields intact.
  struct Cleanup {
    MMTP_REGISTER_RSP_S* r;
    ~Cleanup() {
      MMTP_API_DestroyRegisterResponseInfo(r);
      Wipe(r, sizeof *r);
    }
  } cleanup{rsp.get()};
  // Stored before the reset below reports the end. Result 202 becomes error -5, for which the
  // notify form of the callback passes on a nonzero count: 202 with 3 left delivers -5 and the
  // value 3. A 202 with zero overwrites an older count; other results leave it alone when they
  // carry none.
  if (rsp->result == 202 || rsp->attemptsLeft != 0) g_attemptsLeft.store(rsp->attemptsLeft);
  if (rsp->result != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Register unsuccessful,MMTP error code is [%d]!", rsp->result);
    // Set before the reset, whose offline report reads this word: result 206, for example, reaches
    // the application as -15.
    s.error.store(CMTM_AdaptErrCode(rsp->result));
    CMTM_RestoreEnv();
    return 0;
  }
  s.udpServerPort = rsp->udpServerPort;
  s.sipPort = rsp->sipPort;
  s.virtualIp.store(rsp->virtualIp);
  s.netmask.store(rsp->netmask);
  s.tcpOverUdp = rsp->tcpOverUdp;
  s.bypass = rsp->bypass;
  if (rsp->token[0] != '\0') {
    char* text = nullptr;
    const size_t n = std::strlen(rsp->token);
    if (Orvanta_EncryptAndEncode(rsp->token, static_cast<uint32_t>(n), &text) == 0) {
      std::lock_guard lk(RegMutex());
      // The encrypted text is what must fit. CopyText would cut a longer one, and a cut text could
      // not be decrypted again.
      if (std::strlen(text) < sizeof s.token) {
        CopyText(s.token, text);
      } else {
        TLOG(DIAG_LEVEL_ERR, "Register response token too long, not kept!");
      }
      Wipe(text, std::strlen(text));
      std::free(text);
    }
  }
  KVY_DEVICE_VERSION_CB version = nullptr;
  {
    std::lock_guard lk(RegMutex());
    // Only the pointer is read under the lock. The callback runs without it, so it may call
    // functions that take RegMutex, such as CMTM_API_GetUserType.
    version = s.reg.pfnDeviceVersionCallBack;
  }
  if (version != nullptr) {
    TLOG(DIAG_LEVEL_NOTICE, "Register success,kvy device version is [%s]!", rsp->deviceVersion);
    version(rsp->deviceVersion);
  }
  TLOG(DIAG_LEVEL_NOTICE,
       "Register response vip 0x[%x];mask 0x[%x];sip port [%d];keep alive time [%lu];udp server port [%d];tcp over udp [%lu];Bypass flag [%d]!",
       rsp->virtualIp, rsp->netmask, rsp->sipPort, static_cast<unsigned long>(rsp->keepAlive),
       rsp->udpServerPort, static_cast<unsigned long>(rsp->tcpOverUdp), static_cast<int>(rsp->bypass));
  s.keepAlive.store(rsp->keepAlive);
  s.udpKeepAlive = rsp->udpKeepAlive;
  if (const uint32_t err = IP_API_SetVaddr(rsp->virtualIp, rsp->netmask); err != 0) {
    TLOG(DIAG_LEVEL_ERR, "Setup Virtual IP address was failed! err:%lu", static_cast<unsigned long>(err));
    s.error.store(-100);
    return 1;
  }
  if (StartKeepAliveTimer(rsp->keepAlive) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Create keep alive timer Error!");
    s.error.store(-100);
    return 1;
  }
  // The bypass pair and the first UDP key; then, in UDPS mode, the path
  // detection brings the tunnel online in TLS mode while it runs.
  if (CMTM_UdpRegister(rsp.get()) != 0) {
    s.error.store(-100);
    return 1;
  }
  uint16_t configuredMode = 0;
  {
    std::lock_guard lk(RegMutex());
    configuredMode = s.reg.usTunnelMode;
  }
  // In mode 3 the online state and its report are left to the detection; the lines below serve
  // mode 1 only.
  if (configuredMode == 3) {
    TLOG(DIAG_LEVEL_NOTICE, "Register tunnel :Send UDP detect ipc msg OK!");
    return CMTM_ProcessUdpDetectMessage();
  }
  s.tunnelMode.store(1);
  // Cleared before ONLINE is stored: a destroy that reads ONLINE with kCreateRuns set treats the
  // create as still finishing. State and error both precede CMTM_Notify, which reports whatever
  // they hold.
  ClearLogin(kCreateRuns);
  s.state.store(CMTM_STATE_ONLINE);
  s.error.store(0);
  TLOG(DIAG_LEVEL_NOTICE, "Tunnel is online!");
  CMTM_Notify(0);
  CSWM_API_Set_IdleState(1);
  return 0;
}

int ProcResumeResponse(const uint8_t* frame, uint32_t length, uint16_t tlvCount) {
  Session& s = S();
  // An answer to a resume of a session that is ending (an address change
  // destroys it right after starting the reconnect) changes nothing: taking
  // it would report online, or a second offline, after the end.
  std::lock_guard report(ReportMutex());
  // ReportMutex stays held to the end of the function, so no destroy can begin between this test
  // and the online report. It is recursive, so CMTM_Notify can take it again.
  if (SessionEnding()) {
    TLOG(DIAG_LEVEL_WARN, "Ignore tunnel resume response msg: tunnel is ending!");
    return 0;
  }
  MMTP_RESUME_RSP_S rsp{};
  if (MMTP_API_DecoderResumeTunnelResponse(frame, length, tlvCount, &rsp) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Decode resume tunnel response msg error!");
    s.error.store(-100);
    return 1;
  }
  if (rsp.result != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed to resume,response error code is [%d]!", rsp.result);
    s.error.store(CMTM_AdaptErrCode(rsp.result));
    CMTM_RestoreEnv();
    return 0;
  }
  // A resume does not set the address again: the stack keeps the one from ProcRegisterResponse, so
  // a different address or mask cannot be used and ends the session with -10.
  if (rsp.virtualIp != s.virtualIp.load() || rsp.netmask != s.netmask.load()) {
    TLOG(DIAG_LEVEL_ERR,
         "Response IP/MASK error:response vip is 0x[%x],mask is 0x[%x];Local vip is 0x[%x]!,Local mask is 0x[%x]!",
         rsp.virtualIp, rsp.netmask, s.virtualIp.load(), s.netmask.load());
    s.error.store(-10);
    CMTM_RestoreEnv();
    return 0;
  }
  s.state.store(CMTM_STATE_ONLINE);
  s.error.store(0);
  TLOG(DIAG_LEVEL_NOTICE, "Tunnel is online!");
  // Holds back one online report only. State and error are already stored, so
  // CMTM_API_GetLoginstate shows online all the same, and clearing the flag lets the next report
  // through.
  if (g_bStatusCallBackForbidden.load() != 0) {
    TLOG(DIAG_LEVEL_NOTICE, "Forbide to call back online when resume ok after renegotiate!");
    g_bStatusCallBackForbidden.store(0);
  } else {
    CMTM_Notify(0);
  }
  CSWM_API_Set_IdleState(1);
  TLOG(DIAG_LEVEL_NOTICE, "Resume tunnel response OK: vip is 0x[%x];mask is 0x[%x]!", rsp.virtualIp,
       rsp.netmask);
  return 0;
}

}  // namespace orv::cmtm
