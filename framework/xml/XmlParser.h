// The tolerant in-place parser of the XML library. It reads the settings file, preset files and
// message bodies the system writes, takes what it does not understand for text or elements
// rather than rejecting it, and reports trouble only through the document's status word.
//
// The text is one writable, NUL-terminated buffer; pieces are delimited by writing a
// terminator for a moment, so the text is unchanged after every step.
#pragma once

class CXmlDoc;
class CXmlElement;
class CXmlHeader;

// Parses the markup from the text position into the enclosing element (null at the top level,
// where comments go into the header with position 0 before the first element and 1 after it).
// Returns the element made at this level: at the top level the root (the last element with
// content, or the first self-closing one), or null when none was found. Sets the document's
// status to 2 when the end of an element is not found; that element and the rest of its level
// are not read.
CXmlElement* XmlParseElements(CXmlHeader* header, CXmlElement* enclosing, char* text,
                              CXmlDoc* document);

// From the '<' of a start tag: the '>' that ends the element (its end tag, or the tag itself
// when it closes itself), or null when the text ends first.
char* XmlFindElementEnd(char* start);
