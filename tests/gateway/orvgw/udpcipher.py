"""Cipher and packet layouts of the encrypted UDP channel, written from the
documented formats.

Frame: a 6-byte header left in clear, then the payload encrypted with
AES-256-CBC from the key's fixed IV, zero-filled to whole blocks, no
padding block. Byte 0 flags: 0x10 encrypted, 0x20 bypass key, 0x40 key of
slot 1 (clear: slot 0), 0x80 RTP header compressed; the low four bits
belong to the packet. An uncompressed IPv4 packet longer than 16 bytes has
bytes 2-5 (total length, identification) exchanged with bytes 12-15 (source
address) before it is encrypted, so its source travels in the clear header.

Every frame starts again from the IV, so one `openssl enc -nopad` run per
frame is the whole cipher."""

import struct
import subprocess

FLAG_ENCRYPTED = 0x10
FLAG_BYPASS = 0x20
FLAG_SLOT1 = 0x40
FLAG_RTP = 0x80
HEADER = 6
BLOCK = 16
CHECK_TEXT = b"ORVANTA-UDPS-KEY"   # the client checks a new key against it
BYPASS_KEY = bytes([0x5A]) * 128    # the same for every client of a deployment
BYPASS_IV = bytes([0xA5]) * 128
PROBE_PORT = 55300
GETDST_PORT = 55301
DETECT_PORT = 55302


class FrameError(ValueError):
    """A datagram that is not a frame of the channel."""


def aes(encrypt, key, iv, data):
    """AES-256-CBC over whole blocks (no padding), by the openssl command."""
    if len(data) % BLOCK:
        raise FrameError("%d bytes are not whole blocks" % len(data))
    if not data:
        return b""
    cmd = ["openssl", "enc", "-e" if encrypt else "-d", "-aes-256-cbc",
           "-K", key[:32].hex(), "-iv", iv[:16].hex(), "-nopad"]
    r = subprocess.run(cmd, input=data, capture_output=True, timeout=20)
    if r.returncode != 0:
        raise FrameError("openssl enc failed: %s" % r.stderr.decode(errors="replace").strip())
    return r.stdout


def zero_fill(data):
    return data + bytes(-len(data) % BLOCK)


def check_block(key, iv):
    """The 32-byte block sent with a new key: the check text and 16 more
    bytes, encrypted under that key."""
    return aes(True, key, iv, CHECK_TEXT + bytes(16))


def _swap(data, clear_head):
    # Bytes 2-5 take bytes 12-15 and the other way round; clear_head gives
    # the bytes that travelled in the clear header (receive side).
    out = bytearray(data)
    out[2:6] = data[12:16]
    out[12:16] = clear_head[2:6]
    return bytes(out)


def seal(packet, key, iv, slot=0, bypass=False):
    """Protects one IPv4 packet (or a compressed frame, byte 0 with 0x80)."""
    if len(packet) <= HEADER:
        raise FrameError("a frame needs a payload")
    compressed = packet[0] & FLAG_RTP
    work = packet if compressed or len(packet) <= 16 else _swap(packet, packet)
    # The cipher's flags take the version nibble's place; the receiver puts 4 back.
    flags = (packet[0] & (FLAG_RTP | 0x0F)) | FLAG_ENCRYPTED
    if bypass:
        flags |= FLAG_BYPASS
    elif slot == 1:
        flags |= FLAG_SLOT1
    return bytes([flags]) + work[1:HEADER] + aes(True, key, iv, zero_fill(work[HEADER:]))


def unseal(frame, keys, bypass_allowed=True):
    """Returns (packet, flags) of a received frame. keys: {0: (key, iv), 1: ...}.
    The packet of an uncompressed frame is the IPv4 packet (its fill after
    the total length); of a compressed frame, the compressed frame in clear."""
    if len(frame) <= HEADER or (len(frame) - HEADER) % BLOCK:
        raise FrameError("frame of %d bytes is not a header and whole blocks" % len(frame))
    flags = frame[0]
    if not flags & FLAG_ENCRYPTED:
        raise FrameError("frame not encrypted")
    if flags & FLAG_BYPASS:
        if not bypass_allowed:
            raise FrameError("bypass key not accepted here")
        key, iv = BYPASS_KEY, BYPASS_IV
    else:
        pair = keys.get(1 if flags & FLAG_SLOT1 else 0)
        if pair is None:
            raise FrameError("no key in slot %d" % (1 if flags & FLAG_SLOT1 else 0))
        key, iv = pair
    plain = frame[:HEADER] + aes(False, key, iv, frame[HEADER:])
    if flags & FLAG_RTP:
        return bytes([(flags & (FLAG_RTP | 0x0F)) | 0x40]) + plain[1:], flags
    if len(plain) > 16:
        plain = _swap(plain, frame)
    return bytes([(flags & 0x0F) | 0x40]) + plain[1:], flags


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ipv4_udp(src, dst, sport, dport, payload, ident=0, tos=0, ttl=255):
    """An IPv4/UDP packet with both checksums; addresses as integers."""
    ulen = 8 + len(payload)
    ip = struct.pack("!BBHHHBBHII", 0x45, tos, 20 + ulen, ident & 0xFFFF, 0, ttl, 17, 0, src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    udp = struct.pack("!HHHH", sport, dport, ulen, 0) + payload
    c = checksum(struct.pack("!IIBBH", src, dst, 0, 17, ulen) + udp)
    return ip + udp[:6] + struct.pack("!H", c) + udp[8:]


def ports(packet):
    if len(packet) < 28:
        return None
    return struct.unpack("!HH", packet[20:24])


def is_probe(packet):
    return ports(packet) == (PROBE_PORT, PROBE_PORT) and packet[12:16] == packet[16:20]


def bypass_words(packet):
    """The nine big-endian words behind the UDP header of a 64-byte packet."""
    if len(packet) < 64:
        raise FrameError("bypass packet of %d bytes" % len(packet))
    return list(struct.unpack("!9I", packet[28:64]))


def bypass_packet(port, src, dst, words, ident=0):
    return ipv4_udp(src, dst, port, port, struct.pack("!9I", *words), ident)


def rtp_decompress(frame, session):
    """Rebuilds the IPv4/UDP/RTP packet of a compressed frame (in clear).
    session: dict with tos, payload_type, source, peer (addresses as
    integers), first_port, second_port, ssrc."""
    if len(frame) < 16:
        raise FrameError("compressed frame of %d bytes" % len(frame))
    flags = frame[0]
    fill = frame[-1] if flags & 0x01 else 0
    if len(frame) < fill or len(frame) - fill <= 15:
        raise FrameError("fill %d does not fit a frame of %d bytes" % (fill, len(frame)))
    d = len(frame) - fill
    rtp = struct.pack("!BBHII",
                      0x80 | (0x20 if flags & 0x04 else 0) | (frame[1] & 0x0F),
                      (0x80 if flags & 0x02 else 0) | (session["payload_type"] & 0x7F),
                      struct.unpack("!H", frame[10:12])[0], struct.unpack("!I", frame[12:16])[0],
                      session["ssrc"]) + frame[16:d]
    ident = struct.unpack("!H", frame[8:10])[0]
    packet = ipv4_udp(session["source"], session["peer"], session["first_port"],
                      session["second_port"], rtp, ident, session["tos"])
    return bytes([(flags & 0x70) | 5]) + packet[1:]
