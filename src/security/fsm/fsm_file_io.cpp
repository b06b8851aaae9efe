// File I/O engine: read, write, seek, tell, size, tail and close over a back
// end. Every write is one CBC re-encryption from its first block to the end of
// the cipher area, with the new tail right after it; the bytes it replaces are
// saved in the file's rollback journal first (fsm_journal.cpp), so a crash or a
// failed back-end call never leaves a mix of old and new blocks or a torn tail.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/diagnose/log.h"
#include "security/fsm/fsm_priv.h"

namespace {

uint32_t Down(uint32_t v) { return v & ~(kFsmBlock - 1); }
uint64_t Up(uint64_t v) { return (v + kFsmBlock - 1) & ~uint64_t(kFsmBlock - 1); }

int Valid(FSM_FileHandle* h) {
  if (h == nullptr) return FSM_ERR_PARAM;
  if (h->ctx.position > h->ctx.plainLength) {
    TLOG(DIAG_LEVEL_ERR, "FSM_Tool_FileHandleIsValid => compare tail: iterator<%d> > realend<%d>",
         int(h->ctx.position), int(h->ctx.plainLength));
    return FSM_ERR_HANDLE;
  }
  return 0;
}

int ReadAt(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t off, void* buf, size_t n,
           size_t* got) {
  int rc = drv->seek(h, int64_t(off), 0);
  if (rc != 0) return rc;
  rc = drv->read(h, buf, n, got);
  return rc == FSM_EOF ? 0 : rc;
}

// Zero-filled buffer of a whole number of blocks; never empty.
int AllocBlocks(std::unique_ptr<uint8_t[]>* buf, size_t n) {
  if (n == 0 || n % kFsmBlock != 0) return FSM_ERR_ALIGN;
  buf->reset(new (std::nothrow) uint8_t[n]());
  return *buf ? 0 : FSM_ERR_NOMEM;
}

}  // namespace

int FsmWriteAt(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t off, const void* data,
               size_t n) {
  int rc = drv->seek(h, int64_t(off), 0);
  if (rc != 0) return rc;
  size_t w = 0;
  rc = drv->write(h, data, n, &w);
  if (rc != 0) return rc;
  return w == n ? 0 : FSM_ERR_SHORT;
}

int FsmDecryptRange(const FSM_FileDriver* drv, FSM_FileHandle* h, uint32_t a, uint32_t b,
                    uint8_t* out) {
  if (a >= b) return FSM_ERR_PARAM;
  if (a % kFsmBlock || b % kFsmBlock) return FSM_ERR_ALIGN;
  if (b > h->ctx.cipherEnd) return FSM_ERR_SHORT;  // never past the cipher end
  uint8_t iv[16] = {};
  size_t got = 0;
  if (a >= kFsmBlock) {
    int rc = ReadAt(drv, h, a - kFsmBlock, iv, kFsmBlock, &got);
    if (rc != 0) return rc;
    if (got != kFsmBlock) return FSM_ERR_SHORT;
    rc = drv->read(h, out, b - a, &got);
    if (rc != 0 && rc != FSM_EOF) return rc;
  } else {
    int rc = ReadAt(drv, h, a, out, b - a, &got);
    if (rc != 0) return rc;
  }
  if (got != b - a) return FSM_ERR_SHORT;
  return FsmCbc(false, h->ctx.active.key, iv, out, out, got);
}

int FSM_ReadFile(const FSM_FileDriver* drv, FSM_FileHandle* h, void* buffer, uint32_t n,
                 uint32_t* got) {
  if (!drv || !buffer || !got) return FSM_ERR_PARAM;
  if (int rc = Valid(h); rc != 0) return rc;
  FSM_FileContext& c = h->ctx;
  if (c.position >= c.plainLength) return FSM_EOF;
  if (n == 0) return FSM_ERR_ALIGN;
  uint32_t start = c.position;
  uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(start) + n, c.plainLength));
  if (!c.encrypted) {
    size_t r = 0;
    int rc = ReadAt(drv, h, start, buffer, end - start, &r);
    if (rc != 0) return rc;
    *got = uint32_t(r);
    c.position = start + uint32_t(r);
    return 0;
  }
  uint32_t as = Down(start);
  uint64_t ae = Up(end);
  if (ae > c.cipherEnd || h->disk.unreadable) {
    TLOG(DIAG_LEVEL_ERR, "FSM_Tool_CalcReadIndex => ulTrueEnd<%d> > endpos<%d>", int(ae),
         int(c.cipherEnd));
    return FSM_ERR_SHORT;
  }
  std::unique_ptr<uint8_t[]> buf;
  if (int rc = AllocBlocks(&buf, ae - as); rc != 0) return rc;
  int rc = FsmDecryptRange(drv, h, as, uint32_t(ae), buf.get());
  if (rc == 0) {
    std::memcpy(buffer, buf.get() + (start - as), end - start);
    *got = end - start;
    c.position = end;
  }
  FsmWipe(buf.get(), ae - as);
  return rc;
}

