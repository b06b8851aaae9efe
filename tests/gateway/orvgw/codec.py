"""Control messages and tunnel frames of the gateway link, written from the
documented wire layout (all multi-byte fields big-endian).

Control message: 16-byte header
    byte 0   flags: version nibble (9), bits 3-2 control signal (0),
             bit 1 zero, bit 0 extension present
    byte 1   message type (1-8, 200-226)
    2..3     TLV count (the extension TLV, when present, is counted)
    4..7     session word 1
    8..11    session word 2
    12..15   sequence number
then, with the extension bit, TLV 255 holding sub-TLVs (0x1001: global
session identifier, 4 to 32 bytes), then the ordinary TLVs
(type u16, length u16 <= 768, value).

Data frames on the TLS stream are IPv4 packets: byte 0 has the header-length
nibble >= 5, so bit 2 or 3 is set and they never look like a control header.
"""

import struct
from dataclasses import dataclass, field

HEADER_LEN = 16
TLV_HEADER_LEN = 4
MAX_TLV_VALUE = 768
VERSION = 9
FLAGS = 0x90
FLAG_EXTENSION = 0x01
CTRL_SIGNAL_MASK = 0x0C
EXTENSION_TLV = 255
SUB_GLOBAL_ID = 0x1001
GLOBAL_ID_MIN = 4
GLOBAL_ID_MAX = 32
NO_SESSION = 0xFFFFFFFF

# First-byte flags of frames on the encrypted UDP channel.
UDP_FLAG_ENCRYPTED = 0x10
UDP_FLAG_RTP_COMPRESSED = 0x80

# Message types.
REGISTER_REQUEST = 1
REGISTER_RESPONSE = 2
RESUME_REQUEST = 3
RESUME_RESPONSE = 4
CLOSE_REQUEST = 5
CLOSE_RESPONSE = 6
KEEPALIVE_REQUEST = 7
KEEPALIVE_RESPONSE = 8
EXCHANGE_CIPHER = 200
EXCHANGE_CIPHER_RESPONSE = 201
COMPRESSION_ID_SYN = 202
DECOMPRESSION_ID_SYN = 203
DECOMPRESSION_ID_SYN_ACK = 204
DECOMPRESSION_ERROR = 205
SWITCH_TUNNEL = 206
DNS_REQUEST = 213
DNS_RESPONSE = 214
DEVICE_MANAGEMENT_MESSAGE = 217
PUSH_MESSAGE = 218
PORT_REGISTER_REQUEST = 219
PORT_UNREGISTER_REQUEST = 220
PORT_REGISTER_RESPONSE = 221
PORT_UNREGISTER_RESPONSE = 222
SERVICE_TICKET_RESPONSE = 224
SERVICE_TICKET_VERIFY_RESPONSE = 226

MESSAGE_NAMES = {
    REGISTER_REQUEST: "register_request",
    REGISTER_RESPONSE: "register_response",
    RESUME_REQUEST: "resume_request",
    RESUME_RESPONSE: "resume_response",
    CLOSE_REQUEST: "close_request",
    CLOSE_RESPONSE: "close_response",
    KEEPALIVE_REQUEST: "keepalive_request",
    KEEPALIVE_RESPONSE: "keepalive_response",
    EXCHANGE_CIPHER: "exchange_cipher",
    EXCHANGE_CIPHER_RESPONSE: "exchange_cipher_response",
    COMPRESSION_ID_SYN: "compression_id_syn",
    DECOMPRESSION_ID_SYN: "decompression_id_syn",
    DECOMPRESSION_ID_SYN_ACK: "decompression_id_syn_ack",
    DECOMPRESSION_ERROR: "decompression_error",
    SWITCH_TUNNEL: "switch_tunnel",
    DNS_REQUEST: "dns_request",
    DNS_RESPONSE: "dns_response",
    DEVICE_MANAGEMENT_MESSAGE: "device_management_message",
    PUSH_MESSAGE: "push_message",
    PORT_REGISTER_REQUEST: "port_register_request",
    PORT_UNREGISTER_REQUEST: "port_unregister_request",
    PORT_REGISTER_RESPONSE: "port_register_response",
    PORT_UNREGISTER_RESPONSE: "port_unregister_response",
    SERVICE_TICKET_RESPONSE: "service_ticket_response",
    SERVICE_TICKET_VERIFY_RESPONSE: "service_ticket_verify_response",
}


