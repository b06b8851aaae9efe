"""python3 -m orvgw --port 0 ...: starts the gateway and prints one JSON line
{"host", "port", "command_port", "ca", ...paths}; then serves commands on
stdin/stdout until stdin closes or the stop command arrives."""

import argparse
import errno
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import time

from . import control, pages_sdkauth, pages_wifi, server, sessions, tls


def _user(text):
    who, sep, password = text.partition(":")
    name, _, suffix = who.partition("@")
    if not sep or not name:
        raise argparse.ArgumentTypeError("needs NAME[@SUFFIX]:PASSWORD")
    return (name, suffix, password)


def _user_item(text):
    who, sep, item = text.partition(":")
    key, eq, value = item.partition("=")
    if not sep or not eq or not who or not key:
        raise argparse.ArgumentTypeError("needs NAME[@SUFFIX]:KEY=VALUE")
    name, _, suffix = who.partition("@")
    return (name, suffix, key, value)


def parse_args(argv):
    p = argparse.ArgumentParser(prog="orvgw", description="test gateway")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--allow-any-host", action="store_true",
                   help="listen on a non-loopback address (inside a test network namespace)")
    p.add_argument("--command-port", type=int, default=0,
                   help="loopback TCP port of the command channel (0 any, -1 none)")
    p.add_argument("--workdir", help="folder for the test PKI (default: a temp folder, removed at exit)")
    p.add_argument("--pki-cache", metavar="DIR",
                   help="take the test PKI from DIR, made there once and shared by every gateway "
                        "given DIR (--workdir wins)")
    p.add_argument("--key-type", choices=["ec", "rsa"], default="ec")
    p.add_argument("--require-client-cert", action="store_true")
    p.add_argument("--request-client-cert", action="store_true",
                   help="ask for a client certificate of the test CA without requiring one")
    p.add_argument("--http-port", type=int, default=0,
                   help="plain-HTTP port of the web pages on --host (0 any, -1 none)")
    p.add_argument("--tun-https-port", type=int, default=0,
                   help="HTTPS port of the web pages on the TUN address (0 any, -1 none)")
    p.add_argument("--tun-http-port", type=int, default=0,
                   help="plain-HTTP port of the web pages on the TUN address (0 any, -1 none)")
    p.add_argument("--user", action="append", default=[], type=_user, metavar="NAME[@SUFFIX]:PASSWORD",
                   help="a test user, let in by the login page and the tunnel's sign-up; with any "
                        "given, every other user or password is refused (login -5, sign-up 202)")
    p.add_argument("--user-item", action="append", default=[], type=_user_item,
                   metavar="NAME[@SUFFIX]:KEY=VALUE", help="an item the user's login answer carries")
    p.add_argument("--foreign-ca", action="store_true",
                   help="present a server certificate from a CA the client does not trust")
    p.add_argument("--server-cert", choices=tls.SERVER_CERTS, default="own",
                   help="the server certificate presented: own (127.0.0.1 and localhost, test CA), "
                        "foreign (as --foreign-ca), noip (localhost only), otherip (127.0.0.9 and other.test)")
    p.add_argument("--tls-min", choices=["1.0", "1.1", "1.2", "1.3"])
    p.add_argument("--tls-max", choices=["1.0", "1.1", "1.2", "1.3"])
    p.add_argument("--echo", action="store_true", help="send every data frame back")
    p.add_argument("--no-registration", action="store_true",
                   help="record control messages without answering them")
    p.add_argument("--reject", type=int, metavar="RESULT",
                   help="answer register (and resume) requests with this result code")
    p.add_argument("--attempts-left", type=int, help="TLV 221 in the register answer")
    p.add_argument("--virtual-ip", help="one fixed virtual IP for every registration")
    p.add_argument("--vip-pool", metavar="START",
                   help="each registration gets the next address from START upward "
                        "(the default, from 198.18.0.2, when --virtual-ip is not given)")
    p.add_argument("--resume-new-vip", action="store_true",
                   help="a resume in pool mode hands a new address")
    p.add_argument("--netmask", default="255.255.255.0")
    p.add_argument("--segment", action="append", default=[], metavar="START-END/MASK",
                   help="a VIP segment, e.g. 10.9.0.1-10.9.0.200/255.255.255.0")
    p.add_argument("--keepalive", type=int, default=30, help="keep-alive interval, seconds")
    p.add_argument("--no-keepalive-reply", action="store_true")
    p.add_argument("--keepalive-result", type=int, default=1)
    p.add_argument("--global-id", default="", help="global session id (4 to 32 characters)")
    p.add_argument("--word1", type=lambda s: int(s, 0), default=0x00010001)
    p.add_argument("--word2", type=lambda s: int(s, 0), default=0x00020002)
    p.add_argument("--dns", action="append", default=[], metavar="NAME=ADDR[,ADDR]")
    p.add_argument("--dns-silent", action="append", default=[], metavar="NAME",
                   help="never answer a DNS request for this name")
    p.add_argument("--dns-no-host", action="store_true",
                   help="DNS answers carry addresses only, not the host name")
    p.add_argument("--port-result", type=int, default=0, help="result byte of answers 221/222")
    p.add_argument("--tun", metavar="NAME", help="forward data packets through this TUN device")
    p.add_argument("--tun-addr", default="198.18.0.1/16", metavar="A.B.C.D/LEN")
    p.add_argument("--tun-mtu", type=int, default=1400)
    p.add_argument("--impair", default="", metavar="drop=N,reorder=N,dup=N,delay_ms=D,seed=S",
                   help="seeded impairment of data packets in both directions")
    p.add_argument("--bypass", action="store_true",
                   help="the register answer enables the peer bypass (TLV 215 = 1)")
    p.add_argument("--relay", default=os.environ.get("ORVGW_RELAY"), metavar="PROGRAM",
                   help="the C++ packet relay (orvgw_relay) for --tun; default $ORVGW_RELAY; "
                        "without it (or with an empty value) data packets go through Python")
    p.add_argument("--stderr-after-ready", type=int, metavar="FD",
                   help="once started, stderr becomes this descriptor (the caller keeps "
                        "what came before, to tell when the start fails)")
    return p.parse_args(argv)


