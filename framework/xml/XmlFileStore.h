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

// Files of this size or less hold no document: a load gives the defaults.
constexpr long kXmlSmallestFile = 20;

// How a file's bytes begin, for a caller about to write over it. After a UTF-8 byte-order mark,
// white space and zero bytes (what an interrupted write may leave): kMarkup for '<', and for the
// 16-bit form's byte-order mark followed by '<'; kNothing when nothing else follows; kOther for
// any other start (a text, a picture, a program: no XML document).
enum class XmlTextStart { kNothing, kMarkup, kOther };
XmlTextStart XmlClassifyStart(const char* bytes, size_t length);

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
