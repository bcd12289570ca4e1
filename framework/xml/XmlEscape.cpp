/*
 * Converts texts between their plain form and the stored form, checks them as UTF-8, and makes the
 * heap copies that records keep. Escaping and decoding each walk the text once and share one loop
 * for measuring and writing: a null buffer only yields the length. Both numeric references and raw
 * UTF-8 pass the same code point test, so the two routes accept the same range. The code keeps no
 * mutable state; heap results come from malloc and belong to the caller, except the one
 * CXmlPlainText holds and frees itself.
 */
#include "framework/xml/XmlEscape.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct NamedEntity {
  const char* text;  // after the '&'
  size_t length;
  char plain;
};

// Each text ends in ';', so none is a prefix of another and the first match is the only one.
constexpr NamedEntity kNamedEntities[] = {
    {"amp;", 4, '&'}, {"quot;", 5, '"'}, {"apos;", 5, '\''}, {"lt;", 3, '<'}, {"gt;", 3, '>'},
};

const char* EntityOf(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    default: return nullptr;
  }
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHexDigit accepted; others give a meaningless number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Zero is refused because it would end a C text early.
bool IsValidCodePoint(uint32_t code) {
  return code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Does not check the code, so callers validate it first. U+20AC takes the three-byte branch and
// gives E2 82 AC.
size_t PutUtf8(uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = char(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = char(0xC0 | (code >> 6));
    out[1] = char(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = char(0xE0 | (code >> 12));
    out[1] = char(0x80 | ((code >> 6) & 0x3F));
    out[2] = char(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (code >> 18));
  out[1] = char(0x80 | ((code >> 12) & 0x3F));
  out[2] = char(0x80 | ((code >> 6) & 0x3F));
  out[3] = char(0x80 | (code & 0x3F));
  return 4;
}

}  // namespace

size_t XmlDecodeUtf8(const unsigned char* at, size_t left, uint32_t* code) {
  if (at[0] < 0x80) {
    *code = at[0];
    return 1;
  }
  size_t extra;
  uint32_t value;
  // C0 and C1 could only start overlong forms, and F5 upwards only codes above U+10FFFF, so
  // neither range has a branch.
  if (at[0] >= 0xC2 && at[0] < 0xE0) {
    extra = 1, value = at[0] & 0x1Fu;
  } else if (at[0] >= 0xE0 && at[0] < 0xF0) {
    extra = 2, value = at[0] & 0x0Fu;
  } else if (at[0] >= 0xF0 && at[0] < 0xF5) {
    extra = 3, value = at[0] & 0x07u;
  } else {
    return 0;
  }
  // Must precede the loop, which reads at[1] to at[extra].
  if (extra >= left) return 0;
  for (size_t i = 1; i <= extra; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (at[i] & 0x3Fu);
  }
  // Indexed by the number of continuation bytes: E0 80 80 decodes to 0, below 0x800, and is
  // refused as overlong.
  const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  if (value < smallest[extra] || !IsValidCodePoint(value)) return 0;
  *code = value;
  return extra + 1;
}

bool XmlIsDocumentCharacter(uint32_t code) {
  if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
  return code <= 0xD7FF || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

bool XmlIsDocumentText(const char* text) {
  if (!text) return true;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  size_t left = strlen(text);
  while (left > 0) {
    uint32_t code = 0;
    const size_t used = XmlDecodeUtf8(at, left, &code);
    if (used == 0 || !XmlIsDocumentCharacter(code)) return false;
    at += used;
    left -= used;
  }
  return true;
}

size_t XmlReadNumericReference(const char* text, uint32_t* code) {
  if (text[0] != '&' || text[1] != '#') return 0;
  size_t at = 2;
  const bool hex = text[at] == 'x' || text[at] == 'X';
  if (hex) ++at;
  const size_t firstDigit = at;
  uint32_t value = 0;
  for (;; ++at) {
    const char c = text[at];
    int digit;
    if (hex && IsHexDigit(c)) {
      digit = HexValue(c);
    } else if (!hex && c >= '0' && c <= '9') {
      digit = c - '0';
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + uint32_t(digit);
    // Tested after every digit, so the next multiplication by 16 starts from at most 0x10FFFF and
    // cannot overflow 32 bits, however many digits follow.
    if (value > 0x10FFFF) return 0;
  }
  if (at == firstDigit || text[at] != ';' || !IsValidCodePoint(value)) return 0;
  *code = value;
  return at + 1;
}

size_t XmlNamedEntityLength(const char* text) {
  if (text[0] != '&') return 0;
  for (const NamedEntity& entity : kNamedEntities) {
    if (strncmp(text + 1, entity.text, entity.length) == 0) return entity.length + 1;
  }
  return 0;
}

size_t XmlEscape(const char* plain, char* buffer) {
  if (!plain) return 0;
  size_t length = 0;
  for (const char* at = plain; *at; ++at) {
    const char* entity = EntityOf(*at);
    const size_t pieceLength = entity ? strlen(entity) : 1;
    if (buffer) memcpy(buffer + length, entity ? entity : at, pieceLength);
    length += pieceLength;
  }
  if (buffer) buffer[length] = 0;
  return length;
}

size_t XmlUnescape(const char* stored, char* buffer) {
  if (!stored) {
    if (buffer) buffer[0] = 0;
    return 0;
  }
  // Holds the longest sequence PutUtf8 writes.
  char piece[4];
  size_t length = 0;
  const char* at = stored;
  while (*at) {
    // These defaults copy one character unchanged. A malformed numeric reference keeps them, so
    // "&#0;" passes through character by character. Decoded output is not scanned again:
    // "&amp;lt;" becomes "&lt;", not '<'.
    size_t consumed = 1;
    size_t pieceLength = 1;
    piece[0] = *at;
    if (*at == '&') {
      uint32_t code = 0;
      size_t referenceLength = 0;
      if (at[1] == '#') referenceLength = XmlReadNumericReference(at, &code);
      if (referenceLength) {
        consumed = referenceLength;
        pieceLength = PutUtf8(code, piece);
      } else if (at[1] != '#') {
        // Only the '&' itself is consumed, so "a&b" becomes "ab".
        pieceLength = 0;  // an '&' that starts nothing known is dropped
        for (const NamedEntity& entity : kNamedEntities) {
          if (strncmp(at + 1, entity.text, entity.length) == 0) {
            consumed = entity.length + 1;
            piece[0] = entity.plain;
            pieceLength = 1;
            break;
          }
        }
      }
    }
    if (buffer) memcpy(buffer + length, piece, pieceLength);
    length += pieceLength;
    at += consumed;
  }
  if (buffer) buffer[length] = 0;
  return length;
}

char* XmlCopyText(const char* text) {
  return text ? XmlCopyTextPart(text, strlen(text)) : nullptr;
}

// The source must have length readable bytes, since memcpy does not stop at a terminator.
char* XmlCopyTextPart(const char* text, size_t length) {
  if (!text) return nullptr;
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

char* XmlStoreText(const char* text, int raw) {
  if (!text) text = "";
  if (raw) return XmlCopyText(text);
  // The first XmlEscape call measures, the second fills the block.
  char* stored = static_cast<char*>(malloc(XmlEscape(text, nullptr) + 1));
  if (stored) XmlEscape(text, stored);
  return stored;
}

int XmlTextsDiffer(const char* a, const char* b) {
  if (!a || !b) return a != b;
  return strcmp(a, b) != 0;
}

CXmlPlainText::CXmlPlainText(const char* stored) {
  local_[0] = 0;
  if (!stored) return;
  const size_t storedLength = strlen(stored);
  // Decoding never lengthens a text, so the stored length bounds the plain one: up to 127 bytes
  // fit locally with the terminator.
  if (storedLength >= sizeof(local_)) {
    heap_ = static_cast<char*>(malloc(storedLength + 1));
    // text_ still points to the empty local_ here.
    if (!heap_) return;
    text_ = heap_;
  }
  XmlUnescape(stored, text_);
}

CXmlPlainText::~CXmlPlainText() { free(heap_); }

size_t XmlGetText(const char* stored, char* buffer, int raw) {
  if (!stored) stored = "";
  if (!buffer) return strlen(stored);
  if (!raw) return XmlUnescape(stored, buffer);
  const size_t length = strlen(stored);
  memcpy(buffer, stored, length + 1);
  return length;
}
