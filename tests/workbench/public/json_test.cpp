// JSON functions: every value-type code as member and as element, read back
// by Python's json from the serialised text; typed reads, string readers,
// arrays and parsing.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/log_tail.h"
#include "support/process.h"
#include "workbench/public/public.h"

namespace {

// Owns a JSON value for one test.
struct Json {
  // Takes over the caller's reference, which the destructor hands to JSON_API_DestroyObject at the
  // end of the test, even when an ASSERT returns early. Only one Json may hold a given value, and
  // pointers borrowed from inside it must not be wrapped or destroyed separately.
  explicit Json(json_object* v) : value(v) {}
  ~Json() { JSON_API_DestroyObject(value); }
  json_object* value;
};

// One code with a value of its width; `member` and `element` are what Python
// reads back (json.dumps of it), "" when the form refuses the code.
struct CodeCase {
  // The value travels as an untyped pointer, so nothing but this table ties the code to the width
  // of what value() points at; a row with the wrong type would make the library read the wrong
  // bytes.
  uint32_t code;
  std::function<const void*()> value;  // a fresh value per call (4 and 5 are given away)
  std::string member;
  std::string element;
};

// The shared_ptr captured by the lambda keeps the number alive as long as a copy of the function
// exists, so the returned address outlives this call and survives copying of the CodeCase.
// Repeated calls return the same address, which is fine for plain numbers because they are not
// given away.
template <typename T>
std::function<const void*()> Num(T v) {
  auto held = std::make_shared<T>(v);
  return [held] { return static_cast<const void*>(held.get()); };
}

std::vector<CodeCase> CodeCases() {
  // Codes 4 and 5 hand their value to the container that accepts it. The test asks for a value
  // twice, once for the member and once for the element, so each call must build a new object; a
  // shared one would end up with two owners.
  auto object = [] {
    json_object* o = JSON_API_CreateObject();
    JSON_API_ObjectAddString(o, "k", "v");
    return static_cast<const void*>(o);
  };
  auto array = [] {
    json_object* a = JSON_API_CreateArray();
    const int32_t one = 1;
    JSON_API_ArrayAdd(a, JSON_TYPE_INT, &one);
    return static_cast<const void*>(a);
  };
  // A row with a member text but an empty element is accepted in objects and refused in arrays, as
  // with 8, 12 and 14 to 19. Expected texts are Python's spelling, not the library's: json.dumps
  // puts a space after the colon, and strings keep their quotes, so 7 with -5 reads back as "-5"
  // in quotes while 3 gives a bare number. Code 1 is fed 7 to show that a nonzero integer becomes
  // true.
  return {
      {0, [] { return static_cast<const void*>(nullptr); }, "null", "null"},
      {1, Num<int32_t>(7), "true", "true"},
      {2, Num<double>(1.5), "1.5", "1.5"},
      {3, Num<int32_t>(INT32_MIN), "-2147483648", "-2147483648"},
      {4, object, R"({"k": "v"})", R"({"k": "v"})"},
      {5, array, "[1]", "[1]"},
      {6, [] { return static_cast<const void*>("a\"b/\xc3\xbc"); }, R"("a\"b/ü")", R"("a\"b/ü")"},
      {7, Num<int32_t>(-5), R"("-5")", R"("-5")"},
      {8, Num<uint32_t>(4000000000u), R"("4000000000")", ""},
      {12, Num<int32_t>(INT32_MAX), "2147483647", ""},
      {13, Num<int64_t>(int64_t{1} << 40), "1099511627776", "1099511627776"},
      {14, Num<int8_t>(-7), R"("-7")", ""},
      {15, Num<uint8_t>(200), R"("200")", ""},
      {16, Num<unsigned long>(UINT32_MAX), R"("4294967295")", ""},
      {17, Num<float>(1.5f), R"("1.500000")", ""},
      {18, Num<int16_t>(-300), R"("-300")", ""},
      {19, Num<uint16_t>(65535), R"("65535")", ""},
      // Codes that do not exist.
      {9, Num<int32_t>(1), "", ""},
      {10, Num<int32_t>(1), "", ""},
      {11, Num<int32_t>(1), "", ""},
      {20, Num<int32_t>(1), "", ""},
  };
}

// Python's reading of each member of `text`: "key<TAB>json.dumps(value)".
std::map<std::string, std::string> ReadByPython(const std::string& text) {
  const auto result = orv::test::RunPython(
      "import json, sys\n"
      "doc = json.loads(sys.stdin.read())\n"
      "for k, v in doc.items():\n"
      "    print(k + '\\t' + json.dumps(v, ensure_ascii=False))\n",
      text);
  EXPECT_EQ(result.status, 0) << text;
  std::map<std::string, std::string> members;
  size_t start = 0;
  // Takes one newline-terminated line per round and stops when no newline is left; text after the
  // last newline would be ignored.
  for (size_t nl; (nl = result.output.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = result.output.substr(start, nl - start);
    const size_t tab = line.find('\t');
    members[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return members;
}

// Builds one document holding an "m" member and an "e" array for each code, then has Python read
// it in a single run. Code 3, for example, yields m3 as -2147483648 and e3 as [-2147483648].
TEST(JsonCodes, EveryCodeAsMemberAndElementReadsBackInPython) {
  Json doc(JSON_API_CreateObject());
  const auto cases = CodeCases();
  for (const auto& c : cases) {
    const std::string id = std::to_string(c.code);
    JSON_API_ObjectAdd(doc.value, ("m" + id).c_str(), c.code, c.value());
    json_object* array = JSON_API_CreateArray();
    // Kept in a variable because a refused object or array still belongs to the test and must be
    // released below.
    const void* v = c.value();
    // ArrayAdd returns 0 when the element was added and 1 when the code was refused.
    const uint32_t added = JSON_API_ArrayAdd(array, c.code, v);
    EXPECT_EQ(added, c.element.empty() ? 1u : 0u) << "element code " << id;
    // The table expects codes 4 and 5 to be accepted, so this runs only after the expectation
    // above has already failed; it then releases the value that no array took.
    if (added != 0 && (c.code == JSON_TYPE_OBJECT || c.code == JSON_TYPE_ARRAY)) {
      JSON_API_DestroyObject(static_cast<json_object*>(const_cast<void*>(v)));
    }
    // The document takes the array over, so it is not destroyed here. It is added even when its
    // element was refused, which is why such a code shows up later as "[]".
    JSON_API_ObjectAdd(doc.value, ("e" + id).c_str(), JSON_TYPE_ARRAY, array);
  }
  const std::string text = JSON_API_ObjectToJsonString(doc.value);
  const auto read = ReadByPython(text);
  for (const auto& c : cases) {
    const std::string id = std::to_string(c.code);
    SCOPED_TRACE("code " + id);
    // A refused code must leave no key at all, not a key with null; code 0 is the one that
    // legitimately reads back as null.
    if (c.member.empty()) {
      EXPECT_EQ(read.count("m" + id), 0u);
    } else {
      EXPECT_EQ(read.at("m" + id), c.member);
    }
    EXPECT_EQ(read.at("e" + id), c.element.empty() ? "[]" : "[" + c.element + "]");
  }
}

TEST(JsonCodes, RefusalsAreLoggedAndAddNothing) {
  orv::test::LogTail log;
  Json object(JSON_API_CreateObject());
  Json array(JSON_API_CreateArray());
  const uint32_t u = 1;
  // The same kind of code is accepted as an object member, so this refusal concerns arrays only.
  JSON_API_ArrayAdd(array.value, JSON_TYPE_UINT_STRING, &u);
  EXPECT_EQ(JSON_API_ArrayGetCount(array.value), 0u);
  std::string lines = log.take();
  EXPECT_NE(lines.find("TOOL: ["), std::string::npos) << lines;
  EXPECT_NE(lines.find("] [JSON_API_ArrayAdd] => Unknow JsonType!"), std::string::npos) << lines;

  struct Refused {
    json_object* object;
    const char* key;
    uint32_t code;
    const void* value;
    const char* logged;
  };
  // Each row spoils one argument of an otherwise valid call: the object, the key, the value, then
  // the code. The logged text shows which check caught it.
  for (const Refused& r : std::vector<Refused>{
           {nullptr, "k", JSON_TYPE_INT, &u, "=> input parameter error!"},
           {object.value, nullptr, JSON_TYPE_INT, &u, "=> input parameter error!"},
           {object.value, "k", JSON_TYPE_INT, nullptr, "=> pvValue is NULL!"},
           {object.value, "k", 11, &u, "=> Unknow JsonType!"},
       }) {
    // Here 0 accompanies a refusal, whereas ArrayAdd uses 0 for success, so the two results cannot
    // be tested the same way.
    EXPECT_EQ(JSON_API_ObjectAdd(r.object, r.key, r.code, r.value), 0u);
    lines = log.take();
    EXPECT_NE(lines.find(r.logged), std::string::npos) << lines;
  }
  // The key "k" was valid in two of the refused calls, so an empty object shows that they stored
  // nothing under it.
  EXPECT_STREQ(JSON_API_ObjectToJsonString(object.value), "{}");
  JSON_API_ObjectAddString(object.value, nullptr, "x");
  EXPECT_NE(log.take().find("input parameter error. key[(NULL)]."), std::string::npos);
  // Code 0 needs no value.
  JSON_API_ObjectAdd(object.value, "n", JSON_TYPE_NULL, nullptr);
  // Also shows that the AddString call with the null key added no member.
  EXPECT_STREQ(JSON_API_ObjectToJsonString(object.value), R"({"n":null})");
}

TEST(JsonCodes, NumberTextsLongerThanNineteenCharactersAreEmpty) {
  Json object(JSON_API_CreateObject());
  const float big = 1e20f;   // "100000002004087734272.000000"
  const float fits = -99999.5f;  // "-99999.500000": 13 characters
  const unsigned long top = ULONG_MAX;  // 20 digits
  JSON_API_ObjectAdd(object.value, "big", JSON_TYPE_FLOAT_STRING, &big);
  JSON_API_ObjectAdd(object.value, "fits", JSON_TYPE_FLOAT_STRING, &fits);
  JSON_API_ObjectAdd(object.value, "top", JSON_TYPE_ULONG_STRING, &top);
  // A number text that is too long is neither cut short nor refused: the key is still added, with
  // an empty string as its value.
  EXPECT_STREQ(JSON_API_ObjectToJsonString(object.value), R"({"big":"","fits":"-99999.500000","top":""})");
}

TEST(JsonRead, TypedReadsFillOnlyMatchingKinds) {
  Json object(JSON_API_JsonStringToObject(
      R"({"i":5,"b":true,"d":2.25,"s":"x","o":{"a":1},"a":[1,2],"n":null,"big":1099511627776})", nullptr));
  ASSERT_NE(object.value, nullptr);
  struct ReadCase {
    const char* key;
    uint32_t code;
    bool filled;
  };
  // An integer is filled only through JSON_TYPE_INT, whatever its size: "big" is 2 to the power
  // 40, yet it is refused as INT64 and accepted as INT. Only the filling is checked for it, not
  // the number that arrives. A null member fills nothing, even when read as JSON_TYPE_NULL.
  const std::vector<ReadCase> cases = {
      {"i", JSON_TYPE_INT, true},     {"i", JSON_TYPE_DOUBLE, false}, {"i", JSON_TYPE_INT64, false},
      {"b", JSON_TYPE_BOOLEAN, true}, {"b", JSON_TYPE_INT, false},    {"d", JSON_TYPE_DOUBLE, true},
      {"s", JSON_TYPE_STRING, true},  {"s", JSON_TYPE_INT, false},    {"o", JSON_TYPE_OBJECT, true},
      {"a", JSON_TYPE_ARRAY, true},   {"a", JSON_TYPE_OBJECT, false}, {"n", JSON_TYPE_NULL, false},
      {"missing", JSON_TYPE_INT, false}, {"big", JSON_TYPE_INT, true}, {"big", JSON_TYPE_INT64, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " as " + std::to_string(c.code));
    // A slot wide enough for every kind, filled with a marker byte.
    unsigned char slot[16];
    // Marked afresh for each case, so a write from the previous read cannot count for this one.
    std::memset(slot, 0xA5, sizeof slot);
    JSON_API_ObjectGetValue_Ex(object.value, c.code, c.key, slot);
    bool untouched = true;
    // The slot counts as untouched only if all 16 bytes still hold the marker; a single changed
    // byte means the read wrote something.
    for (unsigned char b : slot) untouched = untouched && b == 0xA5;
    EXPECT_EQ(!untouched, c.filled);
  }
  int32_t i = 0;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_INT, "i", &i);
  EXPECT_EQ(i, 5);
  int32_t b = 0;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_BOOLEAN, "b", &b);
  EXPECT_EQ(b, 1);
  double d = 0;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_DOUBLE, "d", &d);
  EXPECT_EQ(d, 2.25);
  // The read stores a pointer to the text, not the characters, so the slot is a const char*. The
  // test does not free it.
  const char* s = nullptr;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_STRING, "s", &s);
  EXPECT_STREQ(s, "x");
  // This is a borrowed view of the nested object, which stays owned by its parent; wrapping it in
  // Json would release it a second time.
  json_object* o = nullptr;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_OBJECT, "o", &o);
  EXPECT_EQ(JSON_API_ObjectGetType(o), JSON_TYPE_OBJECT);
}

