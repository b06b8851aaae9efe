"""Malformed frames for robustness tests of the client. Each is sent as one
TLS write. The client cuts frames from the byte stream by their own
content, so a frame that declares more bytes than it carries makes the
client wait for the rest; none of them may crash it or make it read past
what arrived."""

import struct

from . import codec

KINDS = ("tlv_past_frame", "count_past_tlvs", "one_byte", "dns_long_name", "header_only",
         "not_a_frame", "oversized_header", "truncated_tls")

# A web server's refusal where the gateway's protocol belongs.
NOT_A_FRAME = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


class RawThenClose(bytes):
    """Bytes written to the TCP socket under the TLS session, not through it,
    after which the connection is shut: the client sees a TLS stream cut
    off (a connection whose TLS a relay terminates cannot send them)."""


def _truncated_record():
    # An application-data record header declaring 256 bytes, 5 of them sent.
    return RawThenClose(struct.pack(">BHH", 23, 0x0303, 256) + b"\x00" * 5)


def _header(msg_type, count, word1, word2, sequence):
    return struct.pack(">BBHIII", codec.FLAGS, msg_type, count, word1, word2, sequence)


def frame(kind, word1, word2, sequence, msg_type=None):
    """The bytes of one hostile frame; msg_type overrides the default type
    of the kinds that carry a header."""
    if kind == "tlv_past_frame":
        # One TLV declaring 200 value bytes, 2 of them present.
        t = codec.DNS_RESPONSE if msg_type is None else msg_type
        return _header(t, 1, word1, word2, sequence) + struct.pack(">HH", 221, 200) + b"ab"
    if kind == "count_past_tlvs":
        # Five TLVs declared, one present.
        t = codec.PORT_REGISTER_RESPONSE if msg_type is None else msg_type
        return _header(t, 5, word1, word2, sequence) + codec.encode_tlv(codec.PortTlv.RESULT, b"\0")
    if kind == "one_byte":
        return bytes([codec.FLAGS])
    if kind == "dns_long_name":
        # A host name filling all 768 bytes: no room for a terminator.
        t = codec.DNS_RESPONSE if msg_type is None else msg_type
        return codec.encode_message(t, [(codec.DnsTlv.RESPONSE_HOST, b"n" * codec.MAX_TLV_VALUE),
                                        (codec.DnsTlv.ADDRESS, codec.ip4("198.18.7.7"))],
                                    word1, word2, sequence)
    if kind == "header_only":
        # A message that needs TLVs, with none (and a count that says so).
        t = codec.REGISTER_RESPONSE if msg_type is None else msg_type
        return _header(t, 0, word1, word2, sequence)
    if kind == "not_a_frame":
        return NOT_A_FRAME
    if kind == "oversized_header":
        # One TLV declaring 65535 value bytes, more than any value may hold.
        t = codec.REGISTER_RESPONSE if msg_type is None else msg_type
        return _header(t, 1, word1, word2, sequence) + struct.pack(">HH", 1, 0xFFFF) + b"\x00" * 8
    if kind == "truncated_tls":
        return _truncated_record()
    raise ValueError("unknown hostile kind %r (one of %s)" % (kind, ", ".join(KINDS)))
