"""Command channel: one JSON object per line in, one JSON object per line
out. Served on stdin/stdout (the process ends when stdin closes) and on an
optional loopback TCP port (one connection at a time per client thread)."""

import json
import socket
import threading

from . import codec, hostile, impair

_MAX_WAIT_MS = 60000
_MAX_LINE = 1 << 20
_SETTABLE = {
    "echo": bool, "registration": bool, "keepalive_reply": bool, "keepalive_result": int,
    "keepalive": int, "udp_keepalive": int, "virtual_ip": str, "netmask": str,
    "device_version": str, "token": str, "word1": int, "word2": int,
    "port_result": int, "dns_echo_host": bool, "resume_new_vip": bool, "bypass": bool,
    "sip_port": int, "close_delay_ms": int,
}
_IMPAIR_KEYS = ("drop", "reorder", "dup", "delay_ms", "seed")


def _frame_json(entry):
    out = {"control": entry["control"], "type": entry["type"],
           "connection": entry["connection"], "hex": entry["data"].hex()}
    if "error" in entry:
        out["error"] = entry["error"]
    return out


def _timeout(req):
    return min(max(int(req.get("timeout_ms", 5000)), 0), _MAX_WAIT_MS) / 1000.0


class Commands:
    def __init__(self, gateway, on_stop):
        self.gw = gateway
        self.on_stop = on_stop

    def handle_line(self, line):
        try:
            req = json.loads(line)
            if not isinstance(req, dict):
                raise ValueError("a command is a JSON object")
            reply = self.handle(req)
            # Echo, impairment or a data script may have changed: the relay
            # then hands every data packet here (or stops doing so).
            self.gw.sync_relay()
        except (ValueError, KeyError, TypeError, codec.CodecError) as e:
            reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        return json.dumps(reply, separators=(",", ":"))

    def handle(self, req):
        cmd = req.get("cmd")
        gw = self.gw
        if cmd == "ping":
            return {"ok": True}
        if cmd == "drop":
            return {"ok": True, "dropped": gw.drop()}
        if cmd == "send":
            return {"ok": gw.send(bytes.fromhex(req["hex"]))}
        if cmd == "send_control":
            tlvs = [(int(t), bytes.fromhex(v)) for t, v in req.get("tlvs", [])]
            return {"ok": gw.send_control(int(req["type"]), tlvs, req.get("word1"),
                                          req.get("word2"), req.get("sequence"))}
        if cmd == "echo":
            gw.settings.echo = bool(req["on"])
            return {"ok": True}
        if cmd == "reject":
            result = req.get("result")
            gw.settings.reject_result = None if result is None else int(result)
            left = req.get("attempts_left")
            gw.settings.attempts_left = None if left is None else int(left)
            return {"ok": True}
        if cmd == "set":
            for key, value in req.items():
                if key == "cmd":
                    continue
                if key == "impair":
                    gw.set_impairment(impair.parse_plan(str(value)))
                elif key == "vip_pool":
                    # A pool start switches to one address per registration.
                    gw.settings.vip_pool = value or None
                    gw.sessions.use_pool(gw.settings.vip_pool)
                elif key in _SETTABLE:
                    setattr(gw.settings, key, _SETTABLE[key](value))
                    if key == "virtual_ip":
                        # A fixed address for everyone from now on.
                        gw.settings.vip_pool = None
                        gw.sessions.use_pool(None)
                else:
                    raise ValueError("unknown setting %r" % key)
            return {"ok": True}
        if cmd == "counters":
            out = gw.counters.snapshot()
            out["impairment"] = gw.impairment()
            if req.get("reset"):
                gw.counters.reset()
            return dict(out, ok=True)
        if cmd == "impair":
            if "plan" in req:
                plan = impair.parse_plan(str(req["plan"]))
            else:
                plan = impair.plan_from({k: req[k] for k in _IMPAIR_KEYS if k in req})
            gw.set_impairment(plan, req.get("direction", "both"))
            return {"ok": True, "impairment": gw.impairment()}
        if cmd == "dns":
            return self._dns(req)
        if cmd == "ports":
            ports, log = gw.ports()
            return {"ok": True, "ports": ports, "requests": log}
        if cmd == "sessions":
            return {"ok": True, "sessions": gw.sessions.sessions()}
        if cmd == "hostile":
            kind = str(req["kind"])
            msg_type = None if req.get("type") is None else int(req["type"])
            if "on" in req:
                # Played instead of the automatic answer to that message.
                on = "data" if req["on"] == "data" else int(req["on"])
                gw.script(on, [hostile.frame(kind, gw.settings.word1, gw.settings.word2, 1, msg_type)])
                return {"ok": True}
            return {"ok": gw.hostile(kind, msg_type)}
        if cmd == "script":
            on = req["on"]
            on = "data" if on == "data" else int(on)
            gw.script(on, [bytes.fromhex(h) for h in req.get("frames", [])])
            return {"ok": True}
        if cmd == "received":
            # "last": only the newest control messages, without their bytes
            # (what a failing soak shows of the gateway's side).
            if req.get("last") is not None:
                recent = [e for e in gw.received() if e["control"]][-int(req["last"]):]
                return {"ok": True, "frames": [{"type": e["type"], "connection": e["connection"]}
                                               for e in recent]}
            return {"ok": True, "frames": [_frame_json(e) for e in gw.received()]}
        if cmd == "wait":
            count = int(req["count"])
            msg_type = None if req.get("type") is None else int(req["type"])
            frames = gw.wait_received(count, _timeout(req), msg_type)
            counted = frames if msg_type is None else [
                e for e in frames if e["control"] and e["type"] == msg_type]
            return {"ok": True, "complete": len(counted) >= count,
                    "frames": [_frame_json(e) for e in frames]}
        if cmd == "wait_connections":
            count = int(req["count"])
            ok = gw.wait(lambda: gw.connection_count >= count, _timeout(req))
            return {"ok": ok, "open": gw.open_connections(), "total": gw.connection_count}
        if cmd == "connections":
            return {"ok": True, "open": gw.open_connections(), "total": gw.connection_count}
        if cmd == "events":
            return {"ok": True, "events": gw.events(req.get("until"), _timeout(req))}
        if cmd == "clear":
            gw.clear()
            return {"ok": True}
        if cmd in _UDP_COMMANDS:
            return self._udp(cmd, req)
        if cmd in _PAGE_COMMANDS:
            return _page_command(gw.pages, cmd, req)
        if cmd == "stop":
            self.on_stop()
            return {"ok": True}
        raise ValueError("unknown command %r" % cmd)

    def _dns(self, req):
        """Changes one entry; the tables are replaced, never mutated, so a
        lookup on a connection thread sees the old or the new one whole."""
        s = self.gw.settings
        if "echo_host" in req:
            s.dns_echo_host = bool(req["echo_host"])
        name = req.get("name")
        if name is None:
            return _dns_reply(s)
        name = str(name)
        table = {k: v for k, v in s.dns.items() if k.lower() != name.lower()}
        silent = {n for n in s.dns_silent if n.lower() != name.lower()}
        if req.get("silent"):
            silent.add(name)
        elif not req.get("remove"):
            addresses = [str(a) for a in req.get("addresses", [])]
            for a in addresses:
                codec.ip4(a)  # refuse a bad address now, not at answer time
            table[name] = addresses
        s.dns, s.dns_silent = table, silent
        return _dns_reply(s)