// The code used for writing is not the code for reading: a member added as INT64 is found through
// INT, while the INT64 read leaves its slot at -1.
TEST(JsonRead, SixtyFourBitMemberReadsBackAsThirtyTwoBitInteger) {
  Json object(JSON_API_CreateObject());
  const int64_t value = 123456;
  JSON_API_ObjectAdd(object.value, "v", JSON_TYPE_INT64, &value);
  int32_t read = -1;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_INT, "v", &read);
  EXPECT_EQ(read, 123456);
  int64_t wide = -1;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_INT64, "v", &wide);
  EXPECT_EQ(wide, -1);
}

TEST(JsonRead, AbsentAndNullMembersAreLoggedAtDebugAndWrongKindsAsErrors) {
  orv::test::LogTail log;
  Json object(JSON_API_JsonStringToObject(R"({"n":null,"s":"x"})", nullptr));
  // One slot serves all three reads, so a final 42 shows that none of them wrote to it.
  int32_t slot = 42;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_INT, "gone", &slot);
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_INT, "n", &slot);
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_INT, "s", &slot);
  EXPECT_EQ(slot, 42);
  const std::string lines = log.take();
  // A missing key and a null member share one message, while a value of another kind has its own.
  // The level and message checks search the whole captured text, so they do not prove which level
  // belongs to which line.
  EXPECT_NE(lines.find("[DEBUG] TOOL:"), std::string::npos) << lines;
  EXPECT_NE(lines.find("=> The key <gone> has no value!"), std::string::npos) << lines;
  EXPECT_NE(lines.find("=> The key <n> has no value!"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[ERR] TOOL: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("=> This type of json of <s> is invalid!"), std::string::npos) << lines;
}

