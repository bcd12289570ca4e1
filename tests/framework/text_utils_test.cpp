/*
 * Pins the exact results of small helpers for number and address formatting, calendar fields,
 * escaping, splitting, UTF-8 checks, byte search and file size. Several tests are tables of inputs
 * and expected texts, with the input printed on a mismatch. The tests share no state; the two for
 * file size work on real descriptors, and one of them reads the captured log.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "framework/TextUtils.h"

namespace {

// The returned text may lie in the local buffer; making a std::string copies it before the buffer
// goes.
std::string HumanSize(int64_t value) {
  char buffer[kHumanSizeTextSize];
  return FormatHumanSize(value, buffer, sizeof(buffer));
}

// Up to four digits are printed as they are, padded to five places. Larger values keep four
// characters, counting the point, and a decimal unit: 12345 gives "12.3K" and 123456 gives
// "123.K". A minus sign comes on top of these. INT64_MIN is included because its magnitude does
// not fit in int64_t.
TEST(FormatHumanSize, KnownAnswers) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "    0"},
      {9999, " 9999"},
      {10000, "10.0K"},
      {12345, "12.3K"},
      {99999, "99.9K"},
      {123456, "123.K"},
      {999999, "999.K"},
      {1000000, "1.00M"},
      {1234567, "1.23M"},
      {1999999, "1.99M"},  // truncated, never rounded
      {12345678, "12.3M"},
      {2500000000000LL, "2.50T"},
      {1000000000000000LL, "1.00P"},
      {INT64_MAX, "9.22E"},
      {-9999, "-9999"},
      {-12345, "-12.3K"},
      {INT64_MIN, "-9.22E"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanSize(c.value), c.text) << c.value;
}

TEST(FormatHumanSize, StaysWithinASmallBuffer) {
  char buffer[4];
  // "1.23M" is cut to three characters, which leaves room for the terminator.
  EXPECT_STREQ(FormatHumanSize(1234567, buffer, sizeof(buffer)), "1.2");
}

// The result has no separators. Values such as 12003004 check that zeros inside a group of three
// digits survive: 12, 003, 004 must not shrink to 1234.
TEST(FormatGroupedNumber, KnownAnswers) {
  const struct {
    uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1000"},
      {2003, "2003"},
      {1000001, "1000001"},
      {12003004, "12003004"},
      {1000000000, "1000000000"},
      {4294967296ULL, "4294967296"},
      {UINT64_MAX, "18446744073709551615"},  // more billions than 32 bits hold
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGroupedNumber(c.value), c.text) << c.value;
}

TEST(FormatIPv4, PrintsTheBytesInNetworkOrder) {
  char buffer[kIPv4TextSize];
  // htonl puts 127 first in memory on any machine, which is the order the function prints in.
  EXPECT_STREQ(FormatIPv4(htonl(0x7F000001), buffer, sizeof(buffer)), "127.0.0.1");
  EXPECT_STREQ(FormatIPv4(0xFFFFFFFFu, buffer, sizeof(buffer)), "255.255.255.255");
}

TEST(FormatString, PassesTheValueAndPointerAndCutsAt255Characters) {
  // The pointer may be null when the format does not use it.
  EXPECT_EQ(FormatString(7, "%02d", nullptr), "07");
  EXPECT_EQ(FormatString(5, "%u:%s", "five"), "5:five");
  // The format asks for 300 characters, of which 255 are kept.
  const std::string wide = FormatString(1, "%300u", nullptr);
  EXPECT_EQ(wide.size(), 255u);
}

// The C record counts years from 1900 and months from 0, so 124 and 1 stand for 2024 and 2.
TEST(CalendarFields, ReadTheRecord) {
  struct tm record = {};
  record.tm_year = 124;
  record.tm_mon = 1;
  record.tm_mday = 9;
  record.tm_hour = 5;
  record.tm_min = 7;
  record.tm_sec = 3;
  EXPECT_EQ(TmYear(record), 2024);
  EXPECT_EQ(TmMonth(record), 2);
  EXPECT_EQ(TmDay(record), 9);
  EXPECT_EQ(TwoDigitDay(record), "09");
  EXPECT_EQ(TwoDigitHour(record), "05");
  EXPECT_EQ(TwoDigitMinute(record), "07");
  EXPECT_EQ(TwoDigitSecond(record), "03");
}

TEST(CalendarFields, LocalTimeOfAGivenTimeMatchesTheSystemLibrary) {
  // This moment lies well inside 2023, so the year holds in any time zone, while hour and minute
  // are compared with localtime_r.
  const time_t when = 1700000000;
  struct tm expected;
  localtime_r(&when, &expected);
  struct tm record;
  EXPECT_EQ(LocalTimeOf(&record, &when), &record);
  EXPECT_EQ(TmHour(record), expected.tm_hour);
  EXPECT_EQ(TmMinute(record), expected.tm_min);
  EXPECT_EQ(TmYear(record), 2023);
}

TEST(CalendarFields, AbbreviationsAndTheirLimits) {
  EXPECT_EQ(MonthAbbrev(0), "Jan");
  // Indexes count from 0, and those outside the table on either side give an empty text.
  EXPECT_EQ(MonthAbbrev(11), "Dec");
  EXPECT_EQ(MonthAbbrev(12), "");
  EXPECT_EQ(MonthAbbrev(-1), "");
  EXPECT_EQ(WeekdayAbbrev(0), "Sun");
  EXPECT_EQ(WeekdayAbbrev(6), "Sat");
  EXPECT_EQ(WeekdayAbbrev(7), "");
}

TEST(TextRoutines, TrimLowerAndEscape) {
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("\ta "), "\ta");  // blanks only
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_EQ(ToLowerCopy("AbC-1"), "abc-1");
  EXPECT_EQ(EscapeQuotes("say \"hi\"", "\""), "say &quot;hi&quot;");
  // Only the first character of the second argument counts as the quote: a is replaced and b is
  // kept. An empty second argument replaces nothing, as the next line shows.
  EXPECT_EQ(EscapeQuotes("xaby", "ab"), "x&quot;by");
  EXPECT_EQ(EscapeQuotes("\"\"", ""), "\"\"");
  EXPECT_EQ(EscapeXmlText("a<b&c"), "a&lt;b&amp;c");
  // An ampersand is escaped even where it already begins an entity, and the escapes produced are
  // not escaped again.
  EXPECT_EQ(EscapeXmlText("&lt;>"), "&amp;lt;&gt;");
  EXPECT_EQ(EscapeXmlText(nullptr), "");
  EXPECT_EQ(EmptyString(), "");
}

// Leading separators are skipped and an empty rest at the end is dropped, but empty fields in
// between are kept: "a,," gives "a" and one empty token. Each character of the separator text
// separates by itself.
TEST(SplitString, KnownAnswers) {
  using Tokens = std::vector<std::string>;
  const struct {
    const char* text;
    const char* separators;
    Tokens tokens;
  } cases[] = {
      {",a,,b,", ",", {"a", "", "b"}},
      {"a b", " ", {"a", "b"}},
      {"a,,", ",", {"a", ""}},
      {"a;b,c", ",;", {"a", "b", "c"}},
      {",,,", ",", {}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
  };
  for (const auto& c : cases) {
    // Starts filled, so the cases without tokens also prove that old contents are cleared.
    Tokens tokens = {"left over"};
    SplitString(c.text, tokens, c.separators);
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

// Covers sequences of one to four bytes, and refuses a missing or wrong continuation byte as well
// as lead bytes such as 0xF8 that UTF-8 does not allow.
TEST(IsValidUtf8, KnownAnswers) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"A", true},
      {"", true},
      {"\xC3\xA9", true},          // e acute
      {"\xE2\x82\xAC", true},      // euro sign
      {"\xF0\x9F\x98\x80", true},  // emoji
      {"\x80", false},             // lone continuation byte
      {"\xC3", false},             // cut by the end
      {"\xF0\x9F\x98", false},
      {"\xE2\x28\xA1", false},     // bad continuation
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  EXPECT_FALSE(IsValidUtf8(nullptr));
}

// Gives the length that can be cut off without splitting a character. Of the five bytes E2 82 AC
// E2 82 the first three form a whole character and the last two lack their third byte, so the
// answer is 3. Bytes that are not the start of a sequence are not trimmed.
TEST(Utf8WholeLength, ASequenceCutShortAtTheEndIsLeftOut) {
  const struct {
    const char* text;
    size_t length;  // of the bytes looked at
    size_t whole;
  } cases[] = {
      {"abc", 3, 3},
      {"", 0, 0},
      {"a\xC3\xA9", 3, 3},              // e acute, whole
      {"a\xC3\xA9", 2, 1},              // its lead byte alone
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, 3},  // a euro sign and two thirds of another
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, 3},
      {"\xF0\x9F\x98\x80", 4, 4},          // an emoji, whole
      {"\xF0\x9F\x98\x80", 3, 0},
      {"a\x80\x80\x80\x80", 5, 5},        // no UTF-8: left as it is
      {"a\xFF", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8WholeLength(c.text, c.length), c.whole) << c.text << " " << c.length;
  }
  EXPECT_EQ(Utf8WholeLength(nullptr, 4), 0u);
}

TEST(FindBytes, MatchesOnlyWithinTheBuffer) {
  // Has no terminator, so the search must go by the given length.
  const char buffer[] = {'x', 'y', 'A', 'B', 'z'};
  EXPECT_EQ(FindBytes(buffer, "AB", sizeof(buffer)), buffer + 2);
  EXPECT_EQ(FindBytes(buffer, "AB", 3), nullptr);  // the buffer ends in A
  EXPECT_EQ(FindBytes(buffer, "", sizeof(buffer)), nullptr);
  EXPECT_EQ(FindBytes(nullptr, "AB", 4), nullptr);
  EXPECT_EQ(FindBytes(buffer, nullptr, 4), nullptr);
  // A zero byte in the buffer is data and does not end the search.
  const char withNul[] = {'\0', 'q', 'r'};
  EXPECT_EQ(FindBytes(withNul, "qr", sizeof(withNul)), withNul + 1);
}

TEST(FileSizeOfFd, MeasuresAndKeepsThePosition) {
  TempDir folder;
  ASSERT_TRUE(WriteWholeFile(folder.File("f"), std::string(1234, 'x')));
  const int fd = open(folder.File("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A position other than the start shows two things: the size is the whole 1234 bytes, not the
  // 1134 left, and the position is put back.
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  EXPECT_EQ(FileSizeOfFd(fd), 1234);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
  close(fd);
}

TEST(FileSizeOfFd, RefusesADescriptorThatCannotBeSoughtAloud) {
  LogCapture log;
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // A pipe cannot be sought and -1 is no descriptor; both calls answer -1 and log one line each.
  EXPECT_EQ(FileSizeOfFd(pipeEnds[0]), -1);
  EXPECT_EQ(FileSizeOfFd(-1), -1);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_EQ(log.Starting("5 FRWK: FileSizeOfFd").size(), 2u);
}

}  // namespace
