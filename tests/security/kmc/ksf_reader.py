#!/usr/bin/env python3
"""Independent reader of key-store files, written from the documented layout.

usage: ksf_reader.py FILE [MATERIAL_HEX]

Prints "name=value" lines: the root-key record, whether its SHA-256 holds, and
each master-key record. Given the built-in root material (hex), it also
derives the root master key (PBKDF2-HMAC-SHA-256), decrypts each key with the
openssl command line and checks each record's HMAC.
"""
import hashlib
import hmac
import struct
import subprocess
import sys

SIGNATURE = bytes.fromhex(
    "5f64978d194f89cfa83f8ee1db013c0c88424a1cb7fcad704e4513a51446716c")


def date_time(raw):
    year, month, day, hour, minute, second, week = struct.unpack(">H6B", raw)
    return [year, month, day, hour, minute, second, week]


def read(path, material_hex=None):
    data = open(path, "rb").read()
    out = {"size": len(data), "signature_ok": data[:32] == SIGNATURE}
    rk = data[32:256]
    (version, reserved, created, expires, iterations, mat_a, mat_b, rsv1, salt,
     mk_num, rsv2, above_hash) = struct.unpack(">HH8s8sI32s32s32s32sI36s32s", rk)
    out["root"] = {
        "version": version, "reserved": reserved,
        "created": date_time(created), "expires": date_time(expires),
        "iterations": iterations, "mk_num": mk_num,
        "reserved_zero": rsv1 == bytes(32) and rsv2 == bytes(36) and reserved == 0,
        "hash_ok": hashlib.sha256(rk[:192]).digest() == above_hash,
    }
    rmk = None
    if material_hex is not None:
        m = bytes.fromhex(material_hex)
        password = bytes(a ^ b ^ c for a, b, c in zip(mat_a, mat_b, m))
        rmk = hashlib.pbkdf2_hmac("sha256", password, salt, iterations, 64)
    out["mks"] = []
    for i in range(mk_num):
        rec = data[256 + 256 * i: 512 + 256 * i]
        (domain, key_id, key_type, status, source, created, expires, cipher_alg,
         rsv, iv, cipher_len, key_len, cipher, mac) = struct.unpack(
             ">IIHBB8s8sI40s16sII128s32s", rec)
        mk = {
            "domain": domain, "key_id": key_id, "key_type": key_type,
            "status": status, "source": source,
            "created": date_time(created), "expires": date_time(expires),
            "cipher_alg": cipher_alg, "cipher_len": cipher_len,
            "key_len": key_len, "reserved_zero": rsv == bytes(40),
            "tail_zero": cipher[cipher_len:] == bytes(128 - cipher_len),
        }
        if rmk is not None:
            key = subprocess.run(
                ["openssl", "enc", "-d", "-aes-256-cbc", "-K", rmk[:32].hex(),
                 "-iv", iv.hex()],
                input=cipher[:cipher_len], capture_output=True, check=True).stdout
            mk["key"] = key.hex()
            expect = hmac.new(rmk[32:], rec[:28] + rec[92:96] + key,
                              hashlib.sha256).digest()
            mk["hmac_ok"] = hmac.compare_digest(expect, mac)
            mk["hash"] = hashlib.sha256(key).digest()[:8].hex()
        out["mks"].append(mk)
    return out


def flatten(prefix, value):
    if isinstance(value, dict):
        for k, v in value.items():
            yield from flatten(f"{prefix}.{k}" if prefix else k, v)
    elif isinstance(value, list) and value and isinstance(value[0], dict):
        for i, v in enumerate(value):
            yield from flatten(f"{prefix}{i}", v)
    elif isinstance(value, list):
        yield prefix, " ".join(str(x) for x in value)
    elif isinstance(value, bool):
        yield prefix, "1" if value else "0"
    else:
        yield prefix, str(value)


if __name__ == "__main__":
    result = read(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
    for name, value in flatten("", result):
        print(f"{name}={value}")
