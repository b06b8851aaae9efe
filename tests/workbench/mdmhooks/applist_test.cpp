// The engine's JSON text functions, its store-list readers and UI texts, and
// the description-image name table, checked against Python's json, iconv
// and hand-made replies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/process.h"
#include "support/store_list_dump.h"
#include "workbench/mdmhooks/images.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace {

using orv::test::RunCommand;
using orv::test::RunPython;

// The tests feed fixed, random or script-generated texts to the engine's C functions and compare
// the results with literals or with what Python and iconv make of the same bytes. Store lists come
// in two forms: the JSON reader fills a slot that it releases and refills on the next call, while
// the text reader links records into a list that Records frees. Both forms then go through a
// formatter whose output is parsed again. The image tests share one process-wide table of
// packages, which their fixture resets before and after each test, and they hold its lock while
// they add or find a node.
std::string Script() { return std::string(ORV_TEST_DATA_DIR) + "/store_lists.py"; }

// ---- JSON text utilities ----

TEST(MdmJsonText, PairReaderAndGroupEntries) {
  struct Case {
    const char* text;
    const char* key;
    // The size passed to the reader, terminator included: with 6, "abcde" fits and "abcdef" is
    // refused. The real buffer is 64 bytes in each case.
    uint32_t size;
    uint32_t rc;
    const char* value;
  } cases[] = {
      {"{\"id\":12,\"name\":\"x\"}", "id", 64, 0, "12"},
      {"{\"id\":12,\"name\":\"x\"}", "name", 64, 0, "x"},
      {"{\"id\":12,\"name\":\"x\"}", "absent", 64, 1, ""},
      {"{\"list\":[1,2],\"b\":0}", "list", 64, 0, "1,2"},
      {"{\"last\":7}", "last", 64, 0, "7"},
      {"{\"e\":\"\"}", "e", 64, 0, ""},
      // An occurrence counts only with a quote and a colon after it.
      {"{\"idx\":2,\"id\":3}", "id", 64, 0, "3"},
      {"{\"k\":\"abcdef\"}", "k", 6, 1, ""},
      {"{\"k\":\"abcde\"}", "k", 6, 0, "abcde"},
      {"{\"k\":\"open", "k", 64, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.key);
    char buffer[64] = {};
    ASSERT_EQ(Orvanta_Util_GetTargetStr(c.text, c.key, buffer, c.size), c.rc);
    // After a refusal the buffer's contents are left unchecked, so callers should go by the return
    // code.
    if (c.rc == 0) {
      EXPECT_STREQ(buffer, c.value);
    }
  }
  MDM_GROUP_INFO_S group{};
  // Kind 1 reads id and organiseName, kind 2 groupId and groupName. The member parentid comes
  // first and ends in id, so a match on the tail of a key would give 9 instead of 42.
  ASSERT_EQ(Orvanta_Util_ParseOneGroupInfo(1, "{\"parentid\":\"9\",\"id\":\"42\",\"organiseName\":\"R&D\"}", &group), 0u);
  EXPECT_STREQ(group.acId, "42");
  EXPECT_STREQ(group.acName, "R&D");
  // The name holds a real tab, which is stored as a backslash and a t, so three characters become
  // four.
  ASSERT_EQ(Orvanta_Util_ParseOneGroupInfo(2, "{\"groupId\":\"g1\",\"groupName\":\"a\tb\"}", &group), 0u);
  EXPECT_STREQ(group.acId, "g1");
  EXPECT_STREQ(group.acName, "a\\tb");
  // Three refusals: the other kind's keys, a missing name, and a kind that is neither 1 nor 2.
  EXPECT_EQ(Orvanta_Util_ParseOneGroupInfo(1, "{\"groupId\":\"g1\",\"groupName\":\"a\"}", &group), 1u);
  EXPECT_EQ(Orvanta_Util_ParseOneGroupInfo(2, "{\"groupId\":\"g1\"}", &group), 1u);
  EXPECT_EQ(Orvanta_Util_ParseOneGroupInfo(3, "{\"id\":\"1\",\"organiseName\":\"a\"}", &group), 1u);
}

