"""Reference frames of the gateway control protocol, built with struct from
the wire layout alone. Prints one line per frame: name, hex bytes.

Header: >BBHIII (flags 0x90 | extension bit, type, TLV count incl. the
extension, session word 1, session word 2, sequence). TLV: >HH then value.
Extension: TLV 255 holding sub-TLV 0x1001 = global session id.
"""
import struct

W1, W2 = 0x11223344, 0x55667788


def tlv(t, value):
    return struct.pack(">HH", t, len(value)) + value


def u8(t, v):
    return tlv(t, struct.pack(">B", v))


def u16(t, v):
    return tlv(t, struct.pack(">H", v))


def u32(t, v):
    return tlv(t, struct.pack(">I", v))


def frame(mtype, seq, tlvs, gid=b""):
    flags = 0x90
    count = len(tlvs)
    ext = b""
    if gid:
        flags |= 0x01
        count += 1
        ext = tlv(255, tlv(0x1001, gid))
    return struct.pack(">BBHIII", flags, mtype, count, W1, W2, seq) + ext + b"".join(tlvs)


def ip(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


frames = {
    # Messages the client sends.
    "keepalive": frame(7, 1, []),
    "keepalive_gid": frame(7, 2, [], gid=b"GW-SESSION-0001"),
    "resume_request": frame(3, 3, []),
    "close_request": frame(5, 4, []),
    "close_response": frame(6, 5, []),
    "register_sdk": frame(1, 1, [
        tlv(1, b"alice%40corp"),
        tlv(2, b"p%40ss"),
        tlv(239, b"staff"),
        tlv(240, b"TKT-1"),
        tlv(200, b"iPhone"),
        tlv(230, b""),
        tlv(234, b"token-prev"),
        tlv(235, b"2.6.0701.0101"),
        u8(224, 2),
        tlv(225, b"dev-0042"),
        tlv(236, b"com.corp.app"),
        tlv(237, b"ab12cd34"),
    ]),
    "register_main": frame(1, 9, [
        tlv(1, b"bob"),
        tlv(200, b"iPhone"),
        tlv(231, b"auth-77"),
        u8(224, 3),
        tlv(225, b"dev-9"),
    ], gid=b"ABCD"),
    "exchange_cipher_response": frame(201, 6, [u8(3, 200)]),
    "decompression_ack": frame(204, 7, [u32(209, 0xDEADBEEF)]),
    "decompression_error_out": frame(205, 8, [u8(3, 201), u32(209, 7)]),
    "switch_tunnel": frame(206, 9, [u8(201, 3)]),
    "dns_request": frame(213, 10, [tlv(219, b"intranet.corp.example")]),
    "port_register": frame(219, 11, [u16(232, 5000)]),
    "port_unregister": frame(220, 12, [u16(232, 5000)]),

    # Messages the client receives.
    "register_response": frame(2, 1, [
        u8(3, 0),
        u32(4, ip("10.8.0.5")),
        u32(5, ip("255.255.255.0")),
        u32(6, 30),
        u32(7, 15),
        u8(201, 1),
        u16(202, 4433),
        u16(203, 5060),
        u32(204, 427),
        tlv(205, bytes(range(32))),
        tlv(206, bytes(range(100, 116))),
        tlv(207, b"third"),
        u32(208, 600),
        u32(208, 900),
        u32(216, ip("10.1.0.0")),
        u32(216, ip("10.1.255.255")),
        u32(5, ip("255.255.0.0")),
        u32(216, ip("172.16.0.0")),
        u32(216, ip("172.16.0.255")),
        u32(5, ip("255.255.255.0")),
        u32(215, 1),
        u32(222, 1),
        tlv(229, b"GW-9.1"),
        tlv(234, b"T" * 68),
        tlv(240, b"sso-ticket"),
        tlv(241, b"S" * 64),
        tlv(999, b"ignored"),
    ], gid=b"GLOBAL-ID-42"),
    "register_wrong_password": frame(2, 1, [u8(3, 202), u8(221, 2)]),
    "register_refused": frame(2, 1, [u8(3, 1), u32(4, 1), tlv(229, b"")]),
    "resume_response": frame(4, 2, [u8(3, 0), u32(4, ip("10.8.0.6")), u32(5, ip("255.255.255.0"))]),
    "keepalive_response": frame(8, 3, [u8(3, 1)]),
    "exchange_cipher": frame(200, 4, [u32(204, 427), tlv(205, b"K" * 128), tlv(206, b"I" * 32), tlv(207, b"P" * 32)]),
    "compression_syn": frame(202, 5, [
        u32(209, 77), u32(4, ip("10.8.0.5")), u16(210, 40000), u8(211, 1),
        u32(212, 0xCAFEBABE), u8(213, 2), u32(214, ip("10.2.3.4")), u16(215, 40002)]),
    "decompression_syn": frame(203, 6, [
        u32(209, 78), u16(215, 7000), u32(214, ip("10.2.3.5")), u8(213, 1),
        u32(212, 1), u8(211, 0), u16(210, 6000), u32(4, ip("10.8.0.5"))]),
    "decompression_error_in": frame(205, 7, [u32(209, 99), u8(3, 201)]),
    "dns_response": frame(214, 8, [tlv(221, b"mail.corp.example")] +
                          [u32(220, ip("10.0.0.%d" % i)) for i in range(1, 13)]),
    "port_register_response": frame(221, 9, [u8(3, 0), u16(232, 5000)]),
    "service_ticket_response": frame(224, 10, [tlv(224, b"service-ticket-value")]),
    "service_verify_response": frame(226, 11, [tlv(226, b"E100"), tlv(5, b"x"), tlv(227, b"E099"), tlv(228, b"U-7")]),
    "push_message": frame(218, 12, [tlv(1, b"policy-changed"), tlv(2, b"x")]),
}

for name, data in frames.items():
    print(name, data.hex())