_PAGE_COMMANDS = ("page", "page_routes", "page_requests", "page_wait", "page_wait_closed",
                  "page_connections", "page_clear", "page_drop", "page_release", "user", "users", "msgc", "set40", "adv", "mdm", "store", "geo", "wifi", "enrol")


def _page_command(pages, cmd, req):
    if cmd == "page":
        replies = req.get("replies")
        if replies is None:
            replies = [req["reply"]] if "reply" in req else []
        pages.set_route(str(req.get("method", "GET")), str(req["path"]), list(replies),
                        bool(req.get("append")), bool(req.get("repeat")))
        return {"ok": True, "routes": pages.routes()}
    if cmd == "page_routes":
        return {"ok": True, "routes": pages.routes()}
    if cmd == "page_requests":
        return {"ok": True, "requests": pages.requests(bool(req.get("clear")))}
    if cmd == "page_wait":
        count = int(req["count"])
        got = pages.wait_requests(count, _timeout(req), req.get("method"), req.get("path"))
        return {"ok": True, "complete": len(got) >= count, "requests": got}
    if cmd == "page_wait_closed":
        closed = pages.wait_closed(int(req["connection"]), _timeout(req))
        return {"ok": True, "closed": closed, "connections": pages.conversations()}
    if cmd == "page_connections":
        return {"ok": True, "connections": pages.conversations()}
    if cmd == "page_clear":
        pages.clear(bool(req.get("routes")))
        return {"ok": True}
    if cmd == "page_drop":
        return {"ok": True, "dropped": pages.drop()}
    if cmd == "page_release":
        pages.release(str(req["gate"]))
        return {"ok": True}
    if cmd == "user":
        items = req.get("items", {})
        if not isinstance(items, dict):
            raise ValueError("items is an object of texts")
        pages.set_user(str(req["name"]), str(req.get("suffix", "")), str(req.get("password", "")),
                       {str(k): str(v) for k, v in items.items()}, bool(req.get("remove")))
        return {"ok": True, "users": pages.user_list()}
    if cmd == "users":
        return {"ok": True, "users": pages.user_list()}
    if cmd == "msgc":
        return pages.msgc.command(req)
    if cmd == "set40":
        return pages.set40.command(req)
    if cmd == "adv":
        return pages.adv.command(req)
    if cmd == "mdm":
        return pages.mdm.command(req)
    if cmd == "wifi":
        return pages.wifi.command(req)
    if cmd == "store":
        return pages.store.command(req)
    if cmd == "geo":
        return pages.geo.command(req)
    if cmd == "enrol":
        return pages.enrol.command(req)
    raise ValueError("unknown command %r" % cmd)


