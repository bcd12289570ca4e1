#include "frames/SafePrint.h"

#include <cerrno>
#include <climits>
#include <cstdarg>

#include "framework/system/SystemStrings.h"

namespace {

// Texts are far shorter; the cap only keeps the size within vslprintf's signed argument.
constexpr size_t kLargestSize = INT_MAX;

size_t Capped(size_t size) { return size < kLargestSize ? size : kLargestSize; }

}  // namespace

int SafeSnprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vslprintf(buffer, long(Capped(size)), format, args);
  va_end(args);
  return length;
}

int SafeSnprintfAppend(char* buffer, size_t size, const char* format, ...) {
  // vclprintf takes the buffer as given; the checks of vslprintf hold here too.
  if (size == 0 || !buffer || !format) {
    errno = EINVAL;
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int length = vclprintf(buffer, Capped(size), format, args);
  va_end(args);
  return length;
}
