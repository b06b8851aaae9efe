// Listing JSON of folders and starred documents, checked with Python's json
// module and the disk's own times.
#include <cstring>

#include "doc_env.h"
#include "support/process.h"

using namespace doctest;

namespace {

struct Json {
  // Neither 1 for success nor 0 for failure, so a result that was never set stands out.
  int rc = -1;
  std::string text;
  uint32_t length = 0;
};

Json List(const std::string& path, int type) {
  Json j;
  char* text = nullptr;
  j.rc = FSM_API_GetDirListInfo(path.c_str(), type, &text, &j.length);
  // Not tied to rc, because a failed listing can also hand over a JSON text that has to be freed.
  if (text != nullptr) {
    j.text = text;
    std::free(text);
  }
  return j;
}

// Parses the listing with json and prints one sorted line per entry, each
// date checked against the local date of the disk entry's change time.
// stdin: the JSON, then filePath and disk path pairs, all NUL-separated.
std::string Describe(const Json& j, const std::vector<std::pair<std::string, std::string>>& disk) {
  std::string input = j.text;
  // The zero is added as a character or a counted string, since a "\0" literal would append
  // nothing. In the script, parts[1::2] are then the file paths and parts[2::2] the disk paths.
  for (auto& [plain, d] : disk) input += std::string(1, '\0') + plain + '\0' + d;
  auto r = orv::test::RunPython(R"(
import sys, json, os, time
raw = sys.stdin.buffer.read().decode('utf-8')
parts = raw.split('\x00')
doc = json.loads(parts[0])
disk = dict(zip(parts[1::2], parts[2::2]))
assert list(doc.keys()) == ['success', 'files'], doc.keys()
out = ['success=' + doc['success']]
for f in doc['files']:
    assert list(f.keys()) == ['filePath','fileName','isDir','fileNum','dirNum','fileDate','fileSize','hasStar'], f.keys()
    assert all(isinstance(v, str) for v in f.values())
    want = time.strftime('%Y-%m-%d', time.localtime(os.stat(disk[f['filePath']]).st_ctime))
    out.append(repr(f['fileName']) + ' path_ok=' + str(f['filePath'] == os.path.join(os.path.dirname(f['filePath']), f['fileName'])) +
               ' dir=' + f['isDir'] + ' files=' + f['fileNum'] + ' dirs=' + f['dirNum'] +
               ' size=' + f['fileSize'] + ' star=' + f['hasStar'] + ' date_ok=' + str(f['fileDate'] == want))
print('\n'.join([out[0]] + sorted(out[1:])))
)", input);
  // A failed assert in the script comes back as this marker with the output, so the test's
  // comparison fails and shows it.
  return r.status == 0 ? r.output : "<python failed>\n" + r.output;
}

using DocListing = DocHome;

TEST_F(DocListing, FolderListingEscapesNamesAndCountsChildren) {
  const std::string quoted = "a \"q\" \\ b.txt";
  const std::string control = std::string("t\tb\x01\x1f\n") + "\xc3\xa9.txt";
  MakeDir("Orvanta/docs/sub/inner");
  MakeFile("Orvanta/docs/" + quoted, "hello");
  MakeFile("Orvanta/docs/" + control, std::string(40000, 'z'));
  MakeFile("Orvanta/docs/sub/one", "1");
  MakeFile("Orvanta/docs/sub/two", "22");
  // Must not show up: the expected text below has three entries and this is not among them.
  MakeFile("Orvanta/docs/.DS_Store", "x");
  ASSERT_TRUE(Star({"Orvanta/docs/" + quoted, "Orvanta/docs/sub"}));

  Json j = List(Abs("Orvanta/docs"), 0);
  ASSERT_EQ(j.rc, 1) << j.text;
  EXPECT_EQ(j.length, std::strlen(j.text.c_str()));
  // Files are looked up through DiskPath because their place on disk may differ from the path the
  // caller uses; the folder is used as it is.
  std::vector<std::pair<std::string, std::string>> disk = {
      {Abs("Orvanta/docs/" + quoted), fsmtest::DiskPath(Abs("Orvanta/docs/" + quoted))},
      {Abs("Orvanta/docs/" + control), fsmtest::DiskPath(Abs("Orvanta/docs/" + control))},
      {Abs("Orvanta/docs/sub"), Abs("Orvanta/docs/sub")},
  };
  // In this JSON 0 means yes: dir=0 is the folder and star=0 a starred entry. Sub counts its
  // direct children, two files and one folder, and has size 0. The script sorts its lines, so the
  // listing's own order does not matter.
  EXPECT_EQ(Describe(j, disk),
            "success=0\n"
            "'a \"q\" \\\\ b.txt' path_ok=True dir=1 files=0 dirs=0 size=5 star=0 date_ok=True\n"
            "'sub' path_ok=True dir=0 files=2 dirs=1 size=0 star=0 date_ok=True\n"
            "'t\\tb\\x01\\x1f\\né.txt' path_ok=True dir=1 files=0 dirs=0 size=40000 star=1 date_ok=True\n");
}

TEST_F(DocListing, EmptyFolderAndFailures) {
  MakeDir("Orvanta/empty");
  Json empty = List(Abs("Orvanta/empty"), 0);
  EXPECT_EQ(empty.rc, 1);
  EXPECT_EQ(empty.text, R"({"success":"0","files":[]})");
  EXPECT_EQ(empty.length, empty.text.size());

  // Type 0 is tried on a missing folder and type 7 on one that exists, so the second failure is
  // due to the type alone.
  for (int type : {0, 7}) {
    Json bad = List(Abs(type == 0 ? "Orvanta/missing" : "Orvanta/empty"), type);
    EXPECT_EQ(bad.rc, 0);
    EXPECT_EQ(bad.text, R"({"success":"1","files":[]})");
    EXPECT_EQ(bad.length, bad.text.size());
  }

  char* text = reinterpret_cast<char*>(uintptr_t(1));
  uint32_t length = 99;
  EXPECT_EQ(FSM_API_GetDirListInfo(nullptr, 0, &text, &length), 0);
  // A null path is refused before the outputs are touched, unlike the failures above, which still
  // deliver a JSON text.
  EXPECT_EQ(text, reinterpret_cast<char*>(uintptr_t(1)));
  EXPECT_EQ(length, 99u);
}

TEST_F(DocListing, StarredListingSkipsDeletedDocumentsButKeepsTheirEntries) {
  MakeDir(std::string(kUserData) + "/u");
  MakeFile(std::string(kUserData) + "/u/kept.pdf", "abc");
  MakeFile(std::string(kUserData) + "/u/gone.pdf", "abcd");
  MakeFile("Orvanta/other.txt", "other area");
  ASSERT_TRUE(Star({std::string(kUserData) + "/u/kept.pdf", std::string(kUserData) + "/u/gone.pdf"}));
  // Goes to the list of the other area, so it must not appear when UserData is listed.
  ASSERT_TRUE(Star({"Orvanta/other.txt"}));
  ASSERT_EQ(FSM_API_RemoveEx(Abs(std::string(kUserData) + "/u/gone.pdf").c_str()), 1);

  Json j = List(Abs(kUserData), 1);
  ASSERT_EQ(j.rc, 1) << j.text;
  std::string kept = Abs(std::string(kUserData) + "/u/kept.pdf");
  // The map holds just the kept file. Any other entry in the listing would raise a KeyError in the
  // script and fail the comparison.
  EXPECT_EQ(Describe(j, {{kept, fsmtest::DiskPath(kept)}}),
            "success=0\n'kept.pdf' path_ok=True dir=1 files=0 dirs=0 size=3 star=0 date_ok=True\n");
  // Listing passes over the missing document without rewriting the list, so its line is still
  // there.
  EXPECT_NE(StarList(true).find(std::string(kUserData) + "/u/gone.pdf&nxsp\n"), std::string::npos);
}

TEST_F(DocListing, ListLinesAreStrippedAndEndAtTheFirstEmptyLine) {
  MakeFile("Orvanta/a", "A");
  MakeFile("Orvanta/b", "B");
  MakeFile("Orvanta/c", "C");
  MakeDir("Orvanta/DocumentManagement");
  // The first line has blanks and a carriage return to strip, and the second has text after the
  // separator, which is dropped. The empty third line ends the list, so c is not found although
  // its own line is well formed.
  MakeFile("Orvanta/DocumentManagement/EncStarMarkFileInfo.txt",
           "  Orvanta/a&nxsp \r\n\tOrvanta/b&nxspignored\n\nOrvanta/c&nxsp\n");
  Json j = List(Abs("Orvanta"), 1);
  ASSERT_EQ(j.rc, 1);
  EXPECT_NE(j.text.find("\"fileName\":\"a\""), std::string::npos);
  EXPECT_NE(j.text.find("\"fileName\":\"b\""), std::string::npos);
  EXPECT_EQ(j.text.find("\"fileName\":\"c\""), std::string::npos);
}

TEST_F(DocListing, DamagedListFailsTheArea) {
  MakeFile("Orvanta/a", "A");
  MakeDir("Orvanta/DocumentManagement");
  // In both texts the first line is good, so the tests show that one bad line makes the whole list
  // fail instead of giving a partial result.
  const std::string damaged[] = {
      "Orvanta/a&nxsp\nOrvanta/b\n",                           // no separator
      "Orvanta/a&nxsp\nOrvanta/" + std::string(3000, 'x') + "&nxsp\n",  // line too long
  };
  for (const std::string& content : damaged) {
    MakeFile("Orvanta/DocumentManagement/EncStarMarkFileInfo.txt", content);
    Json j = List(Abs("Orvanta"), 1);
    EXPECT_EQ(j.rc, 0);
    EXPECT_EQ(j.text, R"({"success":"1","files":[]})");
    // Starring is refused as well. Writing the list again from what could be read would lose
    // entries, so the file must keep its exact content.
    EXPECT_FALSE(Star({"Orvanta/a"}));
    EXPECT_EQ(Plain("Orvanta/DocumentManagement/EncStarMarkFileInfo.txt"), content);
  }
  // The other area is unaffected.
  MakeDir(kUserData);
  MakeFile(std::string(kUserData) + "/x", "x");
  // Works because the UserData area reads and writes its own list file, not the damaged one.
  EXPECT_TRUE(Star({std::string(kUserData) + "/x"}));
}

}  // namespace
