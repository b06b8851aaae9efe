// The side-channel messages: push, device management and service tickets
// reach their receivers only when registered.
#include "datapath_fixture.h"

namespace {

using namespace datapathtest;

// Guards g_pushes, which OnPush fills while the test polls it.
std::mutex g_pushMu;
std::vector<std::pair<std::string, uint16_t>> g_pushes;
// Records the first TLV and the number of TLVs in the message. The value is copied by its length,
// as it need not end in a zero byte.
int OnPush(const MMTP_TLV_S* tlv, uint16_t count) {
  std::lock_guard lk(g_pushMu);
  g_pushes.emplace_back(std::string(reinterpret_cast<const char*>(tlv->value), tlv->length), count);
  return 0;
}

TEST_F(DataPath, PushMessagesReachTheReceiverOrAreIgnored) {
  {
    std::lock_guard lk(g_pushMu);
    // The list is global and would otherwise carry over entries when the test is repeated in one
    // process.
    g_pushes.clear();
  }
  ASSERT_TRUE(Control(218, {{1, Text("nobody")}}));
  // The log line shows that the message was processed; having no receiver is not an error, so no
  // error line may appear.
  ASSERT_TRUE(Eventually([] { return LogCount("Process Orvanta Message!") == 1; }));
  EXPECT_EQ(ErrorLines(), 0u);

  CMTM_SetPushReceiver(OnPush);
  ASSERT_TRUE(Control(218, {{1, Text("hello")}, {2, Text("x")}}));
  ASSERT_TRUE(Eventually([] {
    std::lock_guard lk(g_pushMu);
    return !g_pushes.empty();
  }));
  std::lock_guard lk(g_pushMu);
  // Two TLVs in one message make one call with count 2, not two calls.
  ASSERT_EQ(g_pushes.size(), 1u);
  EXPECT_EQ(g_pushes[0].first, "hello");
  EXPECT_EQ(g_pushes[0].second, 2);
}

// One list for all three receivers, so that the order of their calls can be checked too.
std::mutex g_sideMu;
std::vector<std::string> g_side;
int OnMdm(const MMTP_TLV_S* tlv, uint16_t count) {
  std::lock_guard lk(g_sideMu);
  g_side.push_back("mdm:" + std::string(reinterpret_cast<const char*>(tlv->value), tlv->length) +
                   ":" + std::to_string(count));
  return 0;
}
void OnTicket(int result, const char* ticket) {
  std::lock_guard lk(g_sideMu);
  g_side.push_back("ticket:" + std::to_string(result) + ":" + ticket);
}
void OnIdentity(const MMTP_SERVICE_TICKET_INFO_S* info) {
  std::lock_guard lk(g_sideMu);
  g_side.push_back(std::string("identity:") + info->employeeId + ":" + info->oldEmployeeId + ":" +
                   info->userId);
}

TEST_F(DataPath, DeviceAndTicketMessagesReachTheirReceiversOnlyWhenRegistered) {
  {
    std::lock_guard lk(g_sideMu);
    g_side.clear();
  }
  // The device message is 217, the ticket 224 and the identity 226, whose three fields are the new
  // employee id, the old one and the user id.
  const std::vector<std::pair<int, std::vector<std::pair<uint16_t, Bytes>>>> messages = {
      {217, {{5, Text("wipe")}}},
      {224, {{224, Text("TGT-1")}}},
      {226, {{226, Text("e1")}, {227, Text("e0")}, {228, Text("u9")}}},
  };
  // Nobody listens: the tickets end with the failure line, the device message quietly.
  for (const auto& [type, tlvs] : messages) ASSERT_TRUE(Control(type, tlvs));
  // Two failure lines, one each for 224 and 226. Waiting for them also makes sure both were
  // handled before any receiver is set.
  ASSERT_TRUE(Eventually([] { return LogCount("proc service ticket response error!") == 2; }));
  EXPECT_EQ(LogCount("Process mdm msg!"), 1u);

  CMTM_SetMdmReceiver(OnMdm);
  CMTM_SetServiceTicketReceiver(OnTicket);
  CMTM_SetServiceIdentityReceiver(OnIdentity);
  for (const auto& [type, tlvs] : messages) ASSERT_TRUE(Control(type, tlvs));
  // The outcome is stored and asserted only after the receivers are removed; an assertion here
  // would leave the test early with them still registered.
  const bool all = Eventually([] {
    std::lock_guard lk(g_sideMu);
    return g_side.size() >= 3;
  });
  CMTM_SetMdmReceiver(nullptr);
  CMTM_SetServiceTicketReceiver(nullptr);
  CMTM_SetServiceIdentityReceiver(nullptr);
  ASSERT_TRUE(all);
  std::lock_guard lk(g_sideMu);
  // Exactly three entries, in sending order: the messages of the first round were dropped, not
  // kept for a later receiver.
  EXPECT_EQ(g_side, (std::vector<std::string>{"mdm:wipe:1", "ticket:0:TGT-1", "identity:e1:e0:u9"}));
}

}  // namespace
