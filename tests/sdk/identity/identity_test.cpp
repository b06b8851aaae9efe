// The MDM identity and the certificate utilities against certificates made
// by the openssl command for this run; openssl x509, openssl pkeyutl and
// date(1) are the independent checkers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/bundle.h"
#include "platform/keychain.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/identity/identity.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace orv::sdk {
namespace {

namespace ks = platform::keychain_status;
// Joined to kSharedIdentityGroupName with a dot in SetUp, so the shared group the keychain knows
// reads "TEAM7." and then that name.
constexpr const char* kSeed = "TEAM7";

// A file that can't be opened gives an empty string, not an error, so a missing file shows up only
// in the caller's checks. Binary mode keeps the bytes as they are, which readBytes needs for DER
// and PKCS#12.
std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
Bytes readBytes(const std::string& path) {
  std::string t = readText(path);
  return Bytes(t.begin(), t.end());
}
// The stream is a temporary that closes at the end of the statement, so the whole file is on disk
// before an openssl command reads it.
void writeBytes(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

// The run's PKI: a test CA with a server certificate for gw.test, an
// expired one, a client identity (PKCS#12), and a foreign CA with its own
// server certificate.
const char kMakePki[] = R"(set -e
cd "$1"
ca() { openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3 -subj "$2" -keyout $1.key -out $1.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null; }
ca root "/O=Orvanta Test/OU=Root/CN=Test Root"
ca foreign "/O=Elsewhere/CN=Foreign Root"
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:gw.test\n' > server.ext
leaf() { openssl req -new -newkey rsa:2048 -nodes -subj "$2" -keyout $1.key -out $1.csr 2>/dev/null
  openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -CAcreateserial -days 2 -sha256 -extfile $4 -out $1.pem 2>/dev/null; }
leaf server "/O=Orvanta Test/OU=Gateways/CN=gw.test" root server.ext
leaf stranger "/O=Elsewhere/CN=gw.test" foreign server.ext
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n' > client.ext
leaf client "/O=Orvanta Test/CN=Device Seven" root client.ext
openssl pkcs12 -export -inkey client.key -in client.pem -passout pass:pw -out client.p12
openssl x509 -in client.pem -outform DER -out client.der
# An expired certificate: openssl ca takes explicit dates.
: > index.txt; echo 01 > serial
printf '[ca]\ndefault_ca=t\n[t]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n' > ca.cnf
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=gw.test" -keyout expired.key -out expired.csr 2>/dev/null
openssl ca -batch -notext -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200201000000Z -extfile server.ext 2>/dev/null
)";

// Owns the folder that holds both the keychain and the certificates. The folder lives in a static
// member so that the static file() can reach it, and it exists only between SetUp and TearDown;
// file() must not be called outside that span.
class Pki : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<test::TempDir>();
    // The process's keychain: the app's own group and the shared one.
    ASSERT_TRUE(platform::Keychain::configureShared(
        {{kSeed, "com.orvanta.app", {std::string(kSeed) + "." + kSharedIdentityGroupName}}, dir_->file("keychain")}));
  }
  void TearDown() override { dir_.reset(); }
  // Made on first use: each case runs in a process of its own, and most of
  // this program's cases need no certificate (five RSA keys cost a second).
  static std::string file(const std::string& name) {
    // A static local, so the script runs at most once per process and later calls only build a
    // path. `sh -s dir` takes the script from its input and hands the folder over as $1, and `set
    // -e` turns a failing step into the non-zero status tested here.
    static const bool made = test::CopySharedFiles("identity-pki", dir_->path(), [](const std::string& dir) {
      return test::RunCommand("sh -s " + dir, kMakePki).status == 0;
    });
    // A failure is recorded but the path is still returned; the caller then reads an empty text
    // and fails on its own checks as well.
    EXPECT_TRUE(made) << "openssl could not make the test PKI";
    return dir_->file(name);
  }

 private:
  static inline std::unique_ptr<test::TempDir> dir_;
};

// Registered while the program's statics are initialised, before the tests run. googletest takes
// ownership of the object, so nothing here deletes it.
const auto* const kPki = ::testing::AddGlobalTestEnvironment(new Pki);

std::string Pem(const std::string& name) { return readText(Pki::file(name + ".pem")); }

// Members are built in order and destroyed in reverse, so the log capture is in place before the
// runtime starts and outlives it.
class CertificatesTest : public ::testing::Test {
 protected:
  bool Logged(const std::string& text) { return log_.Take(text); }
  test::LogCapture log_;
  platform::testing::ScopedRuntime runtime_;
};