def valid_type(msg_type):
    return 1 <= msg_type <= 8 or 200 <= msg_type <= 226


# TLV types are scoped by message.
class RegisterRequestTlv:
    USER_NAME = 1
    PASSWORD = 2
    CLIENT_INFO = 200
    USER_TYPE = 224
    DEVICE_ID = 225
    APP_NAME = 230
    AUTH_ID = 231
    TOKEN = 234
    SDK_VERSION = 235
    APP_ID = 236
    APP_KEY_DIGEST = 237
    USER_TYPE_TEXT = 239
    TICKET = 240


class RegisterResponseTlv:
    RESULT = 3
    VIRTUAL_IP = 4
    NETMASK = 5            # first: netmask; later ones close a VIP segment
    KEEPALIVE = 6
    UDP_KEEPALIVE = 7
    SWITCH_FLAG = 201
    UDP_PORT = 202
    SIP_PORT = 203
    CIPHER_ID = 204
    KEY_SEED = 205
    IV = 206
    KEY_THIRD = 207
    ID_LIFETIME = 208      # first: compression id, second: decompression id
    BYPASS = 215
    SEGMENT_BOUND = 216    # first: start, second: end
    ATTEMPTS_LEFT = 221
    TCP_OVER_UDP = 222
    DEVICE_VERSION = 229
    TOKEN = 234
    TICKET = 240
    SERVICE_TICKET = 241


class ResumeResponseTlv:
    RESULT = 3
    VIRTUAL_IP = 4
    NETMASK = 5


class KeepaliveResponseTlv:
    RESULT = 3


class ExchangeCipherTlv:
    CIPHER_ID = 204
    KEY_SEED = 205
    IV = 206
    KEY_THIRD = 207


class ExchangeCipherResponseTlv:
    RESULT = 3             # 0 key updated, 200 update failed


class CompressionIdTlv:
    # Used by messages 202 and 203. PEER_ADDRESS and SECOND_PORT are the two
    # numbers this gateway and the client agreed on.
    ID = 209
    SOURCE_ADDRESS = 4
    FIRST_PORT = 210
    PROFILE = 211
    SSRC = 212
    KIND = 213
    PEER_ADDRESS = 214
    SECOND_PORT = 215


class DecompressionTlv:
    ERROR = 3              # 201 unknown id
    ID = 209


class SwitchTunnelTlv:
    MODE = 201             # 1 TLS, 3 UDPS


class DnsTlv:
    HOST = 219             # in the request
    ADDRESS = 220          # in the response, repeatable
    RESPONSE_HOST = 221


class PortTlv:
    RESULT = 3
    PORT = 232


class ServiceTicketTlv:
    TICKET = 224
    EMPLOYEE_ID = 226
    OLD_EMPLOYEE_ID = 227
    USER_ID = 228


# Fixed widths of the TLVs the gateway must check in client messages.
CLIENT_TLV_WIDTHS = {
    EXCHANGE_CIPHER_RESPONSE: {ExchangeCipherResponseTlv.RESULT: 1},
    DECOMPRESSION_ID_SYN_ACK: {DecompressionTlv.ID: 4},
    DECOMPRESSION_ERROR: {DecompressionTlv.ERROR: 1, DecompressionTlv.ID: 4},
    SWITCH_TUNNEL: {SwitchTunnelTlv.MODE: 1},
    PORT_REGISTER_REQUEST: {PortTlv.PORT: 2},
    PORT_UNREGISTER_REQUEST: {PortTlv.PORT: 2},
    REGISTER_REQUEST: {RegisterRequestTlv.USER_TYPE: 1},
}


