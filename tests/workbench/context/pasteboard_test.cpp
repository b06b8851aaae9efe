// Pasteboard guard over the platform's general pasteboard, the SDK view
// version and the error reply packer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pasteboard.h"
#include "platform/testing/scoped_runtime.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "workbench/context/pasteboard.h"

namespace {

// The kept text lives in a shared singleton that outlasts a single test, so SetUp clears it.
// Otherwise a test would start with the text an earlier one had kept.
struct PasteboardFixture : ::testing::Test {
  void SetUp() override { CustomCopyAndPast::sharedSingleton()->setStrCopy(std::nullopt); }
  orv::platform::Pasteboard& board() { return orv::platform::Pasteboard::general(); }
  // The pasteboard's text; "<none>" when it holds no text item.
  std::string text() {
    const auto v = board().valueForPasteboardType(orv::platform::kPasteboardTypeText);
    return v.isNull() ? "<none>" : v.asString();
  }
  orv::platform::testing::ScopedRuntime rt;
  // The tunnel logger's lines while a test runs.
  orv::test::LogCapture log;
};

// Going to the back moves the text into the singleton and leaves an empty text behind. Coming back
// writes it out again because the pasteboard is still empty.
TEST_F(PasteboardFixture, TextIsKeptWhileAwayAndRestoredOntoAnEmptyPasteboard) {
  board().setString("workspace text");
  CustomCopyAndPast::KVY_API_Clipboard_FrontToBack();
  EXPECT_EQ(text(), "");
  EXPECT_EQ(CustomCopyAndPast::sharedSingleton()->strCopy(), "workspace text");
  CustomCopyAndPast::KVY_API_Clipboard_BackToFront();
  EXPECT_EQ(text(), "workspace text");
  // The kept text stays for the next return.
  EXPECT_EQ(CustomCopyAndPast::sharedSingleton()->strCopy(), "workspace text");
}

TEST_F(PasteboardFixture, TextCopiedWhileAwaySurvivesTheReturn) {
  board().setString("workspace text");
  CustomCopyAndPast::KVY_API_Clipboard_FrontToBack();
  // This text makes the pasteboard non-empty before the return, so the kept "workspace text" must
  // not overwrite it.
  board().setString("copied in another app");
  CustomCopyAndPast::KVY_API_Clipboard_BackToFront();
  EXPECT_EQ(text(), "copied in another app");
}

// The first round trip leaves "earlier trip" as the kept text. The literal text "(null)" then
// fails to replace it, yet is still removed from the pasteboard, so the second return brings back
// the older text.
TEST_F(PasteboardFixture, NullTextIsNotKeptButThePasteboardIsStillEmptied) {
  board().setString("earlier trip");
  CustomCopyAndPast::KVY_API_Clipboard_FrontToBack();
  CustomCopyAndPast::KVY_API_Clipboard_BackToFront();
  board().setString("(null)");
  CustomCopyAndPast::KVY_API_Clipboard_FrontToBack();
  EXPECT_EQ(text(), "");
  EXPECT_EQ(CustomCopyAndPast::sharedSingleton()->strCopy(), "earlier trip");
  CustomCopyAndPast::KVY_API_Clipboard_BackToFront();
  EXPECT_EQ(text(), "earlier trip");
}

TEST_F(PasteboardFixture, NothingKeptLeavesThePasteboardAlone) {
  ASSERT_EQ(text(), "<none>");
  CustomCopyAndPast::KVY_API_Clipboard_FrontToBack();
  EXPECT_EQ(CustomCopyAndPast::sharedSingleton()->strCopy(), std::nullopt);
  CustomCopyAndPast::KVY_API_Clipboard_BackToFront();
  EXPECT_EQ(text(), "");
}

TEST_F(PasteboardFixture, TheLogCarriesTheLengthNotTheText) {
  board().setString("hunter2-secret");
  CustomCopyAndPast::KVY_API_Clipboard_FrontToBack();
  bool lengthLogged = false;
  for (const auto& line : log.Snapshot()) {
    // Looking for the first part of the text also catches a line that logs it cut short. The
    // expected length, 14, is that of the whole text.
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    lengthLogged = lengthLogged || line.find("pastStr length = 14") != std::string::npos;
  }
  EXPECT_TRUE(lengthLogged);
}

TEST(SdkViewVersion, IsTheLibraryVersionText) { EXPECT_STREQ(SdkView_API_GetVersion(), "2.6.0701.0101"); }

// The extreme codes check that sign and full width survive: INT32_MIN must come out as
// "-2147483648", in quotes.
TEST(ErrorReply, CodeIsADecimalStringUnderErrorCode) {
  for (int32_t code : {1, 0, -101, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(code);
    // The old value must be heap memory, since the packer frees it before storing its own reply.
    // The new reply belongs to the caller, who frees it below.
    char* out = strdup("an earlier reply");  // freed by the packer
    ASSERT_EQ(Orvanta_API_JSON_PackErrCodeToUI(code, &out), 0u);
    EXPECT_EQ(std::string(out), "{\"errorCode\":\"" + std::to_string(code) + "\"}");
    // Python confirms that the reply parses and that errorCode is its sole key; with other keys it
    // would print False. It prints a number and a string alike, so the quotes are checked by the
    // comparison above.
    const auto python = orv::test::RunPython(
        "import json, sys\nd = json.loads(sys.stdin.read())\nprint(list(d) == ['errorCode'] and d['errorCode'])\n",
        out);
    EXPECT_EQ(python.output, std::to_string(code) + "\n");
    std::free(out);
  }
  EXPECT_EQ(Orvanta_API_JSON_PackErrCodeToUI(1, nullptr), 1u);
}

}  // namespace