TEST(MdmJsonText, AppendGrowsTheBuffer) {
  // Four bytes hold "ab" and its terminator, so the first append leaves the size alone. The buffer
  // starts zeroed because append is not told the used length and has to find the end of the text
  // itself.
  uint32_t size = 4;
  char* buffer = static_cast<char*>(std::calloc(size, 1));
  ASSERT_EQ(Orvanta_API_AppendStr(&buffer, &size, "ab"), 0u);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(Orvanta_API_AppendStr(&buffer, &size, "cdef"), 0u);
  EXPECT_STREQ(buffer, "abcdef");
  // The joined text needs 7 bytes and 4 are there, so the buffer grows to the 2 used, the 4 added
  // and 16 spare, 22 in all. It may move, which is why its address is passed.
  EXPECT_EQ(size, 2u + 4u + 16u);
  // A null text is refused and the buffer stays the caller's to free.
  EXPECT_EQ(Orvanta_API_AppendStr(&buffer, &size, nullptr), 1u);
  std::free(buffer);
}

// 200 texts of every kind of byte a UTF-8 text can hold (control bytes,
// quotes, backslashes, slashes, Chinese), escaped and put into a template:
// Python's json reads each back as the original.
TEST(MdmJsonText, EscapedTextsReadBackByPython) {
  // The fixed seed, used with plain remainders instead of a library distribution, gives the same
  // texts on every run and platform.
  std::mt19937 rng(20261213);
  // Multi-byte characters are picked whole, so a text is valid UTF-8 however the pieces fall.
  // There is no zero byte, since the function takes a C string.
  const std::vector<std::string> pieces = {"\x01", "\x08", "\t", "\n", "\x0b", "\x0c", "\r", "\x1f", "\"",
                                           "\\",   "/",    "a",  "Z",  " ",    "\x7f", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  std::string input;
  for (int i = 0; i < 200; ++i) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int j = 0; j < n; ++j) text += pieces[rng() % pieces.size()];
    char* escaped = nullptr;
    ASSERT_EQ(Orvanta_API_ProcJsonSpecChar(text.c_str(), &escaped), 0u);
    // The original goes over as hex, so it can hold neither the tab that ends it nor the newline
    // that ends the record.
    input += orv::test::Hex(text) + "\t{\"v\":\"" + escaped + "\"}\n";
    std::free(escaped);
  }
  // A document Python cannot parse counts as one mismatch and does not stop the run, so the output
  // is the number of bad texts. The slice drops the empty piece after the last newline.
  const auto result = RunPython(R"(
import json, sys
bad = 0
for line in sys.stdin.buffer.read().split(b"\n")[:-1]:
    want, doc = line.split(b"\t", 1)
    try:
        got = json.loads(doc.decode("utf-8"))["v"].encode("utf-8")
    except ValueError as e:
        got = repr(e).encode()
    if got != bytes.fromhex(want.decode()):
        bad += 1
print(bad)
)",
                                input);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "0\n");
}

// ---- Store list, JSON reader ----

