// Bounded string copy, append and print that always terminate, and hex and line helpers.
// Every size counts the terminating NUL.
#pragma once

#include <cstdarg>
#include <cstddef>

// Copies min(strlen(source), size - 1) characters and terminates; returns the number copied.
// 0 without writing for size 0 or a pointer at or below 1024. Safe when the destination
// overlaps the source from above.
size_t sstrcpy(char* destination, const char* source, size_t size);
// Copies at most size - 1 characters, terminates when size > 0; returns strlen(source).
size_t strlcpy(char* destination, const char* source, size_t size);
// Appends within size; returns the length the whole text would have had.
size_t strlcat(char* destination, const char* source, size_t size);

// Formats with truncation; returns the length written, -1 with EINVAL for bad arguments.
int vslprintf(char* buffer, long size, const char* format, va_list args);
// Formats after the text already in the buffer; returns the total length kept.
int vclprintf(char* buffer, size_t size, const char* format, va_list args);
int clprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// slprintf on a character array of 320 bytes (or any array: the size comes from its type).
template <size_t N>
int slprintf(char (&buffer)[N], const char* format, ...) __attribute__((format(printf, 2, 3)));

template <size_t N>
int slprintf(char (&buffer)[N], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vslprintf(buffer, long(N), format, args);
  va_end(args);
  return length;
}

// Length of the first line (up to NUL, CR or LF); 0 for null.
size_t linelen(const char* text);
// Length of the longest line, lines separated by runs of CR and LF; 0 for null or empty.
size_t linemax(const char* text);

// Two lower-case hex digits per byte while written + 2 < size; returns characters written.
size_t bintostr(char* text, size_t size, const unsigned char* bytes, size_t count);
// strlen / 2 for an even-length all-hex text, else 0.
size_t isbinstr(const char* text);
// Converts min(size, length / 2) hex pairs; 0 for odd, empty or non-hex text.
size_t strtobin(const char* text, unsigned char* bytes, size_t size);

// The re-entrant tokenizer of the system library.
char* strtok_s(char* text, const char* delimiters, char** context);

// 1 when standard input can be read without blocking, else 0.
int kbhit();
