// Pieces of the data path shared by its source files; not for other components.
#pragma once

#include <cstdint>

#include "tunnel/cmtm/control.h"

namespace orv::cmtm {

// 221 (action 0) and 222 (action 1). 0 done, 1 failure or refusal (logged).
int ProcPortResponse(const uint8_t* frame, uint32_t length, uint16_t tlvCount, uint16_t action);
// 214. 0 answered, 1 failure (logged).
int ProcDNSResponseMsg(const uint8_t* frame, uint32_t length, uint16_t tlvCount);
// The side-channel control messages (200-226 without 206/213/219/220).
// true when the type was one of them.
bool ProcSideMsg(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length);
// Sends a control message of `type` whose TLVs `encode` appends (tlvCount of
// them, valueBytes of values). 0 or 1.
int SendControl(uint8_t type, uint16_t tlvCount, uint32_t valueBytes,
                int (*encode)(uint8_t* frame, uint32_t length, const void* arg), const void* arg);

// The register response's values the data path keeps (VIP segments, RTP
// lifetimes, TCP over UDP); read before the session goes online.
void TakeRegisterValues(const uint8_t* frame, uint32_t length, uint16_t tlvCount);
// Detection ids, answers and flag back to their start values.
void ResetUdpDetectCounters();

}  // namespace orv::cmtm
