// Creating, destroying, reading, writing and copying packets.
#include <algorithm>
#include <cstring>

#include "base/vos/mbuf/mbuf_priv.h"

using orv::mbuf::Block;

namespace {

// The block where a write at `offset` starts: the first block whose data
// holds the offset, or the last block when the offset is the packet's end.
Block* FindWriteStart(MBUF_S* mbuf, uint32_t offset, uint32_t* inBlock) {
  // With blocks of 100 and 200 bytes, offset 100 gives the second block at position 0, and offset
  // 300 gives the second block at position 200, its end. The test on the next pointer keeps the
  // walk from running off the chain.
  Block* b = &mbuf->stDataBlockDescriptor;
  uint32_t rem = offset;
  while (b->pstNextDataBlockDescriptor != nullptr && rem >= b->ulDataLength) {
    rem -= b->ulDataLength;
    b = b->pstNextDataBlockDescriptor;
  }
  *inBlock = rem;
  return b;
}

// Bytes a write may put into `b` from `pos` on: up to the block end for an
// unshared last block, else up to the current data end.
uint32_t WriteCapacity(const Block* b, uint32_t pos) {
  // A last block of 2048 bytes whose data starts at 100 and is 500 long gives 1448 bytes from
  // position 500. If it were shared the answer would be 0, because growing it could write over
  // bytes another descriptor uses.
  if (b->pstNextDataBlockDescriptor == nullptr && !orv::mbuf::IsShared(b)) {
    return static_cast<uint32_t>((b->pucDataBlock + b->ulDataBlockLength) - (b->pucData + pos));
  }
  return b->ulDataLength > pos ? b->ulDataLength - pos : 0;
}

void FreeList(Block* head) {
  while (head != nullptr) {
    Block* next = head->pstNextDataBlockDescriptor;
    orv::mbuf::FreeChainedBlock(head);
    head = next;
  }
}

}  // namespace

// Works in three passes over the same range: unshare, measure and allocate, then write. Both
// passes that can fail come before the first byte is stored. An offset equal to the total length
// appends; a larger one is refused, so no gap can arise.
uint32_t MBUF_CopyDataFromBufferToMBuf(MBUF_S* mbuf, uint32_t offset, uint32_t length, const uint8_t* source) {
  if (mbuf == nullptr || source == nullptr || offset > mbuf->ulTotalDataLength) return 1;
  if (length == 0) return 0;
  // The sum is taken in 64 bits because a wrapped 32-bit end would pass as a small packet length.
  if (uint64_t{offset} + length > UINT32_MAX) return 1;
  uint32_t pos = 0;
  Block* start = FindWriteStart(mbuf, offset, &pos);

  // Shared blocks in the overwritten range get private copies first, so the
  // packets sharing them keep their bytes. Harmless if a later step fails.
  {
    uint32_t rem = length;
    uint32_t p = pos;
    for (Block* b = start; b != nullptr && rem > 0; b = b->pstNextDataBlockDescriptor, p = 0) {
      // Only existing bytes count here. A pure append to a shared last block gives n = 0, so that
      // block stays shared and the new bytes go into added blocks.
      const uint32_t n = std::min(rem, b->ulDataLength > p ? b->ulDataLength - p : 0);
      if (n > 0 && !orv::mbuf::Unshare(b)) return 1;
      rem -= n;
    }
  }

  // Whatever does not fit in the chain goes into new blocks, all allocated
  // before any byte is written so a failure leaves the packet as it was.
  uint32_t rem = length;
  // Capacity is measured after unsharing, since a last block that has just become private may now
  // grow into its tail room. For example, 2000 bytes at the start of a 2048-byte block take 48 of
  // 100 appended bytes, leaving rem at 52 for a new block.
  uint32_t p = pos;
  for (Block* b = start; b != nullptr; b = b->pstNextDataBlockDescriptor, p = 0) {
    rem -= std::min(rem, WriteCapacity(b, p));
  }
  Block* added = nullptr;
  Block** tail = &added;
  uint32_t addedCount = 0;
  for (uint32_t left = rem; left > 0;) {
    Block* nb = orv::mbuf::NewChainedBlock(mbuf->stDataBlockDescriptor.ulType, MBUF_DATA_BLOCK_SIZE);
    if (nb == nullptr) {
      FreeList(added);
      return 1;
    }
    // Lengths are set now and the bytes follow later: 5000 left over bytes become blocks of 2048,
    // 2048 and 904.
    nb->ulDataLength = std::min(left, MBUF_DATA_BLOCK_SIZE);
    left -= nb->ulDataLength;
    *tail = nb;
    tail = &nb->pstNextDataBlockDescriptor;
    ++addedCount;
  }

  const uint8_t* src = source;
  rem = length;
  p = pos;
  Block* b = start;
  // The loop goes on to the last block even once rem is 0, because the added blocks must be linked
  // behind the chain's end. The later rounds copy nothing.
  for (;; p = 0) {
    const uint32_t n = std::min(rem, WriteCapacity(b, p));
    std::memcpy(b->pucData + p, src, n);
    if (p + n > b->ulDataLength) b->ulDataLength = p + n;  // the last block grows
    src += n;
    rem -= n;
    if (b->pstNextDataBlockDescriptor == nullptr) break;
    b = b->pstNextDataBlockDescriptor;
  }
  if (added != nullptr) {
    b->pstNextDataBlockDescriptor = added;
    for (Block* nb = added; nb != nullptr; nb = nb->pstNextDataBlockDescriptor) {
      std::memcpy(nb->pucData, src, nb->ulDataLength);
      src += nb->ulDataLength;
    }
    mbuf->ulDataBlockNumber += addedCount;
  }
  // Overwriting inside the packet leaves the total alone; only a write past the old end raises it.
  mbuf->ulTotalDataLength = std::max(mbuf->ulTotalDataLength, offset + length);
  return 0;
}

