// Star marks, list files, renames and removals keeping lists in step.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "doc_env.h"
#include "security/doclist/doclist_priv.h"

using namespace doctest;

namespace {

using DocLists = DocHome;

// A star request puts new paths in front of the list, while a path already listed keeps its place:
// starring c and a over the list b, a gives c, b, a.
TEST_F(DocLists, StarringWritesTheDocumentedLineFormatPerArea) {
  const std::string ud = kUserData;
  ASSERT_TRUE(Star({"Orvanta/a", "Orvanta/b"}));
  EXPECT_EQ(StarList(), "Orvanta/b&nxsp\nOrvanta/a&nxsp\n");  // request order reversed
  ASSERT_TRUE(Star({"Orvanta/c", "Orvanta/a"}));
  EXPECT_EQ(StarList(), "Orvanta/c&nxsp\nOrvanta/b&nxsp\nOrvanta/a&nxsp\n");
  // The second argument 1 takes stars away. Unstarring a path that isn't listed still counts as
  // success.
  ASSERT_TRUE(Star({"Orvanta/x"}, 1));  // not starred: nothing changes
  ASSERT_TRUE(Star({"Orvanta/b"}, 1));
  EXPECT_EQ(StarList(), "Orvanta/c&nxsp\nOrvanta/a&nxsp\n");

  // Documents under kUserData go to a list of their own, read with StarList(true), so the product
  // list must not change here.
  ASSERT_TRUE(Star({ud + "/f.doc"}));
  EXPECT_EQ(StarList(true), ud + "/f.doc&nxsp\n");
  EXPECT_EQ(StarList(), "Orvanta/c&nxsp\nOrvanta/a&nxsp\n");
  ASSERT_TRUE(Star({ud + "/f.doc"}, 1));
  EXPECT_EQ(StarList(true), "");
}

TEST_F(DocLists, RequestParsing) {
  std::vector<doclist::Doc> docs;
  // Absolute paths become relative; text after the last separator is ignored.
  std::string req = Abs("Orvanta/one") + "&nxsp" + Abs("Orvanta/two/t.txt") + "&nxsp" + "tail";
  // The parser returns the paths last first, which is why the star list shows a request reversed.
  // The trailing "tail" has no separator after it and yields no entry.
  ASSERT_TRUE(doclist::FSM_API_GetReqContent(req.c_str(), &docs));
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].path, "Orvanta/two/t.txt");
  EXPECT_EQ(docs[0].fileName, "t.txt");
  EXPECT_EQ(docs[1].path, "Orvanta/one");
  // A path without the product directory fails the request.
  std::string bad = Abs("elsewhere/one") + "&nxsp";
  EXPECT_FALSE(doclist::FSM_API_GetReqContent(bad.c_str(), &docs));
  int token = 0;
  EXPECT_EQ(FSM_API_SetFileStarMark(bad.c_str(), 0, &token), 0);
  // Paths are cut to 511 characters.
  std::string longReq = Abs("Orvanta/" + std::string(600, 'n')) + "&nxsp";
  // The relative path would be 8 + 600 = 608 characters; the cut keeps "Orvanta/" and 503 of the
  // n's, and the request still succeeds.
  ASSERT_TRUE(doclist::FSM_API_GetReqContent(longReq.c_str(), &docs));
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].path.size(), 511u);
  // A home path that itself contains the product name is skipped over.
  std::snprintf(g_homePath, sizeof g_homePath, "%s", "/data/Orvanta/home/");
  // The search for the product directory must start after the home path. From the start of the
  // string it would stop at the first "Orvanta" and give "Orvanta/home/Orvanta/a/b".
  ASSERT_TRUE(doclist::FSM_API_GetReqContent("/data/Orvanta/home/Orvanta/a/b&nxsp", &docs));
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].path, "Orvanta/a/b");
}

TEST_F(DocLists, PathsWithLineBreaksAreRefused) {
  ASSERT_TRUE(Star({"Orvanta/a"}));
  // The list holds one entry per line, so this name, if stored, would come back as two lines, the
  // second of them naming Orvanta/b. The refusal has to leave the list as it was.
  EXPECT_FALSE(Star({"Orvanta/evil\nOrvanta/b"}));
  EXPECT_EQ(StarList(), "Orvanta/a&nxsp\n");
}

