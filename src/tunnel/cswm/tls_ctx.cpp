// TLS library set-up, the gateway CA table and the building of a TLS
// context and session for one connection attempt. The engine interface is
// deprecated in OpenSSL 3 but still carries the keychain signer, so this
// file alone is compiled with deprecation warnings suppressed.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <arpa/inet.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "base/vos/socket/vos_socket.h"
#include "security/cipher/cipher.h"
#include "security/engines/engines.h"
#include "tunnel/cswm/cswm_priv.h"

// Builds the OpenSSL context and session for one gateway connection and keeps the table of CA
// certificates that gateways are checked against. Certificates enter the table as raw bytes and
// are parsed each time a context is built, which copies them into that context's own store. The
// build then adds the client certificate and signing engine, sets the expected gateway name, binds
// the socket and hands both objects to the caller's record. A mutex guards the table; the check
// flags and verify callback are atomics read during the build, so changes reach only later
// contexts.
std::atomic<uint32_t> g_bCACheckFlag{1};
std::atomic<uint32_t> g_bHostNameCheckFlag{1};
std::atomic<uint32_t> g_bClientCertVerifyErr{1};
std::atomic<int> g_iHanderShakeTimeout{20};

namespace {

// 131,072 bytes, enough for roughly 90 records when each carries a packet of about 1,400 bytes.
constexpr size_t kReadAheadBytes = 128 * 1024;

// CA table: changed only while the tunnel is offline, but a mutex costs
// nothing here and keeps readers of a context build safe regardless.
std::mutex g_caMu;
// Entries are kept exactly as supplied, DER or PEM. std::string carries its length, so zero bytes
// inside DER survive.
std::list<std::string> g_caTable;  // newest first
std::atomic<CSWM_APP_VERIFY_CB> g_appVerify{nullptr};
int g_sslIndex = -1;
std::once_flag g_indexOnce;

int SessionIndex() {
  // Each registration hands out a different index. Doing it once gives all sessions the same slot,
  // so a record stored under it can be found again from any of them.
  std::call_once(g_indexOnce, [] {
    g_sslIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  });
  return g_sslIndex;
}

bool IsDotted(const char* text) {
  in_addr a{};
  return inet_pton(AF_INET, text, &a) == 1;
}

// A gateway given by address must be named by it: OpenSSL checks the
// certificate's IP addresses (SSL_set1_ip_asc below). This callback only
// keeps the verification depth's first error for the log.
int VerifyPeer(int ok, X509_STORE_CTX* store) {
  if (ok != 1) {
    TLOG(DIAG_LEVEL_ERR, "Gateway certificate refused at depth %d: %s", X509_STORE_CTX_get_error_depth(store),
         X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
  }
  // The verdict is passed through unchanged; returning 1 here would override OpenSSL's refusal.
  return ok;
}

// Having no client certificate is a success, since not every gateway asks for one. false means a
// pair was found but OpenSSL would not take it, which ends the context build.
bool AddClientCert(SSL_CTX* ctx) {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  if (CMTM_GetClientCert(&cert, &key) != 0 || cert == nullptr || key == nullptr) {
    // Freeing null is allowed, so this also covers a lookup that delivered only one half of the
    // pair.
    X509_free(cert);
    EVP_PKEY_free(key);
    return true;  // none installed
  }
  g_bClientCertVerifyErr.store(1);
  TLOG(DIAG_LEVEL_NOTICE, "Set client cert add private key!");
  bool ok = true;
  if (SSL_CTX_use_certificate(ctx, cert) != 1) {
    TLOG(DIAG_LEVEL_ERR, "The client cert is not set successfully to SSL CTX!");
    ok = false;
  } else if (SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    TLOG(DIAG_LEVEL_ERR, "The client private key is not set successfully to SSL CTX!");
    ok = false;
  }
  // The context holds its own references, so the local ones are dropped on success and failure
  // alike.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

// ---- library -----------------------------------------------------------------

void CSWM_API_SSL_Init(void) {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  CRYPTO_thread_setup();
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                          OPENSSL_INIT_NO_LOAD_CONFIG,
                      nullptr);
  ENGINE* gmt = ENGINE_int_gmt();
  TLOG(DIAG_LEVEL_NOTICE, "Gmt engine[%p]", static_cast<void*>(gmt));
}

void CSWM_API_SSL_Free(void) {
  // OpenSSL 3 releases its tables at process exit; only the thread state
  // and the locking switch are ours to drop.
  OPENSSL_thread_stop();
  // Comes after OPENSSL_thread_stop, which releases the state of the calling thread only.
  CRYPTO_thread_cleanup();
}

const char* CSWM_API_Get_SSLeay_version(void) {
  // The static buffer is filled once and lives as long as the process, so callers may keep the
  // pointer but must not free it. The platform text below works the same way.
  static char text[128];
  static std::once_flag once;
  std::call_once(once, [] { std::snprintf(text, sizeof text, "%s", OpenSSL_version(OPENSSL_VERSION)); });
  return text;
}

const char* CSWM_API_Get_PlatformInfo(void) {
  static VOS_SYSTEM_INFO_S info;
  static std::once_flag once;
  std::call_once(once, [] { VOS_GetSystemInfo(&info); });
  return info.acPlatformName;
}

CSWM_APP_VERIFY_CB CSWM_SetSSLAppVerifyCallback(CSWM_APP_VERIFY_CB callback) {
  // Returns the callback just installed, not the previous one. Null removes it for contexts built
  // afterwards.
  g_appVerify.store(callback);
  return callback;
}

void CSWM_SetHostNameCheck(uint32_t on) { g_bHostNameCheckFlag.store(on != 0 ? 1 : 0); }

void mydisplay_engine_list(void) {
  TLOG(DIAG_LEVEL_NOTICE, "listing available engine types");
  int n = 0;
  // ENGINE_get_next releases the engine passed in and returns the next with a reference of its
  // own. A full walk therefore leaves nothing to free, but leaving the loop early would need
  // ENGINE_free(e).
  for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) {
    TLOG(DIAG_LEVEL_NOTICE, "engine %d, id = \"%s\", name = \"%s\"", n++, ENGINE_get_id(e),
         ENGINE_get_name(e));
  }
  TLOG(DIAG_LEVEL_NOTICE, "end of list");
}

// ---- CA table ------------------------------------------------------------------

int CSWM_API_AddCAToTable(const char* certificate, int length) {
  if (certificate == nullptr || length <= 0) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error for creating CA session.");
    return 1;
  }
  std::string record(certificate, static_cast<size_t>(length));
  std::lock_guard lk(g_caMu);
  if (g_caTable.size() >= CSWM_CA_TABLE_MAX) {
    TLOG(DIAG_LEVEL_ERR, "CA number is overflow!");
    return 1;
  }
  // Equality is byte by byte, so one certificate given once as DER and once as PEM takes two
  // entries. A repeat reports success, which lets callers add the same set again.
  for (const std::string& r : g_caTable) {
    if (r == record) {
      TLOG(DIAG_LEVEL_NOTICE, "CA is duplicate!");
      return 0;
    }
  }
  g_caTable.push_front(std::move(record));
  return 0;
}