uint32_t MBUF_CopyDataFromMBufToBuffer(const MBUF_S* mbuf, uint32_t offset, uint32_t length, uint8_t* destination) {
  if (mbuf == nullptr || uint64_t{offset} + length > mbuf->ulTotalDataLength) return 1;
  // Tested before the destination, so a zero-length read succeeds even with a null destination.
  if (length == 0) return 0;
  if (destination == nullptr) return 1;
  uint32_t skip = offset;
  uint32_t rem = length;
  for (const Block* b = &mbuf->stDataBlockDescriptor; b != nullptr && rem > 0; b = b->pstNextDataBlockDescriptor) {
    if (skip >= b->ulDataLength) {
      skip -= b->ulDataLength;
      continue;
    }
    const uint32_t n = std::min(rem, b->ulDataLength - skip);
    std::memcpy(destination, b->pucData + skip, n);
    destination += n;
    rem -= n;
    skip = 0;
  }
  return 0;
}

// The data bytes are counted but not written here, so the caller has to fill them. Head room and
// data must fit together in one block; there is no chaining.
MBUF_S* MBUF_CreateForControlPacket(uint32_t headRoom, uint32_t length, uint32_t type) {
  if (uint64_t{headRoom} + length > MBUF_DATA_BLOCK_SIZE) return nullptr;
  MBUF_S* mbuf = orv::mbuf::NewPacket();
  if (mbuf == nullptr) return nullptr;
  Block* first = &mbuf->stDataBlockDescriptor;
  if (!orv::mbuf::FillNewBlock(first, type, MBUF_DATA_BLOCK_SIZE)) {
    // No data block was attached, so freeing the packet structure alone is enough.
    SIM_Free(mbuf);
    return nullptr;
  }
  first->pucData += headRoom;
  first->ulDataLength = length;
  mbuf->ulTotalDataLength = length;
  mbuf->ulDataBlockNumber = 1;
  return mbuf;
}

MBUF_S* MBUF_CreateByCopyBuffer(uint32_t headRoom, uint32_t length, const uint8_t* source, uint32_t type) {
  if (source == nullptr || headRoom > MBUF_DATA_BLOCK_SIZE) return nullptr;
  MBUF_S* mbuf = MBUF_CreateForControlPacket(0, 0, type);
  if (mbuf == nullptr) return nullptr;
  // The head room is first part of the data, then cut off the front.
  Block* first = &mbuf->stDataBlockDescriptor;
  // The length is set beforehand because the copy refuses an offset beyond the total. With head
  // room 100 and length 3000, the block starts at 2048 bytes; the copy puts 1948 there and 1052 in
  // a new block, and cutting 100 off the front leaves a total of 3000.
  first->ulDataLength = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{headRoom} + length, MBUF_DATA_BLOCK_SIZE));
  mbuf->ulTotalDataLength = first->ulDataLength;
  if (MBUF_CopyDataFromBufferToMBuf(mbuf, headRoom, length, source) != 0) {
    MBUF_Destroy(mbuf);
    return nullptr;
  }
  if (first->ulDataLength >= headRoom) {
    first->ulDataLength -= headRoom;
    first->pucData += headRoom;
    mbuf->ulTotalDataLength -= headRoom;
  } else {
    MBUF_CutHeadInMultiDataBlock(mbuf, headRoom);
  }
  return mbuf;
}

// The chained descriptors go first, then the embedded one's data, and last the structure that
// holds it. Data blocks still referenced by other packets survive, as only this packet's
// references are dropped.
uint32_t MBUF_Destroy(MBUF_S* mbuf) {
  if (mbuf == nullptr) return 1;
  orv::mbuf::FreeChainAfter(&mbuf->stDataBlockDescriptor);
  orv::mbuf::DropData(&mbuf->stDataBlockDescriptor);
  SIM_Free(mbuf);
  return 0;
}

