/*
 * Checks an in-place strip of one text line: cut at the first line break, then spaces and tabs
 * removed at both ends while inner ones stay.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "security/doclist/mavlen.h"

namespace {

TEST(MavlenStripString, CutsAtLineBreaksAndTrimsBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  \tabc", "abc"},
      {"abc \t ", "abc"},
      {" \t a b \t", "a b"},
      {"a\tb", "a\tb"},
      {"abc\r\ndef", "abc"},
      {"abc\ndef\r", "abc"},
      {"  abc  \r", "abc"},
      {"\nabc", ""},
      {"\rabc", ""},
      {" \t \t ", ""},
      {"x&nxsp\n", "x&nxsp"},
      {"\vabc\f", "\vabc\f"},  // only spaces and tabs are blanks
  };
  for (const Case& c : cases) {
    char buf[MAVLEN_STRIP_BUFFER_LEN];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    Mavlen_Strip_String(buf);
    EXPECT_STREQ(buf, c.out) << "input [" << c.in << "]";
  }
}

TEST(MavlenStripString, StaysInsideAFullUnterminatedBuffer) {
  char buf[MAVLEN_STRIP_BUFFER_LEN];
  std::memset(buf, 'a', sizeof buf);
  buf[0] = ' ';
  Mavlen_Strip_String(buf);
  // The leading blank goes and the last byte must become the terminator, so a buffer of N bytes
  // with no terminator leaves N - 2 characters.
  EXPECT_EQ(std::strlen(buf), MAVLEN_STRIP_BUFFER_LEN - 2);
  EXPECT_EQ(buf[0], 'a');
}

}  // namespace