# The register request's TLVs in the order the client writes them, with the
# longest value each may carry; 224 is always present.
REGISTER_REQUEST_ORDER = [
    (RegisterRequestTlv.USER_NAME, 287),
    # percent-encoded: up to three characters for each of 67
    (RegisterRequestTlv.PASSWORD, 201),
    (RegisterRequestTlv.USER_TYPE_TEXT, 63),
    (RegisterRequestTlv.TICKET, 127),
    (RegisterRequestTlv.CLIENT_INFO, 256),
    (RegisterRequestTlv.APP_NAME, 255),
    (RegisterRequestTlv.AUTH_ID, 63),
    (RegisterRequestTlv.TOKEN, 67),
    (RegisterRequestTlv.SDK_VERSION, 31),
    (RegisterRequestTlv.USER_TYPE, 1),
    (RegisterRequestTlv.DEVICE_ID, 63),
    (RegisterRequestTlv.APP_ID, 127),
    (RegisterRequestTlv.APP_KEY_DIGEST, 63),
]


class CodecError(ValueError):
    """A frame that does not follow the wire layout; the text says where."""


def u8(v):
    return struct.pack(">B", v)


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def ip4(text):
    parts = [int(p) for p in text.split(".")]
    if len(parts) != 4 or any(p < 0 or p > 255 for p in parts):
        raise CodecError("bad IPv4 address %r" % text)
    return bytes(parts)


def ip4_text(value):
    return ".".join(str(b) for b in value)


def encode_tlv(tlv_type, value):
    value = bytes(value)
    if not 0 <= tlv_type <= 0xFFFF:
        raise CodecError("TLV type %d out of range" % tlv_type)
    if len(value) > MAX_TLV_VALUE:
        raise CodecError("TLV %d value of %d bytes exceeds %d" % (tlv_type, len(value), MAX_TLV_VALUE))
    return struct.pack(">HH", tlv_type, len(value)) + value


def _extension(global_id):
    if not GLOBAL_ID_MIN <= len(global_id) <= GLOBAL_ID_MAX:
        raise CodecError("global id of %d bytes (allowed %d to %d)"
                         % (len(global_id), GLOBAL_ID_MIN, GLOBAL_ID_MAX))
    return encode_tlv(EXTENSION_TLV, encode_tlv(SUB_GLOBAL_ID, global_id))


def encode_message(msg_type, tlvs=(), word1=NO_SESSION, word2=NO_SESSION, sequence=0,
                   global_id=None):
    """A control message; tlvs is a sequence of (type, value bytes)."""
    if not valid_type(msg_type):
        raise CodecError("message type %d is not valid" % msg_type)
    body = b"".join(encode_tlv(t, v) for t, v in tlvs)
    count = len(tlvs)
    flags = FLAGS
    ext = b""
    if global_id:
        ext = _extension(bytes(global_id))
        flags |= FLAG_EXTENSION
        count += 1
    if count > 0xFFFF:
        raise CodecError("too many TLVs: %d" % count)
    return struct.pack(">BBHIII", flags, msg_type, count, word1, word2, sequence) + ext + body


@dataclass
class Message:
    msg_type: int
    word1: int
    word2: int
    sequence: int
    version: int = VERSION
    global_id: bytes = b""
    tlvs: list = field(default_factory=list)   # [(type, value bytes)] without the extension

    def values(self, tlv_type):
        return [v for t, v in self.tlvs if t == tlv_type]

    def first(self, tlv_type, default=None):
        for t, v in self.tlvs:
            if t == tlv_type:
                return v
        return default

    @property
    def name(self):
        return MESSAGE_NAMES.get(self.msg_type, str(self.msg_type))


def _read_tlv(buf, off, where):
    if off + TLV_HEADER_LEN > len(buf):
        raise CodecError("%s: TLV header at offset %d runs past the end (%d bytes)" % (where, off, len(buf)))
    tlv_type, length = struct.unpack_from(">HH", buf, off)
    if length > MAX_TLV_VALUE:
        raise CodecError("%s: TLV %d at offset %d declares %d bytes (max %d)"
                         % (where, tlv_type, off, length, MAX_TLV_VALUE))
    end = off + TLV_HEADER_LEN + length
    if end > len(buf):
        raise CodecError("%s: TLV %d at offset %d needs %d bytes, %d left"
                         % (where, tlv_type, off, length, len(buf) - off - TLV_HEADER_LEN))
    return tlv_type, bytes(buf[off + TLV_HEADER_LEN:end]), end


