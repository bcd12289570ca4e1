/*
 * Tries the bounded string, line and hex helpers at their limits: sizes that cut, sizes of zero,
 * null arguments and full buffers. The return values follow two conventions. strlcpy and strlcat
 * report the length they wanted, so a result not below the size means a cut, while the printf-like
 * calls, sstrcpy and bintostr report what fitted.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "framework/system/SystemStrings.h"

namespace {

// vslprintf takes a va_list, which has to come from a variadic function. The non-literal formats,
// null among them, pass through here unchanged.
int CallVslprintf(char* buffer, long size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vslprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

TEST(BoundedStrings, StrlcpyCutsAndReportsTheSourceLength) {
  char buffer[4] = "zzz";
  EXPECT_EQ(strlcpy(buffer, "abcdef", sizeof(buffer)), 6u);
  EXPECT_STREQ(buffer, "abc");
  // With size 0 nothing may be written, not even a terminator, but the source length is still
  // reported.
  EXPECT_EQ(strlcpy(buffer, "xy", 0), 2u);
  EXPECT_STREQ(buffer, "abc");
}

TEST(BoundedStrings, StrlcatAppendsWhatFits) {
  char buffer[4] = "ab";
  // 2 characters present and 3 wanted make 5, while only one more fits before the terminator.
  EXPECT_EQ(strlcat(buffer, "cde", sizeof(buffer)), 5u);
  EXPECT_STREQ(buffer, "abc");
  // A destination with no terminator inside the size is left alone.
  char full[3] = {'a', 'b', 'c'};
  // Without a terminator the length counts as the whole size, so the result is 3 + 2 = 5. memcmp
  // is used because the array is still not a string.
  EXPECT_EQ(strlcat(full, "de", sizeof(full)), 5u);
  EXPECT_EQ(memcmp(full, "abc", 3), 0);
}

TEST(BoundedStrings, VslprintfSizesAndBadArguments) {
  char buffer[8];
  EXPECT_EQ(CallVslprintf(buffer, 1, "%s", "text"), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(CallVslprintf(buffer, 8, "%d", 123), 3);
  EXPECT_STREQ(buffer, "123");
  // Ten characters into 8 bytes give 7, the length stored, where vsnprintf would answer 10.
  EXPECT_EQ(CallVslprintf(buffer, 8, "%s", "0123456789"), 7);
  EXPECT_STREQ(buffer, "0123456");
  // Cleared before each bad call, so that EINVAL can only come from that call.
  errno = 0;
  EXPECT_EQ(CallVslprintf(buffer, 0, "%d", 1), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(CallVslprintf(nullptr, 8, "%d", 1), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(CallVslprintf(buffer, 8, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(BoundedStrings, ClprintfAppendsAfterTheText) {
  char buffer[10] = "abcdef";
  // 6 characters stand there and 5 are wanted, but 10 bytes hold only 9 and the terminator. The
  // result is the whole length now in the buffer, not the part appended.
  EXPECT_EQ(clprintf(buffer, sizeof(buffer), "%s", "12345"), 9);
  EXPECT_STREQ(buffer, "abcdef123");
  char small[10] = "abcdef";
  EXPECT_EQ(clprintf(small, sizeof(small), "%d", 42), 8);
  EXPECT_STREQ(small, "abcdef42");
  // Full already: nothing written, the length returned.
  char full[4] = "abc";
  EXPECT_EQ(clprintf(full, sizeof(full), "x"), 3);
  EXPECT_STREQ(full, "abc");
}

TEST(BoundedStrings, SlprintfUsesTheArraySize) {
  char buffer[320];
  const std::string longText(400, 'x');
  // No size is passed: it comes from the array type, so 320 bytes hold 319 characters. A plain
  // pointer carries no such size.
  EXPECT_EQ(slprintf(buffer, "%s", longText.c_str()), 319);
  EXPECT_EQ(strlen(buffer), 319u);
  errno = 0;
  EXPECT_EQ(slprintf(buffer, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(BoundedStrings, SstrcpyRules) {
  char buffer[8] = "keep";
  EXPECT_EQ(sstrcpy(buffer, "new", 0), 0u);
  EXPECT_STREQ(buffer, "keep");
  // Small non-null addresses, here 1024 as source and 16 as destination, must be recognised and
  // refused with 0 before they are read or written.
  EXPECT_EQ(sstrcpy(buffer, reinterpret_cast<const char*>(1024), sizeof(buffer)), 0u);
  EXPECT_EQ(sstrcpy(reinterpret_cast<char*>(16), "x", 8), 0u);
  EXPECT_EQ(sstrcpy(buffer, "abcdefghij", sizeof(buffer)), 7u);
  EXPECT_STREQ(buffer, "abcdefg");
  // Destination above an overlapping source.
  char overlap[16] = "abcdef";
  // The destination starts two characters into the source. A plain forward copy would overwrite
  // the 'c' before reading it, so the overlap has to be handled for "abcdef" to arrive whole
  // behind the first "ab".
  EXPECT_EQ(sstrcpy(overlap + 2, overlap, 10), 6u);
  EXPECT_STREQ(overlap, "ababcdef");
}

TEST(LineHelpers, LinelenAndLinemax) {
  EXPECT_EQ(linelen(nullptr), 0u);
  EXPECT_EQ(linelen("abc\r\ndef"), 3u);
  EXPECT_EQ(linemax(nullptr), 0u);
  EXPECT_EQ(linemax(""), 0u);
  // The line ends do not count: the lines are 2 and 4 characters long, and the longer one decides.
  EXPECT_EQ(linemax("ab\r\nabcd\n"), 4u);
  EXPECT_EQ(linemax("\n\n\nabcde"), 5u);
}

TEST(HexHelpers, BintostrStopsBeforeTheBufferEnd) {
  const unsigned char bytes[] = {0x0a, 0xff, 0x10};
  char text[6];
  // Three bytes need 6 digits and a terminator, 7 in all. In 6 only two whole bytes fit, giving 4
  // digits; a byte is never split.
  EXPECT_EQ(bintostr(text, sizeof(text), bytes, 3), 4u);
  EXPECT_STREQ(text, "0aff");
  char wide[8];
  EXPECT_EQ(bintostr(wide, sizeof(wide), bytes, 3), 6u);
  EXPECT_STREQ(wide, "0aff10");
  EXPECT_EQ(bintostr(wide, 2, bytes, 3), 0u);
  EXPECT_EQ(bintostr(wide, sizeof(wide), bytes, 0), 0u);
}

TEST(HexHelpers, IsbinstrAndStrtobin) {
  EXPECT_EQ(isbinstr(""), 0u);
  // An odd number of digits is no byte string. A valid one gives its number of bytes, not of
  // digits.
  EXPECT_EQ(isbinstr("abc"), 0u);
  EXPECT_EQ(isbinstr("0A1b"), 2u);
  EXPECT_EQ(isbinstr("0g"), 0u);
  unsigned char byte = 0;
  // The limit of one byte stops the conversion, though a second pair follows.
  EXPECT_EQ(strtobin("0a1b", &byte, 1), 1u);
  EXPECT_EQ(byte, 0x0a);
  unsigned char bytes[4] = {};
  EXPECT_EQ(strtobin("0z", bytes, 4), 0u);
  // The zero byte in the middle is data and must not end the conversion, so the result is the only
  // guide to the length.
  EXPECT_EQ(strtobin("ff0080", bytes, 4), 3u);
  EXPECT_EQ(bytes[0], 0xff);
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_EQ(bytes[2], 0x80);
}

}  // namespace
