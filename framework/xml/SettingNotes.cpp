#include "framework/xml/SettingNotes.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"

namespace {

constexpr size_t kRememberedNotes = 1024;
// Key and text are shown up to this many characters: enough to recognise them.
constexpr size_t kShownCharacters = 63;

// The notes already said, by a hash of tag, key and text; the oldest is replaced when full.
struct NoteRegistry {
  std::mutex mutex;
  uint64_t hashes[kRememberedNotes] = {};
  size_t count = 0;  // notes ever remembered; hashes[count % size] is the next slot
};
constinit NoteRegistry g_notes;

uint64_t HashPart(uint64_t hash, const char* text) {
  // FNV-1a, the part's terminator included so that "ab"+"c" and "a"+"bc" differ.
  for (const char* c = text ? text : "";; ++c) {
    hash = (hash ^ uint8_t(*c)) * 0x100000001b3ull;
    if (*c == 0) return hash;
  }
}

// True the first time the note is met (it is then remembered).
bool FirstTime(const char* tag, const char* key, const char* text) {
  const uint64_t hash = HashPart(HashPart(HashPart(0xcbf29ce484222325ull, tag), key), text);
  std::lock_guard<std::mutex> hold(g_notes.mutex);
  const size_t filled = g_notes.count < kRememberedNotes ? g_notes.count : kRememberedNotes;
  for (size_t i = 0; i < filled; ++i) {
    if (g_notes.hashes[i] == hash) return false;
  }
  g_notes.hashes[g_notes.count % kRememberedNotes] = hash;
  ++g_notes.count;
  return true;
}

// The text as the line shows it: control characters as '?', cut with "..." when long.
void ShownText(const char* text, char (&shown)[kShownCharacters + 4]) {
  size_t i = 0;
  for (const char* c = text ? text : ""; *c && i < kShownCharacters; ++c, ++i) {
    shown[i] = uint8_t(*c) < 0x20 || *c == 0x7f ? '?' : *c;
  }
  const bool cut = text && strlen(text) > kShownCharacters;
  strlcpy(shown + i, cut ? "..." : "", sizeof(shown) - i);
}

const char* SkipBlanks(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What follows the number: nothing, a decimal mark before a digit, or anything else.
NumberReading ReadingOfRest(const char* end, bool whole) {
  if (*end == 0) return NumberReading::kAsWritten;
  if (!IsDigit(end[1])) return NumberReading::kTrailing;
  if (*end == ',') return NumberReading::kDecimalComma;
  return whole && *end == '.' ? NumberReading::kDecimalPoint : NumberReading::kTrailing;
}

// The reading of a number's beginning: kAsWritten when it starts with a digit after its sign.
NumberReading ReadingOfStart(const char* start, size_t length) {
  if (length > kNumberTextLength) return NumberReading::kTooLong;
  if (*start == 0) return NumberReading::kEmpty;
  const char* digits = start + (*start == '-' || *start == '+' ? 1 : 0);
  return IsDigit(*digits) ? NumberReading::kAsWritten : NumberReading::kNotNumber;
}

// How base detection read a number that was read to its end.
NumberReading ReadingOfBase(const char* start, long long value) {
  const char* digits = start + (*start == '-' || *start == '+' ? 1 : 0);
  if (digits[0] != '0') return NumberReading::kAsWritten;
  if (digits[1] == 'x' || digits[1] == 'X') return NumberReading::kHexadecimal;
  // "007" reads 7 either way: only a number that octal changed is said.
  return strtoll(start, nullptr, 10) != value ? NumberReading::kOctal : NumberReading::kAsWritten;
}

}  // namespace

void NoteSettingNotUsed(const char* tag, const char* key, const char* text, const char* reason,
                        const char* used) {
  if (!FirstTime(tag, key, text)) return;
  char shownKey[kShownCharacters + 4];
  char shownText[kShownCharacters + 4];
  ShownText(key, shownKey);
  ShownText(text, shownText);
  SystemLog(LOG_WARNING, tag, "%s \"%s\" %s: %s used", shownKey, shownText, reason, used);
}

IntTextValue ReadIntText(const char* text, size_t length, int defaultValue) {
  const char* start = SkipBlanks(text ? text : "");
  const NumberReading first = ReadingOfStart(start, length);
  if (first != NumberReading::kAsWritten) return {defaultValue, first};
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(start, &end, 0);
  const NumberReading rest = ReadingOfRest(end, true);
  if (rest != NumberReading::kAsWritten) {
    // "08": the octal number ends at the 8.
    const bool octal = start[*start == '-' || *start == '+' ? 1 : 0] == '0';
    const bool notOctal = octal && rest == NumberReading::kTrailing && (*end == '8' || *end == '9');
    return {defaultValue, notOctal ? NumberReading::kNotOctal : rest};
  }
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return {defaultValue, NumberReading::kOutside32};
  return {int(value), ReadingOfBase(start, value)};
}

DoubleTextValue ReadDoubleText(const char* text, size_t length, double defaultValue) {
  const char* start = SkipBlanks(text ? text : "");
  if (length > kNumberTextLength) return {defaultValue, NumberReading::kTooLong};
  if (*start == 0) return {defaultValue, NumberReading::kEmpty};
  // strtod's own forms ("nan", "inf") read as they always did; their readers decide on them.
  char* end = nullptr;
  const double value = strtod(start, &end);
  if (end == start) return {defaultValue, NumberReading::kNotNumber};
  const NumberReading reading = ReadingOfRest(end, false);
  return {reading == NumberReading::kAsWritten ? value : defaultValue, reading};
}

const char* NumberReadingReason(NumberReading reading) {
  switch (reading) {
    case NumberReading::kAsWritten: return nullptr;
    case NumberReading::kHexadecimal: return "reads as a hexadecimal number";
    case NumberReading::kOctal: return "has a leading 0 and reads as an octal number";
    case NumberReading::kNotOctal: return "has a leading 0 (an octal number) and a digit 8 or 9";
    case NumberReading::kEmpty: return "is empty";
    case NumberReading::kNotNumber: return "is not a number in the digits 0 to 9";
    case NumberReading::kDecimalPoint: return "is not a whole number";
    case NumberReading::kDecimalComma: return "has a decimal comma (the decimal mark is a point)";
    case NumberReading::kTrailing: return "has characters after the number";
    case NumberReading::kOutside32: return "is outside 32 bits (-2147483648 to 2147483647)";
    case NumberReading::kTooLong: return "is longer than a number is read";
  }
  return "is not read as written";
}

int ApplySettingRange(const char* tag, const char* key, const char* text, int value, int defaultValue,
                      const SettingRange& range) {
  if (range.Holds(value)) return value;
  char reason[96];
  slprintf(reason, "is outside %d..%d", range.lowest, range.highest);
  if (range.hasExtra) clprintf(reason, sizeof(reason), " (or %d)", range.extra);
  char used[48];
  int result = defaultValue;
  if (range.outside == SettingRange::kClamp) {
    result = value < range.lowest ? range.lowest : range.highest;
    slprintf(used, "%d", result);
  } else {
    slprintf(used, "the default %d", defaultValue);
  }
  NoteSettingNotUsed(tag, key, text, reason, used);
  return result;
}

StoredNumberText ReadStoredNumberText(CProfSect& view, const char* key) {
  StoredNumberText stored;
  view.GetString(key, stored.text, "", sizeof(stored.text));
  return stored;
}

void NoteStoredSettingNotUsed(CProfSect& view, const char* tag, const char* key, const char* reason,
                              const char* used) {
  NoteSettingNotUsed(tag, key, ReadStoredNumberText(view, key).text, reason, used);
}

int ReadIntSetting(CProfSect& view, const char* tag, const char* key, int defaultValue, const SettingRange& range) {
  const int value = view.GetInt(key, defaultValue);
  if (range.Holds(value)) return value;
  return ApplySettingRange(tag, key, ReadStoredNumberText(view, key).text, value, defaultValue, range);
}