TEST(JsonStrings, CopyFillsZerosAndLeavesNoTerminatorWhenFull) {
  Json object(JSON_API_JsonStringToObject(R"({"s":"abcd","i":1})", nullptr));
  struct CopyCase {
    const char* key;
    uint32_t length;
    std::string expected;  // the whole 8-byte buffer after the copy
  };
  // The length is the size of the destination. With "abcd", 8 copies four characters and writes
  // four zeros, 5 leaves room for one zero, 4 leaves none and 2 cuts the text to "ab". A caller
  // who needs a terminated string must pass more than the text's length. A length of 0, a
  // non-string member or a missing key changes nothing.
  const std::vector<CopyCase> cases = {
      {"s", 8, std::string("abcd\0\0\0\0", 8)},
      {"s", 5, std::string("abcd\0###", 8)},
      {"s", 4, std::string("abcd####", 8)},
      {"s", 2, std::string("ab######", 8)},
      {"s", 0, std::string("########", 8)},
      {"i", 8, std::string("########", 8)},
      {"none", 8, std::string("########", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "/" + std::to_string(c.length));
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    JSON_API_ObjectCopykeyStringValue(object.value, c.key, buffer, c.length);
    // Built with an explicit size because the buffer may hold zeros in the middle or no terminator
    // at all.
    EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected);
  }
}

