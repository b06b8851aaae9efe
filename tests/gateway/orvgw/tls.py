"""Test PKI made at run time with the openssl command, and the TLS server
context of the gateway."""

import os
import shutil
import ssl
import subprocess
import tempfile
import time

_VERSIONS = {
    "1.0": ssl.TLSVersion.TLSv1,
    "1.1": ssl.TLSVersion.TLSv1_1,
    "1.2": ssl.TLSVersion.TLSv1_2,
    "1.3": ssl.TLSVersion.TLSv1_3,
}


def tls_version(text):
    try:
        return _VERSIONS[text]
    except KeyError:
        raise ValueError("unknown TLS version %r (use one of %s)" % (text, ", ".join(_VERSIONS)))


def _openssl(args, cwd):
    r = subprocess.run(["openssl"] + args, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))


def _newkey(key_type):
    if key_type == "rsa":
        return ["-newkey", "rsa:2048"]
    if key_type == "ec":
        return ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
    raise ValueError("key type must be rsa or ec, not %r" % key_type)


def _make_ca(folder, name, key_type):
    _openssl(["req", "-x509", *_newkey(key_type), "-nodes", "-sha256", "-days", "2",
              "-subj", "/CN=%s" % name, "-keyout", name + ".key", "-out", name + ".pem",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)


def _make_leaf(folder, name, ca, cn, key_type, ext_lines):
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write("\n".join(ext_lines) + "\n")
    _openssl(["req", "-new", *_newkey(key_type), "-nodes", "-subj", "/CN=%s" % cn,
              "-keyout", name + ".key", "-out", name + ".csr"], folder)
    _openssl(["x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
              "-CAcreateserial", "-days", "2", "-sha256", "-extfile", name + ".ext",
              "-out", name + ".pem"], folder)


# The names the tests give the gateway at 127.0.0.1 (their resolver tables
# map them there): its certificate names them, as a real gateway's names
# the names it is reached by.
TEST_NAMES = ("gw.test", "one.test", "two.test", "in.test", "out.test", "fast.test", "slow.test", "late.test",
              "public-first.test", "slow-in.test", "slow-out.test", "v4only.test")


def make_pki(folder, key_type="ec"):
    """Creates in folder: the test CA, a server certificate for 127.0.0.1,
    localhost and the TEST_NAMES, a client certificate, and a foreign CA with its own server
    certificate. Returns a dict of absolute paths."""
    os.makedirs(folder, exist_ok=True)
    p = lambda n: os.path.abspath(os.path.join(folder, n))
    paths = {
        "ca": p("ca.pem"), "ca_key": p("ca.key"),
        "server_cert": p("server.pem"), "server_key": p("server.key"),
        "client_cert": p("client.pem"), "client_key": p("client.key"),
        "foreign_ca": p("foreign_ca.pem"),
        "foreign_server_cert": p("foreign_server.pem"), "foreign_server_key": p("foreign_server.key"),
        # Of the test CA, with names a gateway at 127.0.0.1 does not have:
        # no IP address at all, and another address and host name.
        "noip_server_cert": p("noip_server.pem"), "noip_server_key": p("noip_server.key"),
        "otherip_server_cert": p("otherip_server.pem"), "otherip_server_key": p("otherip_server.key"),
    }
    # A folder that already holds a complete set is reused (saves the
    # openssl runs when many tests start gateways).
    if all(os.path.isfile(v) for v in paths.values()):
        return paths
    extras = ("noip_server_cert", "noip_server_key", "otherip_server_cert", "otherip_server_key")
    base_done = all(os.path.isfile(v) for k, v in paths.items() if k not in extras)
    server_ext = ["basicConstraints=CA:FALSE", "keyUsage=digitalSignature,keyEncipherment",
                  "extendedKeyUsage=serverAuth", "subjectAltName=IP:127.0.0.1,DNS:localhost," + ",".join("DNS:" + n for n in TEST_NAMES)]
    client_ext = ["basicConstraints=CA:FALSE", "keyUsage=digitalSignature,keyEncipherment",
                  "extendedKeyUsage=clientAuth"]
    if not base_done:  # a set of the older layout only gets the new leaves
        _make_ca(folder, "ca", key_type)
        _make_leaf(folder, "server", "ca", "gateway.test", key_type, server_ext)
        _make_leaf(folder, "client", "ca", "client.test", key_type, client_ext)
        _make_ca(folder, "foreign_ca", key_type)
        _make_leaf(folder, "foreign_server", "foreign_ca", "gateway.test", key_type, server_ext)
    leaf_ext = server_ext[:-1]  # all but the names
    _make_leaf(folder, "noip_server", "ca", "localhost", key_type, leaf_ext + ["subjectAltName=DNS:localhost"])
    _make_leaf(folder, "otherip_server", "ca", "other.test", key_type,
               leaf_ext + ["subjectAltName=IP:127.0.0.9,DNS:other.test"])
    return paths


# The server certificates a gateway can present (--server-cert).
SERVER_CERTS = ("own", "foreign", "noip", "otherip")


def server_cert_paths(pki, which):
    prefix = "" if which == "own" else which + "_"
    return pki[prefix + "server_cert"], pki[prefix + "server_key"]


def shared_pki(root, key_type="ec"):
    """A PKI made once under root and shared, read only, by every gateway
    given the same root: one set per key type and UTC day (the certificates
    last two days, so a set is valid all the day it names). A set is made in
    a folder of its own and renamed into place whole, so a gateway started
    beside another never sees half of one. Returns a dict of absolute paths."""
    os.makedirs(root, exist_ok=True)
    # The set's version is in the name: a set of an older layout is never
    # completed in place under a gateway reading it.
    final = os.path.join(root, "%s-v2-%s" % (key_type, time.strftime("%Y%m%d", time.gmtime())))
    if os.path.isdir(final):
        return make_pki(final, key_type)  # complete: renamed in whole
    fresh = tempfile.mkdtemp(prefix=".making-", dir=root)
    try:
        make_pki(fresh, key_type)
    except BaseException:
        shutil.rmtree(fresh, ignore_errors=True)
        raise
    try:
        os.rename(fresh, final)
    except OSError:  # another gateway's set got there first
        shutil.rmtree(fresh, ignore_errors=True)
    return make_pki(final, key_type)


def server_context(pki, require_client_cert=False, foreign=False, tls_min=None, tls_max=None,
                   request_client_cert=False, server_cert="own"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if tls_min:
        ctx.minimum_version = tls_version(tls_min)
    if tls_max:
        ctx.maximum_version = tls_version(tls_max)
    if tls_min in ("1.0", "1.1") or tls_max in ("1.0", "1.1"):
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.load_cert_chain(*server_cert_paths(pki, "foreign" if foreign else server_cert))
    if require_client_cert or request_client_cert:
        # Requested only: a client may come without one, a presented one
        # must be of the test CA.
        ctx.verify_mode = ssl.CERT_REQUIRED if require_client_cert else ssl.CERT_OPTIONAL
        ctx.load_verify_locations(pki["ca"])
    return ctx


def client_context(pki, with_cert=False, server_name_check=True):
    """A Python client of the test CA, for the gateway's own checks."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.load_verify_locations(pki["ca"])
    ctx.check_hostname = server_name_check
    if with_cert:
        ctx.load_cert_chain(pki["client_cert"], pki["client_key"])
    return ctx
