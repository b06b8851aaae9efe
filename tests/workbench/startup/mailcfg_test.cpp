// The mail-client configuration upgrade: the line parser, and the seven
// configuration files copied into key-space groups from the real encrypted
// store into the app's key space.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/tools/hash_table.h"
#include "config_env.h"
#include "platform/keychain.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"
#include "support/process.h"
#include "workbench/login/session.h"

namespace {

using MailEntries = std::map<std::string, std::string>;

// Every entry, checking that keys and values are stored with their NUL.
MailEntries EntriesOf(const TOOLS_HASH_S* hash) {
  MailEntries out;
  // The walk reads the hash in place, and every string is copied into the map, so the result stays
  // valid after the caller frees the hash.
  for (auto* node = Tools_API_Hash_Begin(hash); node != nullptr; node = Tools_API_Hash_Next(hash, node)) {
    const std::string key(static_cast<const char*>(node->key.data));
    const std::string value(static_cast<const char*>(node->value));
    // The std::string built from the raw pointer stops at the first NUL, and the stored length
    // must be one more than its size. For the key "port" that means 5, so a length that left out
    // the terminator would fail here.
    EXPECT_EQ(node->key.len, static_cast<int32_t>(key.size() + 1)) << key;
    EXPECT_EQ(node->valueLen, static_cast<int32_t>(value.size() + 1)) << key;
    out[key] = value;
  }
  return out;
}

// Runs the parser once and returns its whole result as a map, so a test sees extra entries as well
// as missing ones. A hash that stays null becomes the marker entry <null>, which keeps "no hash
// was made" apart from an empty hash. The hash is freed here once its entries are copied.
MailEntries Parse(const std::string& text, const char* separator) {
  TOOLS_HASH_S* hash = nullptr;
  Mavlen_Pelmora_TransBufToHash(text.c_str(), separator, &hash);
  if (hash == nullptr) return {{"<null>", ""}};
  MailEntries out = EntriesOf(hash);
  Tools_API_Hash_Free(hash);
  return out;
}

TEST(MailUpgradeParser, LinesBecomeTrimmedKeysAndValues) {
  struct Case {
    const char* name;
    std::string text;
    const char* separator;
    MailEntries want;
  };
  const Case cases[] = {
      {"blanks and tabs around key, '=' and value", " \tuser \t=\t alice \r\nport=443", "\r\n",
       {{"user", "alice"}, {"port", "443"}}},
      {"only the first '=' splits", "url=https://h/?a=b\r\n", "\r\n", {{"url", "https://h/?a=b"}}},
      {"empty pieces and pieces without '=' are skipped", "\r\n\r\nnoequals\r\nk=v\r\n\r\n", "\r\n", {{"k", "v"}}},
      {"a later line replaces the value", "k=1\r\nk=2", "\r\n", {{"k", "2"}}},
      {"an empty value is kept", "k=\r\n", "\r\n", {{"k", ""}}},
      // Split at LF, a CR LF line loses its CR through the trimming.
      {"LF split drops the CR of a CR LF line", "a=1\r\nb=2\n", "\n", {{"a", "1"}, {"b", "2"}}},
      // Split at CR LF, a lone LF inside a piece cuts it there.
      {"CR LF split cuts a piece at a lone LF", "a=1\nb=2\r\nc=3", "\r\n", {{"a", "1"}, {"c", "3"}}},
      {"a piece with '=' but empty key is still set", "=v", "\r\n", {{"", "v"}}},
      {"nothing with '=' gives no hash", "just text\r\n\r\n", "\r\n", {{"<null>", ""}}},
      {"empty text gives no hash", "", "\n", {{"<null>", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, c.separator), c.want) << c.name;
}

// The limit counts the whole piece, key and '=' included. The two characters of "k=" leave 2047 -
// 2 = 2045 for the value. The rest of the long piece is dropped up to its separator, so "next"
// still arrives as its own entry and the size is 2, not 3.
TEST(MailUpgradeParser, LongPiecesAreCutAt2047Characters) {
  const std::string value(3000, 'x');
  const MailEntries got = Parse("k=" + value + "\r\nnext=1", "\r\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("k"), value.substr(0, 2045));
  EXPECT_EQ(got.at("next"), "1");
}

class MailUpgrade : public cfgtest::ConfigHome {
 protected:
  // The base home is prepared first and taken down last. The mail flag is cleared on both sides
  // because it outlives a single test: one test ends with it at 1, while another expects to find 0
  // without setting it.
  void SetUp() override {
    ConfigHome::SetUp();
    keychain_ = orv::test::InstallAppKeySpace(dir_.file("keychain"));
    Mavlen_Pelmora_SetMailFlag(0);
  }
  void TearDown() override {
    orv::test::RemoveAppKeySpace();
    Mavlen_Pelmora_SetMailFlag(0);
    ConfigHome::TearDown();
  }
  // The group's entries, or {"<none>"} when it was never written.
  static MailEntries Group(const char* group) {
    TOOLS_HASH_S* table = nullptr;
    // The upgrade is given bare group names, but they are read back under a "user." prefix, so
    // "mailInfo" is looked up as "user.mailInfo".
    const std::string name = std::string("user.") + group;
    // A failed read, a null table and a table with no entries all count as "none". A table that
    // was handed out still has to be freed, even when it is empty.
    if (Keyspace_API_ReadGroup(name.c_str(), &table) != 0 || table == nullptr || table->count == 0) {
      if (table != nullptr) Tools_API_Hash_Free(table);
      return {{"<none>", ""}};
    }
    MailEntries out = EntriesOf(table);
    Tools_API_Hash_Free(table);
    return out;
  }

  // Members are destroyed in reverse order of declaration, so the key chain goes before the
  // directory that holds its file. Keep dir_ above keychain_.
  orv::test::TempDir dir_;
  std::unique_ptr<orv::platform::Keychain> keychain_;
};

constexpr const char* kGroups[] = {"mailBaseInfo",   "mailPolicyInfo", "mailInfo",
                                   "gatewayCfgInfo", "mailSyncInfo",   "mailRemindInfo",
                                   "mailAccountConfigInfo"};

TEST_F(MailUpgrade, NoFilesWritesNoGroupAndLeavesTheFlag) {
  Mavlen_Pelmora_Upgrade();
  for (const char* group : kGroups) EXPECT_EQ(Group(group), (MailEntries{{"<none>", ""}})) << group;
  EXPECT_EQ(Mavlen_Pelmora_GetMailFlag(), 0);
}

TEST_F(MailUpgrade, PresentFilesFillTheirGroupsAndTheAccountFileIsConsumedOnce) {
  Store("/Orvanta/config/base", "server = mail.example.test\r\nport=993\r\n");
  Store("/Orvanta/config/remind", " remind\t=\t1 \r\n");
  Store("/Orvanta/config/sync", "no key value lines here\r\n");
  // The account file is split at LF only.
  Store("/Orvanta/encodeconfig/AccountConfig", "account=alice\r\nsignature=a = b\n");

  Mavlen_Pelmora_Upgrade();

  EXPECT_EQ(Group("mailBaseInfo"), (MailEntries{{"server", "mail.example.test"}, {"port", "993"}}));
  EXPECT_EQ(Group("mailRemindInfo"), (MailEntries{{"remind", "1"}}));
  EXPECT_EQ(Group("mailSyncInfo"), (MailEntries{{"<none>", ""}}));  // parsed to nothing: the row fails
  EXPECT_EQ(Group("mailPolicyInfo"), (MailEntries{{"<none>", ""}}));
  // Splitting at LF yields "account=alice" with a CR at its end, which trimming removes, and
  // "signature=a = b", which is divided at its first '=' only.
  EXPECT_EQ(Group("mailAccountConfigInfo"), (MailEntries{{"account", "alice"}, {"signature", "a = b"}}));
  EXPECT_EQ(Mavlen_Pelmora_GetMailFlag(), 1);
  EXPECT_EQ(Stored("/Orvanta/encodeconfig/AccountConfig"), "<missing>");

  // A later login: row 7 finds no file, the group and the flag stay.
  Store("/Orvanta/config/base", "server=other\r\n");
  Mavlen_Pelmora_Upgrade();
  // The map is compared as a whole, so the second run must replace the group rather than merge
  // into it: the port entry from the first run has to be gone.
  EXPECT_EQ(Group("mailBaseInfo"), (MailEntries{{"server", "other"}}));
  EXPECT_EQ(Group("mailAccountConfigInfo"), (MailEntries{{"account", "alice"}, {"signature", "a = b"}}));
  EXPECT_EQ(Mavlen_Pelmora_GetMailFlag(), 1);
}

TEST_F(MailUpgrade, OneRowReportsAbsentCopiedAndUnusableFiles) {
  // A null path or group gives 1. An absent file gives 0, the same as a successful copy, so the
  // result alone does not tell whether anything was written. A file without a single entry gives a
  // nonzero result.
  EXPECT_EQ(Mavlen_Pelmora_Upgrade_Config(nullptr, "mailBaseInfo"), 1);
  EXPECT_EQ(Mavlen_Pelmora_Upgrade_Config("/Orvanta/config/base", nullptr), 1);
  EXPECT_EQ(Mavlen_Pelmora_Upgrade_Config("/Orvanta/config/base", "mailBaseInfo"), 0);  // absent
  Store("/Orvanta/config/base", "k=v\r\n");
  EXPECT_EQ(Mavlen_Pelmora_Upgrade_Config("/Orvanta/config/base", "mailBaseInfo"), 0);
  EXPECT_EQ(Group("mailBaseInfo"), (MailEntries{{"k", "v"}}));
  Store("/Orvanta/config/base", "nothing\r\n");
  EXPECT_NE(Mavlen_Pelmora_Upgrade_Config("/Orvanta/config/base", "mailBaseInfo"), 0);
  // The group name alone picks LF: any case of the account group's name.
  Store("/Orvanta/config/remind", "a=1\r\nb=2\n");
  EXPECT_EQ(Mavlen_Pelmora_Upgrade_Config("/Orvanta/config/remind", "MAILACCOUNTCONFIGINFO"), 0);
  EXPECT_EQ(Group("MAILACCOUNTCONFIGINFO"), (MailEntries{{"a", "1"}, {"b", "2"}}));
}

}  // namespace
