// Removing bytes from packets and splitting them.
#include <algorithm>
#include <cstring>

#include "base/vos/mbuf/mbuf_priv.h"

using orv::mbuf::Block;

uint32_t MBUF_CutHeadInMultiDataBlock(MBUF_S* mbuf, uint32_t length) {
  if (mbuf == nullptr) return 1;
  uint32_t rem = length;
  for (Block* b = &mbuf->stDataBlockDescriptor; b != nullptr && rem > 0; b = b->pstNextDataBlockDescriptor) {
    const uint32_t n = std::min(rem, b->ulDataLength);
    b->pucData += n;  // an emptied block keeps its data pointer at its end
    b->ulDataLength -= n;
    rem -= n;
  }
  mbuf->ulTotalDataLength -= std::min(length, mbuf->ulTotalDataLength);
  return 0;
}

uint32_t MBUF_CutAndFreeHead(MBUF_S* mbuf, uint32_t length) {
  if (mbuf == nullptr || length > mbuf->ulTotalDataLength) return 1;
  Block* first = &mbuf->stDataBlockDescriptor;
  if (first->ulDataLength >= length) {
    first->ulDataLength -= length;
    first->pucData += length;
    mbuf->ulTotalDataLength -= length;
  } else {
    MBUF_CutHeadInMultiDataBlock(mbuf, length);
  }
  // Free the emptied blocks behind the first, up to the first one with data.
  Block* next = first->pstNextDataBlockDescriptor;
  while (next != nullptr && next->ulDataLength == 0) {
    Block* after = next->pstNextDataBlockDescriptor;
    orv::mbuf::FreeChainedBlock(next);
    --mbuf->ulDataBlockNumber;
    next = after;
  }
  if (next == nullptr || first->ulDataLength > 0) {
    first->pstNextDataBlockDescriptor = next;
    return 0;
  }
  // The first block is empty: the next block with data takes its place.
  orv::mbuf::DropData(first);
  *first = *next;
  SIM_Free(next);
  --mbuf->ulDataBlockNumber;
  return 0;
}

uint32_t MBUF_CutPart(MBUF_S* mbuf, uint32_t offset, uint32_t length) {
  if (mbuf == nullptr || uint64_t{offset} + length > mbuf->ulTotalDataLength) return 1;
  if (length == 0) return 0;
  Block* b = &mbuf->stDataBlockDescriptor;
  uint32_t pos = offset;
  while (pos >= b->ulDataLength) {  // ends: offset < total here
    pos -= b->ulDataLength;
    b = b->pstNextDataBlockDescriptor;
  }
  if (pos > 0 && pos + length < b->ulDataLength) {
    // Inside one block with bytes on both sides: close the gap. The block is
    // written, so a shared one gets its own copy first.
    if (!orv::mbuf::Unshare(b)) return 1;
    std::memmove(b->pucData + pos, b->pucData + pos + length, b->ulDataLength - pos - length);
    b->ulDataLength -= length;
  } else {
    uint32_t rem = length;
    if (pos > 0) {  // the cut runs to the end of this block
      rem -= b->ulDataLength - pos;
      b->ulDataLength = pos;
      b = b->pstNextDataBlockDescriptor;
    }
    for (; b != nullptr && rem > 0; b = b->pstNextDataBlockDescriptor) {
      const uint32_t n = std::min(rem, b->ulDataLength);
      b->pucData += n;
      b->ulDataLength -= n;
      rem -= n;
    }
  }
  mbuf->ulTotalDataLength -= length;
  return 0;
}

uint32_t MBUF_CutTail(MBUF_S* mbuf, uint32_t length) {
  if (mbuf == nullptr || length > mbuf->ulTotalDataLength) return 1;
  const uint32_t newTotal = mbuf->ulTotalDataLength - length;
  Block* b = &mbuf->stDataBlockDescriptor;
  uint32_t before = 0;
  uint32_t count = 1;
  while (before + b->ulDataLength < newTotal) {
    before += b->ulDataLength;
    b = b->pstNextDataBlockDescriptor;
    ++count;
  }
  b->ulDataLength = newTotal - before;
  orv::mbuf::FreeChainAfter(b);
  mbuf->ulDataBlockNumber = count;
  mbuf->ulTotalDataLength = newTotal;
  return 0;
}

MBUF_S* MBUF_Fragment(MBUF_S* mbuf, uint32_t length) {
  if (mbuf == nullptr || length > mbuf->ulTotalDataLength) return nullptr;
  if (length == mbuf->ulTotalDataLength) {
    MBUF_S* empty = MBUF_CreateForControlPacket(0, 0, mbuf->stDataBlockDescriptor.ulType);
    if (empty != nullptr) std::memcpy(empty->aucPacketInfo, mbuf->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
    return empty;
  }
  MBUF_S* tail = orv::mbuf::NewPacket();
  if (tail == nullptr) return nullptr;
  std::memcpy(tail->aucPacketInfo, mbuf->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
  tail->ulTotalDataLength = mbuf->ulTotalDataLength - length;

  Block* b = &mbuf->stDataBlockDescriptor;
  uint32_t rem = length;
  uint32_t upTo = 1;  // blocks up to and including the split block
  while (b->ulDataLength < rem) {
    rem -= b->ulDataLength;
    b = b->pstNextDataBlockDescriptor;
    ++upTo;
  }
  if (rem < b->ulDataLength) {
    // Split inside the block: both packets share it.
    tail->stDataBlockDescriptor = Block{b->ulType, b->ulDataLength - rem, b->pucData + rem, b->ulDataBlockLength,
                                        b->pucDataBlock, b->pstNextDataBlockDescriptor};
    SIM_MEM_IncRef(b->pucDataBlock, __FILE__, __LINE__);
    tail->ulDataBlockNumber = mbuf->ulDataBlockNumber - upTo + 1;
    b->ulDataLength = rem;
  } else {
    // Split at the block's end: the next block moves into the tail's header.
    Block* next = b->pstNextDataBlockDescriptor;  // exists: length < total
    tail->stDataBlockDescriptor = *next;
    SIM_Free(next);
    tail->ulDataBlockNumber = mbuf->ulDataBlockNumber - upTo;
  }
  b->pstNextDataBlockDescriptor = nullptr;
  mbuf->ulDataBlockNumber = upTo;
  mbuf->ulTotalDataLength = length;
  return tail;
}
