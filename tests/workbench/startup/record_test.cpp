// Record files read through the real encrypted store: the line rules, the
// lookup, and the installation of the reader pointers by name.
#include <libetpan/chash.h>

#include <map>
#include <string>
#include <vector>

#include "config_env.h"
#include "workbench/context/record_priv.h"
#include "workbench/settings/settings.h"
#include "workbench/startup/main.h"

namespace {

using Record = std::map<std::string, std::string>;
using Records = std::vector<Record>;

// Flattens the database into plain maps, keeping the record order and any empty records, so one
// comparison covers the whole structure. The sorted map also makes the result independent of the
// hash's iteration order. The strings are copies, so the result outlives etpan_db_free.
Records Dump(etpan_db* db) {
  Records out;
  for (uint32_t i = 0; i < etpan_db_get_count(db); ++i) {
    Record r;
    chash* h = etpan_db_get_record(db, i);
    for (chashiter* it = chash_begin(h); it != nullptr; it = chash_next(h, it)) {
      chashdatum k, v;
      chash_key(it, &k);
      chash_value(it, &v);
      // Keys and values are stored with their terminator.
      EXPECT_EQ(static_cast<const char*>(k.data)[k.len - 1], '\0');
      EXPECT_EQ(static_cast<const char*>(v.data)[v.len - 1], '\0');
      r[static_cast<const char*>(k.data)] = static_cast<const char*>(v.data);
    }
    out.push_back(r);
  }
  return out;
}

class RecordFile : public cfgtest::ConfigHome {};

TEST_F(RecordFile, LineRules) {
  // The prefix "k = " takes 4 characters, so 4 + 2043 = 2047 is the longest line read whole, and
  // one more 'v' makes the 2048 that is too long. In that row the long line's key appears in
  // neither record: it only separates "a" from "b".
  const std::string line2047 = "k = " + std::string(2043, 'v');
  const std::string line2048 = "k = " + std::string(2044, 'v');
  struct Case {
    const char* name;
    std::string text;
    Records want;
  };
  const Case cases[] = {
      {"key lower-cased, blanks and tabs trimmed", "  Mixed Case Key\t=  a value \t\r\n",
       {{{"mixed case key", "a value"}}}},
      {"no blanks around the equals sign", "Key=value\r\n", {{{"key", "value"}}}},
      {"second equals sign stays in the value", "a = b = c\r\n", {{{"a", "b = c"}}}},
      {"empty line keeps one record", "a = 1\r\n\r\nb = 2\r\n", {{{"a", "1"}, {"b", "2"}}}},
      {"line of one blank opens a second record", "a = 1\r\n \r\nb = 2\r\n", {{{"a", "1"}}, {{"b", "2"}}}},
      {"line of a tab opens a second record", "a = 1\r\n\t\r\nb = 2", {{{"a", "1"}}, {{"b", "2"}}}},
      {"blank line first gives an empty first record", " \r\na = 1\r\n", {{}, {{"a", "1"}}}},
      {"empty lines first are skipped", "\r\n\r\na = 1", {{{"a", "1"}}}},
      {"last line without CR LF is read", "a = 1\r\nb = 2", {{{"a", "1"}, {"b", "2"}}}},
      {"line without equals sign carries nothing", "junk\r\na = 1\r\n", {{{"a", "1"}}}},
      {"later value of a key wins", "a = 1\r\nA = 2\r\n", {{{"a", "2"}}}},
      {"empty value is kept", "a =\r\n", {{{"a", ""}}}},
      {"line of 2047 characters is read whole", line2047 + "\r\n", {{{"k", std::string(2043, 'v')}}}},
      {"line of 2048 characters closes the record", "a = 1\r\n" + line2048 + "\r\nb = 2\r\n",
       {{{"a", "1"}}, {{"b", "2"}}}},
      {"trailing blank line leaves no empty record", "a = 1\r\n \r\n", {{{"a", "1"}}}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row stores its text under the same path, so a row sees only its own content. The
    // database is a new one each time and is freed at the end of the row.
    Store("/Orvanta/config/rec", c.text);
    etpan_db* db = nullptr;
    ASSERT_EQ(etpan_read_encrypted_config(Path("/Orvanta/config/rec").c_str(), &db), 0);
    EXPECT_EQ(Dump(db), c.want);
    etpan_db_free(db);
  }
}

TEST_F(RecordFile, LookupIgnoresCaseAndErrorsAreCoded) {
  Store("/Orvanta/config/rec", "MailEn = 7\r\n");
  etpan_db* db = nullptr;
  ASSERT_EQ(etpan_read_encrypted_config(Path("/Orvanta/config/rec").c_str(), &db), 0);
  ASSERT_EQ(etpan_db_get_count(db), 1u);
  chash* record = etpan_db_get_record(db, 0);
  // The reader stores the key in lower case, as "mailen", so the lookup has to fold the case of
  // the name it is asked for. A mere prefix such as "mail" does not match, and a null key gives
  // null.
  for (const char* key : {"mailen", "MAILEN", "MailEn"}) {
    const char* value = etpan_db_entry_get_value(record, key);
    ASSERT_NE(value, nullptr) << key;
    EXPECT_STREQ(value, "7");
  }
  EXPECT_EQ(etpan_db_entry_get_value(record, "mail"), nullptr);
  EXPECT_EQ(etpan_db_entry_get_value(record, nullptr), nullptr);
  // The file makes one record, so index 1 is just past the end and gives null.
  EXPECT_EQ(etpan_db_get_record(db, 1), nullptr);
  etpan_db_free(db);
  etpan_db_free(nullptr);

  // Null arguments, whether path or result, are reported as 5, and a file that does not exist as
  // 1.
  EXPECT_EQ(etpan_read_encrypted_config(nullptr, &db), 5);
  EXPECT_EQ(etpan_read_encrypted_config(Path("/Orvanta/config/rec").c_str(), nullptr), 5);
  EXPECT_EQ(etpan_read_encrypted_config(Path("/Orvanta/config/none").c_str(), &db), 1);
}

TEST_F(RecordFile, ReadersFailWithoutTheirPointers) {
  Store("/Orvanta/config/gateway", "loginMode = 5\r\n");
  MAVLEN_GATEWAY_CFG_S g{};
  // The gateway reader works through installed function pointers, so clearing them makes it fail
  // although the file exists. The test puts them back step by step.
  orv::mavlen::ResetRecordReaders();
  EXPECT_EQ(Mavlen_GatewayConfigRead(Path("/Orvanta/config/gateway").c_str(), &g), 1u);
  ASSERT_EQ(Mavlen_SetCallFunction(reinterpret_cast<void*>(etpan_read_encrypted_config),
                                   "etpan_read_encrypted_config"),
            0u);
  ASSERT_EQ(Mavlen_SetCallFunction(reinterpret_cast<void*>(etpan_db_free), "etpan_db_free"), 0u);
  // Reading and freeing are installed now, but the value lookup is not. The call must still fail,
  // and the login mode keeps the 0 it was initialised with. Mavlen_read_init then installs the
  // rest and the 5 from the file arrives.
  EXPECT_EQ(Mavlen_GatewayConfigRead(Path("/Orvanta/config/gateway").c_str(), &g), 1u);  // no lookup
  EXPECT_EQ(g.ulLoginMode, 0u);
  ASSERT_EQ(Mavlen_read_init(), 0u);
  EXPECT_EQ(Mavlen_GatewayConfigRead(Path("/Orvanta/config/gateway").c_str(), &g), 0u);
  EXPECT_EQ(g.ulLoginMode, 5u);
}

int32_t NetState() { return 3; }

TEST_F(RecordFile, FunctionsAreInstalledUnderTheirExactNames) {
  orv::mavlen::ResetRecordReaders();
  void* fn = reinterpret_cast<void*>(etpan_db_free);
  struct Case {
    void* function;
    const char* name;
    uint32_t want;
  };
  // Names are compared exactly: another case, a trailing blank or a mere prefix is refused with 1,
  // and so is a null name or a null function.
  const Case cases[] = {
      {fn, "ETPAN_DB_FREE", 1},
      {fn, "etpan_db_free ", 1},
      {fn, "etpan_db", 1},
      {fn, nullptr, 1},
      {nullptr, "etpan_db_free", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    EXPECT_EQ(Mavlen_SetCallFunction(c.function, c.name), c.want);
  }
  // The pointers were cleared at the start, so a null here proves that none of the refused calls
  // installed anything.
  EXPECT_EQ(Orvanta_etpan_db_free, nullptr);
  EXPECT_EQ(Mavlen_SetCallFunction(reinterpret_cast<void*>(etpan_read_encrypted_config),
                                   "etpan_read_encrypted_config"),
            0u);
  EXPECT_EQ(Mavlen_SetCallFunction(fn, "etpan_db_free"), 0u);
  EXPECT_EQ(Mavlen_SetCallFunction(reinterpret_cast<void*>(etpan_db_entry_get_value), "etpan_db_entry_get_value"),
            0u);
  EXPECT_EQ(Mavlen_SetCallFunction(reinterpret_cast<void*>(NetState), "Tavrin_API_GetNetState"), 0u);
  EXPECT_EQ(Orvanta_etpan_read_encrypted_config, etpan_read_encrypted_config);
  EXPECT_EQ(Orvanta_etpan_db_free, etpan_db_free);
  EXPECT_EQ(Orvanta_etpan_db_entry_get_value, etpan_db_entry_get_value);
  ASSERT_NE(Tavrin_GetNetState, nullptr);
  EXPECT_EQ(Tavrin_GetNetState(), 3);
  // Clearing again removes the test's own NetState, so the pointers checked below must have been
  // set by Mavlen_read_init.
  orv::mavlen::ResetRecordReaders();
  EXPECT_EQ(Mavlen_read_init(), 0u);
  EXPECT_EQ(Tavrin_GetNetState, Mavlen_API_GetNetState);  // the start-up installs all four
  EXPECT_EQ(Orvanta_etpan_db_free, etpan_db_free);
}

}  // namespace