int FSM_WriteFile(const FSM_FileDriver* drv, FSM_FileHandle* h, const void* data, uint32_t n,
                  uint32_t* written) {
  if (!drv || !data || !written) return FSM_ERR_PARAM;
  if (int rc = Valid(h); rc != 0) return rc;
  if (n == 0) return FSM_ERR_PARAM;
  FSM_FileContext& c = h->ctx;
  uint32_t start = c.append ? c.plainLength : c.position;
  uint64_t end64 = uint64_t(start) + n;
  if (end64 + kFsmBlock + FSM_TAIL_LEN > UINT32_MAX) return FSM_ERR_PARAM;
  uint32_t end = uint32_t(end64);
  if (!c.encrypted) {
    int rc = FsmWriteAt(drv, h, start, data, n);
    if (rc != 0) return rc;
    c.plainLength = std::max(c.plainLength, end);
    c.cipherEnd = std::max(c.cipherEnd, end);
    c.position += n;
    c.dirty = 1;
    *written = n;
    return 0;
  }
  if (h->disk.unreadable || h->disk.broken) return FSM_ERR_SHORT;
  uint32_t as = Down(start);
  uint32_t ae = end < c.plainLength ? c.cipherEnd : uint32_t(Up(end));
  ae = std::max(ae, as + kFsmBlock);
  uint32_t oldEnd = c.cipherEnd;
  uint32_t newEnd = std::max(oldEnd, ae);
  uint32_t newLength = std::max(c.plainLength, end);
  // One read of the old bytes from the IV block to the end of the file: the IV,
  // the blocks to re-encrypt and what the journal must save.
  uint64_t oldSize = h->disk.size;
  uint64_t from = as >= kFsmBlock ? as - kFsmBlock : as;
  size_t oldN = oldSize > from ? size_t(oldSize - from) : 0;
  size_t blockN = ae - as;
  std::unique_ptr<uint8_t[]> old(new (std::nothrow) uint8_t[oldN + 1]);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[blockN + FSM_TAIL_LEN]);
  if (!old || !out) return FSM_ERR_NOMEM;
  int rc = 0;
  if (oldN > 0) {
    size_t got = 0;
    rc = ReadAt(drv, h, from, old.get(), oldN, &got);
    if (rc == 0 && got != oldN) rc = FSM_ERR_SHORT;
  }
  uint8_t iv[16] = {};
  if (rc == 0 && as >= kFsmBlock) std::memcpy(iv, old.get(), kFsmBlock);
  const uint8_t* oldAt = old.get() + (as - from);
  // The old plain text runs from the block start past the write (start is never
  // past the plain length); only what follows both is zero-filled.
  size_t filled = 0;
  if (rc == 0 && as < c.plainLength) {
    uint32_t decEnd = std::min(ae, oldEnd);
    if (uint64_t(decEnd) > oldSize) rc = FSM_ERR_SHORT;
    if (rc == 0) rc = FsmCbc(false, c.active.key, iv, oldAt, out.get(), decEnd - as);
    filled = decEnd - as;
  }
  bool cipherOnly = false;  // the buffer holds no plain text any more
  if (rc == 0) {
    std::memcpy(out.get() + (start - as), data, n);
    filled = std::max<size_t>(filled, start - as + n);
    if (filled < blockN) std::memset(out.get() + filled, 0, blockN - filled);
    rc = FsmCbc(true, c.active.key, iv, out.get(), out.get(), blockN);
    cipherOnly = rc == 0;
  }
  if (rc == 0) {
    FsmTail tail = FsmBuildTail(c.active, newLength, true);
    std::memcpy(out.get() + blockN, tail.bytes.data(), FSM_TAIL_LEN);
    // The tail follows the blocks unless the cipher area was already longer.
    FsmPiece pieces[2] = {{as, out.get(), blockN + FSM_TAIL_LEN}, {}};
    size_t count = 1;
    if (ae != newEnd) {
      pieces[0].n = blockN;
      pieces[1] = {newEnd, out.get() + blockN, FSM_TAIL_LEN};
      count = 2;
    }
    size_t savedN = oldSize > as ? size_t(oldSize - as) : 0;
    uint64_t newSize = std::max<uint64_t>(oldSize, uint64_t(newEnd) + FSM_TAIL_LEN);
    rc = FsmJournaledWrite(drv, h, as, oldAt, savedN, std::span(pieces, count), newSize);
    if (rc == 0) {
      h->disk.tail = tail.bytes;
      h->disk.tailKnown = newSize == uint64_t(newEnd) + FSM_TAIL_LEN;
      c.cipherEnd = newEnd;
      c.plainLength = newLength;
      c.position += n;
      c.dirty = 1;
      *written = n;
    }
  }
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "FSM_WriteFile: EncryptWrite failed %d", rc);
  if (!cipherOnly) FsmWipe(out.get(), blockN + FSM_TAIL_LEN);
  return rc;
}

