// Error texts of the virtual sockets.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "tunnel/vsock/vsock.h"

namespace {

// Pins the exact strings, including their spaces at either end, and the codes that have none. The
// null cases sit just outside the listed numbers as well as in gaps: 1003 has a text and 1004 does
// not, -122 has one and -123 does not.
TEST(VsockStrerror, TextsOfTheTable) {
  struct Case {
    int code;
    const char* text;  // null: no text
  };
  const Case cases[] = {
      {-1, " Operation not permitted  or  KVY_EINVAL "},
      {-35, " Resource temporarily unavailable  or  Operation would block "},
      {-9, " Bad file descriptor "},
      {-61, " Operation timed out "},
      {-85, " don't modify regs,  just return "},
      {-107, " KVY_ENOFIONBIO "},  // the later -107 row is never reached
      {-122, " KVY_EVOIDTCPCB "},
      {1000, " KVY_ENOREMOTEHOST "},
      {1003, " call unbind return this error for not bind yes"},
      {0, nullptr},
      {5, nullptr},
      {999, nullptr},
      {1004, nullptr},
      {1005, nullptr},
      {-115, nullptr},
      {-123, nullptr},
  };
  for (const Case& c : cases) {
    // All cases share the same checks, so the trace tells which code failed.
    SCOPED_TRACE(c.code);
    const char* text = kvy_strerror(c.code);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      // Fatal, so a missing text ends the test here and later cases are not tried.
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    }
  }
}

// Every number the calls document in vsock.h prints a text that says the same
// thing as the comment beside it.
TEST(VsockStrerror, DocumentedNumbersPrintTheirMeaning) {
  struct Case {
    int code;
    const char* text;
  };
  // Uses the constants, so renumbering one of them without its text shows up here.
  const Case cases[] = {
      {KVY_ERR_NOT_READY, " Operation not permitted  or  KVY_EINVAL "},
      {KVY_ERR_INTERRUPTED, " Interrupted system call "},
      {KVY_ERR_NO_MEMORY, " Cannot allocate memory "},
      {KVY_ERR_BAD_ARGUMENT, " Invalid argument "},
      {KVY_ERR_WOULD_BLOCK, " Resource temporarily unavailable  or  Operation would block "},
      {KVY_ERR_IN_PROGRESS, " Operation now in progress "},
      {KVY_ERR_NOT_SOCKET, " Socket operation on non-socket "},
      {KVY_ERR_OFFLINE, " Tunnel offline "},
      {KVY_ERR_ADDRESS_IN_USE, " Address already in use or local ports used up "},
      {KVY_ERR_IS_CONNECTED, " Socket is already connected "},
      {KVY_ERR_NOT_CONNECTED, " Socket is not connected "},
      {KVY_ERR_SHUT_DOWN, " Can't send after socket shutdown "},
      {KVY_ERR_TIMED_OUT, " Operation timed out "},
      {KVY_ERR_REFUSED, " Connection refused "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const char* text = kvy_strerror(c.code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(VsockStrerror, JoinedTextBelongsToTheCallingThread) {
  // Kept as a pointer, not copied, so that an overwritten buffer would show in the last check.
  const char* mine = kvy_strerror(-1);
  ASSERT_NE(mine, nullptr);
  // The async policy forces a second thread. It copies its text into a string before it ends,
  // since the buffer is its own, and get() waits for it, so the check of `mine` comes after the
  // other call.
  const std::string other = std::async(std::launch::async, [] { return std::string(kvy_strerror(-35)); }).get();
  EXPECT_EQ(other, " Resource temporarily unavailable  or  Operation would block ");
  // Another thread's joined text did not overwrite ours.
  EXPECT_STREQ(mine, " Operation not permitted  or  KVY_EINVAL ");
}

}  // namespace
