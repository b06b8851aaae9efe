// The policy context and the install-failure reason lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mdm/context/context.h"
#include "workbench/public/public.h"

namespace {

TEST(ReasonTable, LooksUpIgnoringCaseOverSixtyFourCharacters) {
  // The first two rows differ only in letter case, so they show that the earlier row wins:
  // "DOWNLOAD FAILED" gives 3 and not 4.
  MDM_APP_INSTALL_FAIL_REASON_S table[] = {{"Download Failed", 3}, {"download failed", 4}, {"Not Enough Space", 7}};
  MDM_APP_INSTALL_FAIL_REASON_S longRow[1] = {};
  std::memset(longRow[0].acDesc, 'a', sizeof longRow[0].acDesc);  // 64 characters, no terminator
  longRow[0].ulState = 9;
  // The row fills its 64 characters without a terminator, so the comparison must stop there by
  // itself. The search text agrees over those 64 and differs only behind them, which still counts
  // as a match.
  const std::string longer = std::string(64, 'A') + "tail";
  struct Case {
    const MDM_APP_INSTALL_FAIL_REASON_S* table;
    uint32_t count;
    const char* desc;
    int32_t state;
  } cases[] = {
      {table, 3, "DOWNLOAD FAILED", 3},
      {table, 3, "not enough space", 7},
      {table, 2, "not enough space", -1},
      {table, 3, "Download", -1},
      {table, 3, nullptr, -1},
      {nullptr, 3, "Download Failed", -1},
      {longRow, 1, longer.c_str(), 9},
  };
  // A count of 2 hides the third row, so its text gives -1. "Download" is only the beginning of a
  // row and does not match either.
  for (const Case& c : cases) {
    EXPECT_EQ(MDM_API_GetStateByAppInstallFailReasonDesc(c.table, c.count, c.desc), c.state)
        << (c.desc ? c.desc : "null");
  }
}

TEST(PolicyContext, InitPointsTheGlobalsAndArgumentsAreChecked) {
  EXPECT_EQ(MDM_Ctx_Init(nullptr), 1u);
  EXPECT_EQ(MDM_Ctx_Policy_Init(nullptr), 1u);
  EXPECT_EQ(MDM_API_InitBackgroundSafeCheckMgmt(nullptr), 1u);
  auto ctx = std::make_unique<MDM_CTX_S>();
  ASSERT_EQ(MDM_Ctx_Init(ctx.get()), 0u);
  EXPECT_EQ(g_pstSCPolicyCtx, ctx.get());
  EXPECT_EQ(g_pstSCMDMPolicyCur.load(), &ctx->stPolicyFirst);
  EXPECT_EQ(g_pstSCMDMPolicyPrep.load(), &ctx->stPolicySecond);
  // A list head linked to itself is an empty list, ready for inserts.
  EXPECT_EQ(ctx->stPolicyFirst.stBlackList.next, &ctx->stPolicyFirst.stBlackList);
  ASSERT_NE(ctx->pstSafeCheckMgmt, nullptr);
  EXPECT_STREQ(ctx->pstSafeCheckMgmt->name, "SafeCheck Mgmt");
  // Release clears the global pointer to the current policy, but the context's own memory still
  // belongs to the unique_ptr.
  MDM_Ctx_Release(ctx.get());
  EXPECT_EQ(g_pstSCMDMPolicyCur.load(), nullptr);
}

}  // namespace
