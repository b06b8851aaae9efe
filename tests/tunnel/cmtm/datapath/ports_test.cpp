// Port registration with the gateway: pending actions, their answers, and
// their resend after a resume.
#include "datapath_fixture.h"

namespace {

using namespace datapathtest;

TEST_F(DataPath, PortActionsArePendingUntilAnsweredOncePerPort) {
  // Without automatic answers to 219 and 220, an action stays pending until the test sends the 221
  // or 222.
  Silence(219);
  Silence(220);
  EXPECT_EQ(CMTM_API_RegisterPort(0), 1);
  EXPECT_EQ(CMTM_API_UnRegisterPort(0), 1);
  ASSERT_EQ(CMTM_API_RegisterPort(5000), 0);
  // Registering the port again sends a second request but keeps one pending action, so
  // CMTM_GetPortAction returns 1 below.
  ASSERT_EQ(CMTM_API_RegisterPort(5000), 0);
  const auto requests = WaitType(219, 2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Tlvs(requests[1].bytes), (std::vector<std::pair<int, Bytes>>{{232, Be16(5000)}}));
  // Starts at a value that is no action, so the check below passes only if the call writes it.
  uint16_t action = 9;
  EXPECT_EQ(CMTM_GetPortAction(5000, &action), 1u);
  EXPECT_EQ(action, CMTM_PORT_REGISTER);

  ASSERT_TRUE(Control(221, {{3, {0}}, {232, Be16(5000)}}));
  ASSERT_TRUE(Eventually([] { return CMTM_GetPortAction(5000, nullptr) == 0; }));
  EXPECT_EQ(LogCount("port register/unregister successfully, port=[5000], action=[0]!"), 1u);
  // A 222 answers an unregister, and port 5000 has nothing pending any more, so it only leaves a
  // log line.
  ASSERT_TRUE(Control(222, {{3, {0}}, {232, Be16(5000)}}));
  EXPECT_TRUE(Eventually([] {
    return LogCount("Failure to delete port register action: Action not found, port=[5000], action=[1]!") == 1;
  }));

  // An unregister replaces the port's pending register.
  ASSERT_EQ(CMTM_API_RegisterPort(6000), 0);
  ASSERT_EQ(CMTM_API_UnRegisterPort(6000), 0);
  ASSERT_EQ(WaitType(220, 1).size(), 1u);
  EXPECT_EQ(CMTM_GetPortAction(6000, &action), 1u);
  EXPECT_EQ(action, CMTM_PORT_UNREGISTER);

  // A refusal is reported and ends the action.
  ASSERT_EQ(CMTM_API_RegisterPort(7000), 0);
  // Result 5 instead of 0: the action is removed just as on success, and only the log line tells
  // the two apart.
  ASSERT_TRUE(Control(221, {{3, {5}}, {232, Be16(7000)}}));
  ASSERT_TRUE(Eventually([] { return CMTM_GetPortAction(7000, nullptr) == 0; }));
  EXPECT_EQ(LogCount("Gateway refused port register/unregister, port=[7000], action=[0], result=[5]!"), 1u);

  // The reset forgets every pending action.
  ASSERT_EQ(KVY_API_DestroyTunnel(), 0);
  // The unregister of 6000 was never answered, so it was pending right up to the destroy.
  EXPECT_EQ(CMTM_GetPortAction(6000, nullptr), 0u);
}

TEST_F(DataPath, PendingPortActionsAreSentAgainAfterAResume) {
  Silence(219);
  ASSERT_EQ(CMTM_API_RegisterPort(8080), 0);
  ASSERT_EQ(CMTM_API_RegisterPort(8443), 0);
  ASSERT_EQ(WaitType(219, 2).size(), 2u);
  // Forgets the first two requests, so the 219 frames counted after the drop can only be resends.
  gw().Clear();
  ASSERT_TRUE(gw().Drop());
  const auto again = WaitType(219, 2, 40s);
  ASSERT_EQ(again.size(), 2u);
  // The resends keep the order of registration, 8080 before 8443.
  EXPECT_EQ(Tlvs(again[0].bytes), (std::vector<std::pair<int, Bytes>>{{232, Be16(8080)}}));
  EXPECT_EQ(Tlvs(again[1].bytes), (std::vector<std::pair<int, Bytes>>{{232, Be16(8443)}}));
  // They follow the resume answer.
  std::vector<int> order;
  // Control frames are listed in order of arrival since the clear; the first must be the resume
  // request, type 3, so no port action went ahead of it.
  for (auto& f : gw().Received()) {
    if (f.control) order.push_back(f.type);
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), 3);
}

}  // namespace
