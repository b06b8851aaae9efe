/*
 * Checks the conversion of a hash table to text and back, where a line is the Base64 key, '@', the
 * Base64 value and CR LF. The golden tests replay one list of operations on the table and on a
 * Python model, then compare bucket count, entry count and the whole text, so hashing, growth and
 * iteration order are covered too. Other tests cover the length estimate, the writer's special
 * cases and the reader's line rules. ReadEntries turns reader results into a sorted string that
 * does not depend on bucket order. Text returned by the writer is released with free, and tables
 * made by the reader with Tools_API_Hash_FreeSafe.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/diagnose/log.h"
#include "base/tools/hash_table.h"
#include "support/hex.h"
#include "support/process.h"

namespace {

struct TableDeleter {
  void operator()(TOOLS_HASH_S* t) const { Tools_API_Hash_Free(t); }
};
using Table = std::unique_ptr<TOOLS_HASH_S, TableDeleter>;

// A size of 0 gives the default of 13 buckets. Flags 3 makes the table copy keys and values, so
// callers may pass buffers that soon go away.
Table NewTable() { return Table(Tools_API_Hash_New(0, 3)); }

using orv::test::Hex;

std::string Text(const char* s) { return std::string(s, strlen(s) + 1); }  // with its NUL

// One step of a replay. With set false the key is deleted and value is ignored.
struct Op {
  bool set;
  std::string key;
  std::string value;
};

// Applies ops to our table and to the Python model; both stream texts and
// bucket counts must agree.
void ExpectSameAsModel(const std::vector<Op>& ops, uint32_t expectedBuckets) {
  // The operations are applied to the table while the same steps are written as script lines. Keys
  // and values go in as hex, so NULs, blanks and high bytes cannot break the line format.
  Table t = NewTable();
  std::string script;
  for (const Op& op : ops) {
    TOOLS_HASH_DATA_S k{const_cast<char*>(op.key.data()), static_cast<int32_t>(op.key.size())};
    if (op.set) {
      TOOLS_HASH_DATA_S v{const_cast<char*>(op.value.data()), static_cast<int32_t>(op.value.size())};
      ASSERT_EQ(Tools_API_Hash_Set(t.get(), &k, &v, nullptr), 0);
      script += "set " + Hex(op.key) + " " + Hex(op.value) + "\n";
    } else {
      // The result is ignored because a replay may delete a key that is not there; the model gets
      // the same step.
      Tools_API_Hash_Delete(t.get(), &k, nullptr);
      script += "del " + Hex(op.key) + "\n";
    }
  }
  const auto model = orv::test::RunCommand("python3 '" ORV_TEST_DATA_DIR "/hash_model.py'", script);
  ASSERT_EQ(model.status, 0) << model.output;
  char* text = nullptr;
  ASSERT_EQ(Tools_HashStream_FromHash(t.get(), &text), 0);
  ASSERT_NE(text, nullptr);
  // Builds the same three-part report the model prints. The text goes in as hex, which keeps its
  // own CR LF pairs out of the comparison's line structure.
  const std::string ours = "buckets " + std::to_string(t->bucketCount) + "\ncount " +
                           std::to_string(t->count) + "\n" + Hex(text) + "\n";
  free(text);
  EXPECT_EQ(ours, model.output);
  EXPECT_EQ(t->bucketCount, expectedBuckets);
}

TEST(HashStreamGolden, GrowthFrom13To27Buckets) {
  std::vector<Op> ops;
  // Forty entries still fit 13 buckets; the 41st set triggers the growth to 27.
  for (int i = 0; i < 41; ++i) ops.push_back({true, Text(("key" + std::to_string(i)).c_str()), Text("v")});
  ExpectSameAsModel(ops, 27);
}

TEST(HashStreamGolden, ReplacementAtTheGrowthPointGrowsAndKeepsItsNode) {
  std::vector<Op> ops;
  for (int i = 0; i < 40; ++i) {
    ops.push_back({true, Text(("id" + std::to_string(i)).c_str()), Text(std::to_string(i).c_str())});
  }
  // The table holds 40 entries and the key exists already, so this set grows the buckets while the
  // count stays at 40.
  ops.push_back({true, Text("id7"), Text("replaced")});
  ExpectSameAsModel(ops, 27);
}

TEST(HashStreamGolden, SignedBytesDeletionsAndRepeatedGrowth) {
  std::vector<Op> ops;
  // Stems with bytes from 0x80 up give a different hash when bytes are taken as unsigned, which
  // would change the order of the lines.
  const char* stems[] = {"\xE4\xB8\xAD", "caf\xC3\xA9", "\xFF\xFE", "user", "\x80"};
  for (int i = 0; i < 260; ++i) {
    const std::string key = Text((std::string(stems[i % 5]) + std::to_string(i)).c_str());
    ops.push_back({true, key, Text(("value \xC3\xA9 " + std::to_string(i * 7)).c_str())});
    // Repeats the key formula for index i / 2, so it names a key inserted earlier: step 18 deletes
    // the key made at step 9. At step 0 it removes the key just added.
    if (i % 9 == 0) ops.push_back({false, Text((std::string(stems[(i / 2) % 5]) + std::to_string(i / 2)).c_str()), ""});
    // Replaces the value set above, except at step 0, where the key was just deleted and is
    // inserted anew.
    if (i % 11 == 0) ops.push_back({true, key, Text("again")});
  }
  // Entries the stream skips (empty texts) and blobs without terminators.
  ops.push_back({true, std::string("\0k", 2), Text("hidden")});
  ops.push_back({true, Text("empty"), std::string("\0", 1)});
  ops.push_back({true, "raw", "bytes"});
  ExpectSameAsModel(ops, 111);  // 13 -> 27 -> 55 -> 111
}

TEST(HashStream, WritesTheDocumentedLine) {
  Table t = NewTable();
  ASSERT_EQ(Tools_API_Hash_AddKeyValue(t.get(), "abc", "1"), 0);
  char* text = nullptr;
  ASSERT_EQ(Tools_HashStream_FromHash(t.get(), &text), 0);
  // The terminators are encoded too: "abc" with its NUL is four bytes and gives YWJjAA==, "1" with
  // its NUL gives MQA=. The line is 15 characters long, within the estimate of 28 checked below.
  EXPECT_STREQ(text, "YWJjAA==@MQA=\r\n");
  free(text);
  EXPECT_EQ(Tools_HashStream_EstimateStreamLength(t.get()), 2u * (3 + 1 + 10));
}

// The estimate is 2 x the sum of strlen(key) + strlen(value) + 10 over the
// entries whose key and value pointers are set, and no written text is
// longer. Values of the table with flags 1 are the caller's, so one pointer
// can be unset in place.
TEST(HashStream, EstimateFollowsTheTextLengthsOfSetEntries) {
  // Static and writable, because a table with flags 1 keeps the value pointers it is given.
  static char one[] = "1", empty[] = "", word[] = "value";
  struct Entry {
    const char* key;
    char* value;  // null: the value pointer is unset after insertion
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    uint32_t estimate;
  };
  const Case cases[] = {
      {"empty table", {}, 0},
      {"one entry", {{"abc", one}}, 2 * (3 + 1 + 10)},
      {"empty values still count", {{"k", empty}, {"key2", word}, {"e", empty}},
       2 * ((1 + 0 + 10) + (4 + 5 + 10) + (1 + 0 + 10))},
      {"an unset value pointer does not count", {{"abc", one}, {"gone", nullptr}, {"x", word}},
       2 * ((3 + 1 + 10) + (1 + 5 + 10))},
      {"only unset value pointers", {{"gone", nullptr}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t(Tools_API_Hash_New(0, 1));
    for (const Entry& e : c.entries) {
      // An entry marked null is inserted with a real value first; the loop below then clears the
      // pointer inside the node.
      char* value = e.value != nullptr ? e.value : word;
      TOOLS_HASH_DATA_S k{const_cast<char*>(e.key), static_cast<int32_t>(strlen(e.key) + 1)};
      TOOLS_HASH_DATA_S v{value, static_cast<int32_t>(strlen(value) + 1)};
      ASSERT_EQ(Tools_API_Hash_Set(t.get(), &k, &v, nullptr), 0);
    }
    TOOLS_HASH_S* raw = t.get();
    for (TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(raw); n; n = Tools_API_Hash_Next(raw, n)) {
      for (const Entry& e : c.entries) {
        if (e.value == nullptr && strcmp(static_cast<char*>(n->key.data), e.key) == 0) {
          // Possible only because this table does not own its values. In a copying table this
          // would lose the allocated bytes.
          n->value = nullptr;
        }
      }
    }
    EXPECT_EQ(Tools_HashStream_EstimateStreamLength(t.get()), c.estimate);
    char* text = nullptr;
    ASSERT_EQ(Tools_HashStream_FromHash(t.get(), &text), 0);
    // The empty table leaves text null, so there is no length to compare; free accepts null.
    if (text != nullptr) {
      EXPECT_LE(strlen(text), c.estimate);
    }
    free(text);
  }

  // Many texts of every short length: the written text stays within it.
  Table many = NewTable();
  uint32_t expected = 0;
  for (int i = 0; i < 300; ++i) {
    // The number at the end makes the keys distinct, so no set replaces an earlier one and the
    // expected sum needs no correction. Every fifth value is empty: it counts in the estimate
    // although its line is not written.
    const std::string key = std::string(static_cast<size_t>(i % 7) + 1, 'k') + std::to_string(i);
    const std::string value(static_cast<size_t>(i % 5), 'v');
    ASSERT_EQ(Tools_API_Hash_AddKeyValue(many.get(), key.c_str(), value.c_str()), 0);
    expected += 2 * static_cast<uint32_t>(key.size() + value.size() + 10);
  }
  EXPECT_EQ(Tools_HashStream_EstimateStreamLength(many.get()), expected);
  char* text = nullptr;
  ASSERT_EQ(Tools_HashStream_FromHash(many.get(), &text), 0);
  EXPECT_LE(strlen(text), expected);
  free(text);
}

TEST(HashStream, WriterEdgeCases) {
  char sentinel[] = "untouched";
  char* text = sentinel;
  Table empty = NewTable();
  // An empty table is a success that leaves the output pointer alone, so callers must set it to
  // null beforehand if they want to free it.
  EXPECT_EQ(Tools_HashStream_FromHash(empty.get(), &text), 0);
  EXPECT_EQ(text, sentinel);
  EXPECT_EQ(Tools_HashStream_FromHash(nullptr, &text), 1);
  EXPECT_EQ(Tools_HashStream_FromHash(empty.get(), nullptr), 1);

  Table skipped = NewTable();
  ASSERT_EQ(Tools_API_Hash_AddKeyValue(skipped.get(), "k", ""), 0);
  ASSERT_EQ(Tools_API_Hash_AddKeyValue(skipped.get(), "", "v"), 0);
  // Entries exist here but each has an empty key or value. Unlike the empty table, this yields an
  // allocated empty string that must be freed.
  ASSERT_EQ(Tools_HashStream_FromHash(skipped.get(), &text), 0);
  EXPECT_STREQ(text, "");
  free(text);
}

TEST(HashStream, ValueWithAnInnerNulIsWrittenWhole) {
  // Its stored length is above strlen + 1: the writer makes room for its line.
  Table t = NewTable();
  // The value is 2 + 300 + 1 = 303 bytes long, yet strlen sees only "a". The estimate formula
  // gives 2 * (1 + 1 + 10) = 24, while the Base64 of the value alone takes 404 characters, so a
  // buffer sized by the estimate would be far too small.
  const std::string value(std::string("a\0", 2) + std::string(300, 'x') + std::string(1, '\0'));
  TOOLS_HASH_DATA_S k{const_cast<char*>("k"), 2};
  TOOLS_HASH_DATA_S v{const_cast<char*>(value.data()), static_cast<int32_t>(value.size())};
  ASSERT_EQ(Tools_API_Hash_Set(t.get(), &k, &v, nullptr), 0);
  char* text = nullptr;
  ASSERT_EQ(Tools_HashStream_FromHash(t.get(), &text), 0);
  TOOLS_HASH_S* back = nullptr;
  ASSERT_EQ(Tools_HashStream_ToHash(text, &back), 0);
  free(text);
  TOOLS_HASH_DATA_S got{};
  ASSERT_EQ(Tools_API_Hash_Get(back, &k, &got), 0);
  // got points into the table, so the bytes are compared before the table is freed.
  EXPECT_EQ(std::string(static_cast<char*>(got.data), got.len), value);
  Tools_API_Hash_FreeSafe(back);
}

// Reads text and lists the entries as "key=value" (texts without their NUL,
// lengths checked to include exactly one terminator).
std::string ReadEntries(const std::string& text, int* rc) {
  // The marker address is only compared, never dereferenced. It separates a reader that left the
  // output alone from one that stored null.
  TOOLS_HASH_S* t = reinterpret_cast<TOOLS_HASH_S*>(0x1);  // must stay unless set
  *rc = Tools_HashStream_ToHash(text.c_str(), &t);
  if (t == reinterpret_cast<TOOLS_HASH_S*>(0x1)) return "<untouched>";
  if (t == nullptr) return "<null>";
  // The sorted map gives a fixed order, whatever buckets the entries landed in.
  std::map<std::string, std::string> entries;
  for (TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(t); n; n = Tools_API_Hash_Next(t, n)) {
    const auto* key = static_cast<const char*>(n->key.data);
    const auto* value = static_cast<const char*>(n->value);
    EXPECT_EQ(key[n->key.len - 1], '\0');
    EXPECT_EQ(value[n->valueLen - 1], '\0');
    entries[std::string(key, n->key.len - 1)] = std::string(value, n->valueLen - 1);
  }
  Tools_API_Hash_FreeSafe(t);
  std::string out;
  for (const auto& [k, v] : entries) out += k + "=" + v + ";";
  return out;
}

TEST(HashStream, ReaderRules) {
  struct Case {
    const char* name;
    std::string text;
    int rc;
    const char* entries;
  };
  // The halves decode to "abc" and "def" as keys and "1", "2" and "3" as values, mostly with their
  // NUL. A rejected line makes the whole read return 1 with the output untouched, even after good
  // lines. A dropped line is no error: the read returns 0, and the output is null if no entry came
  // out of the text.
  const Case cases[] = {
      {"documented example", "YWJjAA==@MQA=\r\n\r\nsome words without at\r\n", 0, "abc=1;"},
      {"last line needs no CR LF", "YWJjAA==@MQA=", 0, "abc=1;"},
      {"blanks and tabs around the line and the halves are trimmed",
       " \t YWJjAA== \t@\tMQA=  \r\n", 0, "abc=1;"},
      {"a lone LF does not end a line: the line is cut there",
       "YWJjAA==@MQA=\nZGVmAA==@MgA=\r\n", 0, "abc=1;"},
      {"a lone CR cuts the line too", "YWJjAA==@MQA=\rZGVmAA==@MgA=\r\nZGVmAA==@MwA=\r\n", 0,
       "abc=1;def=3;"},
      {"split at the first '@': the rest is the value, not Base64", "YWJjAA==@MQA=@MgA=\r\n", 1, "<untouched>"},
      {"a later line with the same key wins", "YWJjAA==@MQA=\r\nYWJjAA==@MgA=\r\n", 0, "abc=2;"},
      {"a lone '@' gives no table", "@", 0, "<null>"},
      {"an empty half drops the line", "YWJjAA==@\r\n@MQA=\r\nZGVmAA==@MgA=", 0, "def=2;"},
      {"empty text leaves the output", "", 0, "<untouched>"},
      {"only empty lines give no table", "\r\n\r\n", 0, "<null>"},
      {"a non-ASCII byte fails the read", "YWJjAA==@MQ\xC3\xA9\r\n", 1, "<untouched>"},
      {"a character outside the alphabet fails", "YWJjAA==@MQ-=\r\n", 1, "<untouched>"},
      {"a bad line after good ones fails the read", "YWJjAA==@MQA=\r\nZGVm*A==@MgA=\r\n", 1,
       "<untouched>"},
      {"an incomplete group fails", "YWJjAA==@MQA\r\n", 1, "<untouched>"},
      {"padding inside the text fails", "YW==YWJj@MQA=\r\n", 1, "<untouched>"},
      {"halves without terminators get one", "YWJj@MQ==\r\n", 0, "abc=1;"},
      {"a terminated and an unterminated key are the same text", "YWJj@MQ==\r\nYWJjAA==@Mg==\r\n",
       0, "abc=2;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = -1;
    // This has to run before the rc check, because ReadEntries fills rc.
    EXPECT_EQ(ReadEntries(c.text, &rc), c.entries);
    EXPECT_EQ(rc, c.rc);
  }
}

// The log callback has no user argument, so the lines are collected in a global.
std::vector<std::pair<uint32_t, std::string>> g_logged;

int CollectLog(const char* line, uint32_t length, uint32_t level) {
  g_logged.emplace_back(level, std::string(line, length));
  return 0;
}

// Matches part of a line, so whatever the logger puts around the message does not matter.
bool Logged(uint32_t level, const std::string& message) {
  for (const auto& [l, line] : g_logged) {
    if (l == level && line.find(message) != std::string::npos) return true;
  }
  return false;
}

TEST(HashStream, ReaderLogsBadArgumentsEmptyInputAndBadLines) {
  g_logged.clear();
  // The callback is shared by the process. It is removed again before the checks, so later tests
  // do not log into g_logged.
  Diagnose_API_SetLogCallBackPtr(CollectLog);
  EXPECT_EQ(Tools_HashStream_ToHash("YWJjAA==@MQA=", nullptr), 1);
  TOOLS_HASH_S* t = reinterpret_cast<TOOLS_HASH_S*>(0x1);
  // Null text counts as empty input: the call succeeds, logs a notice and leaves t alone.
  EXPECT_EQ(Tools_HashStream_ToHash(nullptr, &t), 0);
  EXPECT_EQ(t, reinterpret_cast<TOOLS_HASH_S*>(0x1));
  EXPECT_EQ(Tools_HashStream_ToHash("YWJj*A==@MQA=", &t), 1);
  Diagnose_API_SetLogCallBackPtr(nullptr);
  EXPECT_TRUE(Logged(DIAG_LEVEL_ERR, "HashStream_ToHash : invalid parameter"));
  EXPECT_TRUE(Logged(DIAG_LEVEL_NOTICE, "HashStream_ToHash : empty stream"));
  EXPECT_TRUE(Logged(DIAG_LEVEL_ERR, "HashStream_ToHash : bad line"));
}

TEST(HashStream, RoundTripOfManyTexts) {
  Table t = NewTable();
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 500; ++i) {
    const std::string key = "k\xE4\xB8\xAD" + std::to_string(i * 31);
    // Lengths run from 1 to 40. An empty value would be skipped by the writer and would be missing
    // after the read.
    const std::string value = std::string(static_cast<size_t>(i % 40) + 1, static_cast<char>('A' + i % 26));
    ASSERT_EQ(Tools_API_Hash_AddKeyValue(t.get(), key.c_str(), value.c_str()), 0);
    expected[key] = value;
  }
  char* text = nullptr;
  ASSERT_EQ(Tools_HashStream_FromHash(t.get(), &text), 0);
  int rc = -1;
  std::string want;
  // Both sides iterate a std::map, so the entries appear in the same key order as in ReadEntries.
  for (const auto& [k, v] : expected) want += k + "=" + v + ";";
  EXPECT_EQ(ReadEntries(text, &rc), want);
  EXPECT_EQ(rc, 0);
  free(text);
}

}  // namespace
