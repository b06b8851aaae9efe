// Test home: a fresh documents folder under the store's work path per test,
// installed as g_homePath.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "security/doclist/doclist.h"
#include "security/doclist/mavlen.h"
#include "support/store_env.h"

namespace doctest {

// Relative to the home folder. Documents below it have a star list of their own, apart from the
// rest of Orvanta.
inline constexpr const char* kUserData = "Orvanta/download/attachment/UserData";

class DocHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name together keep the folders of different tests apart.
    home_ = fsmtest::FreshDir(std::string("home_") + info->test_suite_name() + "_" + info->name());
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home_.c_str());
    ASSERT_EQ(FSM_API_CreateDirEx(Abs("Orvanta").c_str()), 1);
  }
  std::string Abs(const std::string& rel) const { return home_ + "/" + rel; }
  void MakeDir(const std::string& rel) const { ASSERT_EQ(FSM_API_CreateDirEx(Abs(rel).c_str()), 1); }
  void MakeFile(const std::string& rel, const std::string& bytes) const {
    ASSERT_TRUE(fsmtest::StoreWrite(Abs(rel), bytes)) << rel;
  }
  std::string Plain(const std::string& rel) const {
    std::string out;
    // Gives a marker text instead of failing, so a comparison in the test shows that the file
    // could not be read.
    return fsmtest::StoreRead(Abs(rel), &out) ? out : std::string("<unreadable>");
  }
  // The list file as plain text: one file for the UserData area and another for everything else.
  std::string StarList(bool userData = false) const {
    return Plain(std::string("Orvanta/DocumentManagement/") +
                 (userData ? "StarMarkFileInfo.txt" : "EncStarMarkFileInfo.txt"));
  }
  // Request string of absolute paths, each followed by the separator.
  std::string Request(std::initializer_list<std::string> rels) const {
    std::string r;
    // The separator follows the last path too, so a single path also ends in "&nxsp".
    for (const auto& rel : rels) r += Abs(rel) + "&nxsp";
    return r;
  }
  // The default op of 0 sets the star. The token is passed because the call takes one, but its
  // value is not used.
  bool Star(std::initializer_list<std::string> rels, int op = 0) const {
    int token = 0;
    return FSM_API_SetFileStarMark(Request(rels).c_str(), op, &token) == 1;
  }
  std::string home_;
};

}  // namespace doctest