TEST(JsonStrings, DupGivesOwnCopyOrClearsTheOutput) {
  Json object(JSON_API_JsonStringToObject(R"({"s":"abc","i":1})", nullptr));
  char* out = nullptr;
  JSON_API_ObjectDupkeyStringValue(object.value, "s", &out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "abc");
  const char* inside = nullptr;
  JSON_API_ObjectGetValue_Ex(object.value, JSON_TYPE_STRING, "s", &inside);
  // Different addresses show that the copy is separate from the text inside the object, so the
  // caller must free it, as the next line does.
  EXPECT_NE(out, inside);
  std::free(out);
  char marker = 0;
  for (const char* key : {"i", "none"}) {
    // Starts from a non-null pointer, so a null afterwards can only come from the call clearing
    // it, unlike the typed reads, which leave their slot alone on failure.
    out = &marker;
    JSON_API_ObjectDupkeyStringValue(object.value, key, &out);
    EXPECT_EQ(out, nullptr) << key;
  }
}

// Callback for the array walk; user must point to a std::vector<int>, since the cast cannot check
// it.
void CollectInt(json_object* element, void* user) {
  static_cast<std::vector<int>*>(user)->push_back(json_object_get_int(element));
}

TEST(JsonArrays, IndexReadsAndWalkSkipNullElements) {
  Json array(JSON_API_JsonStringToObject(R"([3,null,"t",4])", nullptr));
  EXPECT_EQ(JSON_API_ArrayGetCount(array.value), 4u);
  int32_t first = 0;
  // No type code is passed, so the element's own kind decides what is written. The slot must match
  // it: int32_t for a number, const char* for a string.
  JSON_API_ArrayGetValueByIndex(array.value, 0, &first);
  EXPECT_EQ(first, 3);
  const char* text = nullptr;
  JSON_API_ArrayGetValueByIndex(array.value, 2, &text);
  EXPECT_STREQ(text, "t");
  int32_t untouched = 9;
  // Index 4 is one past the end and index 1 holds null; both leave the slot at 9. The null still
  // counts towards the array's count of 4.
  JSON_API_ArrayGetValueByIndex(array.value, 4, &untouched);
  JSON_API_ArrayGetValueByIndex(array.value, 1, &untouched);
  EXPECT_EQ(untouched, 9);

  std::vector<int> seen;
  JSON_API_DoForEachInArray(array.value, CollectInt, &seen);
  EXPECT_EQ(seen, (std::vector<int>{3, 0, 4}));  // "t" reads as 0; the null is skipped
  seen.clear();
  // With the vector cleared first, its staying empty shows that a null array or a null callback
  // ends the walk without an element being visited.
  JSON_API_DoForEachInArray(nullptr, CollectInt, &seen);
  JSON_API_DoForEachInArray(array.value, nullptr, &seen);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(JSON_API_ArrayGetCount(nullptr), 0u);
}

