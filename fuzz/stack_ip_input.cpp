// IP input from the inbound queue: any bytes handed in by the tunnel
// manager are validated, reassembled and delivered without harm.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tunnel/stack/stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] {
    SockInitIf();
    Que_Init();
    IP_AllInit();
    IP_API_SetVaddr(0xC6120002u, 0xFFFFFF00u);
  });
  // The input is a run of packets, each prefixed by a 16-bit length.
  size_t at = 0;
  while (at + 2 <= size) {
    const size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) break;
    Que_API_ProcPacketFromCmtm(data + at, static_cast<uint32_t>(n));
    at += n;
  }
  Que_Schedule();
  Que_Schedule();
  PF_SlowTimO();
  Que_FlushAll();
  IP_StopTimers();  // frees every reassembly entry: each input starts clean
  return 0;
}
