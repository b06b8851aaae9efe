#!/usr/bin/env python3
"""Page-wise AES-256-CBC (zero IV, no padding) of SQLite database, WAL and
rollback-journal files, done with the openssl command: an independent reading
of the codec's file format.

usage: pagecrypt.py db|wal|journal SRC DST KEYHEX enc|dec
"""
import shutil
import struct
import subprocess
import sys

JOURNAL_MAGIC = bytes.fromhex("d9d505f920a163d7")


def cipher(data, key, enc):
    args = ["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", key, "-iv", "0" * 32,
            "-e" if enc else "-d"]
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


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
