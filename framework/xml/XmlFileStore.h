// File storage of the XML library.
//
// A store renders the whole document into memory and replaces the file with it as a whole
// (see XmlFileReplacement.h): a full disk, or any other failure, leaves the old file untouched,
// and a crash leaves the old text or the new one. The stored text carries a store mark before
// the root and at its end (see XmlStoreMark.h), so that a text overwritten part-way by some
// other writer is seen as torn at the next load.
//
// A load reads a file or a text. A missing file, one of 20 bytes or less, or an empty text
// gives the default declaration and an empty root named "root" with status 0; a text without
// "?>" gets a declaration made up (status 1), one without any element a root named "root"
// (status 1), one whose element is not closed or nests too deep status 2, and one whose marks
// differ status 3.
#pragma once

#include <cstddef>

class CXmlTranscoder;

// The declaration every stored file begins with.
constexpr const char* kXmlDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
// The whole file in a zero-filled heap buffer of its size + 32 (freed with free()), decoded by
// the transcoder when one is given; null (logged) when the file cannot be opened or holds 20
// bytes or less.
char* ReadWholeFile(const char* name, CXmlTranscoder* transcoder);
// The whole file, whatever its size, as a zero-terminated heap text (freed with free()); null
// when it cannot be opened. Logs nothing: callers decide what a missing file means.
char* XmlReadFileText(const char* name);