TEST(MdmAppList, JsonReaderMatchesPythonOn200GeneratedLists) {
  // Both gen and check get the same two arguments, and check receives nothing else but the dumps,
  // so the expected lists have to follow from those arguments.
  const auto gen = RunCommand("python3 " + Script() + " gen 57 200");
  ASSERT_EQ(gen.status, 0);
  std::string dumps;
  size_t at = 0;
  int replies = 0;
  MDM_APP_JSON_LIST_S* slot = nullptr;
  while (at < gen.output.size()) {
    // Each reply ends with a zero byte, so line breaks inside the JSON do not matter.
    const size_t end = gen.output.find('\0', at);
    ASSERT_NE(end, std::string::npos);
    const std::string reply = gen.output.substr(at, end - at);
    at = end + 1;
    // One slot serves all replies: the reader releases the list it holds before it stores the
    // next, so a single free after the loop is enough.
    ASSERT_EQ(Orvanta_Util_ParseGwAPPListJsonEx(reply.c_str(), &slot), 0u) << replies;
    dumps += orv::test::DumpStoreList(slot);
    ++replies;
  }
  Orvanta_API_FreeAPPList(slot);
  // Without this count, empty output from the generator would skip the loop unnoticed.
  ASSERT_EQ(replies, 200);
  const auto check = RunCommand("python3 " + Script() + " check 57 200", dumps);
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST(MdmAppList, RefusedRepliesLeaveTheSlotEmpty) {
  MDM_APP_JSON_LIST_S* slot = nullptr;
  // The slot is filled first so that the refusal that follows has a list to release.
  ASSERT_EQ(Orvanta_Util_ParseGwAPPListJsonEx("{\"items\":[{\"identifier\":\"a\"}]}", &slot), 0u);
  ASSERT_NE(slot, nullptr);
  // The held list is released first; a failed read leaves nothing behind.
  EXPECT_EQ(Orvanta_Util_ParseGwAPPListJsonEx("not json", &slot), 2u);
  EXPECT_EQ(slot, nullptr);
  // Valid JSON is refused too when it has no items member or is not an object at the top.
  EXPECT_EQ(Orvanta_Util_ParseGwAPPListJsonEx("{\"totalCount\":3}", &slot), 2u);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(Orvanta_Util_ParseGwAPPListJsonEx("[1,2]", &slot), 2u);
  EXPECT_EQ(Orvanta_Util_ParseGwAPPListJsonEx(nullptr, &slot), 2u);
}

// The UI text of a store list read back by Python: members in order, sizes,
// and the GBK texts converted as iconv converts them.
TEST(MdmAppList, StoreListUiText) {
  char* empty = nullptr;
  MDM_APP_JSON_LIST_S* list = nullptr;
  ASSERT_EQ(Orvanta_Util_ParseGwAPPListJsonEx("{\"totalCount\":0,\"items\":[]}", &list), 0u);
  ASSERT_EQ(Orvanta_Util_FormatUiJsonEx(1, list, &empty), 0u);
  // For an empty list the member is spelled totalCnt, while the filled list below writes totalcnt.
  // A reader of both has to accept either.
  EXPECT_STREQ(empty, "{\"start\":0,\"count\":0,\"totalCnt\":0,\"items\":[]}");
  std::free(empty);
  // GBK names: "邮件" and "日历".
  const std::string reply =
      "{\"totalCount\":9,\"items\":[{\"identifier\":\"com.a\",\"appName\":\"\xD3\xCA\xBC\xFE\",\"appSize\":1048576,"
      "\"plist\":\"123456\",\"appSource\":true,\"isMDMInstall\":true,\"isSync\":true,\"state\":\"x\"},"
      "{\"identifier\":\"com.b\",\"appName\":\"\xC8\xD5\xC0\xFA\",\"oriappName\":\"cal\",\"appSize\":0,"
      "\"cfbundleurlschemes\":\"cal://\"}]}";
  ASSERT_EQ(Orvanta_Util_ParseGwAPPListJsonEx(reply.c_str(), &list), 0u);
  // The reply does not carry start and count, so the caller sets them on the list. The total of 9
  // comes from the reply and need not match the two items.
  list->ulStart = 3;
  list->ulCount = 12;
  char* gbk = nullptr;
  char* utf8 = nullptr;
  ASSERT_EQ(Orvanta_Util_FormatUiJsonEx(0, list, &gbk), 0u);
  ASSERT_EQ(Orvanta_Util_FormatUiJsonEx(1, list, &utf8), 0u);
  // The first argument picks the encoding, 0 for GBK and 1 for UTF-8. Converting the whole GBK
  // text must give the UTF-8 text byte for byte, so nothing else may depend on it.
  const auto iconv = RunCommand("iconv -f GBK -t UTF-8", gbk);
  ASSERT_EQ(iconv.status, 0);
  EXPECT_EQ(iconv.output, utf8);
  // Several members are derived. 1048576 bytes become "1.00", the plist value of an app with
  // appSource true appears as iTunesStoreID, and the state "x" gives way to "caninstall". A
  // missing oriappName takes appName, a size of 0 drops appSize, and a missing isMDMInstall reads
  // as "0".
  const auto check = RunPython(R"(
import json, sys
d = json.loads(sys.stdin.read())
assert list(d) == ["start", "count", "totalcnt", "items"], list(d)
assert (d["start"], d["count"], d["totalcnt"]) == (3, 12, 9)
a, b = d["items"]
order = ["identifier", "appVersion", "versionCode", "appName", "bundleSize", "dynamicSize", "appSize",
         "packageURL", "iconURL", "appAbsolutePath", "oriappName", "appType", "signatureMD5", "isMDMInstall",
         "iTunesStoreID", "appDownloadSize", "downloadSchedule", "isManager", "isSync", "totalFileName",
         "cfbundleurlschemes", "state"]
for item in (a, b):
    present = [k for k in order if k in item]
    assert list(item) == present, list(item)
    assert all(isinstance(v, str) for v in item.values())
assert a["appName"] == "邮件" and a["appSize"] == "1.00" and a["iTunesStoreID"] == "123456"
assert a["isMDMInstall"] == "1" and a["isManager"] == "1" and a["isSync"] == "1" and a["state"] == "caninstall"
assert a["oriappName"] == "邮件" and a["appAbsolutePath"] == "/OrvantaDownload/邮件.apk" == a["totalFileName"]
assert a["downloadSchedule"] == "0.000000" and a["appDownloadSize"] == "0"
assert "appSize" not in b and b["iTunesStoreID"] == "" and b["oriappName"] == "cal"
assert b["cfbundleurlschemes"] == "cal://" and b["isMDMInstall"] == "0"
print("ok")
)",
                                   utf8);
  // A failed assert in the script ends it before the print, so the output differs from "ok".
  EXPECT_EQ(check.output, "ok\n");
  std::free(gbk);
  std::free(utf8);
  Orvanta_API_FreeAPPList(list);
}

