// Joining packets and reshaping their blocks.
#include <algorithm>
#include <cstring>

#include "base/vos/mbuf/mbuf_priv.h"

using orv::mbuf::Block;

namespace {

// Makes `fresh` (a block descriptor with a data block, not linked) the new
// first block of the packet; the old embedded first block moves to `spare`.
void PutInFront(MBUF_S* mbuf, Block* fresh, Block* spare) {
  Block* first = &mbuf->stDataBlockDescriptor;
  *spare = *first;
  *first = *fresh;
  // The link is set after `fresh` is copied in, because that copy overwrites the whole descriptor,
  // next pointer included.
  first->pstNextDataBlockDescriptor = spare;
  // The new block's bytes are counted here, so a caller moving existing bytes to the front must
  // first have taken them out of the total, as MBUF_PullUp does by cutting the head.
  mbuf->ulTotalDataLength += first->ulDataLength;
  ++mbuf->ulDataBlockNumber;
}

// Allocates a 2048-byte block whose data is its last `length` bytes, plus a
// spare descriptor for the block it displaces.
bool NewFrontBlock(uint32_t type, uint32_t length, Block* fresh, Block** spare) {
  *spare = static_cast<Block*>(SIM_Malloc(sizeof(Block)));
  if (*spare == nullptr) return false;
  if (!orv::mbuf::FillNewBlock(fresh, type, MBUF_DATA_BLOCK_SIZE)) {
    SIM_Free(*spare);
    return false;
  }
  // Room in front, as near the block's end as keeps the data 4-byte aligned:
  // a pulled-up header of any length is read in place as its record.
  fresh->pucData += (MBUF_DATA_BLOCK_SIZE - length) & ~uint32_t{3};
  // For length 10, 2048 - 10 = 2038 is rounded down to 2036: the data fills bytes 2036 to 2045 and
  // two bytes stay unused behind it.
  fresh->ulDataLength = length;
  return true;
}

}  // namespace

// On success `second` is freed and its blocks belong to `first`, so the caller must not touch
// `second` again. On failure both packets are unchanged and the caller still owns both.
uint32_t MBUF_Concatenate(MBUF_S* first, MBUF_S* second) {
  if (first == nullptr || second == nullptr || first == second) return 1;
  if (uint64_t{first->ulTotalDataLength} + second->ulTotalDataLength > UINT32_MAX) return 1;
  // The first descriptor of `second` is embedded in the packet about to be freed, so it is copied
  // to a separate one that can stay in the chain.
  auto* moved = static_cast<Block*>(SIM_Malloc(sizeof(Block)));
  if (moved == nullptr) return 1;
  *moved = second->stDataBlockDescriptor;
  orv::mbuf::LastBlock(first)->pstNextDataBlockDescriptor = moved;
  first->ulTotalDataLength += second->ulTotalDataLength;
  first->ulDataBlockNumber += second->ulDataBlockNumber;
  SIM_Free(second);
  return 0;
}

uint32_t MBUF_NeatConcatenate(MBUF_S* first, MBUF_S* second, MBUF_DATABLOCKDESCRIPTOR_S** lastBlock) {
  if (first == nullptr || second == nullptr) return 1;
  // Taken before the join, so merging starts at the seam and the earlier blocks of `first` are
  // left as they are.
  Block* cur = orv::mbuf::LastBlock(first);
  if (MBUF_Concatenate(first, second) != 0) return 1;
  while (cur->pstNextDataBlockDescriptor != nullptr) {
    Block* next = cur->pstNextDataBlockDescriptor;
    // Only `cur` is written to, so only `cur` must be unshared; `next` may be shared because its
    // bytes are just read.
    if (next->ulType == cur->ulType && next->ulDataLength <= MBUF_NEAT_MERGE_MAX &&
        next->ulDataLength <= orv::mbuf::RoomAfter(cur) && !orv::mbuf::IsShared(cur)) {
      std::memcpy(cur->pucData + cur->ulDataLength, next->pucData, next->ulDataLength);
      cur->ulDataLength += next->ulDataLength;
      cur->pstNextDataBlockDescriptor = next->pstNextDataBlockDescriptor;
      orv::mbuf::FreeChainedBlock(next);
      // The byte total stays as it is, since bytes only moved. `cur` also stays, so the block
      // after the merged one is tried against the room still left.
      --first->ulDataBlockNumber;
    } else {
      cur = next;
    }
  }
  if (lastBlock != nullptr) *lastBlock = cur;
  return 0;
}

