// Store marks. A file store writes the same mark line twice: before the root element and after
// everything else, "<!--store 0123456789abcdef-->" naming the text it encloses (a 64-bit
// FNV-1a hash of the text without its marks). A text that begins as one store and ends as
// another, the trace of a file overwritten in place and cut short, carries two different marks
// or loses the one at its end: the loader calls it torn. Editors that keep comments keep both
// marks, so a file changed by hand still loads; a text without marks is not checked.
#pragma once

#include <cstddef>
#include <cstdint>

class CXmlHeader;

// The mark of a text.
uint64_t XmlStoreMarkOf(const char* text, size_t length);
// The mark line, CRLF included, in a buffer of at least kXmlStoreMarkSize bytes; returns its
// length.
constexpr size_t kXmlStoreMarkSize = 40;
size_t XmlFormatStoreMark(uint64_t mark, char* line);

// Takes every mark out of the header's comments, where the parser put them (position 0 before
// the root, 1 after it). False when the text is torn: a mark before the root without the same
// mark after it.
bool XmlTakeStoreMarks(CXmlHeader* header);