def settings_from(args):
    segments = []
    for text in args.segment:
        span, mask = text.split("/")
        start, end = span.split("-")
        segments.append((start, end, mask))
    dns = {}
    for text in args.dns:
        name, addrs = text.split("=", 1)
        dns[name] = [a for a in addrs.split(",") if a]
    pool = args.vip_pool
    if pool is None and args.virtual_ip is None:
        pool = sessions.DEFAULT_POOL_START
    return server.Settings(
        host=args.host, port=args.port, allow_any_host=args.allow_any_host, echo=args.echo,
        registration=not args.no_registration, reject_result=args.reject,
        attempts_left=args.attempts_left, virtual_ip=args.virtual_ip or "10.8.0.2",
        vip_pool=pool, resume_new_vip=args.resume_new_vip, netmask=args.netmask,
        segments=segments, keepalive=args.keepalive, keepalive_reply=not args.no_keepalive_reply,
        keepalive_result=args.keepalive_result, word1=args.word1, word2=args.word2,
        global_id=args.global_id.encode(), dns=dns, dns_silent=set(args.dns_silent),
        dns_echo_host=not args.dns_no_host, port_result=args.port_result, tun=args.tun,
        tun_addr=args.tun_addr, tun_mtu=args.tun_mtu, impair=args.impair, bypass=args.bypass,
        http_port=args.http_port, tun_https_port=args.tun_https_port, tun_http_port=args.tun_http_port)


_BIND_RETRY_S = 30.0


