// Per-module levels of the tunnel logger: one component traced at NOTICE
// while the context keeps the others at ERR.
#include <string>

#include "base/vos/kernel/vos_kernel.h"
#include "diagnose_fixture.h"

namespace orv::test {
namespace {

constexpr uint32_t kCswm = DiagModuleWord("tunnel_cswm");
constexpr uint32_t kVsock = DiagModuleWord("tunnel_vsock");
constexpr uint32_t kHttp = DiagModuleWord("tunnel_http");

class ModuleLevelTest : public DiagnoseTest {
 protected:
  // The base SetUp must come first: its Reset removes the sink that Capture installs.
  void SetUp() override {
    DiagnoseTest::SetUp();
    Capture();
  }
  // Writes one line and drains the sink: true if anything arrived. Draining also keeps one probe
  // from being counted in the next.
  static bool Passes(uint32_t module, uint32_t level) {
    WriteLog(module, level, "f", 1, "m");
    return !CapturingSink::Take().empty();
  }
};

TEST_F(ModuleLevelTest, ComponentWordsDifferFromEachOtherAndFromThePlainWords) {
  EXPECT_NE(kCswm, kVsock);
  EXPECT_NE(kCswm, kHttp);
  EXPECT_NE(kVsock, kHttp);
  for (uint32_t word : {kCswm, kVsock, kHttp}) {
    EXPECT_NE(word, DIAG_MODULE_DEFAULT);
    EXPECT_NE(word, 1u);
  }
}

TEST_F(ModuleLevelTest, ARaisedModulePassesByItsOwnLevelAndTheOthersByTheContext) {
  Diagnose_SetLogLevel(DIAG_LEVEL_ERR);
  ASSERT_EQ(Diagnose_SetModuleLogLevel(kCswm, DIAG_LEVEL_NOTICE), 0u);
  ASSERT_EQ(Diagnose_SetModuleLogLevel(kHttp, 0), 0u);  // 0: every line, as for the context
  const struct {
    uint32_t module;
    uint32_t level;
    bool passes;
  } cases[] = {
      {kCswm, DIAG_LEVEL_ERR, true},
      {kCswm, DIAG_LEVEL_WARN, true},
      {kCswm, DIAG_LEVEL_NOTICE, true},
      {kCswm, DIAG_LEVEL_DEBUG, false},  // DEBUG never leaves
      {kCswm, 0, false},
      {kVsock, DIAG_LEVEL_ERR, true},
      {kVsock, DIAG_LEVEL_WARN, false},
      {kVsock, DIAG_LEVEL_NOTICE, false},
      {DIAG_MODULE_DEFAULT, DIAG_LEVEL_NOTICE, false},
      {1, DIAG_LEVEL_WARN, false},
      {kHttp, 0, true},
      {kHttp, 7, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Passes(c.module, c.level), c.passes) << "module " << c.module << " level " << c.level;
  }
  // Lowering the context quiets the unset modules only.
  Diagnose_SetLogLevel(DIAG_LEVEL_NOTICE);
  // kVsock has no level of its own, so it follows the context, which now admits NOTICE.
  EXPECT_TRUE(Passes(kVsock, DIAG_LEVEL_NOTICE));
  ASSERT_EQ(Diagnose_SetModuleLogLevel(kCswm, DIAG_LEVEL_ERR), 0u);  // set again: replaced
  // A module's level can also be stricter than the context: WARN is refused at ERR although the
  // context is at NOTICE.
  EXPECT_FALSE(Passes(kCswm, DIAG_LEVEL_WARN));
  Diagnose_ClearModuleLogLevels();
  EXPECT_TRUE(Passes(kCswm, DIAG_LEVEL_NOTICE));
  Diagnose_SetLogLevel(DIAG_LEVEL_ERR);
  // kHttp let every line through while its own level was 0; refused here, it is back under the
  // context.
  EXPECT_FALSE(Passes(kHttp, DIAG_LEVEL_WARN));
}

TEST_F(ModuleLevelTest, SixteenModulesFitAndASeventeenthIsRefused) {
  // Modules 100 to 115 take all sixteen places, so kCswm below is the seventeenth.
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(Diagnose_SetModuleLogLevel(100 + i, DIAG_LEVEL_NOTICE), 0u) << i;
  EXPECT_EQ(Diagnose_SetModuleLogLevel(kCswm, DIAG_LEVEL_NOTICE), 1u);
  EXPECT_EQ(Diagnose_SetModuleLogLevel(115, DIAG_LEVEL_ERR), 0u);  // a set module still changes
  Diagnose_SetLogLevel(DIAG_LEVEL_WARN);
  // The context admits WARN, so the refusal shows that 115 really went from NOTICE to ERR. Module
  // 114 keeps NOTICE and passes above the context.
  EXPECT_FALSE(Passes(115, DIAG_LEVEL_WARN));
  EXPECT_TRUE(Passes(114, DIAG_LEVEL_NOTICE));
  Diagnose_ClearModuleLogLevels();
  // The module refused above now fits, as clearing gave the places back.
  EXPECT_EQ(Diagnose_SetModuleLogLevel(kCswm, DIAG_LEVEL_NOTICE), 0u);
}

// Returns at once, so the task ends by itself and the wait for its deletion can finish.
void QuickEntry(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}

// The build gives each component library its word: a NOTICE line of the
// task kernel (component base_vos) follows base_vos's level, not another's.
TEST_F(ModuleLevelTest, ComponentLinesCarryTheirLibrarysWord) {
  Diagnose_SetLogLevel(DIAG_LEVEL_ERR);
  // Creates a task, waits until it is gone, then counts the captured lines that report its
  // creation. The name is part of the text searched for, so each call needs its own name to leave
  // out lines about other tasks.
  const auto createLogged = [](const char* name) {
    uint32_t id = 0;
    const uintptr_t args[4] = {0, 0, 0, 0};
    EXPECT_EQ(VOS_CreateTask(name, &id, QuickEntry, 10, 0, args, nullptr), 0u);
    EXPECT_EQ(VOS_T_WaitDeleted(id, 10000), 0u);
    const std::string mark = std::string("create a preempt task:[") + name + "]";
    int n = 0;
    for (const CapturedLine& l : CapturingSink::Take()) n += l.text.find(mark) != std::string::npos ? 1 : 0;
    return n;
  };
  // With the context at ERR, a NOTICE line needs a raised module. Raising base_diagnose must not
  // let the kernel's line out (count 0); raising base_vos must (count 1).
  ASSERT_EQ(Diagnose_SetModuleLogLevel(DiagModuleWord("base_diagnose"), DIAG_LEVEL_NOTICE), 0u);
  EXPECT_EQ(createLogged("LMQ1"), 0);
  ASSERT_EQ(Diagnose_SetModuleLogLevel(DiagModuleWord("base_vos"), DIAG_LEVEL_NOTICE), 0u);
  EXPECT_EQ(createLogged("LMQ2"), 1);
}

}  // namespace
}  // namespace orv::test
