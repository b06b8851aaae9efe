/*
 * Wraps the libc file driver so that writes and seeks draw on one shared budget and fail once it
 * is used up.
 */
#include "support/faulty_driver.h"

namespace fsmtest {

int g_budget = -1;
bool g_tripped = false;
bool g_transient = false;

namespace {

bool Spend() {
  if (g_budget < 0) return true;
  if (g_budget == 0) {
    // With a budget of 2, two operations pass and the third is refused. A transient fault then
    // lifts the limit; otherwise the budget stays at 0 and later operations fail too.
    g_tripped = true;
    if (g_transient) g_budget = -1;
    return false;
  }
  --g_budget;
  return true;
}

int FaultySeek(FSM_FileHandle* h, int64_t off, int whence) {
  return Spend() ? FSM_GetLibcFileDriver()->seek(h, off, whence) : FSM_ERR_SYSTEM;
}
int FaultyWrite(FSM_FileHandle* h, const void* d, size_t n, size_t* w) {
  return Spend() ? FSM_GetLibcFileDriver()->write(h, d, n, w) : FSM_ERR_SYSTEM;
}

}  // namespace

FSM_FileDriver Faulty() {
  FSM_FileDriver d = *FSM_GetLibcFileDriver();
  d.seek = FaultySeek;
  d.write = FaultyWrite;
  return d;
}

}  // namespace fsmtest