MBUF_S* MBUF_ReferenceCopy(const MBUF_S* mbuf, uint32_t offset, uint32_t length) {
  if (mbuf == nullptr || uint64_t{offset} + length > mbuf->ulTotalDataLength) return nullptr;
  const uint32_t type = mbuf->stDataBlockDescriptor.ulType;
  // An empty copy gets a data block of its own, since the loop below would add no descriptor and
  // leave the packet without one.
  if (length == 0) {
    MBUF_S* empty = MBUF_CreateForControlPacket(0, 0, type);
    if (empty != nullptr) std::memcpy(empty->aucPacketInfo, mbuf->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
    return empty;
  }
  MBUF_S* copy = orv::mbuf::NewPacket();
  if (copy == nullptr) return nullptr;
  std::memcpy(copy->aucPacketInfo, mbuf->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
  uint32_t skip = offset;
  uint32_t rem = length;
  Block* last = nullptr;
  for (const Block* b = &mbuf->stDataBlockDescriptor; b != nullptr && rem > 0; b = b->pstNextDataBlockDescriptor) {
    if (skip >= b->ulDataLength) {
      skip -= b->ulDataLength;
      continue;
    }
    // For offset 150 and length 100 over blocks of 100 and 200 bytes, the first is skipped, skip
    // becomes 50, and one descriptor covers bytes 50 to 149 of the second.
    const uint32_t n = std::min(rem, b->ulDataLength - skip);
    Block* d = &copy->stDataBlockDescriptor;
    if (last != nullptr) {
      d = static_cast<Block*>(SIM_Malloc(sizeof(Block)));
      if (d == nullptr) {
        // The partial copy can be destroyed as it stands: each linked descriptor is already filled
        // and holds its own reference.
        MBUF_Destroy(copy);
        return nullptr;
      }
      last->pstNextDataBlockDescriptor = d;
    }
    *d = Block{b->ulType, n, b->pucData + skip, b->ulDataBlockLength, b->pucDataBlock, nullptr};
    // Each new descriptor needs its own reference, or destroying either packet would free bytes
    // the other still uses.
    SIM_MEM_IncRef(b->pucDataBlock, __FILE__, __LINE__);
    last = d;
    copy->ulTotalDataLength += n;
    ++copy->ulDataBlockNumber;
    rem -= n;
    skip = 0;
  }
  return copy;
}

// Appends each source piece at the copy's current end, so small source blocks are packed together
// instead of keeping their layout. The head room exists only in the first block.
MBUF_S* MBUF_RawCopy(const MBUF_S* mbuf, uint32_t offset, uint32_t length, uint32_t headRoom) {
  if (mbuf == nullptr || headRoom > MBUF_DATA_BLOCK_SIZE) return nullptr;
  if (uint64_t{offset} + length > mbuf->ulTotalDataLength) return nullptr;
  MBUF_S* copy = MBUF_CreateForControlPacket(headRoom, 0, mbuf->stDataBlockDescriptor.ulType);
  if (copy == nullptr) return nullptr;
  std::memcpy(copy->aucPacketInfo, mbuf->aucPacketInfo, MBUF_PACKET_INFO_SIZE);
  uint32_t skip = offset;
  uint32_t rem = length;
  for (const Block* b = &mbuf->stDataBlockDescriptor; b != nullptr && rem > 0; b = b->pstNextDataBlockDescriptor) {
    if (skip >= b->ulDataLength) {
      skip -= b->ulDataLength;
      continue;
    }
    const uint32_t n = std::min(rem, b->ulDataLength - skip);
    if (MBUF_CopyDataFromBufferToMBuf(copy, copy->ulTotalDataLength, n, b->pucData + skip) != 0) {
      MBUF_Destroy(copy);
      return nullptr;
    }
    rem -= n;
    skip = 0;
  }
  return copy;
}

// Covers one block only and does not follow the chain. The packet info stays zeroed, because a
// descriptor carries none to copy.
MBUF_S* MBUF_ReferenceCopyByDescriptor(const MBUF_DATABLOCKDESCRIPTOR_S* descriptor, uint32_t offset,
                                       uint32_t length) {
  if (descriptor == nullptr || descriptor->pucDataBlock == nullptr) return nullptr;
  if (uint64_t{offset} + length > descriptor->ulDataLength) return nullptr;
  MBUF_S* copy = orv::mbuf::NewPacket();
  if (copy == nullptr) return nullptr;
  copy->stDataBlockDescriptor = Block{descriptor->ulType, length, descriptor->pucData + offset,
                                      descriptor->ulDataBlockLength, descriptor->pucDataBlock, nullptr};
  SIM_MEM_IncRef(descriptor->pucDataBlock, __FILE__, __LINE__);
  copy->ulTotalDataLength = length;
  copy->ulDataBlockNumber = 1;
  return copy;
}