void CSWM_API_ClearCATable(void) {
  std::lock_guard lk(g_caMu);
  g_caTable.clear();
}

int CSWM_API_GetCACerts(char*** list, int* count) {
  if (list == nullptr || count == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "getcacerts para err");
    return 1;
  }
  std::lock_guard lk(g_caMu);
  if (g_caTable.empty()) {
    TLOG(DIAG_LEVEL_WARN, "getcacerts has none cert");
    return 1;
  }
  // On success the caller owns the array and every string in it and must release each with free.
  auto** out = static_cast<char**>(std::calloc(g_caTable.size(), sizeof(char*)));
  if (out == nullptr) {
    TLOG(DIAG_LEVEL_WARN, "getcacerts malloc failed");
    return 1;
  }
  int n = 0;
  for (const std::string& r : g_caTable) {
    auto* copy = static_cast<char*>(std::malloc(r.size() + 1));
    if (copy == nullptr) {
      TLOG(DIAG_LEVEL_WARN, "getcacerts malloc1 failed");
      // A failed copy is skipped and n counts only the successes, so the returned list has no
      // gaps.
      continue;
    }
    std::memcpy(copy, r.data(), r.size());
    copy[r.size()] = '\0';
    out[n++] = copy;
  }
  TLOG(DIAG_LEVEL_WARN, "getcacerts get %d certs", n);
  *list = out;
  *count = n;
  return 0;
}