def _parse_extension(value):
    """Strict: sub-TLVs must exactly fill the extension; returns the global id."""
    global_id = b""
    off = 0
    while off < len(value):
        sub_type, sub_value, off = _read_tlv(value, off, "extension")
        if sub_type == SUB_GLOBAL_ID:
            if not GLOBAL_ID_MIN <= len(sub_value) <= GLOBAL_ID_MAX:
                raise CodecError("extension: global id of %d bytes (allowed %d to %d)"
                                 % (len(sub_value), GLOBAL_ID_MIN, GLOBAL_ID_MAX))
            global_id = sub_value
    return global_id


def decode_header(buf):
    """Checks the fixed header; returns (flags, type, count, word1, word2, sequence)."""
    if len(buf) < HEADER_LEN:
        raise CodecError("header needs %d bytes, got %d" % (HEADER_LEN, len(buf)))
    flags, msg_type, count, w1, w2, seq = struct.unpack_from(">BBHIII", buf, 0)
    if flags & CTRL_SIGNAL_MASK:
        raise CodecError("control signal %d is not zero (byte 0 = 0x%02x)"
                         % ((flags & CTRL_SIGNAL_MASK) >> 2, flags))
    if flags & 0x02:
        raise CodecError("reserved bit 1 of byte 0 is set (0x%02x)" % flags)
    if flags >> 4 != VERSION:
        raise CodecError("version %d, expected %d (byte 0 = 0x%02x)" % (flags >> 4, VERSION, flags))
    if not valid_type(msg_type):
        raise CodecError("message type %d is not valid" % msg_type)
    return flags, msg_type, count, w1, w2, seq


def decode_message(buf):
    """Decodes one whole control message; trailing or missing bytes are errors."""
    buf = bytes(buf)
    flags, msg_type, count, w1, w2, seq = decode_header(buf)
    msg = Message(msg_type, w1, w2, seq, version=flags >> 4)
    off = HEADER_LEN
    remaining = count
    if flags & FLAG_EXTENSION:
        if count == 0:
            raise CodecError("extension bit set but TLV count is 0")
        ext_type, ext_value, off = _read_tlv(buf, off, "extension")
        if ext_type != EXTENSION_TLV or not ext_value:
            raise CodecError("extension bit set but first TLV is type %d of %d bytes"
                             % (ext_type, len(ext_value)))
        msg.global_id = _parse_extension(ext_value)
        remaining -= 1
    for i in range(remaining):
        t, v, off = _read_tlv(buf, off, "TLV %d of %d" % (i + 1, remaining))
        msg.tlvs.append((t, v))
    if off != len(buf):
        raise CodecError("%d bytes after the %d declared TLVs" % (len(buf) - off, count))
    widths = CLIENT_TLV_WIDTHS.get(msg_type, {})
    for t, v in msg.tlvs:
        if t in widths and len(v) != widths[t]:
            raise CodecError("message %d: TLV %d has %d bytes, expected %d"
                             % (msg_type, t, len(v), widths[t]))
    if msg_type == REGISTER_REQUEST:
        _check_register_request(msg.tlvs)
    return msg


def _check_register_request(tlvs):
    rank = {t: i for i, (t, _) in enumerate(REGISTER_REQUEST_ORDER)}
    longest = dict(REGISTER_REQUEST_ORDER)
    last = -1
    for t, v in tlvs:
        if t not in rank:
            raise CodecError("register request: unknown TLV %d" % t)
        if rank[t] <= last:
            raise CodecError("register request: TLV %d repeated or out of order" % t)
        last = rank[t]
        if len(v) > longest[t]:
            raise CodecError("register request: TLV %d has %d bytes (max %d)" % (t, len(v), longest[t]))
        # Empty texts are left out, except the application name of connect type 0.
        if not v and t != RegisterRequestTlv.APP_NAME:
            raise CodecError("register request: TLV %d is empty" % t)
    types = [t for t, _ in tlvs]
    if RegisterRequestTlv.USER_TYPE not in types:
        raise CodecError("register request: TLV 224 (user type) missing")
    if RegisterRequestTlv.APP_NAME in types and RegisterRequestTlv.AUTH_ID in types:
        raise CodecError("register request: TLVs 230 and 231 together")