// Returns a contiguous area of `length` bytes at the packet's end, already counted in the lengths,
// for the caller to fill. Length 0 gives the current end of the data and changes nothing.
uint8_t* MBUF_AppendMemorySpace(MBUF_S* mbuf, uint32_t length) {
  if (mbuf == nullptr || length > MBUF_DATA_BLOCK_SIZE) return nullptr;
  if (uint64_t{mbuf->ulTotalDataLength} + length > UINT32_MAX) return nullptr;
  Block* last = orv::mbuf::LastBlock(mbuf);
  uint8_t* space = last->pucData + last->ulDataLength;
  if (length == 0) return space;
  // A shared block must not grow in place, because its other holders see the same memory.
  if (!orv::mbuf::IsShared(last) && orv::mbuf::RoomAfter(last) >= length) {
    last->ulDataLength += length;
  } else {
    Block* nb = orv::mbuf::NewChainedBlock(mbuf->stDataBlockDescriptor.ulType, MBUF_DATA_BLOCK_SIZE);
    if (nb == nullptr) return nullptr;
    nb->ulDataLength = length;
    last->pstNextDataBlockDescriptor = nb;
    ++mbuf->ulDataBlockNumber;
    space = nb->pucData;
  }
  mbuf->ulTotalDataLength += length;
  return space;
}

uint32_t MBUF_PrependDataBlock(MBUF_S* mbuf, uint32_t length) {
  if (mbuf == nullptr || length > MBUF_DATA_BLOCK_SIZE) return 1;
  if (length == 0) return 0;
  if (uint64_t{mbuf->ulTotalDataLength} + length > UINT32_MAX) return 1;
  Block fresh{};
  Block* spare = nullptr;
  if (!NewFrontBlock(mbuf->stDataBlockDescriptor.ulType, length, &fresh, &spare)) return 1;
  PutInFront(mbuf, &fresh, spare);
  return 0;
}

// Makes the first `length` bytes contiguous by moving them into a new front block. It does so even
// when they already lie in one block.
uint32_t MBUF_PullUp(MBUF_S* mbuf, uint32_t length) {
  if (mbuf == nullptr || length > mbuf->ulTotalDataLength || length > MBUF_DATA_BLOCK_SIZE) return 1;
  if (length == 0) return 0;
  // Everything is allocated before the packet changes.
  Block fresh{};
  Block* spare = nullptr;
  if (!NewFrontBlock(mbuf->stDataBlockDescriptor.ulType, length, &fresh, &spare)) return 1;
  // The copy has to come before the cut, which drops these bytes from the old blocks.
  MBUF_CopyDataFromMBufToBuffer(mbuf, 0, length, fresh.pucData);
  MBUF_CutAndFreeHead(mbuf, length);
  PutInFront(mbuf, &fresh, spare);
  return 0;
}

uint32_t MBUF_Compress(MBUF_S* mbuf, uint32_t mode) {
  if (mbuf == nullptr || mode != MBUF_COMPRESS_MODE) return 1;
  const uint32_t total = mbuf->ulTotalDataLength;
  // Small packets get a standard block with room to grow: a total of 3000 gets 4096 bytes, while
  // 5000 gets exactly 5000.
  const uint32_t size = total <= MBUF_DATA_BLOCK_SIZE       ? MBUF_DATA_BLOCK_SIZE
                        : total <= 2 * MBUF_DATA_BLOCK_SIZE ? 2 * MBUF_DATA_BLOCK_SIZE
                                                            : total;
  Block merged{};
  if (!orv::mbuf::FillNewBlock(&merged, mbuf->stDataBlockDescriptor.ulType, size)) return 1;
  MBUF_CopyDataFromMBufToBuffer(mbuf, 0, total, merged.pucData);
  merged.ulDataLength = total;
  Block* first = &mbuf->stDataBlockDescriptor;
  // The old blocks are released only once their bytes are in `merged`. The embedded descriptor
  // loses its data reference but is not freed itself, as it is part of the packet.
  orv::mbuf::FreeChainAfter(first);
  orv::mbuf::DropData(first);
  *first = merged;
  mbuf->ulDataBlockNumber = 1;
  return 0;
}
