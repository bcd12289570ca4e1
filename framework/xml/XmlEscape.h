// Entity escaping of the XML library and the heap texts its records own.
//
// Every name, value and text content is held in its stored form, the form it has in a file:
// '"', '&', '<', '>' and '\'' appear as "&quot;", "&amp;", "&lt;", "&gt;" and "&apos;". Escaping
// is lossless: XmlUnescape(XmlEscape(text)) gives the text back for every text.
#pragma once

#include <cstddef>
#include <cstdint>

// Escapes a plain text. Returns the length of the escaped text (0 for a null text); when the
// buffer is given it receives the escaped text and a terminator, so it must hold length + 1.
size_t XmlEscape(const char* plain, char* buffer);

// Decodes a stored text: the five entities above (exact case), and numeric character references
// ("&#NN;", "&#xHH;") naming a code point other than 0 that Unicode allows, written as UTF-8.
// A malformed or invalid numeric reference stays as it is; an '&' that starts nothing known is
// dropped. Writes the plain text and a terminator into the buffer (nothing when it is null),
// which must hold strlen(stored) + 1: the plain text is never longer. Returns the plain length.
size_t XmlUnescape(const char* stored, char* buffer);

// Decodes one UTF-8 sequence of at most left bytes (left > 0): its length, with the code point
// stored, or 0 when it is not a valid one (overlong, a surrogate, above U+10FFFF, cut short).
size_t XmlDecodeUtf8(const unsigned char* at, size_t left, uint32_t* code);

// True for a character an XML 1.0 document may hold: tab, LF, CR, U+0020..U+D7FF,
// U+E000..U+FFFD and U+10000..U+10FFFF.
bool XmlIsDocumentCharacter(uint32_t code);

// True when the text is valid UTF-8 made only of characters a document may hold; true for a null
// text. Texts from outside (settings values and keys) are checked with it before they are stored.
bool XmlIsDocumentText(const char* text);

// At a numeric character reference ("&#NN;", "&#xHH;"): its length including the ';' with the
// code point stored, or 0 when it is malformed or names no code point other than 0 that Unicode
// allows.
size_t XmlReadNumericReference(const char* text, uint32_t* code);

// At an '&': the length of the named entity it starts (one of the five above, with its ';'), or 0.
size_t XmlNamedEntityLength(const char* text);

// Heap copy of a text (null for a null text or when memory runs out); freed with free().
char* XmlCopyText(const char* text);
// Heap copy of at most length bytes of a text, terminated.
char* XmlCopyTextPart(const char* text, size_t length);
// Heap copy of a text in stored form: escaped, or verbatim when raw is set.
char* XmlStoreText(const char* text, int raw);

// 1 when two texts differ (strcmp); a null text equals only another null text.
int XmlTextsDiffer(const char* a, const char* b);

// The plain form of a stored text for comparisons and conversions, without a heap allocation
// for short texts. Text() is "" for a null stored text and when memory ran out.
class CXmlPlainText {
 public:
  explicit CXmlPlainText(const char* stored);
  ~CXmlPlainText();
  CXmlPlainText(const CXmlPlainText&) = delete;
  CXmlPlainText& operator=(const CXmlPlainText&) = delete;

  const char* Text() const { return text_; }

 private:
  char local_[128];
  char* heap_ = nullptr;
  char* text_ = local_;
};

// Copies the stored text, or its plain form when raw is clear, into a buffer that the caller
// sized with the stored length + 1; returns the length written. With a null buffer: the stored
// length, nothing copied. The getter contract of every named record.
size_t XmlGetText(const char* stored, char* buffer, int raw);
