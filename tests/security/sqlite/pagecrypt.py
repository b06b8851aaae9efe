#!/usr/bin/env python3
"""Page-wise AES-256-CBC (zero IV, no padding) of SQLite database, WAL and
rollback-journal files, done with OpenSSL's libcrypto through ctypes: an
independent reading of the codec's file format.

usage: pagecrypt.py db|wal|journal SRC DST KEYHEX enc|dec
"""
import ctypes
import ctypes.util
import shutil
import struct
import sys

JOURNAL_MAGIC = bytes.fromhex("d9d505f920a163d7")

# In-process: a database has hundreds of pages, and one openssl command per
# page cost seconds per file.
_crypto = ctypes.CDLL(ctypes.util.find_library("crypto") or "libcrypto.so.3")
_crypto.EVP_CIPHER_CTX_new.restype = ctypes.c_void_p
_crypto.EVP_CIPHER_CTX_free.argtypes = [ctypes.c_void_p]
_crypto.EVP_aes_256_cbc.restype = ctypes.c_void_p
_crypto.EVP_CipherInit_ex.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                      ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
_crypto.EVP_CIPHER_CTX_set_padding.argtypes = [ctypes.c_void_p, ctypes.c_int]
_crypto.EVP_CipherUpdate.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                     ctypes.c_char_p, ctypes.c_int]
_crypto.EVP_CipherFinal_ex.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]


def cipher(data, key, enc):
    raw_key = bytes.fromhex(key)
    if len(raw_key) != 32:
        raise ValueError("AES-256 wants a 32-byte key, not %d bytes" % len(raw_key))
    if len(data) % 16:
        raise ValueError("%d bytes are no whole number of blocks" % len(data))
    ctx = _crypto.EVP_CIPHER_CTX_new()
    if not ctx:
        raise MemoryError("EVP_CIPHER_CTX_new")
    try:
        out = ctypes.create_string_buffer(len(data))
        last = ctypes.create_string_buffer(16)
        n = ctypes.c_int(0)
        tail = ctypes.c_int(0)
        if (_crypto.EVP_CipherInit_ex(ctx, _crypto.EVP_aes_256_cbc(), None, raw_key, bytes(16), 1 if enc else 0) != 1
                or _crypto.EVP_CIPHER_CTX_set_padding(ctx, 0) != 1
                or _crypto.EVP_CipherUpdate(ctx, out, ctypes.byref(n), bytes(data), len(data)) != 1
                or _crypto.EVP_CipherFinal_ex(ctx, last, ctypes.byref(tail)) != 1):
            raise RuntimeError("libcrypto AES-256-CBC failed")
        return out.raw[:n.value] + last.raw[:tail.value]
    finally:
        _crypto.EVP_CIPHER_CTX_free(ctx)


def page(data, pgno, key, enc):
    start = 128 if pgno == 1 else 0  # page 1 keeps the file header clear
    return data[:start] + cipher(data[start:], key, enc)


def database(raw, key, enc):
    size = struct.unpack(">H", raw[16:18])[0]
    size = 65536 if size == 1 else size
    out = bytearray()
    for off in range(0, len(raw), size):
        out += page(raw[off:off + size], off // size + 1, key, enc)
    return out


def wal(raw, key, enc):
    if len(raw) < 32:
        return raw
    size = struct.unpack(">I", raw[8:12])[0]
    out = bytearray(raw[:32])
    off = 32
    while off + 24 + size <= len(raw):
        header = raw[off:off + 24]
        pgno = struct.unpack(">I", header[:4])[0]
        out += header + page(raw[off + 24:off + 24 + size], pgno, key, enc)
        off += 24 + size
    return out + raw[off:]


def journal(raw, key, enc):
    raw = bytearray(raw)
    off = 0
    while off + 28 <= len(raw) and raw[off:off + 8] == JOURNAL_MAGIC:
        nrec = struct.unpack(">I", raw[off + 8:off + 12])[0]
        sector, size = struct.unpack(">II", raw[off + 20:off + 28])
        off += sector
        done = 0
        while off + size + 8 <= len(raw) and (nrec == 0xFFFFFFFF or done < nrec):
            pgno = struct.unpack(">I", raw[off:off + 4])[0]
            raw[off + 4:off + 4 + size] = page(bytes(raw[off + 4:off + 4 + size]), pgno, key, enc)
            off += size + 8
            done += 1
        off = (off + sector - 1) // sector * sector
    return raw


def main():
    kind, src, dst, key, mode = sys.argv[1:6]
    with open(src, "rb") as f:
        raw = f.read()
    if not raw:
        shutil.copyfile(src, dst)
        return
    out = {"db": database, "wal": wal, "journal": journal}[kind](raw, key, mode == "enc")
    with open(dst, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
