/*
 * Exercises the Keychain from single calls up to processes killed while writing, together with the
 * group file format below it. The fixture gives each test a folder, and the Keychain objects
 * opened on it act as separate apps that see each other's changes through the files. Status codes,
 * entitlements and the failure hooks are checked through the public calls; the format is checked
 * by a Python reader and by decoding files damaged on purpose. The last tests fork children that
 * write to the same folder, to show that no addition is lost and that a reader finds a whole file
 * after a kill.
 */
#include "platform/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/keychain_store.h"
#include "support/hex.h"
#include "support/process.h"

namespace orv::platform {
namespace {

namespace ks = keychain_status;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// An empty group leaves the choice to the keychain, which takes the app's default group. The item
// class keeps its default.
KeychainItem password(std::string account, std::string service, std::string value, std::string group = {}) {
  KeychainItem item;
  item.account = std::move(account);
  item.service = std::move(service);
  item.value = bytes(value);
  item.accessGroup = std::move(group);
  return item;
}

// No group means all groups the app is entitled to, which is not the same as naming one: a named
// foreign group makes writes fail with kMissingEntitlement.
KeychainQuery byAccount(std::string account, std::optional<std::string> group = std::nullopt) {
  KeychainQuery q;
  q.account = std::move(account);
  q.accessGroup = std::move(group);
  return q;
}

class KeychainTest : public ::testing::Test {
 protected:
  std::string root() const { return dir.file("keychain"); }
  // All configurations of one test share the folder, so two keychains with different bundles are
  // two apps on one store.
  KeychainConfig config(std::string bundle, std::vector<std::string> extra = {}) const {
    return {{"SEED1", std::move(bundle), std::move(extra)}, root()};
  }
  int count(Keychain& kc, std::optional<std::string> group = std::nullopt) {
    KeychainQuery q;
    q.accessGroup = std::move(group);
    std::vector<KeychainMatch> all;
    const int rc = kc.copyAll(q, kReturnAttributes, &all);
    // An empty keychain answers kItemNotFound, which counts as 0. Other errors become -1, so a
    // failed read cannot pass for an empty store.
    return rc == ks::kSuccess ? static_cast<int>(all.size()) : rc == ks::kItemNotFound ? 0 : -1;
  }

