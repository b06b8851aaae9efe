// Control codec: encode and decode of a keep-alive (header only) and of a
// register request (header and thirteen TLVs), against a plain codec of the
// same format written here: the same header and TLVs written big-endian
// with the same checks, the header read back and the TLVs walked, each
// value copied out, with the same refusals. Both must write the same bytes
// and read the same sum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes/byte_order.h"
#include "base/diagnose/log_control.h"
#include "tunnel/cmtm/control.h"
#include "tunnel/mmtp/control_wire.h"

namespace {

using namespace orv::mmtp;

MMTP_REGISTER_REQ_S Record() {
  MMTP_REGISTER_REQ_S r{};
  std::strcpy(r.userName, "alice%40corp.example");
  std::strcpy(r.password, "s3cr3t%21pass");
  std::strcpy(r.clientInfo, "iPhone");
  r.userType = 2;
  std::strcpy(r.deviceId, "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  std::strcpy(r.appName, "com.corp.workspace");
  std::strcpy(r.token, "previous-session-token-0123456789");
  std::strcpy(r.sdkVersion, "2.6.0701.0101");
  std::strcpy(r.appId, "com.corp.workspace.app");
  std::strcpy(r.keyDigest, "9a8b7c6d5e4f");
  std::strcpy(r.userTypeText, "staff");
  std::strcpy(r.ticket, "sso-ticket-abcdef");
  return r;
}

// Encodes the message, then decodes its header and walks its TLVs.
uint32_t RoundTrip(std::vector<uint8_t>& frame, const MMTP_REGISTER_REQ_S* req, uint16_t count) {
  MMTP_HDR_INFO_S info{1, 2, 7, count, req != nullptr ? kMsgRegisterRequest : kMsgKeepAliveRequest,
                       0, {}};
  const auto len = static_cast<uint32_t>(frame.size());
  MMTP_API_EncoderMsgHdr(frame.data(), len, &info);
  if (req != nullptr) MMTP_API_EncoderRegisterTunnelRequest(frame.data(), len, req);
  MMTP_HDR_INFO_S out;
  MMTP_API_DecoderMsgHdr(frame.data(), len, &out);
  MMTP_TLV_S tlv;
  uint32_t pos = kHeaderLen;
  uint32_t sum = out.msgType;
  for (uint32_t i = 0; i < out.tlvCount; ++i) {
    if (MMTP_DecoderTLV(frame.data() + pos, len - pos, &tlv) != 0) break;
    pos += kTlvHeaderLen + tlv.length;
    sum += tlv.type;
  }
  return sum;
}

// The register request's fields in wire order, as the format sends them:
// texts without terminator when not empty, the app name or the auth id by
// connect type, the user type as one byte.
struct PlainField {
  uint16_t type;
  const void* value;
  uint32_t length;
};

size_t PlainRegisterFields(const MMTP_REGISTER_REQ_S& r, PlainField (&out)[13]) {
  size_t n = 0;
  auto text = [&](uint16_t type, const auto& field, bool always = false, bool when = true) {
    const auto length = static_cast<uint32_t>(strnlen(field, sizeof field - 1));
    if (when && (always || length != 0)) out[n++] = PlainField{type, field, length};
  };
  text(kTlvReqUserName, r.userName);
  text(kTlvReqPassword, r.password);
  text(kTlvReqUserTypeText, r.userTypeText);
  text(kTlvReqTicket, r.ticket);
  text(kTlvReqClientInfo, r.clientInfo);
  text(kTlvReqAppName, r.appName, true, r.connectType == 0);
  text(kTlvReqAuthId, r.authId, false, r.connectType == 1);
  text(kTlvReqToken, r.token);
  text(kTlvReqSdkVersion, r.sdkVersion);
  out[n++] = PlainField{kTlvReqUserType, &r.userType, 1};
  text(kTlvReqDeviceId, r.deviceId);
  text(kTlvReqAppId, r.appId);
  text(kTlvReqKeyDigest, r.keyDigest);
  return n;
}

// The plain codec's round trip: 0 when a step refuses.
uint32_t PlainRoundTrip(std::vector<uint8_t>& frame, const MMTP_REGISTER_REQ_S* req, uint16_t count) {
  using orv::bytes::LoadBe16;
  using orv::bytes::LoadBe32;
  using orv::bytes::StoreBe16;
  using orv::bytes::StoreBe32;
  uint8_t* f = frame.data();
  const auto len = static_cast<uint32_t>(frame.size());
  const uint8_t type = req != nullptr ? kMsgRegisterRequest : kMsgKeepAliveRequest;
  if (len < kHeaderLen) return 0;
  std::memset(f, 0, kHeaderLen);
  f[kOffFlags] = kVersionByte;
  f[kOffType] = type;
  StoreBe16(f + kOffTlvCount, count);
  StoreBe32(f + kOffWord1, 1);
  StoreBe32(f + kOffWord2, 2);
  StoreBe32(f + kOffSequence, 7);
  if (req != nullptr) {
    PlainField fields[13];
    const size_t n = PlainRegisterFields(*req, fields);
    uint32_t pos = kHeaderLen;
    for (size_t i = 0; i < n; ++i) {
      if (fields[i].length > kTlvValueMax || len - pos < kTlvHeaderLen + fields[i].length) return 0;
      StoreBe16(f + pos, fields[i].type);
      StoreBe16(f + pos + 2, static_cast<uint16_t>(fields[i].length));
      std::memcpy(f + pos + kTlvHeaderLen, fields[i].value, fields[i].length);
      pos += kTlvHeaderLen + fields[i].length;
    }
  }
  if ((f[kOffFlags] & kCtrlSignalMask) != 0 || !IsValidMsgType(f[kOffType])) return 0;
  MMTP_HDR_INFO_S out{};
  out.sessionWord1 = LoadBe32(f + kOffWord1);
  out.sessionWord2 = LoadBe32(f + kOffWord2);
  out.sequence = LoadBe32(f + kOffSequence);
  out.tlvCount = LoadBe16(f + kOffTlvCount);
  out.msgType = f[kOffType];
  out.flags = f[kOffFlags] & kVersionMask;
  benchmark::DoNotOptimize(out);
  MMTP_TLV_S tlv;
  uint32_t pos = kHeaderLen;
  uint32_t sum = out.msgType;
  for (uint32_t i = 0; i < out.tlvCount; ++i) {
    if (len - pos < kTlvHeaderLen) break;
    const uint16_t length = LoadBe16(f + pos + 2);
    if (length > kTlvValueMax || len - pos - kTlvHeaderLen < length) break;
    tlv.type = LoadBe16(f + pos);
    tlv.length = length;
    std::memcpy(tlv.value, f + pos + kTlvHeaderLen, length);
    pos += kTlvHeaderLen + length;
    sum += tlv.type;
  }
  benchmark::DoNotOptimize(tlv);
  return sum;
}

// Both codecs must write the same frame and read the same sum.
bool SameAsOurs(benchmark::State& state, size_t size, const MMTP_REGISTER_REQ_S* req, uint16_t count) {
  std::vector<uint8_t> ours(size), plain(size);
  const uint32_t a = RoundTrip(ours, req, count);
  const uint32_t b = PlainRoundTrip(plain, req, count);
  if (a != b || b == 0 || ours != plain) {
    state.SkipWithError("the plain codec differs from ours");
    return false;
  }
  return true;
}

template <bool kOurs>
void KeepAlive(benchmark::State& state) {
  Diagnose_SetLogLevel(1);
  std::vector<uint8_t> frame(kHeaderLen);
  if (!kOurs && !SameAsOurs(state, frame.size(), nullptr, 0)) return;
  for (auto _ : state) {
    if constexpr (kOurs) {
      benchmark::DoNotOptimize(RoundTrip(frame, nullptr, 0));
    } else {
      benchmark::DoNotOptimize(PlainRoundTrip(frame, nullptr, 0));
    }
    benchmark::ClobberMemory();
  }
}

template <bool kOurs>
void Register(benchmark::State& state) {
  Diagnose_SetLogLevel(1);  // the encoder's notice line is not what is measured
  const MMTP_REGISTER_REQ_S req = Record();
  uint16_t count = 0;
  uint32_t bytes = 0;
  MMTP_API_RegisterTunnelRequestSize(&req, &count, &bytes);
  std::vector<uint8_t> frame(kHeaderLen + bytes);
  if (!kOurs && !SameAsOurs(state, frame.size(), &req, count)) return;
  for (auto _ : state) {
    if constexpr (kOurs) {
      benchmark::DoNotOptimize(RoundTrip(frame, &req, count));
    } else {
      benchmark::DoNotOptimize(PlainRoundTrip(frame, &req, count));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

BENCHMARK(KeepAlive<true>)->Name("ours/keepalive_encode_decode");
BENCHMARK(KeepAlive<false>)->Name("ref/keepalive_encode_decode");
BENCHMARK(Register<true>)->Name("ours/register_encode_decode");
BENCHMARK(Register<false>)->Name("ref/register_encode_decode");

}  // namespace

BENCHMARK_MAIN();