TEST(MdmAppList, NodeCopyIsDeep) {
  MDM_APP_JSON_LIST_S* list = nullptr;
  ASSERT_EQ(Orvanta_Util_ParseGwAPPListJsonEx(
                "{\"items\":[{\"identifier\":\"com.a\",\"appName\":\"A\",\"ssoEnable\":true,\"appSize\":5}]}", &list),
            0u);
  const auto* node = static_cast<const MDM_APP_JSON_NODE_S*>(list->pstList->head->data);
  MDM_APP_JSON_NODE_S* copy = Orvanta_API_DuplicateAPPNode(node);
  ASSERT_NE(copy, nullptr);
  Orvanta_API_FreeAPPList(list);  // the copy outlives the list
  EXPECT_STREQ(copy->pcIdentifier, "com.a");
  // The reply has no oriappName, so the reader filled it from appName before the copy was made.
  EXPECT_STREQ(copy->pcOriAppName, "A");
  EXPECT_EQ(copy->ulSsoEnable, 1u);
  EXPECT_EQ(copy->ulAppSize, 5u);
  Orvanta_API_FreeAPPNode(copy);
}

// ---- Store list, text reader ----

struct Records {
  MDM_APP_INFO_LIST_S list{};
  // Freeing in the destructor also covers a test that leaves early on a failed ASSERT.
  ~Records() { MDM_App_FreeAllList(&list); }
  // The list is circular and ends when the walk is back at its head. The head must have been set
  // up by a reader or by KVY_DList_HeadInit: on a zeroed one, next is null and the loop would
  // follow it. The pointers belong to the list and end with it.
  std::vector<const MDM_APP_INFO_S*> All() const {
    std::vector<const MDM_APP_INFO_S*> out;
    for (const KVY_DLIST_S* l = list.stHead.next; l != &list.stHead; l = l->next)
      out.push_back(MDM_AppInfoOf(const_cast<KVY_DLIST_S*>(l)));
    return out;
  }
};