_UDP_COMMANDS = ("key_update", "rtp_id", "udp", "udp_send", "udp_raw", "udp_received",
                 "udp_wait", "bypass_peer")


def _udp_frame_json(entry):
    return dict(entry)


def _udp_command(self, cmd, req):
    """The UDP channel: key update (200), RTP ids (202/203), knobs, frames."""
    gw = self.gw
    udp = gw.udp
    if cmd == "key_update":
        slot, tlvs = udp.offer_key(bool(req.get("bad_check", False)))
        return {"ok": gw.send_control(codec.EXCHANGE_CIPHER, tlvs), "slot": slot}
    if cmd == "rtp_id":
        msg_type = int(req.get("type", codec.COMPRESSION_ID_SYN))
        if msg_type not in (codec.COMPRESSION_ID_SYN, codec.DECOMPRESSION_ID_SYN):
            raise ValueError("rtp_id type is 202 or 203")
        return {"ok": gw.send_control(msg_type, udp.announce(msg_type, req))}
    if cmd == "udp":
        if "silent" in req:
            udp.silent = bool(req["silent"])
        sent = udp.send_empty(min(int(req.get("empty", 0)), 100))
        return {"ok": True, "port": udp.port, "slot": udp.current_slot(), "empty_sent": sent,
                "silent": udp.silent}
    if cmd == "udp_send":
        # A packet (or compressed frame) sealed under the current key to
        # the newest UDP client.
        return {"ok": udp.send_last(bytes.fromhex(req["hex"]))}
    if cmd == "udp_raw":
        # Bytes as they are (hostile datagrams), to the newest UDP client.
        return {"ok": udp.send_raw(bytes.fromhex(req["hex"]))}
    if cmd == "udp_received":
        frames = udp.frames()
        if req.get("clear"):
            udp.clear()
        return {"ok": True, "frames": [_udp_frame_json(e) for e in frames]}
    if cmd == "udp_wait":
        count = int(req["count"])
        frames = udp.wait(count, _timeout(req))
        return {"ok": True, "complete": len(frames) >= count,
                "frames": [_udp_frame_json(e) for e in frames]}
    if cmd == "bypass_peer":
        peer = udp.start_peer(str(req["vip"]))
        return {"ok": True, "vip": codec.ip4_text(peer.vip.to_bytes(4, "big")), "port": peer.port,
                "direct": [p.hex() for p in list(peer.received)]}
    raise ValueError("unknown command %r" % cmd)


Commands._udp = _udp_command


def _dns_reply(settings):
    return {"ok": True, "table": {k: list(v) for k, v in settings.dns.items()},
            "silent": sorted(settings.dns_silent), "echo_host": settings.dns_echo_host}


def serve_stream(commands, infile, outfile, stop_event):
    """Reads commands until EOF, the stop command or the stop event."""
    while not stop_event.is_set():
        line = infile.readline(_MAX_LINE)
        if not line:
            break
        line = line.strip()
        if not line:
            continue
        outfile.write(commands.handle_line(line) + "\n")
        outfile.flush()
    stop_event.set()


class TcpCommandServer:
    """The same commands on a loopback TCP port."""

    def __init__(self, commands, stop_event, host="127.0.0.1", port=0):
        self.commands = commands
        self.stop_event = stop_event
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(4)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._loop, name="gw-cmd", daemon=True)

    def start(self):
        self.thread.start()

    def _loop(self):
        while not self.stop_event.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            threading.Thread(target=self._client, args=(conn,), daemon=True).start()
        self.sock.close()

    def _client(self, conn):
        conn.settimeout(0.2)
        buf = b""
        with conn:
            while not self.stop_event.is_set():
                try:
                    data = conn.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    return
                if not data:
                    return
                buf += data
                if len(buf) > _MAX_LINE:
                    return
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    if line.strip():
                        reply = self.commands.handle_line(line.decode("utf-8", "replace"))
                        try:
                            conn.sendall(reply.encode() + b"\n")
                        except OSError:
                            return