// A document renamed to a name holding the separator would be read back as
// another path: its entry leaves the lists, the others stay.
TEST_F(DocLists, APathHoldingTheSeparatorLeavesTheListAndTheOthersStay) {
  MakeFile("Orvanta/a.txt", "a");
  MakeFile("Orvanta/b.txt", "b");
  ASSERT_TRUE(Star({"Orvanta/a.txt", "Orvanta/b.txt"}));
  // Cut at the separator, the new name would read back as Orvanta/a.txt, a different document that
  // is starred too. The rename itself still succeeds; only the list entry is given up.
  ASSERT_EQ(FSM_API_DocManagerRename(Abs("Orvanta/b.txt").c_str(), Abs("Orvanta/a.txt&nxspx").c_str()), 1);
  EXPECT_EQ(Plain("Orvanta/a.txt&nxspx"), "b");
  EXPECT_EQ(StarList(), "Orvanta/a.txt&nxsp\n");
}

TEST_F(DocLists, FailedRewriteLeavesTheOldListWhole) {
  ASSERT_TRUE(Star({"Orvanta/a", "Orvanta/b"}));
  // The rewrite goes through a sibling; block it with a folder of that name.
  const std::string blocker =
      fsmtest::DiskPath(Abs("Orvanta/DocumentManagement/EncStarMarkFileInfo.txt.tmp"));
  // A file can't be opened for writing where a folder stands, so the rewrite fails before the old
  // list is replaced.
  ASSERT_EQ(::mkdir(blocker.c_str(), 0700), 0);
  EXPECT_FALSE(Star({"Orvanta/c"}));
  EXPECT_EQ(StarList(), "Orvanta/b&nxsp\nOrvanta/a&nxsp\n");
  ASSERT_EQ(::rmdir(blocker.c_str()), 0);
  EXPECT_TRUE(Star({"Orvanta/c"}));
  EXPECT_EQ(StarList(), "Orvanta/c&nxsp\nOrvanta/b&nxsp\nOrvanta/a&nxsp\n");
}

TEST(DocPrefixRule, SameOrBelowNeedsASlashBoundary) {
  struct Case {
    const char* path;
    const char* folder;
    bool below;
  } cases[] = {
      {"Orvanta/x", "Orvanta/x", true},      {"Orvanta/x/f.txt", "Orvanta/x", true},
      {"Orvanta/x/a/b", "Orvanta/x/", true}, {"Orvanta/xy.txt", "Orvanta/x", false},
      {"Orvanta/xy/f", "Orvanta/x", false},  {"Orvanta", "Orvanta/x", false},
      {"Orvanta/x/", "Orvanta/x", true},     {"Orvanta/x", "", false},
      {"/a/b", "/", true},
  };
  // "Orvanta/xy.txt" begins with the nine characters of "Orvanta/x" but goes on with y, not a
  // slash, so it is outside. A trailing slash on the folder makes no difference, an empty folder
  // holds nothing, and "/" holds absolute paths.
  for (const Case& c : cases)
    EXPECT_EQ(doclist::IsSameOrBelow(c.path, c.folder), c.below) << c.path << " in " << c.folder;
}

TEST_F(DocLists, RenameOfAFolderFollowsEntriesBelowItOnly) {
  MakeDir("Orvanta/x");
  MakeFile("Orvanta/x/f.txt", "f");
  MakeFile("Orvanta/xy.txt", "xy");
  ASSERT_TRUE(Star({"Orvanta/x/f.txt", "Orvanta/xy.txt", "Orvanta/x"}));
  MakeFile("Orvanta/DocumentManagement/EncRecentDownloadFileInfo.txt",
           "Orvanta/x/f.txt&nxsp\nOrvanta/xy.txt&nxsp\n");

  ASSERT_EQ(FSM_API_DocManagerRename(Abs("Orvanta/x").c_str(), Abs("Orvanta/y").c_str()), 1);
  EXPECT_EQ(Plain("Orvanta/y/f.txt"), "f");
  EXPECT_EQ(StarList(), "Orvanta/y&nxsp\nOrvanta/xy.txt&nxsp\nOrvanta/y/f.txt&nxsp\n");
  EXPECT_EQ(Plain("Orvanta/DocumentManagement/EncRecentDownloadFileInfo.txt"),
            "Orvanta/y/f.txt&nxsp\nOrvanta/xy.txt&nxsp\n");

  ASSERT_EQ(FSM_API_DocManagerRename(Abs("Orvanta/xy.txt").c_str(), Abs("Orvanta/z.txt").c_str()), 1);
  EXPECT_EQ(StarList(), "Orvanta/y&nxsp\nOrvanta/z.txt&nxsp\nOrvanta/y/f.txt&nxsp\n");
  EXPECT_EQ(FSM_API_DocManagerRename(Abs("Orvanta/none").c_str(), Abs("Orvanta/n2").c_str()), 0);
}

