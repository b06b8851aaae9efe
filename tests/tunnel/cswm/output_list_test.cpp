// Order of a connection's output list: control frames first and in their
// own order, data at the tail, a partly written frame never overtaken;
// queueing on closing and deleted connections.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tunnel/cswm/cswm.h"

namespace {

// A zeroed connection with no socket, which owns the frames still queued when a test ends. The
// destructor loop ends because removing the last frame leaves pstOutputList null.
struct Conn {
  CSWM_CONN_S c{};
  Conn() { c.iSock = -1; }
  ~Conn() {
    while (c.pstOutputList != nullptr) CSWM_FreeIOBufAndDataBuf(CSWM_DelOutputIOBufFromConn(&c));
  }
  // A return of 0 means the frame is no longer the caller's, whether it was queued or swallowed.
  // After any other result the caller must free it.
  void Queue(const std::string& name, uint32_t marker, int expect = 0) {
    CSWM_OUTPUT_IOBUF_S* b = CSWM_AllocIOBuf(name.data(), static_cast<uint32_t>(name.size()), marker);
    ASSERT_NE(b, nullptr);
    const int rc = CSWM_AddOutputIOBufToConn(&c, b);
    EXPECT_EQ(rc, expect) << name;
    if (rc != 0) CSWM_FreeIOBufAndDataBuf(b);  // refused: still ours
  }
  // The list is circular, so the walk ends on coming back to the head rather than at null. Each
  // step also checks that the next frame's back link points here.
  std::vector<std::string> Order() const {
    std::vector<std::string> out;
    const CSWM_OUTPUT_IOBUF_S* h = c.pstOutputList;
    if (h == nullptr) return out;
    const CSWM_OUTPUT_IOBUF_S* p = h;
    do {
      out.emplace_back(p->pcData, p->ulLength);
      EXPECT_EQ(p->pstNext->pstPrev, p);
      p = p->pstNext;
    } while (p != h);
    return out;
  }
};

constexpr uint32_t kData = CSWM_DATA_MARKER_DATA;
constexpr uint32_t kCtl = CSWM_DATA_MARKER_CONTROL;

TEST(OutputList, ControlFramesGoFirstInTheirOwnOrder) {
  Conn t;
  t.Queue("d1", kData);
  t.Queue("d2", kData);
  t.Queue("c1", kCtl);
  t.Queue("d3", kData);
  t.Queue("c2", kCtl);
  EXPECT_EQ(t.Order(), (std::vector<std::string>{"c1", "c2", "d1", "d2", "d3"}));
}

TEST(OutputList, PartlyWrittenHeadStaysFirst) {
  Conn t;
  t.Queue("d1", kData);
  t.Queue("d2", kData);
  // A nonzero ulSent marks the head as begun. A control frame put before it would land in the
  // middle of d1's bytes, so c1 takes second place.
  t.c.pstOutputList->ulSent = 1;  // d1 is partly on the stream
  t.Queue("c1", kCtl);
  EXPECT_EQ(t.Order(), (std::vector<std::string>{"d1", "c1", "d2"}));
}

TEST(OutputList, RemovalByIdentityKeepsTheRest) {
  Conn t;
  t.Queue("d1", kData);
  t.Queue("d2", kData);
  CSWM_OUTPUT_IOBUF_S* head = t.c.pstOutputList;
  t.Queue("c1", kCtl);  // new head while d1 was being written
  // The head is now c1, so removing whatever is first would take the wrong frame; the pointer
  // names d1 itself.
  CSWM_OUTPUT_IOBUF_S* got = CSWM_DelOutputIOBufFromConnEx(&t.c, head);
  ASSERT_EQ(got, head);
  CSWM_FreeIOBufAndDataBuf(got);
  EXPECT_EQ(t.Order(), (std::vector<std::string>{"c1", "d2"}));
}

TEST(OutputList, ClosingSwallowsAndDeleteRefuses) {
  Conn t;
  t.c.ulFlags.store(CSWM_FLAG_CLOSING);
  t.Queue("x", kData, 0);
  EXPECT_TRUE(t.Order().empty());
  t.c.ulFlags.store(CSWM_FLAG_DELETE);
  t.Queue("y", kData, 1);
  EXPECT_TRUE(t.Order().empty());
}

TEST(ConnFlags, UpdatesFromManyThreadsAreNotLost) {
  CSWM_CONN_S c{};
  std::vector<std::thread> threads;
  for (uint32_t bit = 0; bit < 8; ++bit) {
    threads.emplace_back([&c, bit] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread sets and clears just its own bit, 16 to 23. A separate load and store could
        // write back a stale copy of the other bits; the last set must leave 0x00FF0000.
        CSWM_ConnUpdateFlags(&c, 0, 1u << (bit + 16));
        CSWM_ConnUpdateFlags(&c, 1u << (bit + 16), 0);
      }
      CSWM_ConnUpdateFlags(&c, 0, 1u << (bit + 16));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(c.ulFlags.load(), 0xFFu << 16);
}

}  // namespace
