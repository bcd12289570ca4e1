// What the program says of a setting it does not use as written: one warning line, in one form,
// whoever finds it (the profile's number reads, a key's range check, the control socket), and only
// once per key and text, however often and from however many threads the setting is read:
//
//   <key> "<text as stored>" <reason>: <value used> used
//
// so that the log says what the stream runs with, and the file and the control socket never
// disagree silently.
#pragma once

#include <cstddef>

class CProfSect;

// Says the line once (at warning level, with the unit's tag) for this key and text; a later call
// with the same key and text says nothing, one with a new text says its own line. The registry
// keeps the most recent 1024 notes, so a program that meets endless new texts stays bounded (an
// old note may then be said again).
void NoteSettingNotUsed(const char* tag, const char* key, const char* text, const char* reason,
                        const char* used);

// How a number's text reads. Every reading but kAsWritten, kHexadecimal and kOctal gives the
// default.
enum class NumberReading {
  kAsWritten,    // a decimal number (leading blanks allowed), within 32 bits for an integer
  kHexadecimal,  // "0x..." read as hexadecimal
  kOctal,        // a leading "0" read the number as octal ("010" is 8)
  kNotOctal,     // a leading "0" (octal) followed by the digit 8 or 9 ("08")
  kEmpty,        // empty or blanks only
  kNotNumber,    // no digit 0 to 9 where the number begins (other scripts' digits too)
  kDecimalPoint, // a decimal point in a whole number ("3.5")
  kDecimalComma, // a decimal comma ("0,8"): the decimal mark is a point
  kTrailing,     // other characters after the number ("3000abc", "1e3", "12 ")
  kOutside32,    // a whole number beyond -2147483648..2147483647, never taken as its low 32 bits
  kTooLong,      // longer than the 31 characters a number is read from
};

// The longest value text a number is read from.
constexpr size_t kNumberTextLength = 31;

struct IntTextValue {
  int value;
  NumberReading reading;
};
struct DoubleTextValue {
  double value;
  NumberReading reading;
};

// The profile's integer rule: base detection ("0x" hexadecimal, a leading "0" octal, else
// decimal); any character after the number, and a number outside 32 bits, give the default.
// length is the full length of the stored value, which may be longer than text holds.
IntTextValue ReadIntText(const char* text, size_t length, int defaultValue);
// The profile's floating-point rule: a decimal number; any character after it gives the default.
DoubleTextValue ReadDoubleText(const char* text, size_t length, double defaultValue);
// What the line says of a reading ("is outside 32 bits", ...); null for kAsWritten.
const char* NumberReadingReason(NumberReading reading);

// A key's range: a value from lowest to highest (or the one extra value its reader gives a
// meaning of its own) is used as read; one outside is clamped to the nearer end, or gives the
// default.
struct SettingRange {
  enum Outside { kClamp, kDefault };
  int lowest;
  int highest;
  Outside outside;
  bool hasExtra = false;
  int extra = 0;

  bool Holds(int value) const { return (value >= lowest && value <= highest) || (hasExtra && value == extra); }
};

// The value a key's reader uses for an integer read from text: one within the range is kept, one
// outside is handled as the range says and said once, naming the range.
int ApplySettingRange(const char* tag, const char* key, const char* text, int value, int defaultValue,
                      const SettingRange& range);
// A number key's value as stored: the characters its reads look at.
struct StoredNumberText {
  char text[kNumberTextLength + 1];
};
StoredNumberText ReadStoredNumberText(CProfSect& view, const char* key);
// NoteSettingNotUsed for the key's value as the view holds it.
void NoteStoredSettingNotUsed(CProfSect& view, const char* tag, const char* key, const char* reason,
                              const char* used);

// Reads the integer key through the view (the profile says what it could not read) and applies
// the range to it.
int ReadIntSetting(CProfSect& view, const char* tag, const char* key, int defaultValue, const SettingRange& range);
