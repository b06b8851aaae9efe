// The installed-app cache: the copying peek, and walkers beside a refresh
// that swaps the cache over and over (clean under ASan and TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mdm/app/app.h"

namespace {

// A private list of records with the identifiers given.
void Fill(KVY_DLIST_S* head, const std::vector<std::string>& ids, const char* version) {
  // The head is reset without freeing anything, so it must hold no records on entry; the tests
  // reuse one head because each swap leaves it empty.
  KVY_DList_HeadInit(head);
  for (const std::string& id : ids) {
    auto* app = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
    std::snprintf(app->acIdentifier, sizeof app->acIdentifier, "%s", id.c_str());
    std::snprintf(app->acAppVersion, sizeof app->acAppVersion, "%s", version);
    KVY_DList_AddPrev(&app->stList, head);
  }
}

class InstalledCache : public ::testing::Test {
 protected:
  void SetUp() override { MDM_App_ResetInstalledState(); }
  void TearDown() override { MDM_App_FreeInstalledLists(); }
};

TEST_F(InstalledCache, PeekCopiesTheExactMatchAndKeepsItAcrossASwap) {
  KVY_DLIST_S nodes;
  // Two identifiers differ only in letter case, so a lookup that ignored case could return
  // com.example.Maps and fail the comparison below.
  Fill(&nodes, {"com.example.mail", "com.example.Maps", "com.example.maps"}, "1.0");
  MDM_App_SwapInstalledList(&nodes);
  EXPECT_TRUE(KVY_DList_Empty(&nodes));
  MDM_APP_INFO_S* copy = MDM_API_PeekInstalledAppInfoByIdentifier("com.example.maps");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->acIdentifier, "com.example.maps");
  // Another letter case, a mere prefix and a null identifier each find nothing.
  EXPECT_EQ(MDM_API_PeekInstalledAppInfoByIdentifier("COM.EXAMPLE.MAIL"), nullptr);
  EXPECT_EQ(MDM_API_PeekInstalledAppInfoByIdentifier("com.example"), nullptr);
  EXPECT_EQ(MDM_API_PeekInstalledAppInfoByIdentifier(nullptr), nullptr);
  // The record lives on after the list that held it was freed.
  copy = MDM_API_PeekInstalledAppInfoByIdentifier("com.example.mail");
  Fill(&nodes, {"com.example.other"}, "2.0");
  MDM_App_SwapInstalledList(&nodes);
  EXPECT_STREQ(copy->acIdentifier, "com.example.mail");
  EXPECT_STREQ(copy->acAppVersion, "1.0");
  EXPECT_EQ(MDM_API_PeekInstalledAppInfoByIdentifier("com.example.mail"), nullptr);
  // The count belongs to the current list alone: 1 after the second swap, not 3 + 1.
  EXPECT_EQ(g_stInstallAppList.pstCurrent->ulTotalCount, 1u);
}

TEST_F(InstalledCache, EightReadersBesideAThousandSwapsSeeWholeLists) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back("com.example.app" + std::to_string(i));
  KVY_DLIST_S nodes;
  Fill(&nodes, ids, "0");
  // The first list must be in place before a reader starts, since a missing app or a walk of 0
  // records counts as torn.
  MDM_App_SwapInstalledList(&nodes);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    // r is captured by value because the loop variable changes while the thread runs.
    readers.emplace_back([&, r] {
      while (!done.load()) {
        // Readers 0, 2, 4 and 6 peek at the app with their own number, which is in every list; the
        // odd ones walk.
        if (r % 2 == 0) {
          MDM_APP_INFO_S* app = MDM_API_PeekInstalledAppInfoByIdentifier(("com.example.app" + std::to_string(r)).c_str());
          if (app == nullptr || std::strncmp(app->acIdentifier, "com.example.app", 15) != 0) torn.fetch_add(1);
        } else {
          // A walk sees one list, all of one refresh.
          std::string version;
          int count = 0;
          MDM_App_WalkInstalledList([&](const MDM_APP_INFO_S& app) {
            // The first record sets the version the other 39 must match; a mix of refreshes, say
            // "7" and then "8", counts as torn.
            if (count++ == 0) version = app.acAppVersion;
            if (version != app.acAppVersion) torn.fetch_add(1);
            return true;
          });
          if (count != 40) torn.fetch_add(1);
        }
      }
    });
  }
  for (int i = 1; i <= 1000; ++i) {
    Fill(&nodes, ids, std::to_string(i).c_str());
    MDM_App_SwapInstalledList(&nodes);
    if (i % 100 == 0) {
      // Ten times in the run, at 100, 200 and so on up to 1000, the first record is also changed
      // in place beside the readers.
      MDM_App_WriteInstalledList([](MDM_APP_INFO_LIST_S* list) {
        MDM_AppInfoOf(list->stHead.next)->lManagedStatus = 1;
      });
    }
  }
  // The readers loop until this is set, and they use locals of this test by reference, so they are
  // joined before it returns.
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