TEST(MdmAppList, TextReaderFixtures) {
  // The four ends of an object: before the next object, before the array's
  // end and another member, before the array's and the reply's end, and at
  // the end of the text.
  const char* reply =
      "{\"isJsonNormal\":\"true\",\"totalCount\":4,\"items\":["
      "{\"identifier\":\"a\",\"oriappName\":\"Ori\",\"appName\":\"Name\",\"appSize\":\"0\",\"ssoEnable\":\"TRUE\"},"
      "{\"identifier\":\"b\",\"appName\":\"B\\\"q\",\"appSize\":\"1048576\",\"isMDMInstall\":\"false\","
      "\"ssoEnable\":\"true\",\"appSource\":\"1\"}],\"more\":"
      "{\"identifier\":\"c\",\"appName\":\"C\"}]}"
      "{\"appName\":\"no identifier\"}"
      "{\"identifier\":\"d\"}";
  Records r;
  // The reader goes by the objects it meets in the text, not by the array they stand in, so "c" is
  // read although it follows another member. The object without an identifier is dropped, which
  // leaves four.
  ASSERT_EQ(Orvanta_Util_ParseGwJson(&r.list, reply), 0u);
  EXPECT_STREQ(r.list.acIsJsonNormal, "true");
  EXPECT_EQ(r.list.ulTotalCount, 4u);
  const auto apps = r.All();
  ASSERT_EQ(apps.size(), 4u);
  // The key reader finds "appName" inside "oriappName" when it comes first.
  EXPECT_STREQ(apps[0]->acAppName, "Ori");
  EXPECT_STREQ(apps[0]->acAppSize, "0");
  EXPECT_EQ(apps[0]->ulSsoEnable, 0u);      // "TRUE" is not "true"
  EXPECT_EQ(apps[0]->ucIsMDMInstall, 1u);   // missing counts as 1
  EXPECT_STREQ(apps[0]->acState, "caninstall");
  EXPECT_STREQ(apps[1]->acAppName, "B\"q");
  EXPECT_STREQ(apps[1]->acOriAppName, "B\"q");  // the unescaped appName
  // 1048576 divided by 1024 twice gives 1.00, while the "0" of the first app is kept as it is.
  EXPECT_STREQ(apps[1]->acAppSize, "1.00");
  EXPECT_EQ(apps[1]->ucIsMDMInstall, 0u);
  EXPECT_EQ(apps[1]->ulSsoEnable, 1u);
  EXPECT_EQ(apps[1]->lAppSource, 1);
  // The path is built from the unescaped name, so the quote ends up in it.
  EXPECT_STREQ(apps[1]->acAppAbsolutePath, "/OrvantaDownload/B\"q.apk");
  EXPECT_STREQ(apps[2]->acIdentifier, "c");
  EXPECT_STREQ(apps[3]->acIdentifier, "d");

  Records upgrade;
  ASSERT_EQ(Orvanta_Util_ParseGwJson(&upgrade.list, "{\"isJsonNormal\":\"true\",\"upgradeSoftwareNum\":7,"
                                                    "\"totalCount\":1,\"items\":[{\"identifier\":\"a\"}]}"),
            0u);
  // With an upgradeSoftwareNum of 7 the reader takes the number and leaves the list empty, even
  // though the reply holds an item.
  EXPECT_EQ(upgrade.list.ulUpgradeSoftwareNum, 7u);
  EXPECT_TRUE(upgrade.All().empty());

  Records none;
  // A total of 0 is a success and needs no items member. A reply whose isJsonNormal is "false" or
  // missing is refused.
  EXPECT_EQ(Orvanta_Util_ParseGwJson(&none.list, "{\"isJsonNormal\":\"true\",\"totalCount\":0}"), 0u);
  EXPECT_EQ(Orvanta_Util_ParseGwJson(&none.list, "{\"isJsonNormal\":\"false\",\"totalCount\":1}"), 1u);
  EXPECT_EQ(Orvanta_Util_ParseGwJson(&none.list, "{\"totalCount\":1}"), 1u);

  // Eight bytes take seven characters and the terminator, so "1234567" fits and "12345678" is
  // refused. In the last case the escaped quote does not end the value, which leaves it open.
  char value[8];
  EXPECT_EQ(Orvanta_Util_GetTableValueGateway("{\"k\":\"1234567\"}", "k", value, sizeof value), 0u);
  EXPECT_EQ(Orvanta_Util_GetTableValueGateway("{\"k\":\"12345678\"}", "k", value, sizeof value), 1u);
  EXPECT_EQ(Orvanta_Util_GetTableValueGateway("{\"k\":\"open\\\"}", "k", value, sizeof value), 1u);
}

TEST(MdmAppList, AppTypes) {
  Records r;
  ASSERT_EQ(Orvanta_Util_ParseGwJsonOfAppType(
                &r.list, "{\"isJsonNormal\":\"true\",\"totalCount\":3,\"items\":["
                         "{\"appTypeName\":\"Office\",\"appliTypeName\":\"o\"},"
                         "{\"appTypeName\":\"\",\"appliTypeName\":\"e\"},"
                         "{\"appTypeName\":\"Say \\\"hi\\\"\",\"appliTypeName\":\"s\"},"
                         "{\"appTypeName\":\"Tail\"}]}"),
            0u);
  // The total is the reply's own number and not a count of its four objects. Two of them give
  // records: the one with an empty type name and the one without appliTypeName are skipped.
  EXPECT_EQ(r.list.ulTotalCount, 3u);
  const auto types = r.All();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_STREQ(types[0]->acAppType, "Office");
  EXPECT_STREQ(types[1]->acAppType, "Say \"hi\"");
  Records refused;
  EXPECT_EQ(Orvanta_Util_ParseGwJsonOfAppType(&refused.list, "{\"totalCount\":1}"), 1u);
}