int CSWM_SSL_GetX509FromBuf(const char* bytes, int length, X509** out) {
  if (bytes == nullptr || length <= 0 || out == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error.");
    return 1;
  }
  // d2i_X509 moves the pointer it is given, so it gets a separate one and bytes still points at
  // the start for the PEM attempt.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  X509* cert = d2i_X509(nullptr, &p, length);
  if (cert == nullptr) {
    // A failed DER parse is normal for PEM input. Its errors must not stay queued, or a later
    // SSL_get_error on this thread could report them as its own.
    ERR_clear_error();
    BIO* bio = BIO_new_mem_buf(bytes, length);
    if (bio == nullptr) {
      TLOG(DIAG_LEVEL_ERR, "New BIO error.");
      return 1;
    }
    cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
      ERR_clear_error();
      TLOG(DIAG_LEVEL_ERR, "The Cert is not PEM!");
      return 1;
    }
  }
  *out = cert;
  return 0;
}

int CSWM_SSL_AddCACert(X509_STORE* store, X509* cert) {
  if (store == nullptr || cert == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error of add CA cert.");
    return 1;
  }
  // The store keeps its own reference and ignores an equal certificate.
  if (X509_STORE_add_cert(store, cert) != 1) {
    // The code is read before the queue is cleared, which would discard it. A certificate already
    // in the store counts as added.
    unsigned long err = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
      TLOG(DIAG_LEVEL_ERR, "Add CA Cert error.");
      return 1;
    }
  }
  return 0;
}

int CSWM_SSL_AddCAFromBuf(X509_STORE* store, const char* bytes, int length) {
  X509* cert = nullptr;
  if (CSWM_SSL_GetX509FromBuf(bytes, length, &cert) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Error to get X509 from buf");
    TLOG(DIAG_LEVEL_ERR, "Create ssl CA error.");
    return 1;
  }
  Orvanta_SM2_PrepareCert(cert);
  int rc = CSWM_SSL_AddCACert(store, cert);
  X509_free(cert);
  return rc;
}

int CSWM_AddCAFromTable(X509_STORE* store) {
  if (store == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Parameter error of add CA cert from table.");
    return 1;
  }
  // Takes the table mutex, which is not recursive, so a caller must not hold it. One record that
  // cannot be parsed or added fails the whole call.
  std::lock_guard lk(g_caMu);
  for (const std::string& r : g_caTable) {
    if (CSWM_SSL_AddCAFromBuf(store, r.data(), static_cast<int>(r.size())) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Add CA cert error.");
      return 1;
    }
  }
  return 0;
}

// ---- context and session ---------------------------------------------------------