  test::TempDir dir;
};

TEST_F(KeychainTest, OperationsReturnThePlatformStatusCodes) {
  Keychain kc(config("com.a.app"));
  KeychainChanges newValue;
  newValue.value = bytes("v2");
  KeychainQuery idQuery;
  idQuery.itemClass = ItemClass::kIdentity;
  KeychainItem identityByAdd = password("x", "", "k");
  identityByAdd.itemClass = ItemClass::kIdentity;
  KeychainMatch one;
  std::vector<KeychainMatch> all;

  // The steps run in order on one keychain and build on each other: "add again" needs the first
  // add, and "delete missing" needs the delete before it. The lambdas put off each call until the
  // loop reaches it.
  const struct {
    const char* what;
    std::function<int()> op;
    int expected;
  } steps[] = {
      {"add", [&] { return kc.add(password("alice", "svc", "v1")); }, ks::kSuccess},
      {"add again", [&] { return kc.add(password("alice", "svc", "other")); }, ks::kDuplicateItem},
      {"same account, other service", [&] { return kc.add(password("alice", "svc2", "v")); }, ks::kSuccess},
      {"update", [&] { return kc.update(byAccount("alice"), newValue); }, ks::kSuccess},
      {"update missing", [&] { return kc.update(byAccount("bob"), newValue); }, ks::kItemNotFound},
      {"update without changes", [&] { return kc.update(byAccount("alice"), {}); }, ks::kParam},
      {"copy missing", [&] { return kc.copyOne(byAccount("bob"), kReturnData, &one); }, ks::kItemNotFound},
      {"copy asking nothing", [&] { return kc.copyAll(byAccount("alice"), 0, &all); }, ks::kParam},
      {"identity through add", [&] { return kc.add(identityByAdd); }, ks::kParam},
      {"identity value update", [&] { KeychainQuery q = idQuery; return kc.update(q, newValue); }, ks::kParam},
      {"malformed reference", [&] { KeychainQuery q; q.persistentRef = "nope"; return kc.remove(q); },
       ks::kItemNotFound},
      {"delete", [&] { KeychainQuery q = byAccount("alice"); q.service = "svc"; return kc.remove(q); },
       ks::kSuccess},
      {"delete missing", [&] { KeychainQuery q = byAccount("alice"); q.service = "svc"; return kc.remove(q); },
       ks::kItemNotFound},
      {"copy after delete", [&] { KeychainQuery q = byAccount("alice"); q.service = "svc"; return kc.copyOne(q, kReturnData, &one); },
       ks::kItemNotFound},
  };
  for (const auto& s : steps) EXPECT_EQ(s.op(), s.expected) << s.what;

  // The update changed every "alice" item, so the one left holds the new value.
  ASSERT_EQ(kc.copyOne(byAccount("alice"), kReturnData | kReturnAttributes, &one), ks::kSuccess);
  // Account and service together tell the items apart: "svc" was deleted, and "svc2" with the same
  // account remained.
  EXPECT_EQ(one.item.service, "svc2");
  EXPECT_EQ(one.item.value, bytes("v2"));
}

TEST_F(KeychainTest, AddReportsTheDefaultGroupAndCopyReturnsWhatWasAsked) {
  Keychain kc(config("com.a.app"));
  KeychainItem item = password("dev", "", "secret");
  item.generic = bytes("dev");
  item.label = "device";
  item.accessible = Accessibility::kAfterFirstUnlockThisDeviceOnly;
  KeychainMatch stored;
  ASSERT_EQ(kc.add(item, &stored), ks::kSuccess);
  EXPECT_EQ(stored.item.accessGroup, "SEED1.com.a.app");
  EXPECT_FALSE(stored.persistentRef.empty());

  KeychainMatch attrs, data, ref;
  ASSERT_EQ(kc.copyOne(byAccount("dev"), kReturnAttributes, &attrs), ks::kSuccess);
  EXPECT_EQ(attrs.item.accessGroup, "SEED1.com.a.app");
  EXPECT_EQ(attrs.item.generic, bytes("dev"));
  EXPECT_EQ(attrs.item.label, "device");
  EXPECT_EQ(attrs.item.accessible, Accessibility::kAfterFirstUnlockThisDeviceOnly);
  // Parts that were not asked for stay empty, both the value and the reference.
  EXPECT_TRUE(attrs.item.value.empty());
  EXPECT_TRUE(attrs.persistentRef.empty());

  ASSERT_EQ(kc.copyOne(byAccount("dev"), kReturnData, &data), ks::kSuccess);
  EXPECT_EQ(data.item.value, bytes("secret"));
  // The same holds the other way round: with the data alone, not even the account is filled in.
  EXPECT_TRUE(data.item.account.empty());

  KeychainQuery q;
  // The reference is enough to find the item; no other attribute is set in this query.
  q.persistentRef = stored.persistentRef;
  ASSERT_EQ(kc.copyOne(q, kReturnData | kReturnPersistentRef, &ref), ks::kSuccess);
  EXPECT_EQ(ref.item.value, bytes("secret"));
  EXPECT_EQ(ref.persistentRef, stored.persistentRef);

  // Matching on the generic attribute and accessibility.
  KeychainQuery g;
  g.generic = bytes("dev");
  g.accessible = Accessibility::kAfterFirstUnlockThisDeviceOnly;
  EXPECT_EQ(kc.copyOne(g, kReturnData, &data), ks::kSuccess);
  // The conditions are combined: the generic attribute still matches, but the wrong accessibility
  // rules the item out.
  g.accessible = Accessibility::kWhenUnlocked;
  EXPECT_EQ(kc.copyOne(g, kReturnData, &data), ks::kItemNotFound);
}

TEST_F(KeychainTest, EntitlementsHideForeignGroupsAndLetTwoAppsShareOne) {
  const std::string shared = "SEED1.com.corp.shared";
  Keychain a(config("com.a.app", {shared}));
  Keychain b(config("com.b.app", {shared}));
  Keychain outsider(config("com.c.app"));
  KeychainMatch privateItem;
  // No group is given, so this item goes to A's default group, which B is not entitled to.
  ASSERT_EQ(a.add(password("mine", "", "a-only"), &privateItem), ks::kSuccess);
  ASSERT_EQ(a.add(password("ours", "", "both", shared)), ks::kSuccess);

  // B sees only the shared item, whatever way it asks.
  std::vector<KeychainMatch> seen;
  ASSERT_EQ(b.copyAll({}, kReturnAttributes | kReturnData, &seen), ks::kSuccess);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].item.account, "ours");
  EXPECT_EQ(seen[0].item.accessGroup, shared);
  KeychainMatch m;
  // Reading from a foreign group reports a missing item, while the writes below that name the same
  // group report the missing entitlement.
  EXPECT_EQ(b.copyOne(byAccount("mine", "SEED1.com.a.app"), kReturnData, &m), ks::kItemNotFound);
  KeychainQuery byRef;
  byRef.persistentRef = privateItem.persistentRef;
  EXPECT_EQ(b.copyOne(byRef, kReturnData, &m), ks::kItemNotFound);
  // A reference names no group, so even a removal answers that there is no such item.
  EXPECT_EQ(b.remove(byRef), ks::kItemNotFound);

