/*
 * Checks that saving a PKCS#12 identity leaves exactly one identity in the keychain, and that a
 * refused save leaves the earlier one in place. makePkcs12 has openssl build the input files,
 * Keyspace_SaveIdentify imports them, and identityLabels queries the keychain directly to see what
 * was stored. The watch hook is a plain function, so it passes its arguments to the test through
 * globals that are read right after a save.
 */
#include <fstream>
#include <iterator>

#include "keyspace_fixture.h"

namespace orv::keyspace::test {
namespace {
namespace ks = platform::keychain_status;

class IdentityTest : public KeySpaceTest {
 protected:
  // A PKCS#12 file made by openssl now; `legacy` selects RC2-40 and 3DES.
  std::vector<uint8_t> makePkcs12(const std::string& cn, const std::string& pass, bool legacy) {
    // The key, certificate and bundle are all named after cn, so two identities in one test need
    // different names. cn and pass go into the shell command unquoted and must be plain words.
    const std::string base = dir.file(cn);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + cn + " -keyout " + base +
                            ".key -out " + base + ".crt 2>/dev/null && openssl pkcs12 -export " +
                            (legacy ? "-legacy " : "") + "-inkey " + base + ".key -in " + base + ".crt -passout pass:" +
                            pass + " -out " + base + ".p12 2>/dev/null";
    // EXPECT is used because ASSERT cannot return from a function with a result. If openssl fails,
    // the bundle may be absent or empty, which the caller catches by testing for an empty vector.
    EXPECT_EQ(orv::test::RunCommand(cmd).status, 0) << cmd;
    std::ifstream f(base + ".p12", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  // Not found is an accepted status and gives an empty list, so callers can compare against "no
  // identity" without a special case.
  std::vector<std::string> identityLabels() {
    platform::KeychainQuery q;
    q.itemClass = platform::ItemClass::kIdentity;
    q.accessGroup = kIdentityGroup;
    std::vector<platform::KeychainMatch> all;
    const int rc = kc->copyAll(q, platform::kReturnAttributes, &all);
    EXPECT_TRUE(rc == ks::kSuccess || rc == ks::kItemNotFound);
    std::vector<std::string> labels;
    for (const auto& m : all) labels.push_back(m.item.label);
    return labels;
  }
};

int g_kind = -1;
uint32_t g_size = 0;
std::string g_name;
// Copies the name into a string, so the test does not depend on how long the caller keeps the
// pointer valid.
int watch(uint32_t kind, const char* name, uint32_t size) {
  g_kind = static_cast<int>(kind);
  g_name = name;
  g_size = size;
  return 0;
}

// The first bundle uses openssl's default ciphers and the second the legacy ones, so both import
// paths are covered by one replacement.
TEST_F(IdentityTest, SavingAnIdentityReplacesTheOthersOnlyOnceItIsStored) {
  KeySpace_Hooks hooks{};
  hooks.getAppId = [] { return static_cast<char*>(strdup("a.b.app")); };
  hooks.writeWatchLog = watch;
  KeySpace_SetHooks(&hooks);
  const auto first = makePkcs12("first", "pw1", false);
  const auto second = makePkcs12("second", "pw2", true);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  // The watch record carries the size of the PKCS#12 input, not of what ends up in the keychain.
  ASSERT_EQ(Keyspace_SaveIdentify(first.data(), static_cast<uint32_t>(first.size()), "pw1"), 0);
  EXPECT_EQ(g_kind, 5);
  EXPECT_EQ(g_name, "keyspace_client_certificate");
  EXPECT_EQ(g_size, first.size());
  EXPECT_EQ(identityLabels(), (std::vector<std::string>{"first"}));

  // Wrong pass phrase: refused, and the stored identity stays.
  EXPECT_NE(Keyspace_SaveIdentify(second.data(), static_cast<uint32_t>(second.size()), "wrong"), 0);
  EXPECT_EQ(identityLabels(), (std::vector<std::string>{"first"}));

  // The same bundle that was refused with the wrong pass phrase is now accepted, so the earlier
  // refusal came from the pass phrase and not from the legacy ciphers.
  ASSERT_EQ(Keyspace_SaveIdentify(second.data(), static_cast<uint32_t>(second.size()), "pw2"), 0);
  EXPECT_EQ(identityLabels(), (std::vector<std::string>{"second"}));
  // The same identity again: still exactly one.
  ASSERT_EQ(Keyspace_SaveIdentify(second.data(), static_cast<uint32_t>(second.size()), "pw2"), 0);
  EXPECT_EQ(identityLabels(), (std::vector<std::string>{"second"}));

  // The identity class's own listing must agree with the direct query: one entry, in the identity
  // group.
  const auto all = OrvantaKeychainIdentity::allKeychainIdentities();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].valueForAttribute("label"), "second");
  EXPECT_EQ(all[0].valueForAttribute("accessGroup"), kIdentityGroup);

  // A null pointer with a length and a valid pointer with length 0 are both parameter errors, code
  // 5.
  EXPECT_EQ(Keyspace_SaveIdentify(nullptr, 3, "x"), 5);
  EXPECT_EQ(Keyspace_SaveIdentify(second.data(), 0, "x"), 5);
}

// Covers an object with no data and one given three bytes that are no PKCS#12. Both end up without
// an item, so save() has nothing to store and the keychain stays empty.
TEST_F(IdentityTest, AnIdentityWithoutItemCannotBeSaved) {
  OrvantaKeychainIdentity empty;
  empty.init();
  EXPECT_FALSE(empty.save());
  const std::vector<uint8_t> junk{1, 2, 3};
  const std::map<std::string, std::string> options{{"passphrase", "x"}};
  OrvantaKeychainIdentity bad;
  bad.initWithData(&junk, &options);
  EXPECT_FALSE(bad.item().has_value());
  EXPECT_FALSE(bad.save());
  EXPECT_TRUE(identityLabels().empty());
}

}  // namespace
}  // namespace orv::keyspace::test
