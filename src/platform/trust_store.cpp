// Trust evaluation over OpenSSL (owner: any thread; see trust_store.h).
#include "platform/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/openssl_owned.h"
#include "platform/runtime.h"

namespace orv::platform {

namespace {

using X509Ptr = OpenSslOwned<X509>;

X509Ptr parse(const CertificateData& der) {
  // d2i_X509 advances the pointer it is given, so it works on a copy; where the copy stops shows
  // whether the certificate filled the whole buffer.
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x && p != der.data() + der.size()) x.reset();  // trailing bytes: not one certificate
  return x;
}

// A certificate that verifications on several threads share: OpenSSL fills
// its cache of decoded extensions on first use and later reads it without a
// lock, so it is filled here, before the certificate is shared.
X509Ptr parseShared(const CertificateData& der) {
  X509Ptr x = parse(der);
  // Purpose -1 tests no purpose. The call is made only for its side effect of filling the
  // extension cache.
  if (x) X509_check_purpose(x.get(), -1, 0);
  return x;
}

}  // namespace

// Owns parsed certificates. The system list is filled only by the constructor, and the installed
// list only grows.
struct TrustStore::Certs {
  std::vector<X509Ptr> list;
};

TrustStore::TrustStore(const std::string& systemCaFolder)
    : system_(std::make_unique<Certs>()), installed_(std::make_unique<Certs>()) {
  if (systemCaFolder.empty()) return;
  std::error_code ec;
  // With an error_code, a folder that cannot be opened gives an empty range instead of an
  // exception, and the store starts without system certificates.
  for (const auto& entry : std::filesystem::directory_iterator(systemCaFolder, ec)) {
    // Links are followed and subfolders are skipped. A folder holding both a file and a link to it
    // puts that certificate in the list twice.
    if (!entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& der : fromPem(text.str())) {
      if (auto x = parseShared(der)) system_->list.push_back(std::move(x));
    }
  }
}

TrustStore::~TrustStore() = default;

TrustStore& TrustStore::shared() { return Runtime::current().trustStore(); }

std::vector<CertificateData> TrustStore::fromPem(const std::string& pem) {
  std::vector<CertificateData> out;
  // The BIO reads the string's memory in place, so `pem` has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // Text and other PEM blocks between certificates are skipped. The first block that fails to
  // decode ends the loop, and the certificates before it are kept.
  while (X509* raw = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509Ptr x(raw);
    unsigned char* buf = nullptr;
    // Given a null buffer, i2d_X509 allocates one of the right size, which is freed here once its
    // bytes are copied.
    const int n = i2d_X509(x.get(), &buf);
    if (n > 0) out.emplace_back(buf, buf + n);
    OPENSSL_free(buf);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

bool TrustStore::installAnchor(const CertificateData& der) {
  X509Ptr x = parseShared(der);
  if (!x) return false;
  std::lock_guard lk(mu_);
  installed_->list.push_back(std::move(x));
  // Dropping the cached store makes the next evaluation without extra anchors build one that
  // includes this certificate.
  anchors_.reset();  // evaluations under way keep the store they took
  return true;
}

std::size_t TrustStore::systemCertificateCount() const {
  std::lock_guard lk(mu_);
  return system_->list.size();
}

int TrustStore::evaluate(const std::vector<CertificateData>& chain, const TrustPolicy& policy,
                         const std::vector<CertificateData>& extraAnchors, std::string* why) const {
  if (chain.empty()) return kTrustResultInvalid;
  X509Ptr leaf = parse(chain.front());
  if (!leaf) return kTrustResultInvalid;
  // Certificates the peer sent only help OpenSSL build a path; they are never anchors. The stack
  // owns its elements, hence the release() below.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
  for (std::size_t i = 1; i < chain.size(); ++i) {
    X509Ptr x = parse(chain[i]);
    if (!x) return kTrustResultInvalid;
    sk_X509_push(untrusted.get(), x.release());
  }
  // Call with mu_ held, as it reads both lists. X509_STORE_add_cert takes its own reference, so
  // the lists keep theirs.
  const auto addAnchors = [this](X509_STORE* store) {
    for (const auto& x : system_->list) X509_STORE_add_cert(store, x.get());
    for (const auto& x : installed_->list) X509_STORE_add_cert(store, x.get());
  };
  std::shared_ptr<X509_STORE> store;
  if (extraAnchors.empty()) {
    // Copying a system folder's anchors costs far more than the check.
    std::lock_guard lk(mu_);
    if (!anchors_) {
      anchors_.reset(X509_STORE_new(), X509_STORE_free);
      if (!anchors_) return kTrustResultInvalid;
      addAnchors(anchors_.get());
    }
    // This reference keeps the store alive through the verification, which runs without mu_, even
    // if installAnchor resets anchors_ meanwhile.
    store = anchors_;
  } else {
    store.reset(X509_STORE_new(), X509_STORE_free);
    if (!store) return kTrustResultInvalid;
    // Extra anchors add to the system and installed ones rather than replace them. One that does
    // not parse makes the whole evaluation invalid.
    for (const auto& der : extraAnchors) {
      X509Ptr x = parse(der);
      if (!x) return kTrustResultInvalid;
      X509_STORE_add_cert(store.get(), x.get());
    }
    std::lock_guard lk(mu_);
    addAnchors(store.get());
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get())) return kTrustResultInvalid;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  if (policy.isSsl) {
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    if (!policy.host.empty() && !X509_VERIFY_PARAM_set1_host(param, policy.host.c_str(), policy.host.size())) {
      return kTrustResultInvalid;
    }
  }
  const int ok = X509_verify_cert(ctx.get());
  // X509_verify_cert may also return a negative value, so anything but 1 is a failure. `why` is
  // written only here; invalid results leave it untouched.
  if (ok != 1) {
    if (why) *why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    ERR_clear_error();
    return kTrustResultRecoverableTrustFailure;
  }
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
  // The built chain runs from leaf to anchor: with leaf, intermediate and root it has 3 entries
  // and the anchor is at index 2. The context owns it.
  X509* anchor = sk_X509_value(built, sk_X509_num(built) - 1);
  std::lock_guard lk(mu_);
  // Certificates are compared by content, so an anchor that is both installed and a system or
  // extra one answers proceed.
  for (const auto& x : installed_->list) {
    if (X509_cmp(x.get(), anchor) == 0) return kTrustResultProceed;
  }
  return kTrustResultUnspecified;
}

}  // namespace orv::platform
