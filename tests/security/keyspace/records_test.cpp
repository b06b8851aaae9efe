/*
 * Exercises the typed records built on the key space: the user list, the layout version, client
 * certificates, login data and per-application settings. Most tests save through the API and then
 * compare both what the API returns and what lies in the keychain, using the fixture's readGroup,
 * decodeStored and storedText. Strings returned by the API are heap copies that the test frees,
 * usually through take. Hooks are plain function pointers, so their inputs and records live in
 * globals that a test sets or reads around the calls.
 */
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "keyspace_fixture.h"

namespace orv::keyspace::test {
namespace {
namespace ks = platform::keychain_status;

using RecordsTest = KeySpaceTest;
using Group = std::map<std::string, std::string>;

// Takes ownership and frees the string. Null turns into "<null>", which keeps it apart from an
// empty string.
std::string take(char* p) {
  std::string s = p ? p : "<null>";
  std::free(p);
  return s;
}

// With no user stored the call still succeeds and leaves the pointer null, which reads here as
// "<null>".
std::string defaultUser() {
  char* user = nullptr;
  EXPECT_EQ(KeySpace_API_GetDefaultUsername(&user), 0);
  return take(user);
}

// One scenario: names saved in order, names then deleted, the numbered entries that must remain,
// and the user that must then be the default.
struct UsersCase {
  const char* name;
  std::vector<std::string> saved;
  std::vector<std::string> deleted;
  Group expected;
  std::string newest;
};

// The number in "username_N" carries the age, and the highest number is the default user. Saving
// a, b, a moves a to the end: the old entry 1 goes, b becomes 1 and a becomes 2. The numbers must
// stay without gaps after a deletion too.
TEST_F(RecordsTest, UsersListKeepsTheNewestUserLastAndRenumbersInOrder) {
  // "li" is a prefix of "lin", so those rows fail if names are matched by their beginning instead
  // of as a whole. Deleting an unknown name is a success that changes nothing.
  const UsersCase cases[] = {
      {"a b a", {"a", "b", "a"}, {}, {{"username_1", "b"}, {"username_2", "a"}}, "a"},
      {"li beside lin", {"lin", "li"}, {}, {{"username_1", "lin"}, {"username_2", "li"}}, "li"},
      {"delete li keeps lin", {"lin", "li"}, {"li"}, {{"username_1", "lin"}}, "lin"},
      {"delete b", {"a", "b", "c"}, {"b"}, {{"username_1", "a"}, {"username_2", "c"}}, "c"},
      {"delete newest", {"a", "b", "c"}, {"c"}, {{"username_1", "a"}, {"username_2", "b"}}, "b"},
      {"delete unknown", {"a"}, {"zz"}, {{"username_1", "a"}}, "a"},
  };
  for (const UsersCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one keychain, so each starts by emptying the list. For the first case this
    // also shows that deleting a list that was never written succeeds.
    ASSERT_EQ(KeySpace_API_DeleteUsernames(), 0);
    for (const auto& u : c.saved) ASSERT_EQ(KeySpace_API_SaveUsername(u.c_str()), 0);
    for (const auto& u : c.deleted) ASSERT_EQ(KeySpace_API_DeleteUserName(u.c_str()), 0);
    EXPECT_EQ(readGroup("users"), c.expected);
    EXPECT_EQ(defaultUser(), c.newest);
  }
  // Many users: numbers past 9 keep their order (10 sorts after 9).
  ASSERT_EQ(KeySpace_API_DeleteUsernames(), 0);
  for (int i = 1; i <= 12; ++i) ASSERT_EQ(KeySpace_API_SaveUsername(("u" + std::to_string(i)).c_str()), 0);
  // Removing u2 shifts the later ones down by one: u10 moves from 10 to 9 and u12 from 12 to 11.
  // Sorting the keys as text would put username_10 before username_2 and mix up the users.
  ASSERT_EQ(KeySpace_API_DeleteUserName("u2"), 0);
  const Group users = readGroup("users");
  EXPECT_EQ(users.at("username_9"), "u10");
  EXPECT_EQ(users.at("username_11"), "u12");
  EXPECT_EQ(defaultUser(), "u12");

  ASSERT_EQ(KeySpace_API_DeleteUsernames(), 0);
  ASSERT_EQ(KeySpace_API_SaveUsername("solo"), 0);
  ASSERT_EQ(KeySpace_API_DeleteUserName("solo"), 0);
  EXPECT_EQ(storedText("sdk.users"), "<missing>");  // no entry left: group deleted
  EXPECT_EQ(defaultUser(), "<null>");
  EXPECT_EQ(KeySpace_API_SaveUsername(nullptr), KEYSPACE_ERR_PARAM);
}

// The names are sorted before the comparison, so this test asks for the right set and not for a
// particular order.
TEST_F(RecordsTest, UserListIsReturnedAsCopies) {
  ASSERT_EQ(KeySpace_API_SaveUsername("a"), 0);
  ASSERT_EQ(KeySpace_API_SaveUsername("b"), 0);
  TOOLS_LIST_S* list = Tools_API_List_New();
  ASSERT_EQ(KeySpace_API_GetUsernames(list), 0);
  std::vector<std::string> names;
  for (TOOLS_LIST_NODE_S* n = list->head; n; n = n->next) names.emplace_back(static_cast<char*>(n->data));
  // Each element is a malloc'd copy owned by the list's holder, so the list is freed together with
  // its data.
  Tools_API_List_FreeEx(list, std::free);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

// Prepares a saved login and tells whether it survived a version check. The migration tests differ
// in what the version read finds: nothing, a stored version, or a refusal by the keychain.
class MigrationTest : public KeySpaceTest {
 protected:
  // Creates four keychain items: the user list, the gateway configuration, and two that are scoped
  // to alice. An ASSERT here leaves just this helper, not the test that called it.
  void storeLogin() {
    ASSERT_EQ(KeySpace_API_SaveUsername("alice"), 0);
    ASSERT_EQ(KeySpace_API_SaveUserInfo("alice", "pw", "dom"), 0);
    ASSERT_EQ(KeySpace_API_SaveSSOInfo("alice", "tok"), 0);
    ORVANTA_GATEWAY_INFO_S gw{const_cast<char*>("gw.example"), 443, const_cast<char*>("10.0.0.1"), 8443};
    ASSERT_EQ(KeySpace_API_SaveGatewayInfo(&gw), 0);
  }
  // Looks at the raw items instead of the API, so a record that merely fails to decode is not
  // mistaken for a deleted one. The user-scoped names contain the MD5 of the user name.
  bool loginKept() {
    return storedText("sdk.users") != "<missing>" && storedText("sdk.gatewayConfig") != "<missing>" &&
           storedText("sdk." + md5Hex("alice") + ".gatewayUserInfo") != "<missing>" &&
           storedText("sdk." + md5Hex("alice") + ".ssoInfo") != "<missing>";
  }
};

// A missing version counts as the old layout: the login is erased and version 10 is written in its
// place.
TEST_F(MigrationTest, MissingVersionClearsTheOldLayoutAndWritesTen) {
  storeLogin();
  ASSERT_EQ(KeySpace_API_CheckVersion(), 0);
  EXPECT_EQ(storedText("sdk.users"), "<missing>");
  EXPECT_EQ(storedText("sdk.gatewayConfig"), "<missing>");
  EXPECT_EQ(storedText("sdk." + md5Hex("alice") + ".gatewayUserInfo"), "<missing>");
  EXPECT_EQ(storedText("sdk." + md5Hex("alice") + ".ssoInfo"), "<missing>");
  // This item is named without the "sdk." prefix. The explicit length 3 keeps the terminating NUL,
  // which is part of the stored value.
  EXPECT_EQ(decodeStored("KeyspaceVersion"), (Group{{"KeyspaceVersion", std::string("10\0", 3)}}));
  uint32_t version = 0;
  EXPECT_EQ(KeySpace_API_GetVersion(&version), 0);
  EXPECT_EQ(version, 10u);
}

// The mirror case: the login is the same as in the previous test, and the stored version alone
// makes the check leave it untouched.
TEST_F(MigrationTest, StoredVersionKeepsEverything) {
  ASSERT_EQ(KeySpace_API_SaveVersion("10"), 0);
  storeLogin();
  ASSERT_EQ(KeySpace_API_CheckVersion(), 0);
  EXPECT_TRUE(loginKept());
}

// A refused read must not be taken for a missing version, because a missing version erases the
// login. The failure is armed after storeLogin, so that it hits the version read and not one of
// the saves.
TEST_F(MigrationTest, UnreadableVersionNeverMigrates) {
  storeLogin();
  // The version read is refused (device locked): nothing may be deleted.
  kc->failNext(1, ks::kInteractionNotAllowed);
  EXPECT_EQ(KeySpace_API_CheckVersion(), ks::kInteractionNotAllowed);
  EXPECT_TRUE(loginKept());
  // No version is written either, so a later check can still decide afresh.
  EXPECT_EQ(storedText("KeyspaceVersion"), "<missing>");

  uint32_t version = 7;
  kc->failNext(1, ks::kInteractionNotAllowed);
  EXPECT_EQ(KeySpace_API_GetVersion(&version), ks::kInteractionNotAllowed);
}

int g_watchKind = -1;
std::string g_watchName;
uint32_t g_watchSize = 0;
// Keeps the latest call only, so a test has to look at the globals before it triggers the next
// record.
int recordWatch(uint32_t kind, const char* name, uint32_t size) {
  g_watchKind = static_cast<int>(kind);
  g_watchName = name;
  g_watchSize = size;
  return 0;
}

// Walks one certificate record through save, read, replacement and deletion, for binary and for
// text input.
TEST_F(RecordsTest, ClientCertificatesKeepTheirGivenBytes) {
  KeySpace_Hooks hooks{};
  hooks.writeWatchLog = recordWatch;
  KeySpace_SetHooks(&hooks);
  const std::string certName = "sdk." + md5Hex("alice") + ".chkcert";

  // DER with zero bytes inside: every byte of the given length is kept.
  const std::string der("\x30\x82\x00\x05\x00\x01\xff\x00\x7f", 9);
  const std::string key("\x30\x00\x01\x00", 4);
  // The lengths 9 and 4 are given explicitly, because strlen would stop the certificate at its
  // third byte, which is zero. The numbers 2 and 3 are the certificate and key types.
  KeySpace_CertInfo in{const_cast<char*>(der.data()), const_cast<char*>(key.data()), 9, 4, 2, 3,
                       const_cast<char*>("secret")};
  ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &in), 0);
  KeySpace_CertInfo out{};
  ASSERT_EQ(KeySpace_API_GetClientCert("alice", &out), 0);
  EXPECT_EQ(std::string(out.pcCert, out.ulCertLen), der);
  EXPECT_EQ(std::string(out.pcPriv, out.ulPrivLen), key);
  // A NUL follows the counted bytes, so a text certificate can also be used as a C string; the
  // reported length does not include it.
  EXPECT_EQ(out.pcCert[out.ulCertLen], '\0');
  EXPECT_EQ(out.usCertType, 2);
  EXPECT_EQ(out.usPrivType, 3);
  EXPECT_STREQ(out.pcPass, "secret");
  std::free(out.pcCert);
  std::free(out.pcPriv);
  std::free(out.pcPass);

