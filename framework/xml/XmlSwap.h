// Swap files of the XML library: a child element can be written out to a file in the working
// directory and its slot left empty until it is read back.
//
// The file of slot i of element E is named from tree positions: E's index path (the slot
// indexes from below the root down to E, joined by '-'), then "-i", or "i" alone for a slot of
// the root, then ".xmltmp". Slot 3 of the root swaps to "3.xmltmp", slot 5 of the root's child
// in slot 2 to "2-5.xmltmp". The files are written and read by CXmlElement::SwapOut and
// CXmlElement::SwapIn, rendered with stored texts at depth 0 and no declaration.
#pragma once

#include <cstdint>

class CXmlElement;

// The swap file name of the slot as a heap text (freed with free()); null without memory.
char* XmlSwapFileName(const CXmlElement* element, uint32_t slot);