// Every UI kind read back by Python: members in the documented order and of
// the documented JSON types.
TEST(MdmAppList, UiKindsReadBackByPython) {
  Records r;
  // No reader fills this list, so its head has to be set up by hand before the records are linked.
  KVY_DList_HeadInit(&r.list.stHead);
  r.list.ulTotalCount = 5;
  for (int i = 0; i < 2; ++i) {
    // The records are heap memory because the list takes them over and Records frees them with it.
    auto* record = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
    std::snprintf(record->acIdentifier, sizeof record->acIdentifier, "com.app%d", i);
    std::snprintf(record->acAppName, sizeof record->acAppName, "%s", "\xD3\xCA\xBC\xFE");  // GBK
    std::snprintf(record->acAppType, sizeof record->acAppType, "Office");
    std::snprintf(record->acPackageURL, sizeof record->acPackageURL, "pkg%d", i);
    std::snprintf(record->acIsSync, sizeof record->acIsSync, "true");
    record->lAppSource = i;  // the second is a public-store app
    record->lManagedStatus = i + 1;
    record->ucIsMDMInstall = 1;
    record->ulAppDownloadSize = 7;
    // Adding before the head of a circular list appends at its end, so the records keep the order
    // that the Python check relies on.
    KVY_DList_AddPrev(&record->stList, &r.list.stHead);
  }
  std::string all;
  // One line per kind, so the position of a line tells the script which layout to expect.
  for (uint32_t kind = 1; kind <= 6; ++kind) {
    char* text = nullptr;
    // The language in the high bits does not change the layout.
    ASSERT_EQ(Orvanta_Util_FormatUiJson(&text, &r.list, 2, 10, kind | 0x10, 1), 0u) << kind;
    all += text;
    all += "\n";
    std::free(text);
  }
  // The types are compared exactly: isManager is a number in these layouts and carries
  // lManagedStatus, 1 and 2, while the other members are strings. For the record with lAppSource
  // 1, packageURL moves into iTunesStoreID and the two download members are empty. Kind 6 fills
  // both path and name from the app type.
  const auto check = RunPython(R"(
import json, sys
S, N = str, int
kinds = {
 1: (["items"], [("appVersion",S),("identifier",S),("appName",S),("oriappName",S),("isMDMInstall",S),("appSize",S),
     ("iTunesStoreID",S),("packageURL",S),("iconURL",S),("isTheThirdApp",S),("cfbundleurlschemes",S),
     ("appDownloadSize",S),("downloadSchedule",S),("isManager",N)]),
 2: (["items"], [("identifier",S),("appName",S),("isManager",N)]),
 3: (["start","count","totalcnt","items"], [("appVersion",S),("identifier",S),("appName",S),("oriappName",S),
     ("isMDMInstall",S),("appSize",S),("iTunesStoreID",S),("packageURL",S),("iconURL",S),("state",S),
     ("totalFileName",S),("appType",S),("cfbundleurlschemes",S),("appDownloadSize",S),("downloadSchedule",S),
     ("isSync",S),("isManager",N)]),
 4: (["items"], [("appVersion",S),("identifier",S),("appName",S),("appSize",S),("iconURL",S),
     ("appAbsolutePath",S),("isManager",N)]),
 5: (["items"], [("appVersion",S),("appType",S),("identifier",S),("appName",S),("appSize",S),("iconURL",S),
     ("packageURL",S),("isManager",N)]),
 6: (["items"], [("path",S),("name",S)]),
}
lines = sys.stdin.read().splitlines()
for kind, line in enumerate(lines, 1):
    d = json.loads(line)
    top, members = kinds[kind]
    assert list(d) == top, (kind, list(d))
    for i, item in enumerate(d["items"]):
        assert [k for k in item] == [m for m, _ in members], (kind, list(item))
        for m, t in members:
            assert type(item[m]) is t, (kind, m)
        if kind in (1, 3):
            assert item["iTunesStoreID"] == ("pkg1" if i else "")
            assert item["appDownloadSize"] == ("" if i else "7")
            assert item["downloadSchedule"] == ("" if i else "0.000000")
            assert item["isMDMInstall"] == "1"
        if "isManager" in item:
            assert item["isManager"] == i + 1
        if "appName" in item:
            assert item["appName"] == "邮件"
    if kind == 3:
        assert (d["start"], d["count"], d["totalcnt"]) == (2, 10, 5)
    if kind == 6:
        assert d["items"][0] == {"path": "Office", "name": "Office"}
print(len(lines))
)",
                                   all);
  EXPECT_EQ(check.output, "6\n");
  char* text = nullptr;
  // Kinds end at 6, so 7 is refused.
  EXPECT_EQ(Orvanta_Util_FormatUiJson(&text, &r.list, 0, 0, 7, 1), 1u);
  Records empty;
  KVY_DList_HeadInit(&empty.list.stHead);
  ASSERT_EQ(Orvanta_Util_FormatUiJson(&text, &empty.list, 0, 0, 3, 1), 0u);
  EXPECT_STREQ(text, "{\"start\":0,\"count\":0,\"totalCnt\":0,\"items\":[]}");
  std::free(text);
  ASSERT_EQ(ORVANTA_Util_AppJsonState(&text, 1), 0u);
  EXPECT_STREQ(text, "{\"state\":1}");
  std::free(text);
}

