/*
 * Provides the building blocks for packet chains: allocating descriptors and data, releasing them,
 * and making shared data private. A data block belongs jointly to the descriptors pointing at it,
 * so releasing through one gives up a single reference. A packet's first descriptor is embedded in
 * MBUF_S, so only later ones may be freed on their own. None of these helpers updates a packet's
 * length or block totals; callers must.
 */
#include <cstring>

#include "base/vos/mbuf/mbuf_priv.h"

namespace orv::mbuf {

bool FillNewBlock(Block* desc, uint32_t type, uint32_t size) {
  auto* data = static_cast<uint8_t*>(SIM_Malloc(size));
  if (data == nullptr) return false;
  *desc = Block{type, 0, data, size, data, nullptr};
  return true;
}

Block* NewChainedBlock(uint32_t type, uint32_t size) {
  auto* desc = static_cast<Block*>(SIM_Malloc(sizeof(Block)));
  if (desc == nullptr) return nullptr;
  if (!FillNewBlock(desc, type, size)) {
    SIM_Free(desc);
    return nullptr;
  }
  return desc;
}

void DropData(Block* desc) {
  if (desc->pucDataBlock != nullptr) SIM_Free(desc->pucDataBlock);
  desc->pucDataBlock = nullptr;
  desc->pucData = nullptr;
  desc->ulDataLength = 0;
}

void FreeChainedBlock(Block* desc) {
  DropData(desc);
  SIM_Free(desc);
}

// Detaches the chain before freeing it, so desc ends its packet with its own data intact. The
// returned count lets a caller correct ulDataBlockNumber.
uint32_t FreeChainAfter(Block* desc) {
  uint32_t freed = 0;
  Block* cur = desc->pstNextDataBlockDescriptor;
  desc->pstNextDataBlockDescriptor = nullptr;
  while (cur != nullptr) {
    Block* next = cur->pstNextDataBlockDescriptor;
    FreeChainedBlock(cur);
    cur = next;
    ++freed;
  }
  return freed;
}

MBUF_S* NewPacket() {
  auto* mbuf = static_cast<MBUF_S*>(SIM_Malloc(sizeof(MBUF_S)));
  if (mbuf != nullptr) std::memset(mbuf, 0, sizeof(MBUF_S));
  return mbuf;
}

bool IsShared(const Block* desc) {
  uint32_t count = 0;
  return SIM_MEM_GetRef(desc->pucDataBlock, &count, __FILE__, __LINE__) == 0 && count > 1;
}

// Copies only the live bytes, at the same offset, so head and tail room keep their sizes. If
// allocation fails, desc still points at the shared block.
bool Unshare(Block* desc) {
  if (!IsShared(desc)) return true;
  auto* copy = static_cast<uint8_t*>(SIM_Malloc(desc->ulDataBlockLength));
  if (copy == nullptr) return false;
  const auto offset = desc->pucData - desc->pucDataBlock;
  std::memcpy(copy + offset, desc->pucData, desc->ulDataLength);
  SIM_Free(desc->pucDataBlock);
  desc->pucDataBlock = copy;
  desc->pucData = copy + offset;
  return true;
}

Block* LastBlock(MBUF_S* mbuf) {
  Block* b = &mbuf->stDataBlockDescriptor;
  while (b->pstNextDataBlockDescriptor != nullptr) b = b->pstNextDataBlockDescriptor;
  return b;
}

}  // namespace orv::mbuf
