/*
 * Hashes a text, formats the hash as a comment line, and after parsing strips such comments from
 * the header. Loading compares only the two marks with each other and never rehashes the text.
 */
#include "framework/xml/XmlStoreMark.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/xml/XmlHeader.h"

namespace {

constexpr char kMarkWord[] = "store ";
constexpr size_t kMarkDigits = 16;
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// The mark a comment text holds: "store " and 16 lowercase hexadecimal digits, nothing else.
bool ReadMark(const char* text, uint64_t* mark) {
  const size_t wordLength = sizeof(kMarkWord) - 1;
  if (!text || strncmp(text, kMarkWord, wordLength) != 0) return false;
  const char* digits = text + wordLength;
  // The exact length keeps strtoull within 64 bits; uppercase digits are refused.
  if (strlen(digits) != kMarkDigits || strspn(digits, "0123456789abcdef") != kMarkDigits) {
    return false;
  }
  *mark = strtoull(digits, nullptr, 16);
  return true;
}

}  // namespace

uint64_t XmlStoreMarkOf(const char* text, size_t length) {
  uint64_t hash = kFnvOffset;
  for (size_t i = 0; i < length; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could sign-extend and change the hash; the
    // product wraps modulo 2^64.
    hash = (hash ^ static_cast<unsigned char>(text[i])) * kFnvPrime;
  }
  return hash;
}

size_t XmlFormatStoreMark(uint64_t mark, char* line) {
  // Writes 4 + 6 + 16 + 3 + 2 = 31 characters plus the terminator.
  return size_t(snprintf(line, kXmlStoreMarkSize, "<!--%s%016" PRIx64 "-->\r\n", kMarkWord, mark));
}

bool XmlTakeStoreMarks(CXmlHeader* header) {
  if (!header) return true;
  bool opened = false;
  bool closed = false;
  uint64_t opening = 0;
  uint64_t closing = 0;
  // Going down keeps the indexes still to visit valid after a removal.
  for (uint32_t i = header->GetCommentCount(); i-- > 0;) {
    const CXmlComment* comment = header->GetComments()[i];
    uint64_t mark;
    if (!ReadMark(comment->GetText(), &mark)) continue;
    // Walking backwards, the first mark met on each side is the last one written there.
    if (comment->GetPosition() == 0 && !opened) {
      opened = true;
      opening = mark;
    } else if (comment->GetPosition() != 0 && !closed) {
      closed = true;
      closing = mark;
    }
    header->RemoveComment(i);
  }
  // A closing mark alone passes.
  return !opened || (closed && opening == closing);
}
