// Control codec: encode and decode of a keep-alive (header only) and of a
// register request (header and thirteen TLVs), against a plain copy of the
// same bytes, which is the floor any codec of this format has to pay.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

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

template <bool kOurs>
void KeepAlive(benchmark::State& state) {
  Diagnose_SetLogLevel(1);
  std::vector<uint8_t> frame(kHeaderLen);
  std::vector<uint8_t> copy(kHeaderLen);
  for (auto _ : state) {
    if constexpr (kOurs) {
      benchmark::DoNotOptimize(RoundTrip(frame, nullptr, 0));
    } else {
      std::memcpy(copy.data(), frame.data(), frame.size());
      std::memcpy(frame.data(), copy.data(), copy.size());
      benchmark::DoNotOptimize(copy.data());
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
  std::vector<uint8_t> copy(frame.size());
  RoundTrip(frame, &req, count);
  for (auto _ : state) {
    if constexpr (kOurs) {
      benchmark::DoNotOptimize(RoundTrip(frame, &req, count));
    } else {
      std::memcpy(copy.data(), frame.data(), frame.size());
      std::memcpy(frame.data(), copy.data(), copy.size());
      benchmark::DoNotOptimize(copy.data());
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
