// File I/O engine: read, write, seek, tell, size, tail and close over a back
// end. Every write is one CBC re-encryption from its first block to the end of
// the cipher area, with the new tail right after it; the file's rollback
// journal (fsm_journal.cpp) holds what brings the file back before the write
// starts (the bytes it replaces, or for an append of a run the record of the
// run's first write), so a crash or a failed back-end call never leaves a mix
// of old and new blocks or a torn tail.
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

constexpr size_t kMaxParts = 8;

// Buffers of this size or less stay with the handle for its next write.
constexpr size_t kKeptBuffer = (size_t(1) << 20) + 64 + FSM_TAIL_LEN;

// A buffer of at least n bytes: the handle's own when it is large enough or
// may grow to n, else `temp`; nullptr when memory runs out.
uint8_t* Buffer(std::unique_ptr<uint8_t[]>& kept, size_t& cap, std::unique_ptr<uint8_t[]>& temp,
                size_t n) {
  if (n <= cap) return kept.get();
  if (n > kKeptBuffer) {
    temp.reset(new (std::nothrow) uint8_t[n]);
    return temp.get();
  }
  kept.reset(new (std::nothrow) uint8_t[n]);
  cap = kept ? n : 0;
  return kept.get();
}

// Moves past `done` bytes of the parts from v[*i] on (a short pwritev or
// preadv), leaving *i at the first part with bytes still to move.
void Consume(iovec* v, size_t* i, size_t done) {
  while (done > 0) {
    const size_t take = std::min(done, v[*i].iov_len);
    v[*i].iov_base = static_cast<uint8_t*>(v[*i].iov_base) + take;
    v[*i].iov_len -= take;
    done -= take;
    if (v[*i].iov_len == 0) ++*i;
  }
}

// The descriptor under a handle of the store's own back ends, which move a
// range with one positional call; -1 for any other driver (a test's fault
// injector, say), which goes through its own seek, read and write.
int FsmOwnFd(const FSM_FileDriver* drv, FSM_FileHandle* h) {
  if (h->backend == 0) return -1;
  if (drv == FSM_GetLinuxFileDriver()) return int(intptr_t(h->backend));
  if (drv == FSM_GetLibcFileDriver()) return fileno(reinterpret_cast<FILE*>(h->backend));
  return -1;
}

}  // namespace

int FsmWriteV(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t off,
              std::span<const iovec> parts) {
  if (parts.size() > kMaxParts) return FSM_ERR_PARAM;
  int fd = FsmOwnFd(drv, h);
  if (fd < 0) {
    if (parts.size() == 1) return FsmWriteAt(drv, h, off, parts[0].iov_base, parts[0].iov_len);
    std::vector<uint8_t> joined;
    for (const iovec& v : parts) {
      const auto* p = static_cast<const uint8_t*>(v.iov_base);
      joined.insert(joined.end(), p, p + v.iov_len);
    }
    int rc = FsmWriteAt(drv, h, off, joined.data(), joined.size());
    FsmWipe(joined.data(), joined.size());
    return rc;
  }
  iovec v[kMaxParts];
  size_t count = 0;
  for (const iovec& p : parts)
    if (p.iov_len > 0) v[count++] = p;
  size_t i = 0;
  while (i < count) {
    ssize_t w = ::pwritev(fd, v + i, int(count - i), off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      TLOG(DIAG_LEVEL_ERR, "linuxWrite => pwritev[%d]", errno);
      return FSM_ERR_SYSTEM;
    }
    if (w == 0) return FSM_ERR_SHORT;
    off += uint64_t(w);
    Consume(v, &i, size_t(w));
  }
  return 0;
}

