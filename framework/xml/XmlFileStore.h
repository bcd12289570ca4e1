// File storage of the XML library.
//
// A store renders the whole document into memory and rewrites the file in place without ever
// making it shorter: the file is first grown with zero bytes to the text length + 2048 (so a
// full disk shows while the old text is still intact), then the text is written at offset 0
// and what is left of the old text behind it is overwritten with blanks. The parser stops at
// the first zero byte and skips the blanks.
//
// A load reads a file or a text. A missing file, one of 20 bytes or less, or an empty text
// gives the default declaration and an empty root named "root" with status 0; a text without
// "?>" gets a declaration made up (status 1), one without any element a root named "root"
// (status 1), and one whose element is not closed status 2.
#pragma once

#include <cstddef>

class CXmlTranscoder;

// The declaration every stored file begins with.
constexpr const char* kXmlDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
// Room kept behind the text of a stored file, and the block size of growing and blanking.
constexpr size_t kXmlStoreReserve = 2048;

// The whole file in a zero-filled heap buffer of its size + 32 (freed with free()), decoded by
// the transcoder when one is given; null (logged) when the file cannot be opened or holds 20
// bytes or less.
char* ReadWholeFile(const char* name, CXmlTranscoder* transcoder);
// The whole file, whatever its size, as a zero-terminated heap text (freed with free()); null
// when it cannot be opened. Logs nothing: callers decide what a missing file means.
char* XmlReadFileText(const char* name);