int FSM_SeekFile(const FSM_FileDriver* drv, FSM_FileHandle* h, int whence, int64_t offset) {
  if (!drv) return FSM_ERR_PARAM;
  if (int rc = Valid(h); rc != 0) return rc;
  FSM_FileContext& c = h->ctx;
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = c.position; break;
    case 2: base = c.plainLength; break;
    default: return FSM_ERR_PARAM;
  }
  int64_t target = base + offset;
  c.position = (target >= 0 && target <= int64_t(c.plainLength)) ? uint32_t(target)
                                                                 : c.plainLength;
  return 0;
}

int FSM_TellFile(const FSM_FileDriver* drv, FSM_FileHandle* h, uint32_t* position) {
  if (!drv || !position) return FSM_ERR_PARAM;
  if (int rc = Valid(h); rc != 0) return rc;
  *position = h->ctx.position;
  return 0;
}

int FSM_GetFileSize(const FSM_FileDriver* drv, FSM_FileHandle* h, uint32_t* size) {
  if (!drv || !size) return FSM_ERR_PARAM;
  if (int rc = Valid(h); rc != 0) return rc;
  if (h->ctx.encrypted) {
    *size = h->ctx.plainLength;
    return 0;
  }
  uint64_t s = 0;
  int rc = drv->fileSize(h, &s);
  if (rc == 0) *size = uint32_t(std::min<uint64_t>(s, UINT32_MAX));
  return rc;
}

namespace {

std::atomic<FsmIssuedKeyFn> g_issuedKeys{nullptr};

// The whole file moves to the newer key in one journalled write from offset 0:
// the journal saves every old byte, so a crash at any point leaves the file
// under the old key or wholly under the new one, never one CBC chain of both.
int Reencrypt(const FSM_FileDriver* drv, FSM_FileHandle* h, FsmIssuedKeyFn issued) {
  FSM_FileContext& c = h->ctx;
  c.pending = FSM_KeySlot{};
  c.pending.index = c.active.index;
  c.pending.centre = c.active.centre;
  c.pending.keyType = c.active.keyType;
  if (issued(&c.pending, true, nullptr) != 0) {
    FsmWipe(&c.pending, sizeof c.pending);
    return FSM_ERR_NO_KEY;
  }
  if (c.pending.cycle == c.active.cycle) {
    FsmWipe(&c.pending, sizeof c.pending);
    return 0;
  }
  TLOG(DIAG_LEVEL_NOTICE, "FSM_Tool_UpdateCiphertext => updatekey[OK]: oldk<%d>, newk<%d>",
       int(c.active.cycle), int(c.pending.cycle));
  uint32_t end = c.cipherEnd;
  uint64_t oldSize = h->disk.size;
  if (oldSize < end) return FSM_ERR_SHORT;
  std::unique_ptr<uint8_t[]> old(new (std::nothrow) uint8_t[oldSize + 1]);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[end + FSM_TAIL_LEN]);
  if (!old || !out) return FSM_ERR_NOMEM;
  int rc = 0;
  if (oldSize > 0) {
    size_t got = 0;
    rc = ReadAt(drv, h, 0, old.get(), oldSize, &got);
    if (rc == 0 && got != oldSize) rc = FSM_ERR_SHORT;
  }
  const uint8_t zero[16] = {};
  if (rc == 0 && end > 0) rc = FsmCbc(false, c.active.key, zero, old.get(), out.get(), end);
  if (rc == 0 && end > 0) rc = FsmCbc(true, c.pending.key, zero, out.get(), out.get(), end);
  if (rc == 0) {
    FsmTail tail = FsmBuildTail(c.pending, c.plainLength, true);
    std::memcpy(out.get() + end, tail.bytes.data(), FSM_TAIL_LEN);
    FsmPiece piece{0, out.get(), end + size_t(FSM_TAIL_LEN)};
    uint64_t newSize = std::max<uint64_t>(oldSize, uint64_t(end) + FSM_TAIL_LEN);
    rc = FsmJournaledWrite(drv, h, 0, old.get(), size_t(oldSize), std::span(&piece, 1), newSize);
    if (rc == 0) {
      TLOG(DIAG_LEVEL_NOTICE, "FSM_Tool_UpdateCiphertext => update[OK]: old<%d>, new<%d>",
           int(c.active.cycle), int(c.pending.cycle));
      c.active = c.pending;
      h->disk.tail = tail.bytes;
      h->disk.tailKnown = newSize == uint64_t(end) + FSM_TAIL_LEN;
    }
  }
  FsmWipe(out.get(), end + FSM_TAIL_LEN);
  FsmWipe(old.get(), oldSize);
  FsmWipe(&c.pending, sizeof c.pending);
  return rc;
}

}  // namespace