  // Writing into a group it lacks is refused.
  KeychainChanges change;
  change.value = bytes("hijack");
  EXPECT_EQ(b.add(password("x", "", "y", "SEED1.com.a.app")), ks::kMissingEntitlement);
  EXPECT_EQ(b.update(byAccount("mine", "SEED1.com.a.app"), change), ks::kMissingEntitlement);
  EXPECT_EQ(b.remove(byAccount("mine", "SEED1.com.a.app")), ks::kMissingEntitlement);
  EXPECT_EQ(outsider.add(password("x", "", "y", shared)), ks::kMissingEntitlement);
  // The refused add left nothing behind, and the outsider sees none of the items of A or B.
  EXPECT_EQ(count(outsider), 0);

  // A change by B is what A reads next.
  change.value = bytes("changed by b");
  // No group is named, and the update reaches the one "ours" that B can see, in the shared group.
  ASSERT_EQ(b.update(byAccount("ours"), change), ks::kSuccess);
  ASSERT_EQ(a.copyOne(byAccount("ours"), kReturnData, &m), ks::kSuccess);
  EXPECT_EQ(m.item.value, bytes("changed by b"));
  ASSERT_EQ(a.copyOne(byAccount("mine"), kReturnData, &m), ks::kSuccess);
  EXPECT_EQ(m.item.value, bytes("a-only"));
  // Without a group A's query spans both of its groups, default group first.
  ASSERT_EQ(a.copyAll({}, kReturnAttributes, &seen), ks::kSuccess);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].item.account, "mine");
  EXPECT_EQ(seen[1].item.account, "ours");
}

TEST(KeychainEntitlements, ParsesTheConfiguration) {
  // The sample covers comments on their own line and after a value, blank lines, spaces around the
  // equals sign or none, and a repeated group key, whose values add up in order.
  const auto e = parseEntitlements(
      "# app B\nseed = SEED1\nbundle-id = com.b.app\ngroup = SEED1.com.corp.shared\n"
      "group=SEED1.com.corp.other # second\n\n");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->defaultGroup(), "SEED1.com.b.app");
  EXPECT_EQ(e->extraGroups, (std::vector<std::string>{"SEED1.com.corp.shared", "SEED1.com.corp.other"}));
  // In order: no seed, no bundle id, an unknown key, a line without an equals sign, and an empty
  // value. One such fault rejects the whole text.
  for (const char* bad : {"bundle-id = x\n", "seed = s\n", "seed = s\nbundle-id = b\nowner = me\n",
                          "seed = s\nbundle-id = b\ngroup\n", "seed = s\nbundle-id =\n"}) {
    EXPECT_FALSE(parseEntitlements(bad).has_value()) << bad;
  }
}

