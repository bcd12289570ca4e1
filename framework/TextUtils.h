// General text and formatting routines of the framework: numbers, addresses, sizes and calendar
// fields as text, trimming, lower-casing, escaping, splitting, UTF-8 checking, byte search and
// the size of an open file. Texts come back as owned strings; routines that fill a caller's
// buffer take its size and return the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Room for any text of FormatIPv4 and FormatHumanSize, terminator included.
constexpr size_t kIPv4TextSize = 16;
constexpr size_t kHumanSizeTextSize = 16;

// The format printed with the value and the pointer as its two arguments, at most 255
// characters. The format is the caller's own constant, never outside text.
std::string FormatString(uint32_t value, const char* format, const void* pointer);

// The value in decimal, built from groups of three digits joined without a separator.
std::string FormatGroupedNumber(uint64_t value);

// "a.b.c.d" from an address as stored in network order (lowest byte first).
char* FormatIPv4(uint32_t address, char* buffer, size_t size);

// Five-wide below 10000, else three significant digits and the unit letter K, M, G, T, P or E:
// 12345 gives "12.3K", 123456 "123.K", 1234567 "1.23M". Digits are truncated, never rounded.
// A negative value is its magnitude's text after a '-'.
char* FormatHumanSize(int64_t value, char* buffer, size_t size);

// Calendar fields of a broken-down local time record.
// Fills the record with the local time of the given time, or of now when it is null.
struct tm* LocalTimeOf(struct tm* record, const time_t* time);
int TmMonth(const struct tm& record);  // 1 to 12
int TmYear(const struct tm& record);   // the full year
int TmDay(const struct tm& record);
int TmHour(const struct tm& record);
int TmMinute(const struct tm& record);
int TmSecond(const struct tm& record);
// The field with "%02d".
std::string TwoDigitDay(const struct tm& record);
std::string TwoDigitHour(const struct tm& record);
std::string TwoDigitMinute(const struct tm& record);
std::string TwoDigitSecond(const struct tm& record);
// "Jan" to "Dec" for months 0 to 11, "Sun" to "Sat" for weekdays 0 to 6; empty otherwise.
std::string MonthAbbrev(int month);
std::string WeekdayAbbrev(int weekday);

// The text without leading and trailing blanks (0x20 only).
std::string TrimSpaces(std::string text);
// Every byte through tolower.
std::string ToLowerCopy(const std::string& text);
// At every occurrence of the needle, left to right, its first character becomes "&quot;";
// an empty needle changes nothing.
std::string EscapeQuotes(std::string text, const std::string& needle);
// "&" to "&amp;", then "<" to "&lt;", then ">" to "&gt;"; empty for null.
std::string EscapeXmlText(const char* text);
std::string EmptyString();

// Tokens between separators. Leading separators are skipped; two separators in a row give an
// empty token, a trailing separator none. The output is emptied first.
void SplitString(const std::string& text, std::vector<std::string>& tokens, const std::string& separators);

// Well-formed lead and continuation bytes of one to four byte sequences; overlong forms and
// surrogates are not looked for. False for null.
bool IsValidUtf8(const char* text);
// The length of the text's first length bytes without a UTF-8 sequence that they cut short at
// their end: where a bounded copy may end so that it holds whole characters. Bytes that are no
// UTF-8 are left as they are. 0 for null.
size_t Utf8WholeLength(const char* text, size_t length);

// The first place where the needle's bytes lie wholly within the buffer's length; null when
// there is none or an argument is null or empty.
const char* FindBytes(const char* buffer, const char* needle, size_t length);

// The size of the open file, its position left where it was; -1 when it cannot be sought.
int64_t FileSizeOfFd(int fd);