void FsmSetIssuedKeySource(FsmIssuedKeyFn fn) { g_issuedKeys.store(fn); }
FsmIssuedKeyFn FsmIssuedKeySource() { return g_issuedKeys.load(); }

int FSM_WriteFileTail(const FSM_FileDriver* drv, FSM_FileHandle** hp) {
  if (!drv || !hp || !*hp) return FSM_ERR_PARAM;
  FSM_FileHandle* h = *hp;
  if (h->disk.broken) return FSM_ERR_SHORT;  // the tail on disk is not this handle's
  if (h->disk.unreadable) return 0;          // never written: left as found
  const FSM_KeySlot& a = h->ctx.active;
  if (!(a.cycle == -1 && a.index == 0xFFFFFFFFu && a.centre == -1)) {
    FsmIssuedKeyFn issued = FsmIssuedKeySource();
    if (a.index == 0) {
      TLOG(DIAG_LEVEL_DEBUG, "FSM_Tool_UpdateKey => don't update key because of zero index");
    } else if (issued != nullptr) {
      if (int rc = Reencrypt(drv, h, issued); rc != 0) return rc;
    }
  }
  FsmTail t = FsmBuildTail(h->ctx.active, h->ctx.plainLength, true);
  uint64_t at = h->ctx.cipherEnd;
  // Usually the last write left this very tail: nothing to do.
  if (h->disk.tailKnown && h->disk.tail == t.bytes && h->disk.size == at + FSM_TAIL_LEN) return 0;
  uint64_t oldSize = h->disk.size;
  size_t savedN = oldSize > at ? size_t(oldSize - at) : 0;
  std::vector<uint8_t> saved(savedN);
  if (savedN > 0) {
    size_t got = 0;
    int rc = ReadAt(drv, h, at, saved.data(), savedN, &got);
    if (rc == 0 && got != savedN) rc = FSM_ERR_SHORT;
    if (rc != 0) return rc;
  }
  FsmPiece piece{at, t.bytes.data(), FSM_TAIL_LEN};
  uint64_t newSize = std::max<uint64_t>(oldSize, at + FSM_TAIL_LEN);
  int rc = FsmJournaledWrite(drv, h, at, saved.data(), savedN, std::span(&piece, 1), newSize);
  if (rc == 0) {
    h->disk.tail = t.bytes;
    h->disk.tailKnown = newSize == at + FSM_TAIL_LEN;
  }
  return rc;
}

void FsmFreeHandle(const FSM_FileDriver* drv, FSM_FileHandle* h) {
  if (h == nullptr) return;
  FsmCloseJournal(drv, h);
  FsmWipe(&h->ctx, sizeof h->ctx);
  h->~FSM_FileHandle();
  ::operator delete(h);
}

int FSM_CloseFile(const FSM_FileDriver* drv, FSM_FileHandle** hp) {
  if (!drv || !hp || !*hp) return FSM_ERR_PARAM;
  FSM_FileHandle* h = *hp;
  int rc = Valid(h);
  if (rc == 0 && h->ctx.encrypted && h->ctx.dirty) rc = FSM_WriteFileTail(drv, hp);
  if (rc == 0 && h->ctx.dirty && FsmSyncOnClose()) rc = drv->sync(h);
  if (rc == 0 && h->disk.broken) rc = FSM_ERR_SHORT;
  // Every write is on the file already: the journal goes first, before the
  // file's close starts its write-back, which a file removal would wait for.
  FsmCloseJournal(drv, h);
  int crc = drv->close(h);
  if (rc == 0 && crc != 0) rc = FSM_ERR_SYSTEM;
  FsmFreeHandle(drv, h);
  *hp = nullptr;
  return rc;
}