TEST_F(KeychainTest, StoresOneFilePerGroupInThePrivateFolderInTheDocumentedFormat) {
  Keychain kc(config("com.a.app", {"SEED1.odd/group"}));
  // The explicit length keeps the zero byte inside the value; a plain literal would end at "v".
  KeychainItem item = password("acct", "svc", std::string("v\0al", 4));
  item.generic = bytes("gen");
  item.label = "lbl";
  item.accessible = Accessibility::kAfterFirstUnlock;
  ASSERT_EQ(kc.add(item), ks::kSuccess);
  ASSERT_EQ(kc.add(password("second", "", "2")), ks::kSuccess);
  ASSERT_EQ(kc.add(password("elsewhere", "", "3", "SEED1.odd/group")), ks::kSuccess);

  struct stat st{};
  ASSERT_EQ(stat(root().c_str(), &st), 0);
  // The folder is open to its owner alone, and so are the files in it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string file = root() + "/SEED1.com.a.app.kcg";
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The slash in the group name is written as %2F; as it stands it would point into a subfolder.
  ASSERT_EQ(stat((root() + "/SEED1.odd%2Fgroup.kcg").c_str(), &st), 0);

  // An independent reader of the documented layout.
  const auto r = test::RunPython(R"(
import hashlib, struct, sys
d = open(sys.stdin.readline().strip(), 'rb').read()
body, digest = d[:-32], d[-32:]
assert hashlib.sha256(body).digest() == digest, 'digest'
assert body[:5] == b'OKCG\x01', 'magic'
p = 5
def field():
    global p
    n, = struct.unpack_from('>I', body, p); p += 4
    v = body[p:p + n]; p += n
    return v
group = field()
count, = struct.unpack_from('>I', body, p); p += 4
out = [group.decode()]
for _ in range(count):
    rec = field()
    cls, acc, uid = struct.unpack_from('>BBQ', rec, 0)
    q = 10
    fs = []
    for _ in range(6):
        n, = struct.unpack_from('>I', rec, q); q += 4
        fs.append(rec[q:q + n]); q += n
    assert q == len(rec), 'record length'
    out.append('%d %d %s' % (cls, acc, '|'.join(f.hex() for f in fs)))
assert p == len(body), 'file length'
print('\n'.join(out))
)",
                                 file + "\n");
  // The script's asserts end it with a non-zero status, so a wrong digest, magic or length fails
  // here before the records are compared.
  ASSERT_EQ(r.status, 0) << r.output;
  auto hex = [](std::string_view s) { return orv::test::Hex(s); };
  // Each line is class, accessibility and six fields in hex: account, service, label, generic,
  // value and one that is empty for passwords. "svc" appears as 737663. The second item sets just
  // account and value, so its other fields are empty between the bars.
  const std::string expected = "SEED1.com.a.app\n"
                               "1 1 " + hex("acct") + "|" + hex("svc") + "|" + hex("lbl") + "|" + hex("gen") +
                               "|" + hex(std::string("v\0al", 4)) + "|\n"
                               "1 0 " + hex("second") + "|||" + "|" + hex("2") + "|\n";
  EXPECT_EQ(r.output, expected);
}

