// The tolerant in-place parser of the XML library. It reads the settings file, preset files and
// message bodies the system writes, takes what it does not understand for text or elements
// rather than rejecting it, and reports trouble only through the document's status word.
//
// The text is one writable, NUL-terminated buffer; pieces are delimited by writing a
// terminator for a moment, so the text is unchanged after every step. The text is read once,
// front to back: an element with content stays open until the next end tag, whatever name that
// tag carries, so parsing takes time in proportion to the text. Markup ends at its first '>',
// a CDATA section ("<![CDATA[") at its "]]>".
#pragma once

class CXmlDoc;
class CXmlElement;
class CXmlHeader;

// Parses the markup from the text position into the enclosing element (null at the top level,
// where comments go into the header with position 0 before the first element and 1 after it).
// Returns the element made at this level: at the top level the root (the last element with
// content, or the first self-closing one), or null when none was found.
//
// Sets the document's status to 2 when an element is not closed before the text ends (that
// element is dropped with everything in it) and when elements nest deeper than
// kXmlNestingLimit (the element past the limit and the rest of its level are not read; the
// level above carries on after its own end tag).
CXmlElement* XmlParseElements(CXmlHeader* header, CXmlElement* enclosing, char* text,
                              CXmlDoc* document);
