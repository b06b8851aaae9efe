// UDP's own shared state (list head, hash) and the pseudo-header sum.
#pragma once

#include "tunnel/stack/stack_priv.h"

INPCB_S* UDP_Head(void);
INPCB_HASH_S* UDP_Hash(void);
// Unfolded sum of the pseudo-header (addresses in network order).
uint32_t UDP_PseudoSum(uint32_t src, uint32_t dst, uint16_t udpLen);