int CSWM_CreatSSLCTXandSession(CSWM_SSL_CTX_S* rec, int method) {
  // Expects rec->iSock and acHostName to be filled in already, and no objects left from an earlier
  // attempt, as the pointers are replaced without freeing. rec changes only on success. No
  // handshake takes place here.
  if (rec == nullptr || (method != CSWM_SSL_METHOD_ANY && method != CSWM_SSL_METHOD_TLSV1)) {
    TLOG(DIAG_LEVEL_ERR, "ctx new was failed! at HandShake!");
    return 1;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "ctx new was failed! at HandShake!");
    return 1;
  }
  // Shared exit for failures after the context exists. It does not know the session, so later
  // steps must free ssl before calling it.
  auto fail = [&](const char* text) {
    if (text != nullptr) TLOG(DIAG_LEVEL_ERR, "%s", text);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return 1;
  };
  if (method == CSWM_SSL_METHOD_TLSV1) {
    // TLS 1.0 is below every default security level of OpenSSL 3.
    SSL_CTX_set_security_level(ctx, 0);
    // Equal minimum and maximum pin the session to TLS 1.0; the other method keeps the library's
    // own range.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION) != 1) {
      return fail("ctx new was failed! at HandShake!");
    }
  }
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
  // In seconds, so a cached session may be resumed for 50 minutes.
  SSL_CTX_set_timeout(ctx, 3000);
  // With partial writes SSL_write may return after some of the data, so callers must check the
  // count. The second flag lets a retry pass the same bytes from a different address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The gateway writes one record per packet: reading ahead into a large
  // buffer takes many records per system call instead of two calls each.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadAheadBytes);
  SSL_CTX_set_info_callback(ctx, CSWM_SSLInfoCB);

  // The gateway store holds the CA table only: no system CA paths.
  const bool caCheck = g_bCACheckFlag.load() != 0;
  // The flag was read once, so the chain check here and the name check further down agree even if
  // it changes in between.
  if (caCheck) {
    TLOG(DIAG_LEVEL_NOTICE, "Set CA needed verify peer");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, VerifyPeer);
    SSL_CTX_set_verify_depth(ctx, 9);
    bool any = false;
    {
      // The lock ends with this block because CSWM_AddCAFromTable takes the same mutex and would
      // otherwise deadlock.
      std::lock_guard lk(g_caMu);
      any = !g_caTable.empty();
    }
    if (any) {
      TLOG(DIAG_LEVEL_NOTICE, "Set peer CA");
      if (CSWM_AddCAFromTable(SSL_CTX_get_cert_store(ctx)) != 0) {
        return fail("Add CA from table error!");
      }
    }
    // Such a callback replaces OpenSSL's whole chain verification; VerifyPeer, the depth limit and
    // the name check apply only if it calls X509_verify_cert itself.
    if (CSWM_APP_VERIFY_CB cb = g_appVerify.load(); cb != nullptr) {
      TLOG(DIAG_LEVEL_NOTICE, "set ssl app verify callback!");
      SSL_CTX_set_cert_verify_callback(ctx, cb, nullptr);
    }
  }
  if (!AddClientCert(ctx)) return fail(nullptr);

  TLOG(DIAG_LEVEL_NOTICE, "begin display engine list");
  mydisplay_engine_list();
  if (ENGINE* e = ENGINE_by_id("zo_reve11"); e != nullptr) {
    TLOG(DIAG_LEVEL_ERR, "get engine on create tunnel!");
    // An engine that cannot be attached is only logged, and the build goes on without it.
    if (Orvanta_SecKeyUseEngine(ctx) != 1) TLOG(DIAG_LEVEL_ERR, "set client cert engine failed!");
    ENGINE_free(e);
  }
  // Looking up an engine that is not loaded leaves an error queued, which must not leak into the
  // handshake.
  ERR_clear_error();

  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) return fail("SslSock new was failed! At HandShake!");
  // Stores a plain pointer without ownership, so rec must outlive the session.
  SSL_set_ex_data(ssl, SessionIndex(), rec);
  if (caCheck && g_bHostNameCheckFlag.load() != 0 && rec->acHostName[0] != '\0') {
    if (IsDotted(rec->acHostName)) {
      // By address: the certificate must name this address.
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), rec->acHostName) != 1) {
        SSL_free(ssl);
        return fail("Gateway address not usable for the certificate check!");
      }
    } else {
      // A wildcard must fill a whole label: "*.example.com" still matches, "gw*.example.com" does
      // not. Server name indication is sent in this branch only, as it is defined for host names
      // and not for addresses.
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl, rec->acHostName);
      SSL_set_tlsext_host_name(ssl, rec->acHostName);
    }
  }
  if (SSL_set_fd(ssl, rec->iSock) != 1) {
    SSL_free(ssl);
    return fail("Binding of ssl and socket was failed! ");
  }
  rec->pstSslCtx = ctx;
  rec->pstSsl = ssl;
  rec->ulStartTime = CSWM_NowSeconds();
  return 0;
}

namespace orv::cswm {

CSWM_SSL_CTX_S* NewSslCtx() {
  auto* rec = static_cast<CSWM_SSL_CTX_S*>(std::calloc(1, sizeof(CSWM_SSL_CTX_S)));
  if (rec != nullptr) {
    // The zeroed memory would otherwise name descriptor 0, which is a valid one.
    rec->iSock = -1;
    rec->iMethod = CSWM_SSL_METHOD_ANY;
  }
  return rec;
}

void FreeSslObjects(CSWM_SSL_CTX_S* rec) {
  if (rec == nullptr) return;
  // Clearing the pointers makes a second call harmless. The socket stays open, because SSL_set_fd
  // does not pass ownership; whoever holds iSock closes it.
  SSL_free(rec->pstSsl);
  rec->pstSsl = nullptr;
  SSL_CTX_free(rec->pstSslCtx);
  rec->pstSslCtx = nullptr;
}

}  // namespace orv::cswm