  // The stored form is the file store's Base64 ("+" and "-"), checked by Python.
  const Group stored = decodeStored(certName);
  // Python's altchars give '+' for value 62 and '-' for 63, where standard Base64 has '/' for the
  // latter.
  const auto py = orv::test::RunPython(
      "import base64,sys; print(base64.b64encode(sys.stdin.buffer.read(), altchars=b'+-').decode(), end='')", der);
  EXPECT_EQ(stored.at("chkcert"), py.output + std::string(1, '\0'));
  EXPECT_EQ(stored.at("chkcerttype"), std::string("2\0", 2));
  EXPECT_EQ(g_watchKind, 5);
  EXPECT_EQ(g_watchName, certName);
  // The logged size is that of the encoded text with its NUL: 9 bytes become 12 characters, so 13
  // is expected and not 9.
  EXPECT_EQ(g_watchSize, py.output.size() + 1);

  // A PEM text without key or pass phrase: only the three items.
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  KeySpace_CertInfo pemIn{const_cast<char*>(pem.c_str()), nullptr, static_cast<uint32_t>(pem.size()), 0, 1, 0, nullptr};
  ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &pemIn), 0);
  const Group pemStored = readGroup("chkcert", "alice");
  // A save replaces the whole group: two entries are left, and the private key of the first save
  // does not linger beside the new certificate.
  EXPECT_EQ(pemStored.size(), 2u);
  ASSERT_EQ(KeySpace_API_GetClientCert("alice", &out), 0);
  EXPECT_EQ(std::string(out.pcCert, out.ulCertLen), pem);
  EXPECT_EQ(out.pcPriv, nullptr);
  std::free(out.pcCert);

  ASSERT_EQ(KeySpace_API_DeleteClientCert("alice"), 0);
  // Deletion is logged as kind 7 with size 0, whereas the save was logged as kind 5.
  EXPECT_EQ(g_watchKind, 7);
  EXPECT_EQ(g_watchSize, 0u);
  // Reading a deleted certificate is an error, unlike most small records, whose absence reads as
  // success.
  EXPECT_EQ(KeySpace_API_GetClientCert("alice", &out), 1);
  // A certificate of length 0 is refused, so no empty record is created in place of the deleted
  // one.
  KeySpace_CertInfo empty{const_cast<char*>(""), nullptr, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(KeySpace_API_SaveClientCert("alice", &empty), KEYSPACE_ERR);
}

