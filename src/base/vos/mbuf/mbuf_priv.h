// Helpers shared by the packet-buffer files; not part of the interface.
#pragma once

#include <cstdint>

#include "base/vos/mbuf/mbuf.h"

namespace orv::mbuf {

using Block = MBUF_DATABLOCKDESCRIPTOR_S;

// A fresh data block of `size` bytes held in a descriptor that is not linked
// anywhere. The data pointer starts at the block start, length 0.
bool FillNewBlock(Block* desc, uint32_t type, uint32_t size);
// A separately allocated descriptor with a fresh data block, or null.
Block* NewChainedBlock(uint32_t type, uint32_t size);
// Drops the descriptor's reference to its data block and frees the descriptor.
void FreeChainedBlock(Block* desc);
// Drops the reference of a descriptor that is not freed (the embedded one).
void DropData(Block* desc);
// Frees every block after `desc`, leaving desc the end of the chain.
uint32_t FreeChainAfter(Block* desc);

MBUF_S* NewPacket();  // zeroed descriptor, or null
bool IsShared(const Block* desc);
// Gives the descriptor a private copy of its data block (same offsets) when
// the block is shared; false when the copy cannot be allocated.
bool Unshare(Block* desc);
Block* LastBlock(MBUF_S* mbuf);

inline uint32_t RoomAfter(const Block* b) {
  return static_cast<uint32_t>((b->pucDataBlock + b->ulDataBlockLength) - (b->pucData + b->ulDataLength));
}

}  // namespace orv::mbuf
