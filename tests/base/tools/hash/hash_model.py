#!/usr/bin/env python3
"""Independent model of the hash table's layout and its hash-stream text.

Rules modelled: djb2 over the key bytes taken as signed characters (mod 2^32),
bucket = hash mod bucket count, new nodes pushed at the head of their chain,
growth before every set (new key or not) when entries > 3 x buckets, to
floor(entries x 2 / 3) | 1 buckets, re-linking the old buckets in index order,
each chain from its head, every node pushed at the head of its new bucket.
The stream lists entries bucket by bucket, each chain from its head, as
"<b64 key>@<b64 value>\\r\\n", skipping entries whose key or value starts
with NUL.

stdin: one operation per line, "set <hex key> <hex value>" or "del <hex key>".
stdout: "buckets <n>", "count <n>", then the stream text as hex on one line.
"""
import base64
import sys


def djb2(key):
    h = 5381
    for b in key:
        signed = b - 256 if b >= 128 else b
        h = (h * 33 + signed) & 0xFFFFFFFF
    return h


class Table:
    def __init__(self, buckets=13):
        self.buckets = [[] for _ in range(max(buckets, 13))]
        self.count = 0

    def resize(self, n):
        fresh = [[] for _ in range(n)]
        for chain in self.buckets:
            for node in chain:  # chain[0] is the head
                fresh[node[0] % n].insert(0, node)
        self.buckets = fresh

    def set(self, key, value):
        if self.count > 3 * len(self.buckets):
            self.resize((self.count * 2 // 3) | 1)
        h = djb2(key)
        chain = self.buckets[h % len(self.buckets)]
        for node in chain:
            if node[1] == key:
                node[2] = value
                return
        chain.insert(0, [h, key, value])
        self.count += 1

    def delete(self, key):
        chain = self.buckets[djb2(key) % len(self.buckets)]
        for i, node in enumerate(chain):
            if node[1] == key:
                del chain[i]
                self.count -= 1
                return

    def stream(self):
        out = b""
        for chain in self.buckets:
            for _, key, value in chain:
                if key[:1] not in (b"", b"\0") and value[:1] not in (b"", b"\0"):
                    out += base64.b64encode(key) + b"@" + base64.b64encode(value) + b"\r\n"
        return out


def main():
    t = Table()
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "set":
            t.set(bytes.fromhex(f[1]), bytes.fromhex(f[2]))
        elif f[0] == "del":
            t.delete(bytes.fromhex(f[1]))
    print("buckets %d" % len(t.buckets))
    print("count %d" % t.count)
    print(t.stream().hex())


if __name__ == "__main__":
    main()