// A second save must not move the time: it returns KEYSPACE_ERR_EXIST and the first value stays.
// The fixed width keeps leading zeros, so two times have their digits in the same places when
// compared.
TEST_F(RecordsTest, LoginTimeIsWrittenOnceAsThirtyOneDigits) {
  ASSERT_EQ(KeySpace_API_SaveLoginTime("alice"), 0);
  char* first = nullptr;
  ASSERT_EQ(KeySpace_API_GetLoginTime("alice", &first), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::strlen(first), 31u);
  EXPECT_EQ(std::strspn(first, "0123456789"), 31u);
  EXPECT_EQ(KeySpace_API_SaveLoginTime("alice"), KEYSPACE_ERR_EXIST);
  char* again = nullptr;
  ASSERT_EQ(KeySpace_API_GetLoginTime("alice", &again), 0);
  EXPECT_STREQ(again, first);
  EXPECT_EQ(KeySpace_API_DiffLoginTime(first, again), 0);
  // An earlier first argument gives a negative result. A null argument gives -1, so the sign alone
  // does not tell the two apart.
  EXPECT_LT(KeySpace_API_DiffLoginTime("0000000000000000000000000000099", first), 0);
  EXPECT_EQ(KeySpace_API_DiffLoginTime(nullptr, first), -1);
  std::free(first);
  std::free(again);
}