TEST_F(CertificatesTest, VerifyCertificatesAnswersByChainIssuersAndHost) {
  // The cases below hold bare character pointers into these strings, so the texts must stay in
  // locals for the whole test.
  const std::string server = Pem("server"), root = Pem("root"), expired = Pem("expired");
  const std::string stranger = Pem("stranger"), foreign = Pem("foreign");
  struct Case {
    const char* name;
    std::vector<const char*> chain;
    std::vector<const char*> issuers;
    const char* host;
    int expected;
  } cases[] = {
      {"good chain and host", {server.c_str()}, {root.c_str()}, "gw.test", 1},
      {"leaf then its issuer", {server.c_str(), root.c_str()}, {root.c_str()}, "gw.test", 1},
      {"wrong host", {server.c_str()}, {root.c_str()}, "other.test", 0},
      {"no host given", {server.c_str()}, {root.c_str()}, nullptr, 1},
      {"issuer not given, no system anchor", {server.c_str()}, {}, "gw.test", 0},
      {"expired", {expired.c_str()}, {root.c_str()}, "gw.test", 0},
      {"unknown CA", {stranger.c_str()}, {root.c_str()}, "gw.test", 0},
      {"its own CA given", {stranger.c_str()}, {foreign.c_str()}, "gw.test", 1},
      {"text that is no certificate skipped", {"-----BEGIN CERTIFICATE-----\n@@@\n", server.c_str()},
       {root.c_str()}, "gw.test", 1},
      {"nothing converts", {"garbage"}, {root.c_str()}, "gw.test", 0},
  };
  // 1 means accepted and 0 refused. An empty issuer list is passed as a null pointer with count 0.
  // The server and stranger leaves carry the same host name, so only the issuer decides between
  // "unknown CA" and "its own CA given".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utils::verifyCertificates(c.chain.data(), static_cast<int>(c.chain.size()),
                                        c.issuers.empty() ? nullptr : c.issuers.data(),
                                        static_cast<int>(c.issuers.size()), c.host),
              c.expected);
  }
  const char* chain[] = {server.c_str()};
  const char* issuers[] = {root.c_str()};
  // Here the pointers and the counts disagree: a null chain with count 1, then a valid chain with
  // count 0. Neither may be read as a chain.
  EXPECT_EQ(Utils::verifyCertificates(nullptr, 1, issuers, 1, "gw.test"), 0);
  EXPECT_EQ(Utils::verifyCertificates(chain, 0, issuers, 1, "gw.test"), 0);
  EXPECT_EQ(Utils::verifyCertificates(chain, 1, issuers, 0, "gw.test"), 0);  // a count of 0 gives no issuers
}

TEST_F(CertificatesTest, Pem2DerTakesCrLfAndLfAlike) {
  const std::string pem = Pem("client");
  std::string crlf;
  // Each LF becomes CR LF and other characters are copied, so the two texts differ only in their
  // line ends and must decode to the same DER that openssl wrote.
  for (char ch : pem) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const Bytes der = readBytes(Pki::file("client.der"));
  for (const std::string* text : std::vector<const std::string*>{&pem, &crlf}) {
    auto got = Utils::pem2der(text->c_str());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, der);
  }
  EXPECT_FALSE(Utils::pem2der(nullptr).has_value());
  // The markers are right but `*` is outside the base64 alphabet, so the refusal comes from the
  // body alone.
  EXPECT_FALSE(Utils::pem2der("-----BEGIN CERTIFICATE-----\nno*base64\n-----END CERTIFICATE-----\n").has_value());
}

