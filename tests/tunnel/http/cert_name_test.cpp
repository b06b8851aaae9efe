// Certificate name check over HTTPS with a test CA: the URL's host or the
// handle's alternate host name must be in the server certificate.
#include <gtest/gtest.h>

#include <ostream>

#include "peer_fixture.h"
#include "transfer_util.h"
#include "tunnel/http/http_priv.h"
#include "support/tunnel_env.h"

namespace orv::test::httpt {
namespace {

struct NameCase {
  const char* cert;      // server certificate of the peer
  const char* host;      // host in the URL
  const char* altName;   // CURLOPT_CERTHOSTNAME, or null
  int expect;
};

// Stable, readable case names in test listings (not the record's bytes).
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.cert << "|" << c.host << "|" << (c.altName != nullptr ? c.altName : "-") << "|" << c.expect;
}

class CertName : public ::testing::TestWithParam<NameCase> {
 protected:
  static void SetUpTestSuite() { kvy_global_init(CURL_GLOBAL_ALL); }
};

TEST_P(CertName, ChecksHostOrAlternateName) {
  if (!orv::http::OwnNameCheck()) {
    // CI builds on libcurl's OpenSSL flavour: there a skip is a fault.
    if (orv::test::InCi()) FAIL() << "libcurl is not built on OpenSSL";
    GTEST_SKIP() << "libcurl is not built on OpenSSL";
  }
  const auto& pki = TestPki::Get();
  ASSERT_TRUE(pki.ok());
  const NameCase& c = GetParam();
  HttpPeer peer;
  ASSERT_TRUE(peer.Start(pki.cert(c.cert), pki.key(c.cert)));
  Transfer t;
  kvy_http_setopt(t.h, CURLOPT_CAINFO, pki.ca().c_str());
  if (c.altName != nullptr) kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, c.altName);
  EXPECT_EQ(t.Get(Url(peer.port(), "/big?n=10", true, c.host)), c.expect) << t.error;
  if (c.expect == 0) {
    EXPECT_EQ(t.body, Pattern(10));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, CertName,
    ::testing::Values(
        NameCase{"localhost", "localhost", nullptr, 0},
        NameCase{"localhost", "127.0.0.1", nullptr, 0},
        NameCase{"localhost", "localhost", "unrelated.test", 0},
        NameCase{"alt-san", "localhost", nullptr, CURLE_PEER_FAILED_VERIFICATION},
        NameCase{"alt-san", "localhost", "alt.example.test", 0},
        NameCase{"alt-san", "localhost", "ALT.Example.Test", 0},
        NameCase{"alt-san", "localhost", "other.example.test", CURLE_PEER_FAILED_VERIFICATION},
        // An address in the URL is checked against address entries only.
        NameCase{"alt-san", "127.0.0.1", "alt.example.test", CURLE_PEER_FAILED_VERIFICATION},
        NameCase{"cn-only", "localhost", "cn-alt.test", 0},
        NameCase{"cn-only", "localhost", nullptr, CURLE_PEER_FAILED_VERIFICATION},
        NameCase{"two-cn", "localhost", nullptr, 0},
        NameCase{"two-cn", "localhost", "first.test", 0},
        // Alternative names present: the common name does not count.
        NameCase{"san-miss", "localhost", nullptr, CURLE_PEER_FAILED_VERIFICATION},
        NameCase{"san-miss", "localhost", "localhost", CURLE_PEER_FAILED_VERIFICATION},
        NameCase{"san-miss", "localhost", "other.test", 0}));

TEST(CertNameChain, UntrustedServerFailsEvenWithMatchingAlternateName) {
  kvy_global_init(CURL_GLOBAL_ALL);
  if (!orv::http::OwnNameCheck()) {
    // CI builds on libcurl's OpenSSL flavour: there a skip is a fault.
    if (orv::test::InCi()) FAIL() << "libcurl is not built on OpenSSL";
    GTEST_SKIP() << "libcurl is not built on OpenSSL";
  }
  const auto& pki = TestPki::Get();
  ASSERT_TRUE(pki.ok());
  HttpPeer peer;
  ASSERT_TRUE(peer.Start(pki.cert("alt-san"), pki.key("alt-san")));
  Transfer t;  // a CA file without the test CA
  kvy_http_setopt(t.h, CURLOPT_CAINFO, pki.cert("two-cn").c_str());
  kvy_http_setopt(t.h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, "alt.example.test");
  EXPECT_EQ(t.Get(Url(peer.port(), "/big?n=10", true, "localhost")),
            CURLE_PEER_FAILED_VERIFICATION);
  // With peer verification off only the name counts.
  kvy_http_setopt(t.h, CURLOPT_SSL_VERIFYPEER, 0L);
  EXPECT_EQ(t.Get(Url(peer.port(), "/big?n=10", true, "localhost")), 0) << t.error;
  // A changed name is checked again: the kept connection is not reused.
  kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, "nope.test");
  EXPECT_EQ(t.Get(Url(peer.port(), "/big?n=10", true, "localhost")),
            CURLE_PEER_FAILED_VERIFICATION);
  kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, "alt.example.test");
  EXPECT_EQ(t.Get(Url(peer.port(), "/big?n=10", true, "localhost")), 0) << t.error;
  // Host checking switched on again after an unchecked transfer.
  kvy_http_setopt(t.h, CURLOPT_SSL_VERIFYHOST, 0L);
  kvy_http_setopt(t.h, CURLOPT_CERTHOSTNAME, static_cast<const char*>(nullptr));
  EXPECT_EQ(t.Get(Url(peer.port(), "/big?n=10", true, "localhost")), 0) << t.error;
  kvy_http_setopt(t.h, CURLOPT_SSL_VERIFYHOST, 2L);
  EXPECT_EQ(t.Get(Url(peer.port(), "/big?n=10", true, "localhost")),
            CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
}  // namespace orv::test::httpt
