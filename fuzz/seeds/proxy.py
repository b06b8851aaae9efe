#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/proxy_socks5_reply.cpp in its layout: what a
SOCKS5 proxy answers on TCP for each method and request, and the datagrams it
relays.

    fuzz/seeds/proxy.py            (re)writes fuzz/corpus/proxy_socks5_reply/seed-*
"""
import struct
import sys

sys.dont_write_bytecode = True
from seedlib import write  # noqa: E402

CONNECT_OK = bytes([5, 0, 0, 1, 10, 0, 0, 1, 1, 187])
UDP_OK = bytes([5, 0, 0, 1, 0, 0, 0, 0, 0x26, 0xd5])  # relay 0.0.0.0: the proxy itself


def seed(control, answers, datagrams=()):
    """answers: what the proxy sends after each message of the client."""
    out = bytes([control, len(answers)])
    for a in answers:
        out += struct.pack(">H", len(a)) + a
    for d in datagrams:
        out += struct.pack(">H", len(d)) + d
    return out


def udp(payload, frag=0, atyp=1):
    return bytes([0, 0, frag, atyp, 127, 0, 0, 1, 0x26, 0xd5]) + payload


def seeds():
    HELLO, AUTH = bytes([5, 0]), bytes([5, 2])
    s = {}
    s["connect-no-auth"] = seed(0, [HELLO, CONNECT_OK])
    s["connect-user-password"] = seed(0, [AUTH, bytes([1, 0]), CONNECT_OK])
    s["connect-no-user"] = seed(2, [AUTH, bytes([1, 0]), CONNECT_OK])
    s["connect-auth-refused"] = seed(0, [AUTH, bytes([1, 1])])
    s["connect-auth-bad-version"] = seed(0, [AUTH, bytes([5, 0])])
    s["connect-no-method"] = seed(0, [bytes([5, 0xFF])])
    s["connect-bad-version"] = seed(0, [bytes([4, 0]), CONNECT_OK])
    for code in (1, 2, 3, 4, 5, 7, 8):
        s[f"connect-refused-{code}"] = seed(0, [HELLO, bytes([5, code, 0, 1, 0, 0, 0, 0, 0, 0])])
    s["connect-domain-reply"] = seed(0, [HELLO, bytes([5, 0, 0, 3, 7]) + b"example" + b"\x01\xbb"])
    s["connect-ipv6-reply"] = seed(0, [HELLO, bytes([5, 0, 0, 4]) + bytes(16) + b"\x01\xbb"])
    s["connect-short-reply"] = seed(0, [HELLO, bytes([5, 0, 0])])
    s["connect-reply-in-pieces"] = seed(0, [HELLO, CONNECT_OK[:3], CONNECT_OK[3:]])
    s["connect-hello-in-pieces"] = seed(0, [bytes([5]), bytes([0]), CONNECT_OK])
    s["connect-closed"] = seed(0, [])
    s["connect-reply-and-more"] = seed(0, [HELLO, CONNECT_OK + b"extra bytes after the reply"])
    s["connect-replies-together"] = seed(0, [HELLO + CONNECT_OK])
    s["caller-cipher"] = seed(8, [AUTH, bytes([1, 0]), CONNECT_OK])
    s["caller-cipher-fails"] = seed(24, [AUTH])
    s["udp-no-relay-override"] = seed(1, [HELLO, UDP_OK], [udp(b"hello")])
    s["udp-datagrams"] = seed(5, [HELLO, UDP_OK],
                              [udp(b"hello"), udp(b"x" * 100), udp(b"", 0), udp(b"frag", 1), udp(b"six", 0, 4),
                               b"short", udp(b"a" * 11)])
    s["udp-user-password"] = seed(5, [AUTH, bytes([1, 0]), UDP_OK], [udp(b"frame")])
    s["udp-refused"] = seed(5, [HELLO, bytes([5, 7, 0, 1, 0, 0, 0, 0, 0, 0])])
    s["udp-relay-named"] = seed(5, [HELLO, bytes([5, 0, 0, 1, 127, 0, 0, 1, 0x30, 0x39])], [udp(b"to the relay")])
    return s


if __name__ == "__main__":
    write("proxy_socks5_reply", seeds())
