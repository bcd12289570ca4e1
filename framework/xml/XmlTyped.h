// INI-like access to an XML document: one value, addressed by a section path (element names
// below the root separated by '\\', empty for the root) and a key (an attribute of that
// element), read or written as text, unsigned, 64-bit unsigned or float.
//
// Each call works on the document when one is given and then ignores the file name; otherwise
// it loads the named file for the one call (a missing file is an empty document) and, for a
// write, stores it in place before closing it. Nothing here locks: callers serialise the use
// of a document, and two writes through the same file must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

class CXmlDoc;

// Copies the decoded value, or the default when the section or the key is absent, into the
// output (at most size - 1 characters and a terminator); returns the full length of the value
// or of the default, even when the output received less.
int ReadXmlString(const char* section, const char* key, const char* defaultValue, char* output,
                  size_t size, const char* fileName, CXmlDoc* document);
// The same on a document that is already open.
int ReadXmlString(const char* section, const char* key, const char* defaultValue, char* output,
                  size_t size, CXmlDoc* document);
// The value read as a decimal number up to its first character that is not part of one (an
// empty value gives 0); the default when the section or the key is absent.
uint32_t ReadXmlUInt(const char* section, const char* key, uint32_t defaultValue,
                     const char* fileName, CXmlDoc* document);
uint64_t ReadXmlULong(const char* section, const char* key, uint64_t defaultValue,
                      const char* fileName, CXmlDoc* document);
float ReadXmlFloat(const char* section, const char* key, const char* fileName, CXmlDoc* document,
                   float defaultValue);

// Lists the attributes (names and values) or the child names of the element at the section
// path of the file, decoded, as heap copies the caller frees with free(); at most capacity of
// them. Returns how many were listed, 0 when the element is absent. The file is never stored.
int ReadXmlSectionAttrs(const char* section, char** names, char** values, int capacity,
                        const char* fileName);
int ReadXmlSectionChildren(const char* section, char** names, int capacity, const char* fileName);

// Renames the element at the section path (stored escaped). 1 done, 0 element absent or no
// new name.
int RenameXmlSection(const char* section, const char* newName, const char* fileName,
                     CXmlDoc* document);

// Sets the value, making missing sections and the key; a null value removes the key, a null key
// the section element. 1 done (a failed store of the file is only logged by the store), 0 when
// there was nothing to write to or memory ran out.
int WriteXmlString(const char* section, const char* key, const char* value, const char* fileName,
                   CXmlDoc* document);
// The value written as "%u", as a 64-bit decimal and as "%f".
int WriteXmlUInt(const char* section, const char* key, uint32_t value, const char* fileName,
                 CXmlDoc* document);
int WriteXmlULong(const char* section, const char* key, uint64_t value, const char* fileName,
                  CXmlDoc* document);
int WriteXmlFloat(const char* section, const char* key, const char* fileName, CXmlDoc* document,
                  float value);