// ---- Description-image names ----

class MdmImages : public ::testing::Test {
 protected:
  // The table is global to the process. Resetting it on both sides keeps a test from finding
  // packages that another one added.
  void SetUp() override { MDM_APP_InitHashName(); }
  void TearDown() override { MDM_APP_InitHashName(); }

  // Adding needs the table lock. The table owns the node, and the returned pointer is used after
  // the unlock, which works here because no test removes a node before TearDown.
  MDM_IMAGE_HASH_NODE_S* Add(const char* package) {
    MDM_IMAGE_HASH_NODE_S* node = nullptr;
    MDM_Image_Lock(&g_mtHashName);
    EXPECT_EQ(MDM_APP_AddImageHeadtoHash(package, MDM_APP_NewImageList(), &node), 0u);
    MDM_Image_Unlock(&g_mtHashName);
    return node;
  }

  // The detail reply's image names merged into the node: the reader's result.
  uint32_t Detail(MDM_IMAGE_HASH_NODE_S* node, const std::string& reply, std::string* text = nullptr) {
    // The names of one reply are collected in a list of the caller's, set up before the call and
    // freed after it. The node's names are still readable afterwards, so its list has entries of
    // its own.
    KVY_DLIST_S fresh;
    KVY_DList_HeadInit(&fresh);
    char* out = nullptr;
    const uint32_t rc = Orvanta_Util_FormatUiJsonOfDetail(&out, node->acPackageName, node, &fresh, 4096, reply.c_str());
    if (text != nullptr && out != nullptr) *text = out;
    std::free(out);
    Orvanta_Util_FreeImageList(&fresh);
    return rc;
  }

  // Pairs of name and show count in list order, so a comparison also checks where new names were
  // added.
  static std::vector<std::pair<std::string, uint32_t>> Names(MDM_IMAGE_HASH_NODE_S* node) {
    std::vector<std::pair<std::string, uint32_t>> out;
    KVY_DLIST_S* head = &node->pstImageList->stHead;
    for (KVY_DLIST_S* l = head->next; l != head; l = l->next)
      out.emplace_back(MDM_ImageNodeOf(l)->acImageName, MDM_ImageNodeOf(l)->ulShowCount);
    return out;
  }
};

TEST_F(MdmImages, BucketsOfPackageNames) {
  EXPECT_EQ(MDM_APP_GetHashValue(""), 0u);
  EXPECT_EQ(MDM_APP_GetHashValue("a"), 97u);
  EXPECT_EQ(MDM_APP_GetHashValue("ab"), 5u);
  const std::string first256(256, 'q');
  // The first 256 characters decide the bucket: 44 more change nothing, but a different character
  // in position 256 does.
  EXPECT_EQ(MDM_APP_GetHashValue((first256 + std::string(44, 'z')).c_str()), MDM_APP_GetHashValue(first256.c_str()));
  EXPECT_NE(MDM_APP_GetHashValue((std::string(255, 'q') + "z").c_str()), MDM_APP_GetHashValue(first256.c_str()));
  // Two packages of one bucket are both found.
  ASSERT_EQ(MDM_APP_GetHashValue("a"), MDM_APP_GetHashValue("a>"));
  // Both names fall into bucket 97, so a lookup has to compare the names within a bucket and not
  // stop at its first node.
  MDM_IMAGE_HASH_NODE_S* a = Add("a");
  MDM_IMAGE_HASH_NODE_S* b = Add("a>");
  MDM_Image_Lock(&g_mtHashName);
  EXPECT_EQ(MDM_APP_FindHashNode("a"), a);
  EXPECT_EQ(MDM_APP_FindHashNode("a>"), b);
  EXPECT_EQ(MDM_APP_FindHashNode("c"), nullptr);
  MDM_Image_Unlock(&g_mtHashName);
}