// Absence looks different per record: extended user info gives an empty string, the gateway leaves
// the pointer as it was, the last login time gives -1 and the access group gives null. Callers
// rely on these differences, so they are checked one by one.
TEST_F(RecordsTest, SmallRecordsRoundTripAndAbsentOnesReadAsNothing) {
  char* text = nullptr;
  ASSERT_EQ(KeySpace_API_GetExtUserInfo("alice", "orgcode", &text), 0);
  EXPECT_EQ(take(text), "");  // never null
  ASSERT_EQ(KeySpace_API_SetExtUserInfo("alice", "orgcode", "ORG7"), 0);
  ASSERT_EQ(KeySpace_API_GetExtUserInfo("alice", "orgcode", &text), 0);
  EXPECT_EQ(take(text), "ORG7");
  // The field name is used twice, as the end of the group name and after the user in the key, so
  // fields of one user land in separate groups.
  EXPECT_EQ(readGroup("orvantauserorgcode"), (Group{{"alice_orgcode", "ORG7"}}));

  // 0x1 is a marker that is never dereferenced. Finding it unchanged proves that the call did not
  // write to the pointer, which a null start value could not show.
  ORVANTA_GATEWAY_INFO_S* gw = reinterpret_cast<ORVANTA_GATEWAY_INFO_S*>(0x1);
  EXPECT_EQ(KeySpace_API_GetGatewayInfo(&gw), 0);
  EXPECT_EQ(gw, reinterpret_cast<ORVANTA_GATEWAY_INFO_S*>(0x1));
  // 4294967295 is the largest 32-bit unsigned value. It would come back wrong, or be stored as -1,
  // if the port passed through a signed 32-bit type.
  ORVANTA_GATEWAY_INFO_S in{const_cast<char*>("gw.example"), 443, const_cast<char*>("10.0.0.1"), 4294967295u};
  ASSERT_EQ(KeySpace_API_SaveGatewayInfo(&in), 0);
  EXPECT_EQ(readGroup("gatewayConfig"), (Group{{"internetAddress", "gw.example"},
                                               {"intranetAddress", "10.0.0.1"},
                                               {"internetPort", "443"},
                                               {"intranetPort", "4294967295"}}));
  ASSERT_EQ(KeySpace_API_GetGatewayInfo(&gw), 0);
  EXPECT_STREQ(gw->pcInternetAddress, "gw.example");
  EXPECT_EQ(gw->ulIntranetPort, 4294967295u);
  KeySpace_FreeGatewayInfo(gw);

  // -1 stands for "no time stored", so the test uses -5 to show that other negative numbers
  // survive. An empty user name is refused with 1.
  EXPECT_EQ(Orvanta_KeySpace_API_ReadUserLastLoginTime("alice"), -1);
  ASSERT_EQ(Orvanta_KeySpace_API_WriteUserLastLoginTime("alice", -5), 0);
  EXPECT_EQ(Orvanta_KeySpace_API_ReadUserLastLoginTime("alice"), -5);
  EXPECT_EQ(readGroup("orvantaKeyspaceUserLastLogintime_alice"), (Group{{"alice", "-5"}}));
  EXPECT_EQ(Orvanta_KeySpace_API_WriteUserLastLoginTime("", 1), 1);

  EXPECT_EQ(KeySpace_API_ReadExternalCertAccessGroup(), nullptr);
  ASSERT_EQ(KeySpace_API_SaveExternalCertAccessGroup("X.group"), 0);
  EXPECT_EQ(take(KeySpace_API_ReadExternalCertAccessGroup()), "X.group");

  ASSERT_EQ(Orvanta_KeySpace_API_WriteDeviceInfoGroupItem("deviceid", "D1"), 0);
  ASSERT_EQ(Orvanta_KeySpace_API_ReadDeviceInfoGroupItem("deviceid", &text), 0);
  EXPECT_EQ(take(text), "D1");
  // Deleting the device group removes the keychain item itself and does not leave an empty one
  // behind.
  ASSERT_EQ(Orvanta_KeySpace_API_DeleteDeviceInfoGroup(), 0);
  EXPECT_EQ(storedText("sdk.DeviceInfo"), "<missing>");
}