TEST(KeychainGroupFile, RejectsEveryMalformedLayoutEvenWithAValidDigest) {
  // The group name has one byte, which puts the record count at 5 + 4 + 1 = 10; a longer name
  // would shift every offset used below.
  kcstore::GroupFile file{"G", {}};
  kcstore::Record rec;
  rec.uid = 7;
  rec.account = "acct";
  rec.value = bytes("value");
  file.records.push_back(rec);
  const auto good = kcstore::encode(file);
  kcstore::GroupFile back;
  // The unedited file must decode first, or the rejections below would prove nothing.
  ASSERT_EQ(kcstore::decode(good, &back), ks::kSuccess);
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].account, "acct");

  // Offsets in the layout: group length at 5, count at 10, record length at 14,
  // class at 18, accessibility at 19, first field (account) length at 28.
  auto resealed = [&](std::function<void(std::vector<std::uint8_t>&)> edit) {
    // The old digest is cut off, the body edited and a new digest added. The checksum is then
    // right, and only the checks of the layout can reject the file.
    std::vector<std::uint8_t> b(good.begin(), good.end() - 32);
    edit(b);
    std::uint8_t digest[32];
    unsigned n = 0;
    EVP_Digest(b.data(), b.size(), digest, &n, EVP_sha256(), nullptr);
    b.insert(b.end(), digest, digest + 32);
    return b;
  };
  // Numbers are big-endian, so byte 13 is the low byte of the count and turns 1 into 2, while byte
  // 5 is the high byte of the group length and makes it huge. Byte 31 sets the account length to
  // 0x70 = 112, more than the whole record holds.
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
  } cases[] = {
      {"version", [](auto& b) { b[4] = 2; }},
      {"group length past the end", [](auto& b) { b[5] = 0x7f; }},
      {"more records than present", [](auto& b) { b[13] = 2; }},
      {"record longer than the file", [](auto& b) { b[16] = 0x7f; }},
      {"class", [](auto& b) { b[18] = 3; }},
      {"accessibility", [](auto& b) { b[19] = 9; }},
      {"field longer than its record", [](auto& b) { b[31] = 0x70; }},
      {"trailing byte", [](auto& b) { b.push_back(0); }},
  };
  for (const auto& c : cases) EXPECT_EQ(kcstore::decode(resealed(c.edit), &back), ks::kDecode) << c.what;
  // Every shorter prefix must fail as well, from no bytes at all up to a file that lacks just its
  // last byte.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(kcstore::decode(std::span(good).first(n), &back), ks::kDecode) << n;
  }
}

TEST_F(KeychainTest, DamagedGroupFileIsReportedAndNeverOverwritten) {
  Keychain kc(config("com.a.app"));
  ASSERT_EQ(kc.add(password("a", "", "1")), ks::kSuccess);
  const std::string file = root() + "/SEED1.com.a.app.kcg";
  std::string content = slurp(file);
  // One flipped bit in the middle is enough to break the digest.
  content[content.size() / 2] ^= 0x40;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  KeychainMatch m;
  EXPECT_EQ(kc.copyOne(byAccount("a"), kReturnData, &m), ks::kDecode);
  // Adding and removing stop at the damaged file with kDecode; writing a new one would destroy
  // whatever could still be recovered.
  EXPECT_EQ(kc.add(password("b", "", "2")), ks::kDecode);
  EXPECT_EQ(kc.remove(byAccount("a")), ks::kDecode);
  EXPECT_EQ(slurp(file), content);
}

TEST_F(KeychainTest, FailureHooksFailOperationsWithoutChangingAnything) {
  Keychain kc(config("com.a.app"));
  ASSERT_EQ(kc.add(password("a", "", "1")), ks::kSuccess);
  // The hook counts operations of any kind: the update takes the first failure and the add the
  // second, and the copy after them runs normally.
  kc.failNext(2, ks::kDuplicateItem);
  KeychainChanges change;
  change.value = bytes("2");
  EXPECT_EQ(kc.update(byAccount("a"), change), ks::kDuplicateItem);
  EXPECT_EQ(kc.add(password("b", "", "1")), ks::kDuplicateItem);
  KeychainMatch m;
  ASSERT_EQ(kc.copyOne(byAccount("a"), kReturnData, &m), ks::kSuccess);
  // The failed update did not reach the store, and the count below shows the same for the failed
  // add.
  EXPECT_EQ(m.item.value, bytes("1"));
  EXPECT_EQ(count(kc), 1);

  // While locked, reads and writes alike are refused. The removal after unlocking shows that the
  // item was still there.
  kc.setLocked(true);
  EXPECT_EQ(kc.add(password("b", "", "1")), ks::kInteractionNotAllowed);
  EXPECT_EQ(kc.copyOne(byAccount("a"), kReturnData, &m), ks::kInteractionNotAllowed);
  EXPECT_EQ(kc.update(byAccount("a"), change), ks::kInteractionNotAllowed);
  EXPECT_EQ(kc.remove(byAccount("a")), ks::kInteractionNotAllowed);
  kc.setLocked(false);
  EXPECT_EQ(kc.remove(byAccount("a")), ks::kSuccess);
}

