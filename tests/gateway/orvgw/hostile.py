"""Malformed frames for robustness tests of the client. Each is sent as one
TLS write. The client cuts frames from the byte stream by their own
content, so a frame that declares more bytes than it carries makes the
client wait for the rest; none of them may crash it or make it read past
what arrived."""

import struct

from . import codec

KINDS = ("tlv_past_frame", "count_past_tlvs", "one_byte", "dns_long_name", "header_only")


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
    raise ValueError("unknown hostile kind %r (one of %s)" % (kind, ", ".join(KINDS)))