const char* g_token = nullptr;
const char* g_ticket = nullptr;
// Returns borrowed pointers to the globals, which point at string literals and therefore outlive
// the call.
int runtimeTokens(const char** token, const char** ticket) {
  *token = g_token;
  *ticket = g_ticket;
  return 0;
}
int unifiedOn() { return 1; }
const char* workPath() { return "/work/path/"; }

// Saves a login parameter and rebuilds it from the separate records. The tokens come from the
// runtime hook and not from the parameter, whose SSO part stays null.
TEST_F(RecordsTest, SavedLoginIsRebuiltForTheDefaultUser) {
  KeySpace_Hooks hooks{};
  hooks.getRuntimeTokens = runtimeTokens;
  hooks.getEnableUnifiedAccountStatus = unifiedOn;
  hooks.getSdkWorkPath = workPath;
  KeySpace_SetHooks(&hooks);
  g_token = "sso-token";
  g_ticket = "tkt";

  // With no default user there is nothing to rebuild: the call succeeds and leaves a null result.
  ORVANTA_LOGIN_PARAM_S* none = nullptr;
  EXPECT_EQ(KeySpace_API_GetLoginParam(nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);

  ORVANTA_GATEWAY_INFO_S gw{const_cast<char*>("gw.example"), 443, const_cast<char*>("10.1.1.1"), 8443};
  ORVANTA_USER_INFO_S user{};
  user.pcUserName = const_cast<char*>("bob");
  user.pcPassword = const_cast<char*>("pw");
  user.pcDomain = const_cast<char*>("corp");
  ORVANTA_LOGIN_PARAM_S param{};
  param.pcServiceType = const_cast<char*>("SDK");
  param.pstGatewayInfo = &gw;
  param.pstUserInfo = &user;
  // The result is not looked at here; the reads that follow show whether the parts were stored.
  KeySpace_API_SaveLoginParam(&param);

  ORVANTA_LOGIN_PARAM_S* got = nullptr;
  // A null user name selects the default user. That is bob, because saving the login also entered
  // him in the user list.
  ASSERT_EQ(KeySpace_API_GetLoginParam(nullptr, &got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->pstUserInfo->pcUserName, "bob");
  EXPECT_STREQ(got->pstUserInfo->pcPassword, "pw");
  EXPECT_STREQ(got->pstUserInfo->pcDomain, "corp");
  EXPECT_STREQ(got->pstSSOInfo->pcToken, "sso-token");
  EXPECT_STREQ(got->pstGatewayInfo->pcIntranetAddress, "10.1.1.1");
  EXPECT_EQ(got->pstGatewayInfo->ulIntranetPort, 8443u);
  // One call releases the structure together with its nested user, SSO and gateway parts, so they
  // must not be freed separately.
  KeySpace_FreeLoginParam(got);

  char* text = nullptr;
  ASSERT_EQ(KeySpace_API_GetTicketInfo("bob", &text), 0);
  EXPECT_EQ(take(text), "tkt");
  // Unified-account mode: the shared account and the package are stored too.
  ASSERT_EQ(KeySpace_API_GetPubAccount(&text), 0);
  EXPECT_EQ(take(text), "bob");
  // The package entry holds the text that the work path hook returns.
  EXPECT_EQ(readGroup("packagename"), (Group{{"packagename", "/work/path/"}}));
  ORVANTA_GATEWAY_INFO_S* pub = nullptr;
  ASSERT_EQ(KeySpace_API_GetPubGatewayInfo(&pub), 0);
  EXPECT_STREQ(pub->pcInternetAddress, "gw.example");
  EXPECT_EQ(pub->ulInternetPort, 443u);
  KeySpace_FreeGatewayInfo(pub);

  ASSERT_EQ(KeySpace_API_DeletePubAccount("bob"), 0);
  // Resets the pointer, which still holds the address freed by take. After the account is deleted
  // the password read succeeds without a value, and null is the expected outcome.
  text = nullptr;
  ASSERT_EQ(KeySpace_API_GetPubPassword(&text), 0);
  EXPECT_EQ(text, nullptr);

  // Removing the user clears both his place in the list and his scoped credentials, so no default
  // user is left.
  ASSERT_EQ(KeySpace_API_DeleteUser("bob"), 0);
  EXPECT_EQ(defaultUser(), "<null>");
  EXPECT_EQ(storedText("sdk." + md5Hex("bob") + ".gatewayUserInfo"), "<missing>");
}

// Writing takes the application id as text, while reading takes its raw SHA-1 digest. The test
// covers the derived item name first and the cache of the last table read after that.
TEST_F(RecordsTest, ApplicationSettingsAreNamedByTheDigestOfTheAppId) {
  const char* appId = "com.example.viewer";
  ASSERT_EQ(KeySpace_API_WriteAppInfo(appId, "level", "3", nullptr), 0);
  // The name uses the digest only up to its first zero byte, which the split reproduces. A digest
  // whose sixth byte is zero would contribute just five bytes to the Base64 text.
  const auto py = orv::test::RunPython(
      "import base64,hashlib,sys; d=hashlib.sha1(sys.stdin.buffer.read()).digest(); d=d.split(b'\\0')[0];"
      " print(base64.b64encode(d).decode(), end='')",
      appId);
  EXPECT_EQ(decodeStored("sdk." + py.output), (Group{{"level", std::string("3\0", 2)}}));

  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(appId), std::strlen(appId), digest);
  char* text = nullptr;
  // The last argument decides whether the keychain may be read. With 0 only the cache can answer,
  // and a miss is a success that leaves the pointer null.
  ASSERT_EQ(KeySpace_API_ReadAppInfo(digest, "level", &text, nullptr, 0), 0);
  EXPECT_EQ(text, nullptr);  // nothing cached and reading not asked
  ASSERT_EQ(KeySpace_API_ReadAppInfo(digest, "level", &text, nullptr, 1), 0);
  EXPECT_EQ(take(text), "3");
  // A write drops the cache, so the next read sees the new value.
  ASSERT_EQ(KeySpace_API_WriteAppInfo(appId, "level", "4", nullptr), 0);
  // Getting "3" here would mean that the table cached by the previous read had survived the write.
  ASSERT_EQ(KeySpace_API_ReadAppInfo(digest, "level", &text, nullptr, 1), 0);
  EXPECT_EQ(take(text), "4");

  // The cached table of one application never answers for another.
  const char* otherId = "com.example.mail";
  ASSERT_EQ(KeySpace_API_WriteAppInfo(otherId, "level", "1", nullptr), 0);
  // Fills the cache with the first application's table again, which the following lookup for the
  // other digest needs.
  ASSERT_EQ(KeySpace_API_ReadAppInfo(digest, "level", &text, nullptr, 1), 0);
  EXPECT_EQ(take(text), "4");
  unsigned char otherDigest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(otherId), std::strlen(otherId), otherDigest);
  text = nullptr;
  // A cache that ignored the digest would return "4" here. With 1 as the last argument the other
  // application's own value is read.
  ASSERT_EQ(KeySpace_API_ReadAppInfo(otherDigest, "level", &text, nullptr, 0), 0);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(KeySpace_API_ReadAppInfo(otherDigest, "level", &text, nullptr, 1), 0);
  EXPECT_EQ(take(text), "1");
}

}  // namespace
}  // namespace orv::keyspace::test
