#!/usr/bin/env python3
"""Writes the seed inputs of the stack's fuzz targets in the layouts their
harnesses read (fuzz/stack_tcp_input.cpp, fuzz/stack_ip_input.cpp): TCP
exchanges against a connection in each state, and IP packets of every ICMP
type, fragment orders, IP options, UDP and TCP.

    fuzz/seeds/stack.py            (re)writes fuzz/corpus/stack_*/seed-*
"""
import struct
import sys

sys.dont_write_bytecode = True
from seedlib import write  # noqa: E402

FIN, SYN, RST, PSH, ACK, URG = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20


# ---- stack_tcp_input -----------------------------------------------------------
def seg(flags, seq=0, ack=0, win=8192, urp=0, data=0, max_base=False, opt=0, optargs=b""):
    """A described segment: seq/ack offsets from what the connection expects."""
    op = 0 | (8 if max_base else 0) | (opt << 4)
    return (bytes([op, flags]) + struct.pack(">hhH", seq, ack, win) + bytes([urp]) + optargs +
            bytes([data // 4]))


def raw(tcp, fix=True):
    return bytes([3 | (0 if fix else 8)]) + struct.pack(">H", len(tcp)) + tcp


def send(units, urgent=False):
    return bytes([4 | (8 if urgent else 0), units])


def read(units=255, urgent=False):
    return bytes([5 | (8 if urgent else 0), units])


def shutdown(how):  # 0 reading, 1 writing, 2 both, 3 close
    return bytes([6 | (how << 3)])


def ticks(n):
    return bytes([7, n])


def tcp_seeds():
    LISTEN, SYNSENT, PASSIVE, ACTIVE = 0, 1, 2, 3
    OPTS, OOBINLINE, SMALL, NOPRED, KEEP, NODELAY = 4, 8, 16, 32, 64, 128
    s = {}
    # A handshake made by the peer, then data and a FIN.
    s["listen-handshake"] = bytes([LISTEN]) + seg(SYN) + seg(ACK, seq=0, ack=0, max_base=True) + \
        seg(ACK | PSH, data=100, max_base=True) + seg(ACK | FIN, max_base=True) + read() + shutdown(3) + \
        seg(ACK, max_base=True)
    s["listen-syn-options"] = bytes([LISTEN]) + seg(SYN, opt=1, optargs=b"\x02\x18") + \
        seg(SYN, opt=2, optargs=b"\x0e") + seg(SYN, opt=3, optargs=b"\x01") + seg(SYN, opt=5) + seg(SYN, opt=6)
    s["listen-bad"] = bytes([LISTEN]) + seg(ACK) + seg(RST) + seg(SYN | ACK) + seg(FIN) + \
        raw(b"\x9c\x40\x00\x50" + b"\x00" * 8 + b"\x50\x02\x20\x00\x00\x00\x00\x00", fix=False) + \
        raw(b"\x9c\x40\x00\x50" + b"\x00" * 8 + b"\xf0\x02\x20\x00\x00\x00\x00\x00")
    s["listen-syn-data-fin"] = bytes([LISTEN]) + seg(SYN | FIN, data=40) + seg(ACK, max_base=True)
    # SYN-SENT: the peer's answers.
    s["synsent-synack"] = bytes([SYNSENT]) + seg(SYN | ACK, ack=1) + seg(ACK | PSH, data=64) + read()
    s["synsent-bad-ack"] = bytes([SYNSENT]) + seg(SYN | ACK, ack=100) + seg(ACK, ack=-5)
    s["synsent-refused"] = bytes([SYNSENT]) + seg(RST | ACK, ack=1)
    s["synsent-simultaneous"] = bytes([SYNSENT]) + seg(SYN) + seg(ACK, ack=1) + send(10)
    s["synsent-timeout"] = bytes([SYNSENT]) + ticks(63) + ticks(63) + ticks(63)
    s["synsent-options"] = bytes([SYNSENT | OPTS]) + seg(SYN | ACK, ack=1, opt=3, optargs=b"\x00") + \
        seg(ACK, opt=4, optargs=b"\x01", data=8)
    for name, base in (("passive", PASSIVE), ("active", ACTIVE)):
        b = bytes([base])
        s[f"{name}-data-in-order"] = b + seg(ACK | PSH, data=200) + seg(ACK | PSH, seq=0, data=200) + read() + \
            seg(ACK, max_base=True)
        s[f"{name}-out-of-order"] = b + seg(ACK, seq=400, data=100) + seg(ACK, seq=200, data=100) + \
            seg(ACK, seq=0, data=200) + seg(ACK | FIN, seq=500, data=0) + seg(ACK, seq=0, data=500) + read()
        s[f"{name}-peer-close"] = b + seg(ACK | FIN) + read() + shutdown(3) + seg(ACK, max_base=True)
        s[f"{name}-our-close"] = b + shutdown(1) + seg(ACK, max_base=True) + seg(ACK | FIN, max_base=True) + \
            ticks(10) + seg(ACK | FIN, seq=-1, max_base=True) + ticks(63) + ticks(63)
        s[f"{name}-simultaneous-close"] = b + send(4) + shutdown(1) + seg(ACK | FIN) + seg(ACK, max_base=True) + \
            ticks(63)
        s[f"{name}-close-with-data"] = b + send(20) + shutdown(3) + seg(ACK, ack=500) + seg(ACK, max_base=True) + \
            seg(ACK | PSH, data=40, max_base=True)
        s[f"{name}-fast-retransmit"] = b + send(40) + seg(ACK, ack=0) + seg(ACK) + seg(ACK) + seg(ACK) + \
            seg(ACK) + seg(ACK) + seg(ACK, ack=1000) + seg(ACK, max_base=True)
        s[f"{name}-rexmt-timeout"] = b + send(10) + ticks(63) + ticks(63) + ticks(63) + ticks(63)
        s[f"{name}-reset"] = b + seg(RST, seq=5000) + seg(RST)
        s[f"{name}-syn-in-window"] = b + seg(SYN, seq=10)
        s[f"{name}-urgent"] = b + seg(ACK | URG, urp=5, data=20) + read(1, urgent=True) + read() + \
            seg(ACK | URG, urp=200, data=8) + send(1, urgent=True)
        s[f"{name}-zero-window"] = b + send(30) + seg(ACK, win=0, ack=100) + ticks(20) + \
            seg(ACK, win=0, max_base=True) + ticks(40) + seg(ACK, win=60000, max_base=True)
        s[f"{name}-beyond-window"] = bytes([base | SMALL]) + seg(ACK, data=1020) + seg(ACK, seq=1020, data=1020) + \
            seg(ACK, seq=3000, data=40) + read() + seg(ACK, seq=-100, data=200)
        s[f"{name}-duplicate"] = b + seg(ACK, data=100) + seg(ACK, seq=-100, data=100) + \
            seg(ACK, seq=-50, data=100) + seg(ACK | FIN, seq=-100, data=100)
        s[f"{name}-timestamps"] = bytes([base | OPTS]) + seg(ACK, opt=4, optargs=b"\x01", data=40) + \
            seg(ACK, opt=4, optargs=b"\xf0", data=40) + seg(ACK, opt=3, optargs=b"\x02", data=20) + send(8) + \
            seg(ACK, opt=4, optargs=b"\x03", max_base=True)
        s[f"{name}-prediction"] = bytes([base | NODELAY]) + send(20) + seg(ACK, ack=200) + \
            seg(ACK, ack=400) + seg(ACK, data=100) + seg(ACK, data=100) + read()
        s[f"{name}-no-prediction"] = bytes([base | NOPRED | OOBINLINE]) + send(20) + seg(ACK, ack=200) + \
            seg(ACK | URG, urp=3, data=100) + read()
        s[f"{name}-keepalive"] = bytes([base | KEEP]) + ticks(63) * 8
        s[f"{name}-shutdown-read"] = b + shutdown(0) + seg(ACK, data=100) + shutdown(2)
        s[f"{name}-big-ack"] = b + send(4) + seg(ACK, ack=30000) + seg(ACK, ack=-30000)
    return s


# ---- stack_ip_input ------------------------------------------------------------
SELF = bytes([198, 18, 0, 2])
PEER = bytes([198, 18, 0, 1])


def ip(proto, payload, opts=b"", dst=SELF, off=0, ident=1):
    hl = 20 + len(opts)
    return (bytes([0x40 | hl // 4, 0]) + struct.pack(">HHHBBH", hl + len(payload), ident, off, 64, proto, 0) +
            PEER + dst + opts + payload)


def rec(pkt, control=0x07, frag=0):
    return bytes([control, frag]) + struct.pack(">H", len(pkt)) + pkt


def icmp(t, code, rest=b"\x00" * 4, data=b""):
    return bytes([t, code, 0, 0]) + rest + data


def quoted(proto, sport=80, dport=40000):
    inner = ip(proto, struct.pack(">HH", sport, dport) + b"\x00" * 4)
    return inner[:12] + SELF + PEER + inner[20:]


def ip_seeds():
    s = {}
    s["icmp-echo"] = rec(ip(1, icmp(8, 0, b"\x12\x34\x00\x01", b"ping" * 8)))
    s["icmp-echo-reply"] = rec(ip(1, icmp(0, 0, b"\x12\x34\x00\x01", b"pong")))
    # A mask request goes to the broadcast address (the harness leaves it).
    s["icmp-mask-request"] = rec(ip(1, icmp(17, 0, b"\x00\x01\x00\x01", b"\x00" * 4), dst=b"\xff\xff\xff\xff"),
                                 control=0x03)
    s["icmp-mask-request-short"] = rec(ip(1, icmp(17, 0, b"\x00\x01\x00\x01"), dst=b"\xff\xff\xff\xff"),
                                       control=0x03)
    for code in range(0, 14):
        for proto in (6, 17):
            s[f"icmp-unreach-{code}-{proto}"] = rec(ip(1, icmp(3, code, data=quoted(proto))), control=0x17)
    s["icmp-source-quench"] = rec(ip(1, icmp(4, 0, data=quoted(6))), control=0x17)
    s["icmp-redirect"] = rec(ip(1, icmp(5, 1, PEER, quoted(6))), control=0x17)
    for code in (0, 1, 2):
        s[f"icmp-time-exceeded-{code}"] = rec(ip(1, icmp(11, code, data=quoted(17))), control=0x17)
        s[f"icmp-param-problem-{code}"] = rec(ip(1, icmp(12, code, b"\x08\x00\x00\x00", quoted(6))), control=0x17)
    for t in (9, 10, 13, 14, 15, 16, 18, 30, 200):
        s[f"icmp-type-{t}"] = rec(ip(1, icmp(t, 0, data=b"\x00" * 12)))
    s["icmp-short"] = rec(ip(1, b"\x08\x00\x00"))
    s["icmp-quoted-short"] = rec(ip(1, icmp(3, 3, data=quoted(6)[:16])), control=0x17)
    s["icmp-bad-sum"] = rec(ip(1, icmp(8, 0, data=b"x" * 10)), control=0x05)
    for order in range(8):
        for size in (0, 2):
            echo = ip(1, icmp(8, 0, b"\x00\x07\x00\x01", bytes(range(200))), ident=100 + order)
            s[f"frag-echo-order{order}-size{size}"] = rec(echo, control=0x0F, frag=order << 4 | size)
    s["frag-udp"] = rec(ip(17, struct.pack(">HHHH", 5353, 80, 0, 0) + b"u" * 100), control=0x1F, frag=0x01)
    s["frag-tcp-syn"] = rec(ip(6, struct.pack(">HHIIBBHHH", 40000, 80, 1, 0, 0x50, SYN, 8192, 0, 0)), control=0x1F,
                            frag=0x00)
    s["frag-two-datagrams"] = rec(ip(1, icmp(8, 0, data=b"a" * 64), ident=7), control=0x0F, frag=0x40) + \
        rec(ip(1, icmp(8, 0, data=b"b" * 64), ident=8), control=0x0F, frag=0x10)
    s["frag-dont-fragment"] = rec(ip(1, icmp(8, 0, data=b"d" * 64), off=0x4000), control=0x0F, frag=0x01)
    s["udp-to-socket"] = rec(ip(17, struct.pack(">HHHH", 5353, 80, 0, 0) + b"hello"), control=0x17)
    s["udp-closed-port"] = rec(ip(17, struct.pack(">HHHH", 5353, 81, 0, 0) + b"hello"))
    s["udp-no-sum"] = rec(ip(17, struct.pack(">HHHH", 5353, 80, 13, 0) + b"hello"), control=0x15)
    s["tcp-syn"] = rec(ip(6, struct.pack(">HHIIBBHHH", 40000, 80, 1, 0, 0x50, SYN, 8192, 0, 0)), control=0x17)
    s["tcp-no-listener"] = rec(ip(6, struct.pack(">HHIIBBHHH", 40000, 81, 1, 0, 0x50, SYN, 8192, 0, 0)))
    s["proto-unknown"] = rec(ip(99, b"data"))
    s["options-rr"] = rec(ip(1, icmp(8, 0, data=b"r" * 8), opts=bytes([7, 11, 4]) + b"\x00" * 8 + b"\x01"))
    s["options-ts"] = rec(ip(1, icmp(8, 0, data=b"t" * 8), opts=bytes([68, 12, 5, 0]) + b"\x00" * 8))
    s["options-ts-addr"] = rec(ip(1, icmp(8, 0, data=b"t" * 8), opts=bytes([68, 20, 5, 1]) + b"\x00" * 16))
    s["options-lsrr"] = rec(ip(1, icmp(8, 0, data=b"l" * 8), opts=bytes([131, 7, 4]) + SELF + b"\x00"))
    s["options-ssrr"] = rec(ip(1, icmp(8, 0, data=b"s" * 8), opts=bytes([137, 11, 4]) + SELF + PEER + b"\x00"))
    s["options-nop-eol"] = rec(ip(1, icmp(8, 0, data=b"n" * 8), opts=bytes([1, 1, 1, 0])))
    s["options-bad-length"] = rec(ip(1, icmp(8, 0, data=b"b" * 8), opts=bytes([7, 40, 4, 0])))
    s["dst-broadcast"] = rec(ip(17, struct.pack(">HHHH", 5353, 80, 0, 0) + b"b", dst=bytes([198, 18, 0, 255])),
                             control=0x13)
    s["dst-multicast"] = rec(ip(17, struct.pack(">HHHH", 5353, 80, 0, 0) + b"m", dst=bytes([224, 0, 0, 1])),
                             control=0x13)
    s["dst-loopback"] = rec(ip(1, icmp(8, 0), dst=bytes([127, 0, 0, 1])), control=0x03)
    s["bad-version"] = rec(b"\x60" + ip(1, icmp(8, 0))[1:], control=0x00)
    s["bad-length"] = rec(ip(1, icmp(8, 0))[:2] + b"\xff\xff" + ip(1, icmp(8, 0))[4:], control=0x00)
    s["several"] = s["icmp-echo"] + s["udp-to-socket"] + s["frag-echo-order1-size0"]
    return s


if __name__ == "__main__":
    write("stack_tcp_input", tcp_seeds())
    write("stack_ip_input", ip_seeds())
    sys.exit(0)