TEST(JsonText, ParseReportsTheParserErrorAndDupCopies) {
  // Starts at -1 so that json_tokener_success afterwards proves the parser's result was written.
  int32_t error = -1;
  Json parsed(JSON_API_JsonStringToObject(R"({"a":[1,{"b":"c/d"}]})", &error));
  ASSERT_NE(parsed.value, nullptr);
  EXPECT_EQ(error, json_tokener_success);
  EXPECT_EQ(JSON_API_ObjectGetType(parsed.value), JSON_TYPE_OBJECT);
  char* copy = JSON_API_ObjectToDupedString(parsed.value);
  ASSERT_NE(copy, nullptr);
  // The text comes back without added spaces and with the slash unescaped, matching the input
  // exactly.
  EXPECT_STREQ(copy, R"({"a":[1,{"b":"c/d"}]})");
  std::free(copy);

  for (const char* bad : {"{\"a\":", "[1,2", "tru", "{\"a\" 1}"}) {
    // Reset to success before each bad text, so an error left over from the previous round cannot
    // satisfy the check. The inputs are an object and an array cut off early, an incomplete
    // literal and a missing colon.
    error = json_tokener_success;
    EXPECT_EQ(JSON_API_JsonStringToObject(bad, &error), nullptr) << bad;
    EXPECT_NE(error, json_tokener_success) << bad;
  }
  EXPECT_EQ(JSON_API_JsonStringToObject(nullptr, &error), nullptr);
  EXPECT_EQ(JSON_API_ObjectToDupedString(nullptr), nullptr);
  EXPECT_EQ(JSON_API_ObjectGetType(nullptr), JSON_TYPE_NULL);
}

TEST(JsonText, ReplacingAMemberKeepsOneKey) {
  Json object(JSON_API_CreateObject());
  const int32_t one = 1;
  const int32_t two = 2;
  JSON_API_ObjectAdd(object.value, "k", JSON_TYPE_INT, &one);
  // The second add uses another kind on purpose: the number 1 is replaced by the string "2", so
  // both value and type change under the one key.
  JSON_API_ObjectAdd(object.value, "k", JSON_TYPE_INT_STRING, &two);
  EXPECT_STREQ(JSON_API_ObjectToJsonString(object.value), R"({"k":"2"})");
}

}  // namespace
