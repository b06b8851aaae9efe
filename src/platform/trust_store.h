// Certificate trust evaluation with the platform's results, over OpenSSL's
// X509_STORE: 1 proceed (the chain ends at an anchor installed with
// installAnchor, which the user trusts explicitly), 4 unspecified (it ends
// at a system CA or one of the caller's extra anchors), 5 recoverable
// failure (expired, wrong host, unknown CA, broken chain). The SSL policy
// checks the host name (X509_VERIFY_PARAM_set1_host) and the server purpose;
// the basic policy only the chain.
//
// Certificates travel as DER bytes, as the platform's certificate objects
// are made from them.
//
// Owner: any thread. mu_ guards the system certificates, the installed
// anchors and the X509_STORE made of them, which evaluations without extra
// anchors share (OpenSSL locks its lookups) and an install makes anew; an
// evaluation with extra anchors copies them all into its own store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct x509_store_st;

namespace orv::platform {

using CertificateData = std::vector<std::uint8_t>;  // DER

enum TrustResult : int {
  kTrustResultInvalid = 0,
  kTrustResultProceed = 1,
  kTrustResultUnspecified = 4,
  kTrustResultRecoverableTrustFailure = 5,
};

struct TrustPolicy {
  static TrustPolicy basic() { return {}; }
  static TrustPolicy ssl(std::string host) { return {true, std::move(host)}; }
  bool isSsl = false;
  std::string host;  // empty with isSsl: the purpose only
};

class TrustStore {
 public:
  // Every PEM certificate in the files of `systemCaFolder` (none when empty).
  explicit TrustStore(const std::string& systemCaFolder);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The installed runtime's store.
  static TrustStore& shared();

  // `chain`: the leaf first, then what the peer sent. Invalid (0) when the
  // chain is empty or a certificate cannot be parsed. `why` (optional)
  // gets OpenSSL's verification error text on failure.
  int evaluate(const std::vector<CertificateData>& chain, const TrustPolicy& policy,
               const std::vector<CertificateData>& extraAnchors = {}, std::string* why = nullptr) const;

  // Trusted from now on, answering proceed; false when not a certificate.
  bool installAnchor(const CertificateData& der);
  std::size_t systemCertificateCount() const;

  // The certificates of a PEM text, as DER.
  static std::vector<CertificateData> fromPem(const std::string& pem);

 private:
  struct Certs;
  mutable std::mutex mu_;
  std::unique_ptr<Certs> system_;
  std::unique_ptr<Certs> installed_;
  mutable std::shared_ptr<x509_store_st> anchors_;  // null until needed
};

}  // namespace orv::platform
