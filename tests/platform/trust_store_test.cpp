// Trust results against certificates made by openssl at test time: a root,
// an intermediate and leaves for a good chain, a wrong host, an expired
// leaf and a leaf of a CA nobody trusts.
#include "platform/trust_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scoped_runtime.h"
#include "support/process.h"

namespace orv::platform {
namespace {

// Made once for the suite (key generation is the slow part).
class TrustStoreTest : public ::testing::Test {
 protected:
  // Leaves the .pem files in dir_ for cert() to read. The tests only read them, so their order
  // does not matter.
  static void SetUpTestSuite() {
    dir_ = new orv::test::TempDir();
    // set -e ends the script at the first command that fails, and its status reaches the check
    // below. leaf, stranger and expired come from one request and so share key and name. stranger
    // differs in its issuer and expired in its dates, which keeps the cause of a refusal
    // unambiguous. The expired one goes through openssl ca, which accepts explicit start and end
    // dates but needs the small database, serial file and configuration written just before.
    const std::string script = R"(set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1.key 2>/dev/null; }
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > ca.ext
printf 'basicConstraints=CA:FALSE\nsubjectAltName=DNS:gw.test\nextendedKeyUsage=serverAuth\n' > leaf.ext
key root; openssl req -x509 -new -key root.key -subj /CN=Trust-Root -days 30 -out root.pem
key other; openssl req -x509 -new -key other.key -subj /CN=Other-Root -days 30 -out other.pem
key inter; openssl req -new -key inter.key -subj /CN=Trust-Intermediate -out inter.csr
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -extfile ca.ext -out inter.pem 2>/dev/null
key leaf; openssl req -new -key leaf.key -subj /CN=gw.test -out leaf.csr
openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 30 -extfile leaf.ext -out leaf.pem 2>/dev/null
openssl x509 -req -in leaf.csr -CA other.pem -CAkey other.key -CAcreateserial -days 30 -extfile leaf.ext -out stranger.pem 2>/dev/null
: > index.txt; echo 01 > serial
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n' > ca.cnf
openssl ca -batch -config ca.cnf -cert inter.pem -keyfile inter.key -in leaf.csr -out expired.pem -notext \
  -startdate 20200101000000Z -enddate 20200201000000Z -extfile leaf.ext 2>/dev/null
)";
    // The script is fed to sh on standard input, after a change into the temporary folder, so its
    // relative file names land there.
    const auto r = orv::test::RunCommand("cd '" + dir_->path() + "' && sh -s", script);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Expects exactly one certificate in the file. If there is none, the test is marked failed and
  // an empty certificate is returned, because front() on an empty vector would be undefined.
  static CertificateData cert(const std::string& name) {
    std::ifstream in(dir_->path() + "/" + name + ".pem");
    std::stringstream text;
    text << in.rdbuf();
    auto certs = TrustStore::fromPem(text.str());
    EXPECT_EQ(certs.size(), 1u) << name;
    return certs.empty() ? CertificateData{} : certs.front();
  }
  // A pointer, so that the folder is made and deleted at the suite's own start and end rather than
  // with the program's static objects.
  static inline orv::test::TempDir* dir_ = nullptr;
};

TEST_F(TrustStoreTest, ResultsFollowAnchorsHostsAndDates) {
  // Must come before shared() is asked for, and being declared first it also outlives the use of
  // the store.
  testing::ScopedRuntime rt;
  TrustStore& store = TrustStore::shared();
  EXPECT_EQ(store.systemCertificateCount(), 0u) << "a test runtime has no system CAs";
  const auto leaf = cert("leaf"), inter = cert("inter"), root = cert("root");
  // The leaf comes first and its issuer after it. The root is not part of the chain but is passed
  // separately as an anchor.
  const std::vector<CertificateData> good = {leaf, inter};
  struct Case {
    const char* name;
    std::vector<CertificateData> chain;
    TrustPolicy policy;
    // Valid for one evaluate call only; the next test covers anchors that stay installed.
    std::vector<CertificateData> anchors;
    int expected;
    // A part of the message, not the whole of it. An empty string is found in any text, so those
    // rows check the result alone.
    const char* why;
  };
  // A chain that ends at an anchor given by the caller is answered with Unspecified, not Proceed.
  // Only the SSL policy looks at the host: the same good chain fails for other.test but passes
  // under basic. The row with an empty host still fails on purpose, so leaving out the name does
  // not switch off the server check. Invalid is kept for input that cannot be evaluated at all, an
  // empty chain or bytes that are no certificate.
  const Case cases[] = {
      {"good chain, SSL host", good, TrustPolicy::ssl("gw.test"), {root}, kTrustResultUnspecified, ""},
      {"good chain, basic", good, TrustPolicy::basic(), {root}, kTrustResultUnspecified, ""},
      {"host name case-insensitive", good, TrustPolicy::ssl("GW.Test"), {root}, kTrustResultUnspecified, ""},
      {"wrong host",
       good,
       TrustPolicy::ssl("other.test"),
       {root},
       kTrustResultRecoverableTrustFailure,
       "hostname mismatch"},
      {"wrong host does not matter to basic", good, TrustPolicy::basic(), {root}, kTrustResultUnspecified, ""},
      {"expired",
       {cert("expired"), inter},
       TrustPolicy::ssl("gw.test"),
       {root},
       kTrustResultRecoverableTrustFailure,
       "expired"},
      {"unknown CA",
       {cert("stranger")},
       TrustPolicy::ssl("gw.test"),
       {root},
       kTrustResultRecoverableTrustFailure,
       "local issuer"},
      {"no anchor at all", good, TrustPolicy::ssl("gw.test"), {}, kTrustResultRecoverableTrustFailure, "issuer"},
      {"intermediate missing",
       {leaf},
       TrustPolicy::ssl("gw.test"),
       {root},
       kTrustResultRecoverableTrustFailure,
       "issuer"},
      {"CA certificate as a server",
       {inter},
       TrustPolicy::ssl(""),
       {root},
       kTrustResultRecoverableTrustFailure,
       "purpose"},
      {"empty chain", {}, TrustPolicy::basic(), {root}, kTrustResultInvalid, ""},
      {"not a certificate",
       {CertificateData{0x30, 0x03, 0x02, 0x01, 0x01}},
       TrustPolicy::basic(),
       {root},
       kTrustResultInvalid,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(store.evaluate(c.chain, c.policy, c.anchors, &why), c.expected);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST_F(TrustStoreTest, AnInstalledAnchorIsTrustedExplicitly) {
  testing::ScopedRuntime rt;
  TrustStore& store = TrustStore::shared();
  const std::vector<CertificateData> good = {cert("leaf"), cert("inter")};
  // The refusal before the install shows that the later Proceed comes from the installed anchor
  // alone.
  EXPECT_EQ(store.evaluate(good, TrustPolicy::ssl("gw.test")), kTrustResultRecoverableTrustFailure);
  // Bytes that do not parse are refused with false, and the valid install that follows still
  // works.
  EXPECT_FALSE(store.installAnchor({1, 2, 3}));
  ASSERT_TRUE(store.installAnchor(cert("root")));
  EXPECT_EQ(store.evaluate(good, TrustPolicy::ssl("gw.test")), kTrustResultProceed);
  // The same root given as the caller's extra anchor still ends at the
  // installed one.
  EXPECT_EQ(store.evaluate(good, TrustPolicy::ssl("gw.test"), {cert("root")}), kTrustResultProceed);
  // An installed anchor does not waive the other checks: a wrong host still fails, and so does a
  // leaf from a different CA.
  EXPECT_EQ(store.evaluate(good, TrustPolicy::ssl("wrong.test")), kTrustResultRecoverableTrustFailure);
  EXPECT_EQ(store.evaluate({cert("stranger")}, TrustPolicy::ssl("gw.test")), kTrustResultRecoverableTrustFailure);
}

// Evaluations share one store of the anchors; an install made meanwhile
// makes a new one without disturbing the checks under way.
TEST_F(TrustStoreTest, EvaluationsOnThreadsMeetAnInstallMadeMeanwhile) {
  testing::ScopedRuntime rt;
  TrustStore& store = TrustStore::shared();
  const std::vector<CertificateData> good = {cert("leaf"), cert("inter")};
  // Set only after installAnchor has returned, so a thread that reads true knows the install was
  // complete.
  std::atomic<bool> installed{false};
  // The threads only count; the main thread makes the one assertion after joining them.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        // Has to be read before evaluate. If it is true, the anchor was in place for the whole
        // check and only Proceed is right. If it is false, the install may land at any moment, so
        // both answers are accepted. Read afterwards, it could turn true during a check that had
        // rightly failed, and that would be counted as wrong.
        const bool after = installed.load();
        const int result = store.evaluate(good, TrustPolicy::ssl("gw.test"));
        if (after ? result != kTrustResultProceed
                  : result != kTrustResultProceed && result != kTrustResultRecoverableTrustFailure) {
          ++wrong;
        }
      }
    });
  }
  ASSERT_TRUE(store.installAnchor(cert("root")));
  installed.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(store.evaluate(good, TrustPolicy::ssl("gw.test")), kTrustResultProceed);
}

TEST_F(TrustStoreTest, SystemCaFolderAnswersUnspecified) {
  orv::test::TempDir folder;
  {
    // Two certificates in a single file, which the count of 2 below depends on. The temporary
    // stream closes at the end of the statement, before the runtime is given the folder.
    std::ofstream(folder.path() + "/bundle.crt")
        << orv::test::RunCommand("cat '" + dir_->path() + "/other.pem' '" + dir_->path() + "/root.pem'").output;
  }
  Runtime::Options options;
  // Set before the runtime is constructed, since the options are handed to its constructor.
  options.systemCaFolder = folder.path();
  testing::ScopedRuntime rt(options);
  TrustStore& store = TrustStore::shared();
  EXPECT_EQ(store.systemCertificateCount(), 2u);
  // A system CA gives Unspecified, like an anchor from the caller; Proceed is what an installed
  // anchor gives.
  EXPECT_EQ(store.evaluate({cert("leaf"), cert("inter")}, TrustPolicy::ssl("gw.test")), kTrustResultUnspecified);
  // The leaf that was refused elsewhere passes here, because its issuer is the other root in the
  // bundle.
  EXPECT_EQ(store.evaluate({cert("stranger")}, TrustPolicy::basic()), kTrustResultUnspecified);
}

}  // namespace
}  // namespace orv::platform