// One line of `openssl x509 -noout -nameopt RFC2253 -issuer -subject -dates`.
std::string Field(const std::string& out, const std::string& key) {
  // Takes the first "key=" in the text and returns the rest of that line. With key "issuer" at 0
  // and the line end at 20, the value starts at 7 and has 20 - 0 - 6 - 1 = 13 characters. Without
  // a line end the count is huge and substr stops at the end of the text. An absent key gives an
  // empty string.
  const std::size_t at = out.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t end = out.find('\n', at);
  return out.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// Looks through a comma-separated RFC 2253 name for the first part that starts with "attr=". In
// "CN=Test Root,OU=Root,O=Orvanta Test", asking for O passes over "OU=Root" because the equals
// sign belongs to the prefix. An absent attribute gives an empty string. Escaped commas aren't
// handled, so names in the test PKI must contain none.
std::string Rdn(const std::string& name, const std::string& attr) {
  for (std::size_t at = 0; at < name.size();) {
    std::size_t comma = name.find(',', at);
    // The last part has no comma after it. Using the size makes the step below end the loop; npos
    // + 1 would wrap to 0 and start over without end.
    if (comma == std::string::npos) comma = name.size();
    const std::string part = name.substr(at, comma - at);
    if (part.rfind(attr + "=", 0) == 0) return part.substr(attr.size() + 1);
    at = comma + 1;
  }
  return {};
}

TEST_F(CertificatesTest, CertDetailInfoMatchesOpensslInTheDeviceTimeZone) {
  // A fixed zone of the device, written as a rule (no zone database needed).
  const char* zone = "ORV-05:30";
  const char* before = getenv("TZ");
  // Copied at once, because the setenv below may invalidate the text getenv pointed to. Afterwards
  // `before` is only tested for null.
  const std::string saved = before ? before : "";
  // In a POSIX zone rule the sign counts westward, so -05:30 lies five and a half hours east:
  // 12:00 UTC reads 17:30 ORV. tzset makes the C library take up the new value in this process.
  setenv("TZ", zone, 1);
  tzset();
  for (const char* name : {"server", "client", "stranger"}) {
    SCOPED_TRACE(name);
    const std::string pem = Pem(name);
    auto out = test::RunCommand("openssl x509 -noout -nameopt RFC2253 -issuer -subject -dates -in " +
                                Pki::file(std::string(name) + ".pem"));
    ASSERT_EQ(out.status, 0);
    const std::string issuer = Field(out.output, "issuer"), subject = Field(out.output, "subject");
    // Converts one openssl date with date(1) under the same zone rule. The openssl text ends in
    // GMT, so it is read as UTC and only the output is in the device's zone.
    auto local = [&](const std::string& key) {
      auto r = test::RunCommand(std::string("TZ=") + zone + " date -d '" + Field(out.output, key) +
                                "' '+%Y-%m-%d %H:%M:%S %Z'");
      EXPECT_EQ(r.status, 0);
      return r.output.substr(0, r.output.find('\n'));
    };
    platform::Value::Dict info = Utils::getCertDetailInfo(nullptr, pem.c_str());
    // Plain keys come from the issuer and TO_ keys from the subject. A name without an OU, such as
    // the client's subject, is expected as an empty string under its key, not as a missing key.
    const platform::Value::Dict expected = {
        {"O", Rdn(issuer, "O")},       {"OU", Rdn(issuer, "OU")},       {"CN", Rdn(issuer, "CN")},
        {"TO_O", Rdn(subject, "O")},   {"TO_OU", Rdn(subject, "OU")},   {"TO_CN", Rdn(subject, "CN")},
        {"BeginTime", local("notBefore")}, {"EndTime", local("notAfter")}};
    EXPECT_EQ(info, expected);
    // Rdn also answers with an empty string when it finds nothing, so the comparison above could
    // hold with both sides empty; this rules that out for the subject's CN.
    EXPECT_EQ(info["TO_CN"].asString().empty(), false);
  }
  // The zone belongs to the whole process. An unset TZ must be unset again, since an empty value
  // is not the same as none.
  if (before) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(CertificatesTest, BundlePathOnlyWithTheSdkBundleAndAName) {
  Utils& utils = Utils::sharedInstance();
  EXPECT_EQ(&utils, &Utils::sharedInstance());
  EXPECT_FALSE(utils.getMyBundlePath("errors.plist").has_value());  // no SDK bundle yet
  const std::string sdk = platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle";
  std::filesystem::create_directories(sdk);
  // errors.plist itself is never created: the bundle folder has to exist, the named file does not.
  EXPECT_EQ(utils.getMyBundlePath("errors.plist"), sdk + "/errors.plist");
  EXPECT_FALSE(utils.getMyBundlePath(nullptr).has_value());
}

// Adds an identity in the keychain to the certificate fixture. Import stores the PKCS#12 and then
// builds the object through Made, which a test can also call alone to get a second, independent
// object over the same stored item.
class IdentityTest : public CertificatesTest {
 protected:
  // The identity imported into `group`, as the keychain returns it.
  std::shared_ptr<VorbyMDMIdentity> Import(const std::string& group) {
    platform::KeychainMatch added;
    EXPECT_EQ(platform::Keychain::shared().addIdentity(readBytes(Pki::file("client.p12")), "pw", group, &added),
              ks::kSuccess);
    return Made(group);
  }
  std::shared_ptr<VorbyMDMIdentity> Made(const std::string& group) {
    platform::KeychainQuery q;
    q.itemClass = platform::ItemClass::kIdentity;
    // An empty group stands for the default group of the entitlements, so tests can write "" for
    // the app's own group.
    q.accessGroup = group.empty() ? platform::Keychain::shared().entitlements().defaultGroup() : group;
    platform::KeychainMatch m;
    EXPECT_EQ(platform::Keychain::shared().copyOne(q, platform::kReturnAttributes | platform::kReturnPersistentRef, &m),
              ks::kSuccess);
    auto id = VorbyMDMIdentity::initWithItem(m);
    // The object gets its key reference and label by hand here, from the persistent reference and
    // label the query returned; currentIdentity, by contrast, is tested without this help.
    id->setAttributes({{kSecValueRef, m.persistentRef}, {kSecAttrLabel, m.item.label}});
    return id;
  }
  // The query names the class and no group, since tests import into both the default and the
  // shared group. The status is not checked, because a test may have removed its identities
  // already.
  void TearDown() override {
    platform::KeychainQuery q;
    q.itemClass = platform::ItemClass::kIdentity;
    platform::Keychain::shared().remove(q);
  }
};

TEST_F(IdentityTest, CurrentIdentityIsFoundInTheSharedGroupOnlyAndKept) {
  EXPECT_EQ(VorbyMDMIdentity::init(), nullptr);
  Logged("");
  EXPECT_EQ(VorbyMDMIdentity::currentIdentity(), nullptr);
  EXPECT_TRUE(Logged("IDentity not found:-25300"));
  // A miss must not be remembered: the message appears again here, and the import into the shared
  // group further down is then found.
  Import("");  // the app's own group is not the shared one
  EXPECT_EQ(VorbyMDMIdentity::currentIdentity(), nullptr);
  EXPECT_TRUE(Logged("IDentity not found:-25300"));
  Import(VorbyMDMIdentity::sharedAccessGroup());
  auto found = VorbyMDMIdentity::currentIdentity();
  ASSERT_NE(found, nullptr);
  // The account is the CN that the script gave the client certificate.
  EXPECT_EQ(found->userAccount(), "Device Seven");
  EXPECT_EQ(found->valueForAttribute(kSecAttrAccessGroup).asString(), VorbyMDMIdentity::sharedAccessGroup());
  EXPECT_FALSE(found->identity().empty());
  ASSERT_TRUE(found->certificate().has_value());
  EXPECT_EQ(*found->certificate(), readBytes(Pki::file("client.der")));
  // Kept: gone from the keychain, still the same object, no query.
  platform::KeychainQuery all;
  all.itemClass = platform::ItemClass::kIdentity;
  ASSERT_EQ(platform::Keychain::shared().remove(all), ks::kSuccess);
  // Compares pointers, so an equal but newly built object would fail. The missing log message then
  // shows that no failed query took place.
  EXPECT_EQ(VorbyMDMIdentity::currentIdentity(), found);
  EXPECT_FALSE(Logged("IDentity not found"));
}

// Runs one identity against three anchors. The built-in anchor is a real certificate that did not
// sign the client, which separates "an anchor is set" from "the anchor vouches for this identity".
TEST_F(IdentityTest, TrustedOnlyThroughAnAnchorThatSignedIt) {
  const Bytes root = *Utils::pem2der(Pem("root").c_str());
  struct Case {
    const char* name;
    std::optional<Bytes> anchor;
    bool trusted;
  } cases[] = {
      {"test CA as anchor", root, true},
      {"built-in anchor", VorbyMDMIdentity::anchorCertificateData(), false},
      {"no anchor", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round needs a new object because isTrusted keeps its answer, and the removal at the end
    // of the round lets the next import start without the item.
    auto id = Import("");
    id->setAnchorCertificate(c.anchor);
    EXPECT_EQ(id->isTrusted(), c.trusted);
    EXPECT_EQ(id->isTrusted(), c.trusted);  // kept
    ASSERT_NE(id->trust(), nullptr);
    // The list holds the identity's own certificate plus the anchor if one is set, so the built-in
    // anchor makes it 2 although trust is refused.
    EXPECT_EQ(id->trust()->certificates.size(), c.anchor ? 2u : 1u);
    EXPECT_EQ(id->recoverTrust(), c.trusted);
    platform::KeychainQuery all;
    all.itemClass = platform::ItemClass::kIdentity;
    platform::Keychain::shared().remove(all);
  }
  // The default anchor is the built-in one, a CA certificate of our own.
  auto id = Import("");
  EXPECT_EQ(id->anchorCertificate(), VorbyMDMIdentity::anchorCertificateData());
  const std::string der = Pki::file("anchor.der");
  // Written out so that openssl parses the built-in bytes independently and confirms that they
  // form a CA certificate.
  writeBytes(der, VorbyMDMIdentity::anchorCertificateData());
  auto text = test::RunCommand("openssl x509 -inform DER -noout -subject -ext basicConstraints -in " + der);
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.output.find("CA:TRUE"), std::string::npos) << text.output;
}

// A 2048-bit key gives 256-byte blocks, and PKCS#1 v1.5 padding takes at least 11 of them, leaving
// 245 bytes for data. Five bytes therefore become one block of 256 and come back as 245 bytes, the
// last 240 of them zero. The original length is not stored, so a caller has to know it.
TEST_F(IdentityTest, EncryptsInPkcs1BlocksThatOpensslAndDecryptReadBack) {
  auto id = Import("");
  // Encrypting and decrypting both require trust, so the signing CA has to be set first.
  id->setAnchorCertificate(*Utils::pem2der(Pem("root").c_str()));
  const Bytes five = {'h', 'e', 'l', 'l', 'o'};
  auto sealed = id->encrypt(five);
  ASSERT_TRUE(sealed.has_value());
  ASSERT_EQ(sealed->size(), 256u);
  Bytes expected = five;
  expected.resize(245, 0);  // the chunk is filled up with zero bytes

  const std::string in = Pki::file("sealed.bin");
  writeBytes(in, *sealed);
  auto opened = test::RunCommand("openssl pkeyutl -decrypt -inkey " + Pki::file("client.key") +
                                 " -pkeyopt rsa_padding_mode:pkcs1 -in " + in);
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(Bytes(opened.output.begin(), opened.output.end()), expected);
  EXPECT_EQ(id->decrypt(*sealed), expected);

  // Several chunks; and a block sealed by openssl itself.
  Bytes long_data(300);
  // The values repeat only after 256 bytes, so the two chunks differ: byte 0 is 1 and byte 245 is
  // 180. Chunks swapped or doubled would be noticed.
  for (std::size_t i = 0; i < long_data.size(); ++i) long_data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto two = id->encrypt(long_data);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->size(), 512u);
  Bytes long_expected = long_data;
  // 300 bytes split into 245 and 55; the second chunk is filled up as well, which gives 2 * 256 =
  // 512 sealed bytes and 2 * 245 = 490 opened ones.
  long_expected.resize(490, 0);
  EXPECT_EQ(id->decrypt(*two), long_expected);
  writeBytes(Pki::file("plain.bin"), {'o', 'k'});
  ASSERT_EQ(test::RunCommand("openssl pkeyutl -encrypt -certin -inkey " + Pki::file("client.pem") +
                             " -pkeyopt rsa_padding_mode:pkcs1 -in " + Pki::file("plain.bin") + " -out " +
                             Pki::file("theirs.bin"))
                .status,
            0);
  // Two bytes come back as two, so the zero filling is added by encrypt and decrypt takes each
  // block's length from its padding.
  EXPECT_EQ(id->decrypt(readBytes(Pki::file("theirs.bin"))), (Bytes{'o', 'k'}));
  // Empty input succeeds with an empty result; an absent value would not compare equal to Bytes{}.
  EXPECT_EQ(id->encrypt({}), Bytes{});

  Bytes broken = *sealed;
  // One changed bit alters the whole RSA result, so the padding no longer fits and the block is
  // refused.
  broken[10] ^= 0x01;
  Logged("");
  EXPECT_FALSE(id->decrypt(broken).has_value());
  EXPECT_TRUE(Logged("Error Decrypting Data"));
  // 100 bytes are less than one 256-byte block.
  EXPECT_FALSE(id->decrypt(Bytes(sealed->begin(), sealed->begin() + 100)).has_value());
}

TEST_F(IdentityTest, UntrustedIdentityNeitherEncryptsNorDecrypts) {
  auto trusted = Import("");
  trusted->setAnchorCertificate(*Utils::pem2der(Pem("root").c_str()));
  auto sealed = trusted->encrypt(Bytes{1, 2, 3});
  ASSERT_TRUE(sealed.has_value());
  // Made rather than Import: the same stored item and key, in an object with no trust answer of
  // its own yet. The sealed block is valid, so a refusal to decrypt it can only come from the
  // missing trust.
  auto untrusted = Made("");
  untrusted->setAnchorCertificate(std::nullopt);
  EXPECT_FALSE(untrusted->encrypt(Bytes{1, 2, 3}).has_value());
  EXPECT_FALSE(untrusted->decrypt(*sealed).has_value());
}

}  // namespace
}  // namespace orv::sdk