TEST_F(DocLists, RemoveDropsTheDocumentAndEverythingBelowIt) {
  MakeDir("Orvanta/x/deep");
  MakeFile("Orvanta/x/deep/f.txt", "f");
  MakeFile("Orvanta/xy.txt", "xy");
  ASSERT_TRUE(Star({"Orvanta/x/deep/f.txt", "Orvanta/xy.txt", "Orvanta/x"}));
  // Both the folder's own entry and the one two levels down go; xy.txt shares only the text prefix
  // and keeps its star.
  ASSERT_EQ(FSM_API_DocManagerRemove(Abs("Orvanta/x").c_str()), 1);
  EXPECT_EQ(FSM_API_IsExist(Abs("Orvanta/x").c_str()), 0);
  EXPECT_EQ(StarList(), "Orvanta/xy.txt&nxsp\n");
  ASSERT_EQ(FSM_API_DocManagerRemove(Abs("Orvanta/xy.txt").c_str()), 1);
  EXPECT_EQ(StarList(), "");
  EXPECT_EQ(FSM_API_DocManagerRemove(Abs("Orvanta/xy.txt").c_str()), 0);
}

// Starring reads the list, adds an entry and writes it back. If two threads could interleave these
// steps, the later write would drop the other's entry, so calls on one list have to run one after
// another.
TEST_F(DocLists, ConcurrentStarringOfOneListLosesNothing) {
  constexpr int kThreads = 6, kEach = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string p = "Orvanta/t" + std::to_string(t) + "_" + std::to_string(i);
        if (!Star({p})) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<doclist::Doc> docs;
  ASSERT_TRUE(doclist::FSM_API_ReadFileInfoList(
      doclist::ListFilePath(false, doclist::ListKind::kStar), &docs));
  std::set<std::string> seen;
  for (auto& d : docs) seen.insert(d.path);
  // 6 threads times 15 paths make 90 entries. The count catches duplicates, and the lookups below
  // catch lost or damaged paths.
  EXPECT_EQ(docs.size(), size_t(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(seen.count("Orvanta/t" + std::to_string(t) + "_" + std::to_string(i)));
}

TEST_F(DocLists, WrappersUseOneForSuccess) {
  std::string f = Abs("Orvanta/w/file.bin");
  EXPECT_EQ(FSM_API_WriteFileContentEx(nullptr, "x", 1), 0);
  EXPECT_EQ(FSM_API_WriteFileContentEx(f.c_str(), "x", 1), 0);  // folder missing
  EXPECT_EQ(FSM_API_CreateDirIfNotExist(Abs("Orvanta/w").c_str()), 1);
  EXPECT_EQ(FSM_API_CreateDirIfNotExist(Abs("Orvanta/w").c_str()), 1);
  EXPECT_EQ(FSM_API_CreateDir(Abs("Orvanta/w/a/b").c_str()), 0);  // no parents made
  ASSERT_EQ(FSM_API_WriteFileContentEx(f.c_str(), "hello world", 11), 1);
  // The size is that of the content, 11 bytes, not of the file on disk, which also carries the
  // store's tail.
  EXPECT_EQ(FSM_API_GetFileSize(f.c_str()), 11);
  EXPECT_EQ(Plain("Orvanta/w/file.bin"), "hello world");

  FSM_FileHandle* h = FSM_API_OpenFile(f.c_str(), "r");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FSM_API_SeekFile(h, 6, SEEK_SET), 1);
  EXPECT_EQ(FSM_API_TellFile(h), 6);
  char buf[16] = {};
  // From offset 6 of 11 bytes only 5 remain, so the short read returns 5; the zeroed buffer ends
  // the string.
  EXPECT_EQ(FSM_API_ReadFile(buf, sizeof buf, h), 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(FSM_API_CloseFile(h), 1);

  FSM_DirListNode* list = nullptr;
  ASSERT_EQ(FSM_API_ReadDirList(Abs("Orvanta/w").c_str(), &list), 1);
  std::set<std::string> names;
  for (auto* n = list; n; n = n->next) names.insert(n->entry.name);
  FSM_API_FREE_DIRLIST(list);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "file.bin"}));
  EXPECT_EQ(FSM_API_ReadDirList(Abs("Orvanta/nope").c_str(), &list), 0);

  EXPECT_EQ(FSM_API_RemoveEx(Abs("Orvanta/w").c_str()), 1);
  EXPECT_EQ(FSM_API_IsExist(f.c_str()), 0);
  EXPECT_EQ(FSM_API_RemoveEx(Abs("Orvanta/w").c_str()), 0);
}

}  // namespace
