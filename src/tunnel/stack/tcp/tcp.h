// Public seams of the stack's TCP: registration in the protocol switch and
// hooks that let tests drive time and sequence numbers.
#pragma once

#include <cstdint>

// Installs TCP in the protocol switch and starts it (idempotent).
void TCP_Register(void);
// The protocol's 200 ms and 500 ms timer routines.
void TCP_FastTimer(void);
void TCP_SlowTimer(void);
// Sets the next initial send sequence number.
void TCP_SetISS(uint32_t iss);
// State number of the TCP socket behind descriptor `fd` of the calling
// task, or -1.
int32_t TCP_GetState(int32_t fd);
// TCP control blocks alive (connections in TIME-WAIT included).
uint32_t TCP_Connections(void);

// Snapshot of one connection, found by its ports (host order).
struct TCP_CONN_INFO_S {
  int32_t lState;
  uint32_t ulSndWnd;
  uint32_t ulSndCwnd;
  uint32_t ulRexmits;     // retransmission time-outs
  uint32_t ulProbes;      // persist probes sent into a zero window
  uint32_t ulKeepProbes;  // keep-alive probes
  int32_t bPersist;       // persist timer running
  uint32_t ulIss;
};
// 0 found, -1 no such connection.
int32_t TCP_GetConnInfo(uint16_t localPort, uint16_t foreignPort, TCP_CONN_INFO_S* out);

// Header prediction (on by default): off sends every segment through the
// general input path, for comparisons and benchmarks.
void TCP_SetHeaderPrediction(int32_t on);
// Segments handled by header prediction so far: pure ACKs and in-order data.
void TCP_GetPredictionCounts(uint64_t* acks, uint64_t* data);
