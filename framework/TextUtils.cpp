#include "framework/TextUtils.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "framework/Logger.h"

namespace {

constexpr uint32_t kGroup = 1000;
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

template <size_t N>
std::string NameAt(const char* const (&names)[N], int index) {
  if (index < 0 || size_t(index) >= N) return std::string();
  return names[index];
}

// Leading continuation bytes a lead byte asks for; -1 for a byte that cannot lead.
int ContinuationCount(unsigned char lead) {
  if (lead < 0x80) return 0;
  if ((lead & 0xE0) == 0xC0) return 1;
  if ((lead & 0xF0) == 0xE0) return 2;
  if ((lead & 0xF8) == 0xF0) return 3;
  return -1;
}

}  // namespace

std::string FormatString(uint32_t value, const char* format, const void* pointer) {
  char text[256] = "";
  if (format) snprintf(text, sizeof(text), format, value, pointer);
  return text;
}

std::string FormatGroupedNumber(uint64_t value) {
  // The top group keeps all of its digits, so every value prints as its plain decimal form.
  const uint64_t billions = value / (uint64_t(kGroup) * kGroup * kGroup);
  const unsigned millions = unsigned(value / (kGroup * kGroup) % kGroup);
  const unsigned thousands = unsigned(value / kGroup % kGroup);
  const unsigned units = unsigned(value % kGroup);
  char text[32];
  if (billions) {
    snprintf(text, sizeof(text), "%" PRIu64 "%03u%03u%03u", billions, millions, thousands, units);
  } else if (millions) {
    snprintf(text, sizeof(text), "%u%03u%03u", millions, thousands, units);
  } else if (thousands) {
    snprintf(text, sizeof(text), "%u%03u", thousands, units);
  } else {
    snprintf(text, sizeof(text), "%u", units);
  }
  return text;
}

char* FormatIPv4(uint32_t address, char* buffer, size_t size) {
  unsigned char bytes[4];
  memcpy(bytes, &address, sizeof(bytes));
  snprintf(buffer, size, "%hhu.%hhu.%hhu.%hhu", bytes[0], bytes[1], bytes[2], bytes[3]);
  return buffer;
}

char* FormatHumanSize(int64_t value, char* buffer, size_t size) {
  const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  if (magnitude < 10000) {
    snprintf(buffer, size, "%5i", int(value));
    return buffer;
  }
  static const char kLetters[] = "KMGTPE";
  uint64_t unit = kGroup;
  int letter = 0;
  while (letter < 5 && magnitude / unit >= kGroup) {
    unit *= kGroup;
    ++letter;
  }
  const int whole = int(magnitude / unit);
  const uint64_t rest = magnitude % unit;
  const char* sign = value < 0 ? "-" : "";
  if (whole < 10) {
    snprintf(buffer, size, "%s%i.%02i%c", sign, whole, int(rest / (unit / 100)), kLetters[letter]);
  } else if (whole < 100) {
    snprintf(buffer, size, "%s%i.%i%c", sign, whole, int(rest / (unit / 10)), kLetters[letter]);
  } else {
    snprintf(buffer, size, "%s%i.%c", sign, whole, kLetters[letter]);
  }
  return buffer;
}

struct tm* LocalTimeOf(struct tm* record, const time_t* time) {
  const time_t when = time ? *time : ::time(nullptr);
  localtime_r(&when, record);
  return record;
}

int TmMonth(const struct tm& record) { return record.tm_mon + 1; }
int TmYear(const struct tm& record) { return record.tm_year + 1900; }
int TmDay(const struct tm& record) { return record.tm_mday; }
int TmHour(const struct tm& record) { return record.tm_hour; }
int TmMinute(const struct tm& record) { return record.tm_min; }
int TmSecond(const struct tm& record) { return record.tm_sec; }

std::string TwoDigitDay(const struct tm& record) { return FormatString(uint32_t(TmDay(record)), "%02d", nullptr); }
std::string TwoDigitHour(const struct tm& record) { return FormatString(uint32_t(TmHour(record)), "%02d", nullptr); }
std::string TwoDigitMinute(const struct tm& record) {
  return FormatString(uint32_t(TmMinute(record)), "%02d", nullptr);
}
std::string TwoDigitSecond(const struct tm& record) {
  return FormatString(uint32_t(TmSecond(record)), "%02d", nullptr);
}

std::string MonthAbbrev(int month) { return NameAt(kMonthNames, month); }
std::string WeekdayAbbrev(int weekday) { return NameAt(kWeekdayNames, weekday); }

std::string TrimSpaces(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, first);
  return text;
}

std::string ToLowerCopy(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) c = char(tolower((unsigned char)c));
  return lower;
}

std::string EscapeQuotes(std::string text, const std::string& needle) {
  if (needle.empty()) return text;
  static const char kQuote[] = "&quot;";
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + strlen(kQuote))) {
    text.replace(at, 1, kQuote);
  }
  return text;
}

std::string EscapeXmlText(const char* text) {
  std::string escaped;
  if (!text) return escaped;
  // One pass gives what the three replacements in turn give: only the source's own ampersands
  // become "&amp;", never those of the entities written here.
  for (const char* at = text; *at; ++at) {
    switch (*at) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += *at;
    }
  }
  return escaped;
}

std::string EmptyString() { return std::string(); }

void SplitString(const std::string& text, std::vector<std::string>& tokens, const std::string& separators) {
  tokens.clear();
  size_t start = text.find_first_not_of(separators);
  while (start != std::string::npos && start < text.size()) {
    const size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) {
      tokens.push_back(text.substr(start));
      return;
    }
    tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool IsValidUtf8(const char* text) {
  if (!text) return false;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  while (*at) {
    int continuations = ContinuationCount(*at++);
    if (continuations < 0) return false;
    // The terminator is no continuation byte, so a cut sequence stops here.
    for (; continuations > 0; --continuations, ++at) {
      if ((*at & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

size_t Utf8WholeLength(const char* text, size_t length) {
  if (!text) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t lead = length;  // one past the last byte that is no continuation byte
  while (lead > 0 && length - lead < 3 && (bytes[lead - 1] & 0xC0) == 0x80) --lead;
  if (lead == 0) return length;
  const int continuations = ContinuationCount(bytes[lead - 1]);
  return continuations > int(length - lead) ? lead - 1 : length;
}

const char* FindBytes(const char* buffer, const char* needle, size_t length) {
  if (!buffer || !needle || !needle[0]) return nullptr;
  return static_cast<const char*>(memmem(buffer, length, needle, strlen(needle)));
}

int64_t FileSizeOfFd(int fd) {
  const off_t position = lseek(fd, 0, SEEK_CUR);
  const off_t end = position < 0 ? -1 : lseek(fd, 0, SEEK_END);
  if (end < 0) {
    LogPrint(LOG_ERROR, LogTimer(), "FRWK", "FileSizeOfFd: descriptor %d cannot be sought: %s", fd,
             strerror(errno));
    return -1;
  }
  lseek(fd, position, SEEK_SET);
  return end;
}
