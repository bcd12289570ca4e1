/*
 * Copies, appends and formats text within a given buffer size, and converts between bytes and hex
 * or measures lines. Sizes include the NUL, so at most size - 1 characters are kept. The return
 * values differ: strlcpy and strlcat report the length the full text needs, which lets a caller
 * detect truncation, while the print functions report what was kept. strtobin relies on isbinstr
 * to check the whole text before it writes a byte.
 */
#include "framework/system/SystemStrings.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "framework/system/SystemTypes.h"

namespace {

bool IsValidPointer(const void* pointer) { return uintptr_t(pointer) > kSmallestValidPointer; }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

size_t sstrcpy(char* destination, const char* source, size_t size) {
  // Size 0 must be turned away first, or size - 1 below would wrap to a huge count.
  if (size == 0 || !IsValidPointer(destination) || !IsValidPointer(source)) return 0;
  const size_t count = strnlen(source, size - 1);
  // With the destination at or above the source, this NUL lands past the last character to be
  // copied, so writing it early spoils nothing.
  destination[count] = '\0';
  // Backwards, so that a destination lying above an overlapping source is copied intact.
  for (size_t i = count; i > 0; --i) destination[i - 1] = source[i - 1];
  return count;
}

size_t strlcpy(char* destination, const char* source, size_t size) {
  // Reads the source to its NUL even when little of it fits, so the source must be terminated. A
  // result of size or more means truncation.
  const size_t length = strlen(source);
  if (size > 0) {
    const size_t count = length < size - 1 ? length : size - 1;
    memmove(destination, source, count);
    destination[count] = '\0';
  }
  return length;
}

size_t strlcat(char* destination, const char* source, size_t size) {
  const size_t used = strnlen(destination, size);
  const size_t length = strlen(source);
  // No NUL within size, or size 0: there is no end to append to, so the buffer is left alone and
  // the result still reads as truncated.
  if (used == size) return size + length;
  const size_t room = size - used - 1;
  // With size 8, "abc" in the buffer and "defghi" to add, room is 4: "defg" is appended and 9 is
  // returned.
  const size_t count = length < room ? length : room;
  memcpy(destination + used, source, count);
  destination[used + count] = '\0';
  return used + length;
}

int vslprintf(char* buffer, long size, const char* format, va_list args) {
  // The signed size lets a negative value be caught here, before the cast to size_t would make it
  // huge.
  if (size <= 0 || !buffer || !format) {
    errno = EINVAL;
    return -1;
  }
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  const int length = vsnprintf(buffer, size_t(size), format, args);
  if (length < 0) {
    buffer[0] = '\0';
    return -1;
  }
  // vsnprintf returns the untruncated length, so 12 characters formatted into size 8 are reported
  // as the 7 kept.
  return length < size ? length : int(size - 1);
}

int vclprintf(char* buffer, size_t size, const char* format, va_list args) {
  const size_t used = strnlen(buffer, size);
  // Covers a full buffer, one without a NUL and size 0; nothing is formatted and the text stays as
  // it is.
  if (used + 1 >= size) return int(used);
  const int length = vsnprintf(buffer + used, size - used, format, args);
  if (length < 0) return int(used);
  if (used + size_t(length) < size) return int(used + size_t(length));
  return int(size - 1);
}

int clprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vclprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

size_t linelen(const char* text) {
  if (!text) return 0;
  size_t length = 0;
  while (text[length] && !IsLineBreak(text[length])) ++length;
  return length;
}

size_t linemax(const char* text) {
  if (!text) return 0;
  size_t longest = 0;
  while (*text) {
    while (IsLineBreak(*text)) ++text;
    // The skip above may have reached the NUL; the length is then 0 and the loop ends.
    // "ab\r\ncdef" measures 2, then 4.
    const size_t length = linelen(text);
    if (length > longest) longest = length;
    text += length;
  }
  return longest;
}

size_t bintostr(char* text, size_t size, const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  if (count == 0 || size < 3) return 0;
  size_t written = 0;
  // Only whole bytes are written: size 5 takes two bytes and the NUL, size 4 only one byte.
  for (size_t i = 0; i < count && written + 2 < size; ++i) {
    text[written++] = kDigits[bytes[i] >> 4];
    text[written++] = kDigits[bytes[i] & 15];
  }
  text[written] = '\0';
  return written;
}

size_t isbinstr(const char* text) {
  const size_t length = strlen(text);
  if (length == 0 || length % 2 != 0) return 0;
  for (size_t i = 0; i < length; ++i) {
    if (HexDigitValue(text[i]) < 0) return 0;
  }
  return length / 2;
}

size_t strtobin(const char* text, unsigned char* bytes, size_t size) {
  const size_t pairs = isbinstr(text);
  if (pairs == 0) return 0;
  const size_t count = pairs < size ? pairs : size;
  for (size_t i = 0; i < count; ++i) {
    // Both digits were checked by isbinstr, so HexDigitValue cannot give -1 here; "1f" becomes 1 *
    // 16 + 15 = 31.
    bytes[i] = (unsigned char)(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
  }
  return count;
}

char* strtok_s(char* text, const char* delimiters, char** context) {
  return strtok_r(text, delimiters, context);
}

int kbhit() {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(STDIN_FILENO, &readable);
  timeval noWait{0, 0};
  // The zero timeout makes select return at once. End of input also counts as readable, and an
  // error gives 0.
  return select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &noWait) > 0 ? 1 : 0;
}
