// Packet buffers of the user-space TCP/IP stack: a descriptor over a chain of
// reference-counted data blocks, so a packet can be split, cloned or queued
// twice without copying its bytes.
//
// Invariants (every operation keeps them):
//  - ulTotalDataLength is the sum of the chain's ulDataLength; ulDataBlockNumber
//    is the number of descriptors in the chain (the embedded one included).
//  - A block's data lies inside its data block: pucDataBlock <= pucData and
//    pucData + ulDataLength <= pucDataBlock + ulDataBlockLength.
//  - A data block's reference count is the number of descriptors pointing into
//    it. A shared block (count above 1) is never extended or merged into, and
//    is copied before any of its bytes are overwritten.
// Packets are not locked: one task owns a packet at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "base/vos/mbuf/sim_malloc.h"

inline constexpr uint32_t MBUF_DATA_BLOCK_SIZE = 2048;
inline constexpr uint32_t MBUF_PACKET_INFO_SIZE = 96;
inline constexpr uint32_t MBUF_NEAT_MERGE_MAX = 499;  // largest block NeatConcatenate merges
inline constexpr uint32_t MBUF_COMPRESS_MODE = 1;

struct MBUF_DATABLOCKDESCRIPTOR_S {
  uint32_t ulType;          // packet kind; blocks merge only with the same kind
  uint32_t ulDataLength;    // bytes of data in this block
  uint8_t* pucData;         // first data byte
  uint32_t ulDataBlockLength;  // size of the data block
  uint8_t* pucDataBlock;    // the reference-counted data block (SIM_MALLOC)
  MBUF_DATABLOCKDESCRIPTOR_S* pstNextDataBlockDescriptor;
};

struct MBUF_S {
  MBUF_S* pstNextMBuf;  // link of the stack's packet queues
  uint32_t ulTotalDataLength;
  uint32_t ulDataBlockNumber;
  alignas(8) uint8_t aucPacketInfo[MBUF_PACKET_INFO_SIZE];  // the stack's per-packet record
  MBUF_DATABLOCKDESCRIPTOR_S stDataBlockDescriptor;         // first block, embedded
};

// First data byte of a packet (the stack's usual view of a pulled-up header).
inline uint8_t* MBUF_MTOD(MBUF_S* mbuf) { return mbuf->stDataBlockDescriptor.pucData; }

// Creation and release. Numbers returned: 0 success, 1 failure.
MBUF_S* MBUF_CreateByCopyBuffer(uint32_t headRoom, uint32_t length, const uint8_t* source, uint32_t type);
MBUF_S* MBUF_CreateForControlPacket(uint32_t headRoom, uint32_t length, uint32_t type);
uint32_t MBUF_Destroy(MBUF_S* mbuf);

namespace orv::vos {
struct MbufDestroyer {
  void operator()(MBUF_S* mbuf) const { MBUF_Destroy(mbuf); }
};
// Owner of a packet for a scope: destroyed on every exit unless released to
// whoever takes it on (a queue, a socket buffer, the reassembly list).
using MbufPtr = std::unique_ptr<MBUF_S, MbufDestroyer>;
}  // namespace orv::vos

// Byte access. Writing may start anywhere up to the total length and grows
// the packet as needed; reading fails when the range is not all there.
uint32_t MBUF_CopyDataFromBufferToMBuf(MBUF_S* mbuf, uint32_t offset, uint32_t length, const uint8_t* source);
uint32_t MBUF_CopyDataFromMBufToBuffer(const MBUF_S* mbuf, uint32_t offset, uint32_t length, uint8_t* destination);

// Copies: by reference (sharing blocks) or private.
MBUF_S* MBUF_ReferenceCopy(const MBUF_S* mbuf, uint32_t offset, uint32_t length);
MBUF_S* MBUF_RawCopy(const MBUF_S* mbuf, uint32_t offset, uint32_t length, uint32_t headRoom);
MBUF_S* MBUF_ReferenceCopyByDescriptor(const MBUF_DATABLOCKDESCRIPTOR_S* descriptor, uint32_t offset,
                                       uint32_t length);

// Joining and splitting. A concatenation consumes the second packet on success.
uint32_t MBUF_Concatenate(MBUF_S* first, MBUF_S* second);
uint32_t MBUF_NeatConcatenate(MBUF_S* first, MBUF_S* second, MBUF_DATABLOCKDESCRIPTOR_S** lastBlock);
MBUF_S* MBUF_Fragment(MBUF_S* mbuf, uint32_t length);

// Removing bytes.
uint32_t MBUF_CutAndFreeHead(MBUF_S* mbuf, uint32_t length);
uint32_t MBUF_CutHeadInMultiDataBlock(MBUF_S* mbuf, uint32_t length);
uint32_t MBUF_CutPart(MBUF_S* mbuf, uint32_t offset, uint32_t length);
uint32_t MBUF_CutTail(MBUF_S* mbuf, uint32_t length);

// Room and layout.
uint8_t* MBUF_AppendMemorySpace(MBUF_S* mbuf, uint32_t length);
uint32_t MBUF_PrependDataBlock(MBUF_S* mbuf, uint32_t length);
uint32_t MBUF_PullUp(MBUF_S* mbuf, uint32_t length);
uint32_t MBUF_Compress(MBUF_S* mbuf, uint32_t mode);