TEST_F(KeychainTest, ThreadsOfOneProcessAddingToOneGroupLoseNothing) {
  Keychain kc(config("com.a.app"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Failures are counted in an atomic and checked once after the join.
        if (kc.add(password(std::to_string(t) + "-" + std::to_string(i), "", "v")) != ks::kSuccess) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads with 25 items each and no name used twice, from "0-0" to "3-24": a lost write would
  // give fewer than 100.
  EXPECT_EQ(count(kc), 100);
}

TEST(KeychainFolder, DefaultFolderFollowsXdgDataHomeThenHome) {
  // The value is copied into a string, because the pointer from getenv may not survive the setenv
  // calls below.
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto xdg = keep("XDG_DATA_HOME"), home = keep("HOME");
  // An empty root asks for the default folder.
  const KeychainConfig noRoot{{"S", "b", {}}, ""};
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(Keychain(noRoot).root(), "/data/xdg/orvanta-keychain");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(Keychain(noRoot).root(), "/home/someone/.local/share/orvanta-keychain");
  // The environment belongs to the whole process, so both variables are put back, or unset if they
  // were not set before.
  xdg ? setenv("XDG_DATA_HOME", xdg->c_str(), 1) : unsetenv("XDG_DATA_HOME");
  home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
}

TEST(KeychainShared, ConfigurationAppliesOnlyBeforeFirstUse) {
  test::TempDir dir;
  // This works only if nothing in the process has called shared() earlier.
  ASSERT_TRUE(Keychain::configureShared({{"SEED9", "com.shared.app", {}}, dir.file("kc")}));
  Keychain& kc = Keychain::shared();
  EXPECT_EQ(&kc, &Keychain::shared());
  EXPECT_EQ(kc.entitlements().defaultGroup(), "SEED9.com.shared.app");
  // Once the shared keychain exists, a new configuration is refused, and the folder checked below
  // is still the first one.
  EXPECT_FALSE(Keychain::configureShared({{"OTHER", "x", {}}, dir.file("kc2")}));
  EXPECT_EQ(Keychain::shared().root(), dir.file("kc"));
}

// Children run in a forked copy of this process; they report by exit status.
pid_t forkChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit leaves without running destructors or exit handlers, so the copied process does not
  // carry out the parent's cleanup.
  if (pid == 0) _exit(body());
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  // A signal may interrupt the wait, which is then simply repeated. The result is the raw wait
  // status and not the exit code: 0 means a normal exit with 0, and other values need the W
  // macros.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

TEST_F(KeychainTest, TwoProcessesAddingToOneGroupLoseNothing) {
  constexpr int kEach = 200;
  const std::string group = "SEED1.com.corp.shared";
  auto adder = [&](std::string bundle, char tag) {
    // The bundle and tag are captured by value, and each child opens its own Keychain after the
    // fork, as a separate app would.
    return forkChild([=, this] {
      Keychain kc(config(bundle, {group}));
      for (int i = 0; i < kEach; ++i) {
        if (kc.add(password(std::string(1, tag) + std::to_string(i), "", "v", group)) != ks::kSuccess) return 1;
      }
      return 0;
    });
  };
  // Both children are started before either is waited for, so their additions can overlap.
  const pid_t a = adder("com.a.app", 'a');
  const pid_t b = adder("com.b.app", 'b');
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(waitChild(a), 0);
  EXPECT_EQ(waitChild(b), 0);
  Keychain kc(config("com.c.app", {group}));
  // Each add has to keep what the other process has stored in the group's single file. If reading
  // and writing back were not one locked step, items would vanish and the total would be below
  // 400.
  EXPECT_EQ(count(kc, group), 2 * kEach);
}

// The hook is a plain function without arguments, so the pipe has to reach it through a global.
int g_pipe = -1;
void stopMidWrite() {
  const char c = 'w';
  (void)!write(g_pipe, &c, 1);
  pause();  // the parent kills us here
}

TEST_F(KeychainTest, ProcessKilledMidWriteLeavesTheOldFileReadable) {
  Keychain kc(config("com.a.app"));
  // A large value makes the group file large too, for the old version as well as for the one being
  // written.
  ASSERT_EQ(kc.add(password("before", "", std::string(200000, 'o'))), ks::kSuccess);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = forkChild([&] {
    g_pipe = fds[1];
    // Set in the child after the fork, so the parent's own writes do not stop at the hook.
    kcstore::setMidWriteHook(&stopMidWrite);
    Keychain mine(config("com.a.app"));
    mine.add(password("during", "", std::string(200000, 'n')));
    return 3;  // not reached
  });
  ASSERT_GT(child, 0);
  char c = 0;
  // Blocks until the hook has written its byte, so the kill is sure to hit a write in progress and
  // needs no sleep.
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  kill(child, SIGKILL);
  const int status = waitChild(child);
  close(fds[0]);
  close(fds[1]);
  // Death by signal shows that the child never got past the add; otherwise it would have exited
  // with 3.
  ASSERT_TRUE(WIFSIGNALED(status));
  // The half-written new version is there, beside the intact old one.
  struct stat st{};
  ASSERT_EQ(stat((root() + "/SEED1.com.a.app.tmp").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);

  std::vector<KeychainMatch> all;
  ASSERT_EQ(kc.copyAll({}, kReturnAttributes, &all), ks::kSuccess);
  ASSERT_EQ(all.size(), 1u);
  // The reader ignores the unfinished file and sees the old state, without "during".
  EXPECT_EQ(all[0].item.account, "before");
  // The lock died with the child; the next writer goes ahead.
  ASSERT_EQ(kc.add(password("after", "", "a")), ks::kSuccess);
  // "before" and "after": the leftover temporary file did not get in the way of the new write.
  EXPECT_EQ(count(kc), 2);
}

TEST_F(KeychainTest, ProcessKilledAtAnyMomentLeavesAWholeVersion) {
  Keychain kc(config("com.a.app"));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = forkChild([&] {
    Keychain mine(config("com.a.app"));
    for (int i = 0;; ++i) {
      // The byte is sent after the add has reported success, so each byte the parent reads stands
      // for one stored item.
      if (mine.add(password("k" + std::to_string(i), "", std::string(100000, 'x'))) != ks::kSuccess) return 1;
      const char c = 'a';
      (void)!write(fds[1], &c, 1);
    }
  });
  ASSERT_GT(child, 0);
  char c[5];
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so they are added up. Later reads overwrite the
  // buffer, which does no harm because only the number matters.
  while (got < sizeof c) {
    const ssize_t n = read(fds[0], c, sizeof c - got);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  // The child keeps adding without a pause, so the kill can land at any point of an add.
  kill(child, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(waitChild(child)));
  close(fds[0]);
  close(fds[1]);

  std::vector<KeychainMatch> all;
  ASSERT_EQ(kc.copyAll({}, kReturnAttributes, &all), ks::kSuccess);
  // At least the five confirmed items must be there; more may have been stored before the kill
  // took effect.
  ASSERT_GE(all.size(), sizeof c);
  // The names must run from k0 without a gap and in the order of adding. A child killed while
  // adding k7, say, leaves k0 to k6, or k7 as well if its file was already in place.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].item.account, "k" + std::to_string(i));
}

}  // namespace
}  // namespace orv::platform
