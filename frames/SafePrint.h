// The variadic bounded prints that the text builders of the program use. Both always terminate
// within size (counting the terminator) and never write past it.
#pragma once

#include <cstddef>

// Formats into the buffer, cut at size - 1 characters; returns the length written (size - 1
// when cut), -1 for a null buffer or format or a size of 0.
int SafeSnprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Formats after the text already in the buffer; returns the length of the whole text kept, -1
// for a null buffer or format or a size of 0.
int SafeSnprintfAppend(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
