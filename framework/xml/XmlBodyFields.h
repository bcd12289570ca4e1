// Reading and writing the fields of a parsed message body: a field is a child element of the
// root, found by its plain name; its items are the field's child elements, by index; its text is
// its first text content in stored form. Absent fields, items and attributes read as 0 or the
// empty string; only the text readers create the field they look for. The raw flag of the
// attribute calls is that of the XML library (1 the stored form, 0 the plain text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CXmlDoc;

// The longest field text handed out: longer texts are cut there.
constexpr size_t kXmlFieldTextMax = 1039;
// Field names given as strings are cut to this many characters.
constexpr size_t kXmlFieldNameMax = 1023;
// Integer attribute readers give 0 for stored values this long or longer.
constexpr size_t kXmlIntValueLimit = 1023;

// The field's text (at most kXmlFieldTextMax characters); a missing field is appended empty.
std::string XmlGetText(CXmlDoc* document, const char* field);
std::string XmlGetText(CXmlDoc* document, const std::string& field);
// That text as a decimal integer (leading blanks, a sign, digits); 0 when it holds none.
int XmlGetTextInt(CXmlDoc* document, const char* field);
int XmlGetTextInt(CXmlDoc* document, const std::string& field);

// Number of the field's items; 0 when it is absent.
uint32_t XmlGetChildCount(CXmlDoc* document, const char* field);

std::string XmlGetAttr(CXmlDoc* document, const char* field, const char* attribute, int raw);
// The value as a decimal integer.
int XmlGetIntAttr(CXmlDoc* document, const char* field, const char* attribute, int raw);
// The value summed digit by digit from the last character, each adding (code - '0') times its
// decimal place, a leading '-' negating the sum; no character is refused ("1a" gives 59).
int64_t XmlGetIntAttrDigits(CXmlDoc* document, const char* field, const char* attribute, int raw);
// The attribute of item number index of the field (absent unless index < the item count).
std::string XmlGetItemAttr(CXmlDoc* document, uint32_t index, const char* field, const char* attribute, int raw);
int XmlGetItemIntAttr(CXmlDoc* document, uint32_t index, const char* field, const char* attribute, int raw);

// Set the attribute, appending the field (from its name as a tag text) and the attribute when
// missing. False when the document has no root or memory ran out.
bool XmlSetAttr(CXmlDoc* document, const char* field, const char* attribute, const char* value, int raw);
bool XmlSetIntAttr(CXmlDoc* document, const char* field, const char* attribute, int value, int raw);
// Set the attribute of item number index of the field; for an index at or past the item count a
// new item made from the tag text is appended and set instead, whatever the index was.
bool XmlSetItemAttr(CXmlDoc* document, uint32_t index, const char* field, const char* itemTag,
                    const char* attribute, const char* value, int raw);
bool XmlSetItemIntAttr(CXmlDoc* document, uint32_t index, const char* field, const char* itemTag,
                       const char* attribute, int value, int raw);

// The text entity-escaped as the XML library stores it; empty for null.
std::string XmlEscapeToString(const char* text);

// The first 16 bytes of an XML declaration of version 1; false for fewer bytes.
bool IsXmlText(const void* bytes, size_t length);
