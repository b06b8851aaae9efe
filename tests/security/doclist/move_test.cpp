// Moving documents into a folder: name clashes, folders, lists, failures.
#include <sys/stat.h>


#include "doc_env.h"

using namespace doctest;

namespace {

class DocMove : public DocHome {
 protected:
  // Returns 1 when the request as a whole was accepted; sources that could not be moved are
  // counted in *failed instead.
  int Move(std::initializer_list<std::string> rels, const std::string& destRel, uint32_t* failed) {
    return FSM_API_TransferFile(Request(rels).c_str(), Abs(destRel).c_str(), failed);
  }
};

TEST_F(DocMove, NameClashesGetNumberedNames) {
  MakeDir("Orvanta/src");
  MakeDir("Orvanta/dst");
  MakeFile("Orvanta/dst/report.final.doc", "old");
  MakeDir("Orvanta/dst/a.b");
  MakeFile("Orvanta/dst/notes", "old notes");
  struct Case {
    std::string name;
    bool folder;
    std::string expected;
  } cases[] = {
      {"report.final.doc", false, "report.final(1).doc"},
      {"report.final.doc", false, "report.final(2).doc"},
      {"a.b", true, "a.b(1)"},
      {"notes", false, "notes(1)"},
  };
  int n = 0;
  // The cases run in order against one destination. The number goes before the last dot of a file
  // name, so the first report becomes report.final(1).doc and, with that taken, the next one
  // report.final(2).doc. A folder's dot is no extension: a.b becomes a.b(1).
  for (const Case& c : cases) {
    std::string content = "content " + std::to_string(n++);
    if (c.folder) {
      MakeDir("Orvanta/src/" + c.name);
      MakeFile("Orvanta/src/" + c.name + "/inside", content);
    } else {
      MakeFile("Orvanta/src/" + c.name, content);
    }
    // Starting at 99 shows that the call sets the counter itself, to 0 on full success.
    uint32_t failed = 99;
    ASSERT_EQ(Move({"Orvanta/src/" + c.name}, "Orvanta/dst", &failed), 1);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(FSM_API_IsExist(Abs("Orvanta/src/" + c.name).c_str()), 0) << c.name;
    std::string moved = "Orvanta/dst/" + c.expected + (c.folder ? "/inside" : "");
    EXPECT_EQ(Plain(moved), content) << c.expected;
  }
  EXPECT_EQ(Plain("Orvanta/dst/report.final.doc"), "old");
}

TEST_F(DocMove, ListsFollowMovedFilesAndFolders) {
  MakeDir("Orvanta/src/folder/deep");
  MakeFile("Orvanta/src/folder/deep/f.txt", "deep");
  MakeFile("Orvanta/src/empty.txt", "");
  MakeFile("Orvanta/src/folderish.txt", "stays starred as is");
  MakeDir("Orvanta/dst");
  ASSERT_TRUE(Star({"Orvanta/src/folder/deep/f.txt", "Orvanta/src/empty.txt",
                    "Orvanta/src/folderish.txt"}));
  uint32_t failed = 99;
  // Entries below the folder get the new prefix in place. folderish.txt shares only the text
  // "Orvanta/src/folder" and must stay.
  ASSERT_EQ(Move({"Orvanta/src/folder", "Orvanta/src/empty.txt", "Orvanta/src/missing"},
                 "Orvanta/dst", &failed),
            1);
  EXPECT_EQ(failed, 0u);  // a missing source is skipped, not a failure
  EXPECT_EQ(Plain("Orvanta/dst/folder/deep/f.txt"), "deep");
  EXPECT_EQ(Plain("Orvanta/dst/empty.txt"), "");
  EXPECT_EQ(FSM_API_IsExist(Abs("Orvanta/src/folder").c_str()), 0);
  EXPECT_EQ(StarList(),
            "Orvanta/src/folderish.txt&nxsp\nOrvanta/dst/empty.txt&nxsp\n"
            "Orvanta/dst/folder/deep/f.txt&nxsp\n");
}

TEST_F(DocMove, FolderIsNotMovedIntoItself) {
  MakeDir("Orvanta/x/sub");
  MakeFile("Orvanta/x/f", "f");
  MakeDir("Orvanta/xy");
  struct Case {
    std::string dest;
    uint32_t failed;
    bool moved;
  } cases[] = {
      {"Orvanta/x/sub", 1, false},
      {"Orvanta/x", 1, false},
      {"Orvanta/xy", 0, true},  // only a "/" boundary makes it "inside"
  };
  // The last case really moves Orvanta/x, so it has to come after the two refusals, which leave
  // the folder where it is. A refused source shows in the counter while the call still returns 1.
  for (const Case& c : cases) {
    uint32_t failed = 99;
    ASSERT_EQ(Move({"Orvanta/x"}, c.dest, &failed), 1) << c.dest;
    EXPECT_EQ(failed, c.failed) << c.dest;
    EXPECT_EQ(FSM_API_IsExist(Abs("Orvanta/x/f").c_str()), c.moved ? 0 : 1) << c.dest;
  }
  EXPECT_EQ(Plain("Orvanta/xy/x/f"), "f");
}

TEST_F(DocMove, PartlyMovedFolderKeepsItsSourceAndReportsTheFailure) {
  MakeDir("Orvanta/src/box");
  MakeFile("Orvanta/src/box/good.txt", "good");
  MakeDir("Orvanta/dst");
  // A file whose tail names another key: the store refuses to read it.
  MakeFile("Orvanta/src/box/junk.bin", "junk");
  const std::string junkDisk = fsmtest::DiskPath(Abs("Orvanta/src/box/junk.bin"));
  std::string raw = fsmtest::ReadRaw(junkDisk);
  ASSERT_GT(raw.size(), size_t(FSM_TAIL_LEN));
  // Changing one byte at offset 52 of the tail is enough to make the store refuse the file; the
  // size query of -1 below confirms it before the move is tried.
  raw[raw.size() - FSM_TAIL_LEN + 52] ^= 0x5a;  // key digest
  fsmtest::WriteRaw(junkDisk, raw);
  ASSERT_EQ(FSM_API_GetFileSize(Abs("Orvanta/src/box/junk.bin").c_str()), -1);
  ASSERT_TRUE(Star({"Orvanta/src/box/good.txt", "Orvanta/src/box"}));
  uint32_t failed = 0;
  // good.txt moves but junk.bin can't be read, so the source folder has to stay to keep the only
  // copy of junk.bin.
  ASSERT_EQ(Move({"Orvanta/src/box"}, "Orvanta/dst", &failed), 1);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(Plain("Orvanta/dst/box/good.txt"), "good");
  struct stat st;
  // The raw disk path is checked because the store itself refuses this file.
  EXPECT_EQ(::stat(junkDisk.c_str(), &st), 0);  // source kept
  EXPECT_EQ(FSM_API_IsExist(Abs("Orvanta/src/box").c_str()), 1);
  EXPECT_EQ(FSM_API_IsExist(Abs("Orvanta/src/box/good.txt").c_str()), 0);
  // The file that moved is followed; the folder entry stays where the folder is.
  EXPECT_EQ(StarList(), "Orvanta/src/box&nxsp\nOrvanta/dst/box/good.txt&nxsp\n");
}

TEST_F(DocMove, BadRequestsFail) {
  uint32_t failed = 0;
  // Here the whole request is refused with 0: no request text, no counter to report into, or a
  // path without the product directory.
  EXPECT_EQ(FSM_API_TransferFile(nullptr, Abs("Orvanta").c_str(), &failed), 0);
  EXPECT_EQ(FSM_API_TransferFile(Request({"Orvanta/a"}).c_str(), Abs("Orvanta").c_str(), nullptr), 0);
  std::string bad = Abs("nowhere/a") + "&nxsp";
  EXPECT_EQ(FSM_API_TransferFile(bad.c_str(), Abs("Orvanta").c_str(), &failed), 0);
}

}  // namespace