def _start(args, ctx, pki, which, stop):
    """The gateway and its command channel, started; on an error what was
    started is stopped again."""
    settings = settings_from(args)
    settings.relay = args.relay or None
    cert, key = tls.server_cert_paths(pki, which)
    settings.relay_tls = {"cert": cert, "key": key,
                          "client_ca": pki["ca"] if args.require_client_cert or args.request_client_cert else None,
                          "client_cert_mode": "required" if args.require_client_cert else "optional",
                          "tls_min": args.tls_min, "tls_max": args.tls_max}
    gw = server.Gateway(settings, ctx)
    pages_sdkauth.install(gw.pages, pki)
    pages_wifi.install(gw.pages, pki)
    for name, suffix, password in args.user:
        gw.pages.set_user(name, suffix, password)
    for name, suffix, key, value in args.user_item:
        user = gw.pages.user(name, suffix)
        if user is None:
            raise ValueError("--user-item for %s, who is no --user" % name)
        user["items"][key] = value
        gw.pages.set_user(name, suffix, user["password"], user["items"])
    tcp = None
    try:
        gw.start()
        commands = control.Commands(gw, stop.set)
        if args.command_port >= 0:
            tcp = control.TcpCommandServer(commands, stop, port=args.command_port)
            tcp.start()
    except BaseException:
        gw.stop()
        raise
    return gw, tcp, commands


def _say(obj):
    """Writes one JSON line to the parent; False when the parent is gone
    (it gave up waiting), and stdout then goes nowhere so that no later
    flush fails either."""
    try:
        sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
        sys.stdout.flush()
        return True
    except (BrokenPipeError, ConnectionResetError):
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return False


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    own_dir = args.workdir is None
    stop = threading.Event()
    # SIGTERM and SIGHUP end it as a closed stdin does: the temporary folder,
    # with the test CA's key, goes with it.
    if threading.current_thread() is threading.main_thread():
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, lambda *_: stop.set())
    workdir = tempfile.mkdtemp(prefix="orvgw-") if own_dir else args.workdir
    gw = None
    try:
        if own_dir and args.pki_cache:
            pki = tls.shared_pki(args.pki_cache, args.key_type)
        else:
            pki = tls.make_pki(workdir, args.key_type)
        which = "foreign" if args.foreign_ca else args.server_cert
        ctx = tls.server_context(pki, args.require_client_cert, False,
                                 args.tls_min, args.tls_max, args.request_client_cert, which)
        # A port in use (a fixed one still held, or no free ephemeral port
        # on a loaded machine) is tried again for a while before it is an error.
        deadline = time.monotonic() + _BIND_RETRY_S
        while True:
            try:
                gw, tcp, commands = _start(args, ctx, pki, which, stop)
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE or time.monotonic() >= deadline:
                    raise
                print("orvgw: %s, trying again" % e, file=sys.stderr, flush=True)
                time.sleep(0.25)
        ready = {"host": args.host, "port": gw.port,
                 "command_port": tcp.port if tcp else -1, "workdir": workdir,
                 "udp_port": gw.udp.port, "http_port": gw.http_port if gw.http_port else -1}
        if gw.tun is not None:
            ready["tun"] = gw.tun.name
            ready["relay"] = "c++" if gw.relay else "python"
            ready["tun_pages_host"] = gw.tun_pages["host"]
            ready["tun_https_port"] = gw.tun_pages.get("https_port", -1)
            ready["tun_http_port"] = gw.tun_pages.get("http_port", -1)
        ready.update(pki)
        if args.stderr_after_ready is not None:
            os.dup2(args.stderr_after_ready, sys.stderr.fileno())
            os.close(args.stderr_after_ready)
        if not _say(ready):
            return 1  # the parent gave up waiting: nobody to serve
        # stdin is read on its own thread so a stop from the TCP channel ends
        # the process even while stdin stays open.
        threading.Thread(target=control.serve_stream, daemon=True,
                         args=(commands, sys.stdin, sys.stdout, stop)).start()
        while not stop.wait(1.0):
            pass
        return 0
    except Exception as e:  # reported as the ready line so the parent sees why
        print("orvgw: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        _say({"error": "%s: %s" % (type(e).__name__, e)})
        return 1
    finally:
        stop.set()
        if gw:
            gw.stop()
        if own_dir:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