int FsmReadV(const FSM_FileDriver* drv, FSM_FileHandle* h, uint64_t off,
             std::span<const iovec> parts, size_t* got) {
  *got = 0;
  if (parts.size() > kMaxParts) return FSM_ERR_PARAM;
  int fd = FsmOwnFd(drv, h);
  if (fd < 0) {
    int rc = drv->seek(h, int64_t(off), 0);
    for (size_t k = 0; rc == 0 && k < parts.size(); ++k) {
      size_t r = 0;
      rc = drv->read(h, parts[k].iov_base, parts[k].iov_len, &r);
      if (rc == FSM_EOF) return 0;
      if (rc != 0) return rc;
      *got += r;
      if (r < parts[k].iov_len) break;
    }
    return rc;
  }
  iovec v[kMaxParts];
  size_t count = 0;
  for (const iovec& p : parts)
    if (p.iov_len > 0) v[count++] = p;
  size_t i = 0;
  while (i < count) {
    ssize_t r = ::preadv(fd, v + i, int(count - i), off_t(off));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      TLOG(DIAG_LEVEL_ERR, "linuxRead => preadv[%d]", errno);
      return FSM_ERR_SYSTEM;
    }
    if (r == 0) break;  // end of file
    off += uint64_t(r);
    *got += size_t(r);
    Consume(v, &i, size_t(r));
  }
  return 0;
}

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
  // One positional read of the IV block and the range: the whole blocks the
  // caller asked for land in its buffer and are decrypted there; a block it
  // wants only part of goes through a block of our own.
  auto* dst = static_cast<uint8_t*>(buffer);
  uint8_t iv[16] = {}, head[16], tail[16];
  bool partHead = start != as;
  uint32_t midFrom = partHead ? as + kFsmBlock : as;
  uint32_t midTo = std::max(midFrom, Down(end));
  bool partTail = uint64_t(midTo) < ae && !(partHead && ae == uint64_t(as) + kFsmBlock);
  iovec parts[4];
  size_t count = 0;
  if (as >= kFsmBlock) parts[count++] = {iv, kFsmBlock};
  if (partHead) parts[count++] = {head, kFsmBlock};
  if (midTo > midFrom) parts[count++] = {dst + (midFrom - start), size_t(midTo - midFrom)};
  if (partTail) parts[count++] = {tail, kFsmBlock};
  size_t want = size_t(ae - as) + (as >= kFsmBlock ? kFsmBlock : 0), r = 0;
  int rc = FsmReadV(drv, h, as >= kFsmBlock ? as - kFsmBlock : as, std::span(parts, count), &r);
  if (rc == 0 && r != want) rc = FSM_ERR_SHORT;
  if (rc == 0) {
    FsmCbcRun run(&h->disk.ciphers, false, c.active.key, iv);
    if (partHead) run.Update(head, head, kFsmBlock);
    if (midTo > midFrom) run.Update(dst + (midFrom - start), dst + (midFrom - start), midTo - midFrom);
    if (partTail) run.Update(tail, tail, kFsmBlock);
    rc = run.status();
  }
  if (rc == 0) {
    if (partHead) std::memcpy(dst, head + (start - as), std::min(end, as + kFsmBlock) - start);
    if (partTail) std::memcpy(dst + (midTo - start), tail, end - midTo);
    *got = end - start;
    c.position = end;
  }
  FsmWipe(head, sizeof head);
  FsmWipe(tail, sizeof tail);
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
  // The old bytes from the IV block to the end of the file: the IV, the
  // blocks to re-encrypt and what the journal must save. After an append
  // through this handle they are the blocks it wrote last and its tail.
  uint64_t oldSize = h->disk.size;
  uint64_t from = as >= kFsmBlock ? as - kFsmBlock : as;
  size_t oldN = oldSize > from ? size_t(oldSize - from) : 0;
  size_t blockN = ae - as;
  FsmDiskState& d = h->disk;
  std::unique_ptr<uint8_t[]> oldTemp, outTemp;
  uint8_t* const oldP = Buffer(d.oldBuf, d.oldCap, oldTemp, oldN + 1);
  uint8_t* const outP = Buffer(d.outBuf, d.outCap, outTemp, blockN + FSM_TAIL_LEN);
  if (oldP == nullptr || outP == nullptr) return FSM_ERR_NOMEM;
  int rc = 0;
  if (oldN > 0 && d.lastKnown && d.lastEnd == oldEnd && d.tailKnown &&
      oldSize == uint64_t(oldEnd) + FSM_TAIL_LEN && from >= d.lastAt) {
    size_t cached = oldEnd - size_t(from);
    std::memcpy(oldP, d.last.data() + (from - d.lastAt), cached);
    std::memcpy(oldP + cached, d.tail.data(), FSM_TAIL_LEN);
  } else if (oldN > 0) {
    size_t got = 0;
    iovec part{oldP, oldN};
    rc = FsmReadV(drv, h, from, std::span(&part, 1), &got);
    if (rc == 0 && got != oldN) rc = FSM_ERR_SHORT;
  }
  uint8_t iv[16] = {};
  if (rc == 0 && as >= kFsmBlock) std::memcpy(iv, oldP, kFsmBlock);
  const uint8_t* oldAt = oldP + (as - from);
  const auto* in = static_cast<const uint8_t*>(data);
  // Old plain text stays in the range when the write starts inside a block
  // or ends before the plain length (the rest of the chain is encrypted
  // again); otherwise the caller's bytes go to the cipher as they are.
  bool keepsOld = as < c.plainLength && (start != as || end < c.plainLength);
  bool cipherOnly = false;  // the buffer holds no plain text any more
  uint8_t lastPlain[16] = {};
  if (rc == 0 && !keepsOld) {
    size_t whole = n & ~size_t(kFsmBlock - 1);
    FsmCbcRun run(&d.ciphers, true, c.active.key, iv);
    run.Update(in, outP, whole);
    if (whole < n) {
      std::memcpy(lastPlain, in + whole, n - whole);
      run.Update(lastPlain, outP + whole, kFsmBlock);
    }
    rc = run.status();
    cipherOnly = true;
  } else if (rc == 0) {
    // The old plain text runs from the block start past the write (start is
    // never past the plain length); only what follows both is zero-filled.
    uint32_t decEnd = std::min(ae, oldEnd);
    if (uint64_t(decEnd) > oldSize) rc = FSM_ERR_SHORT;
    if (rc == 0) {
      FsmCbcRun run(&d.ciphers, false, c.active.key, iv);
      run.Update(oldAt, outP, decEnd - as);
      rc = run.status();
    }
    size_t filled = decEnd - as;
    if (rc == 0) {
      std::memcpy(outP + (start - as), data, n);
      filled = std::max<size_t>(filled, start - as + n);
      if (filled < blockN) std::memset(outP + filled, 0, blockN - filled);
      FsmCbcRun run(&d.ciphers, true, c.active.key, iv);
      run.Update(outP, outP, blockN);
      rc = run.status();
      cipherOnly = rc == 0;
    }
  }
  FsmWipe(lastPlain, sizeof lastPlain);
  if (rc == 0) {
    if (!d.tailTemplateKnown) {
      d.tailTemplate = FsmBuildTail(c.active, 0, true).bytes;
      d.tailTemplateKnown = true;
    }
    FsmTail tail;
    tail.bytes = d.tailTemplate;
    orv::bytes::StoreLe32(tail.bytes.data() + 72, newLength);
    std::memcpy(outP + blockN, tail.bytes.data(), FSM_TAIL_LEN);
    // The tail follows the blocks unless the cipher area was already longer.
    FsmPiece pieces[2] = {{as, outP, blockN + FSM_TAIL_LEN}, {}};
    size_t count = 1;
    if (ae != newEnd) {
      pieces[0].n = blockN;
      pieces[1] = {newEnd, outP + blockN, FSM_TAIL_LEN};
      count = 2;
    }
    size_t savedN = oldSize > as ? size_t(oldSize - as) : 0;
    uint64_t newSize = std::max<uint64_t>(oldSize, uint64_t(newEnd) + FSM_TAIL_LEN);
    d.lastKnown = false;
    rc = FsmJournaledWrite(drv, h, as, oldAt, savedN, std::span(pieces, count), newSize);
    if (rc == 0) {
      d.tail = tail.bytes;
      d.tailKnown = newSize == uint64_t(newEnd) + FSM_TAIL_LEN;
      if (ae == newEnd) {
        // Keep the last two blocks of the chain (the one before the range
        // when the range is a single block).
        size_t keep = std::min<size_t>(d.last.size(), blockN + (as >= kFsmBlock ? kFsmBlock : 0));
        size_t fromOut = std::min(keep, blockN);
        std::memcpy(d.last.data() + (keep - fromOut), outP + blockN - fromOut, fromOut);
        if (keep > fromOut) std::memcpy(d.last.data(), iv, keep - fromOut);
        d.lastAt = newEnd - uint32_t(keep);
        d.lastEnd = newEnd;
        d.lastKnown = true;
      }
      c.cipherEnd = newEnd;
      c.plainLength = newLength;
      c.position += n;
      c.dirty = 1;
      *written = n;
    }
  }
  if (rc != 0) TLOG(DIAG_LEVEL_ERR, "FSM_WriteFile: EncryptWrite failed %d", rc);
  if (!cipherOnly) FsmWipe(outP, blockN + FSM_TAIL_LEN);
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
      h->disk.lastKnown = false;
      h->disk.tailTemplateKnown = false;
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
  FsmCipherCacheFree(&h->disk.ciphers);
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