TEST_F(MdmImages, DetailReplyNamesShowCountsAndFallback) {
  MDM_IMAGE_HASH_NODE_S* node = Add("com.corp.mail");
  // The lengths sit on either side of the 128-character limit for an element with its quotes: 126
  // + 2 = 128 and 127 + 2 = 129.
  const std::string n128(126, 'n');  // with its quotes 128 characters
  const std::string n129(127, 'm');
  const std::string reply = "{\"isJsonNormal\":\"true\",\"appInfoDetail\":{\"description\":\"\xD3\xCA\xBC\xFE\","
                            "\"descriptionImages\":[\"1\",\"ab\",\"" + n128 + "\",\"" + n129 +
                            "\",\"../x\",\"a/b\",\"\",\"..\",\"c\\\\d\"]}}";
  std::string text;
  ASSERT_EQ(Detail(node, reply, &text), 0u);
  // Elements of 3, 4 and 128 characters lose their quotes, one of 129 keeps
  // the 127 characters after its first; hostile names are skipped.
  const auto names = Names(node);
  // Four of nine elements remain. For the element of 129 characters, the 127 after its opening
  // quote are exactly the name, so just the closing quote is lost.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0].first, "1");
  EXPECT_EQ(names[1].first, "ab");
  EXPECT_EQ(names[2].first, n128);
  EXPECT_EQ(names[3].first, n129.substr(0, 127));
  const auto check = RunPython(R"(
import json, sys
d = json.loads(sys.stdin.read())
assert d["description"] == "邮件" and d["packageName"] == "com.corp.mail", d
print("ok")
)",
                                   text);
  EXPECT_EQ(check.output, "ok\n");
  // A description longer than 4,096 bytes once converted arrives whole.
  std::string longText;
  // 3000 characters take 6000 bytes in GBK and 9000 in UTF-8, well over the 4096 passed to the
  // formatter. That number is therefore no limit on the text.
  for (int i = 0; i < 3000; ++i) longText += "\xD0\xC2";  // GBK of one character, 3 bytes in UTF-8
  std::string whole;
  // This reply names no images and so leaves the show counts at 1. Otherwise the counts of 2
  // expected further down would not hold.
  ASSERT_EQ(Detail(node, "{\"isJsonNormal\":\"true\",\"appInfoDetail\":{\"description\":\"" + longText + "\"}}", &whole),
            0u);
  size_t characters = 0;
  // The search moves on by the three bytes of one character, so each is counted once.
  for (size_t at = whole.find("\xE6\x96\xB0"); at != std::string::npos; at = whole.find("\xE6\x96\xB0", at + 3)) ++characters;
  EXPECT_EQ(characters, 3000u);
  // A second detail raises every show count to 2.
  ASSERT_EQ(Detail(node, reply), 0u);
  // Names the node already has are counted up instead of being added again.
  for (const auto& n : Names(node)) EXPECT_EQ(n.second, 2u) << n.first;
  // Code 2 stands for text that is not JSON or has no appInfoDetail, and code 1 for an
  // isJsonNormal that is "false" or missing. The four refusals leave the node's names as they
  // were.
  EXPECT_EQ(Detail(node, "<html>busy</html>"), 2u);
  EXPECT_EQ(Detail(node, "{\"isJsonNormal\":\"true\"}"), 2u);
  EXPECT_EQ(Detail(node, "{\"isJsonNormal\":\"false\",\"appInfoDetail\":{}}"), 1u);
  EXPECT_EQ(Detail(node, "{\"appInfoDetail\":{}}"), 1u);
  EXPECT_EQ(Names(node).size(), 4u);
}

TEST_F(MdmImages, UndoOfAFailedDetail) {
  MDM_IMAGE_HASH_NODE_S* node = Add("p");
  ASSERT_EQ(Detail(node, "{\"isJsonNormal\":\"true\",\"appInfoDetail\":{\"descriptionImages\":[\"a\",\"b\"]}}"), 0u);
  KVY_DLIST_S fresh;
  KVY_DList_HeadInit(&fresh);
  // One name the node already has and one new to it, so the undo has to deal with both.
  for (const char* name : {"b", "c"}) KVY_DList_AddPrev(&MDM_APP_NewImageNode(name)->stList, &fresh);
  // The merge raises b from 1 to 2 and appends c with 1, while a is not in the fresh list and
  // stays at 1.
  ASSERT_EQ(Orvanta_Util_CompareWithOldImageNameList(node, node->pstImageList, &fresh), 0u);
  EXPECT_EQ(Names(node), (std::vector<std::pair<std::string, uint32_t>>{{"a", 1}, {"b", 2}, {"c", 1}}));
  MDM_Image_Lock(&node->stListMutex);
  // The undo takes the same fresh list and reverses the merge: b goes back to 1, and c, which had
  // been shown once, is removed. It runs under the node's list lock. The fresh list itself remains
  // the caller's to free.
  Orvanta_Util_FreeImageNodeInOldImageNameList(node->pstImageList, &fresh);
  MDM_Image_Unlock(&node->stListMutex);
  EXPECT_EQ(Names(node), (std::vector<std::pair<std::string, uint32_t>>{{"a", 1}, {"b", 1}}));
  Orvanta_Util_FreeImageList(&fresh);
}

}  // namespace