def is_control_byte(first):
    """Bits 3-2 of byte 0 clear: a control header (IPv4 never qualifies)."""
    return (first & CTRL_SIGNAL_MASK) == 0


def control_frame_length(buf):
    """Length of the control frame at the start of buf by its header and
    declared TLVs, or None while more bytes are needed. Raises CodecError
    when what is there already breaks the layout."""
    if len(buf) < HEADER_LEN:
        # Judge what has arrived already, so garbage fails at once.
        if buf:
            probe = bytearray(HEADER_LEN)
            probe[0] = buf[0]
            probe[1] = buf[1] if len(buf) > 1 else REGISTER_REQUEST
            decode_header(bytes(probe))
        return None
    decode_header(buf[:HEADER_LEN])
    count = struct.unpack_from(">H", buf, 2)[0]
    off = HEADER_LEN
    for _ in range(count):
        if off + TLV_HEADER_LEN > len(buf):
            return None
        tlv_type, length = struct.unpack_from(">HH", buf, off)
        if length > MAX_TLV_VALUE:
            raise CodecError("TLV %d at offset %d declares %d bytes (max %d)"
                             % (tlv_type, off, length, MAX_TLV_VALUE))
        off += TLV_HEADER_LEN + length
    return off if off <= len(buf) else None


def ipv4_frame_length(buf):
    """Total length of the IPv4 packet at the start of buf, or None while
    the first 4 bytes are missing. Raises CodecError for a bad header."""
    if not buf:
        return None
    if buf[0] >> 4 != 4:
        raise CodecError("byte 0 = 0x%02x is neither a control header nor IPv4" % buf[0])
    ihl = (buf[0] & 0x0F) * 4
    if ihl < 20:
        raise CodecError("IPv4 header length %d is under 20" % ihl)
    if len(buf) < 4:
        return None
    total = struct.unpack_from(">H", buf, 2)[0]
    if total < ihl:
        raise CodecError("IPv4 total length %d is under its header length %d" % (total, ihl))
    return total


@dataclass
class Frame:
    control: bool
    data: bytes

    @property
    def msg_type(self):
        return self.data[1] if self.control else -1


class Deframer:
    """Splits the TLS byte stream into control and data frames by content."""

    def __init__(self, max_pending=1 << 20):
        self._buf = bytearray()
        self._max = max_pending
        self.broken = None   # the CodecError text once the stream broke

    def feed(self, data):
        if self.broken:
            raise CodecError(self.broken)
        self._buf += data
        frames = []
        while self._buf:
            try:
                if is_control_byte(self._buf[0]):
                    n = control_frame_length(self._buf)
                else:
                    n = ipv4_frame_length(self._buf)
            except CodecError as e:
                self.broken = str(e)
                raise
            if n is None:
                if len(self._buf) > self._max:
                    self.broken = "incomplete frame beyond %d bytes" % self._max
                    raise CodecError(self.broken)
                break
            if n > len(self._buf):
                break
            frame = bytes(self._buf[:n])
            del self._buf[:n]
            frames.append(Frame(is_control_byte(frame[0]), frame))
        return frames

    @property
    def pending(self):
        return len(self._buf)


def decode_register_request(msg):
    """Named fields of a register tunnel request (texts as str, latin-1 safe)."""
    if msg.msg_type != REGISTER_REQUEST:
        raise CodecError("message %d is not a register request" % msg.msg_type)
    names = {v: k.lower() for k, v in vars(RegisterRequestTlv).items() if k.isupper()}
    out = {"order": [t for t, _ in msg.tlvs]}
    for t, v in msg.tlvs:
        key = names.get(t, "tlv_%d" % t)
        if t == RegisterRequestTlv.USER_TYPE:
            out[key] = v[0]
        else:
            out[key] = v.decode("latin-1")
    return out
