/*
 * Checks that bounded printing and appending cut text to fit, return the resulting text length and
 * refuse null or zero-sized buffers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "frames/SafePrint.h"

namespace {

TEST(SafePrint, PrintCutsAndAppendContinuesTheText) {
  char text[8];
  EXPECT_EQ(SafeSnprintf(text, sizeof text, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(text, "12-ab");
  // Only "cd" fits before the terminator, so the result is 5 + 2 = 7, not 9.
  EXPECT_EQ(SafeSnprintfAppend(text, sizeof text, "%s", "cdef"), 7);
  EXPECT_STREQ(text, "12-abcd");
  EXPECT_EQ(SafeSnprintf(text, sizeof text, "%s", "0123456789"), 7);
  EXPECT_STREQ(text, "0123456");
}

TEST(SafePrint, BadArgumentsGiveMinusOneWithoutWriting) {
  // The preset text lets the last check expose a write made despite size 0.
  char text[4] = "abc";
  EXPECT_EQ(SafeSnprintf(text, 0, "x"), -1);
  EXPECT_EQ(SafeSnprintfAppend(text, 0, "x"), -1);
  EXPECT_EQ(SafeSnprintfAppend(nullptr, 4, "x"), -1);
  EXPECT_EQ(SafeSnprintf(nullptr, 4, "x"), -1);
  EXPECT_STREQ(text, "abc");
}

}  // namespace
