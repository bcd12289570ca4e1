/*
 * Turns elements and header lines into XML text and sends it to a stream, a fixed buffer, a
 * growing builder or a UTF-16 stream. Render starts a CElementWriter, whose Write and WriteBody
 * call each other down the tree; markup goes straight to CXmlOutput::Write, while names, values
 * and texts first pass WriteText, which replaces what a document may not hold. Returned counts are
 * bytes put out, and a failed write is remembered in the output while rendering goes on. With a
 * transcoder, the whole text is first gathered in a builder and then encoded in one piece.
 */
#include "framework/xml/XmlRender.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlEscape.h"

namespace {

// Both limits together size the run in Repeat, so the widest indentation (prefix and one unit, 142
// characters) goes out in a single write.
constexpr size_t kPrefixLimit = 127;
constexpr int32_t kUnitLimit = 15;
// Room an encoder gets beyond the length of the text it encodes.
constexpr size_t kEncodeSlack = 100;

// Written in place of a character a document may not hold, or of a byte that starts no UTF-8
// sequence: U+FFFD.
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// At an '&' of a stored text: the length of the named entity or the reference to a document
// character it starts, which passes as it is; 0 when the '&' needs handling.
size_t StoredPieceLength(const char* text, size_t left) {
  if (text[0] != '&') return 0;
  uint32_t code = 0;
  size_t length = XmlNamedEntityLength(text);
  if (length == 0) {
    length = XmlReadNumericReference(text, &code);
    // A reference to a forbidden character also gives 0; WriteText reads the reference again to
    // tell it from a stray '&'. So "&amp;" gives 5, while "&#7;" and "& b" both give 0.
    if (length && !XmlIsDocumentCharacter(code)) return 0;
  }
  return length <= left ? length : 0;
}

// The blanks (or tabs) before an element's lines and the step of one level deeper.
struct Indentation {
  Indentation(int32_t width, int depth) {
    if (depth < 0) depth = 0;
    if (width <= 0) {
      character = '\t';
      unit = 1;
      prefix = size_t(depth) < kPrefixLimit ? size_t(depth) : kPrefixLimit;
      return;
    }
    // Only the step is held to kUnitLimit, the prefix uses the full width: width 20 at depth 2
    // gives prefix 40 and unit 15. The product is taken in 64 bits so that a great depth cannot
    // wrap.
    unit = size_t(width < kUnitLimit ? width : kUnitLimit);
    const uint64_t wanted = uint64_t(width) * uint64_t(depth);
    prefix = wanted < kPrefixLimit ? size_t(wanted) : kPrefixLimit;
  }
  char character = ' ';
  size_t prefix;
  size_t unit;
};

// Renders one element and, with the with-children flag, its subtree.
class CElementWriter {
 public:
  CElementWriter(CXmlOutput& output, int withChildren, int raw)
      : out_(output), withChildren_(withChildren), raw_(raw) {}

  size_t Write(CXmlElement* element, int depth);

 private:
  size_t WriteStored(const char* stored, int raw);
  size_t WriteStartTag(const CXmlElement* element, const Indentation& indent);
  size_t WriteItemLine(const Indentation& indent, const char* open, const char* text,
                       const char* close);
  size_t WriteContent(const CXmlElement* element, const CXmlContent* content,
                      const Indentation& indent);
  // Writes the items of one list whose position is at most the limit, from *next on.
  template <class T, class Writer>
  size_t WriteItems(T* const* items, uint32_t count, uint32_t* next, uint64_t limit, Writer write);
  size_t WriteBody(CXmlElement* element, const Indentation& indent, int depth);

  CXmlOutput& out_;
  int withChildren_;
  int raw_;
};

size_t CElementWriter::WriteStored(const char* stored, int raw) {
  if (!stored) return 0;
  // Stored text is still checked for stray '<', '"' and '&'; decoded text below is not, so a
  // stored "a&lt;b" is written there as a<b.
  if (raw) return out_.WriteText(stored, true);
  CXmlPlainText plain(stored);
  return out_.WriteText(plain.Text(), false);
}

// Leaves the tag open: Write adds ">" or "/>" once it knows whether a body follows.
size_t CElementWriter::WriteStartTag(const CXmlElement* element, const Indentation& indent) {
  size_t written = out_.Repeat(indent.character, indent.prefix) + out_.Write("<");
  written += WriteStored(element->StoredName(), raw_);
  for (uint32_t i = 0; i < element->GetAttrCount(); ++i) {
    const CXmlAttr* attr = element->GetAttrs()[i];
    if (element->GetOneLine()) {
      written += out_.Write(" ");
    } else {
      written += out_.Write("\r\n") + out_.Repeat(indent.character, indent.prefix + indent.unit);
    }
    written += WriteStored(attr->StoredName(), raw_) + out_.Write("=\"");
    written += WriteStored(attr->StoredValue(), raw_) + out_.Write("\"");
  }
  return written;
}

size_t CElementWriter::WriteItemLine(const Indentation& indent, const char* open,
                                     const char* text, const char* close) {
  return out_.Repeat(indent.character, indent.prefix + indent.unit) + out_.Write(open) +
         out_.WriteText(text, false) + out_.Write(close);
}

size_t CElementWriter::WriteContent(const CXmlElement* element, const CXmlContent* content,
                                    const Indentation& indent) {
  // On one line nothing is put around the text, since added blanks or line breaks would be read
  // back as part of it.
  if (element->GetOneLine()) return WriteStored(content->StoredText(), raw_);
  size_t written = out_.Repeat(indent.character, indent.prefix + indent.unit);
  return written + WriteStored(content->StoredText(), raw_) + out_.Write("\r\n");
}

template <class T, class Writer>
size_t CElementWriter::WriteItems(T* const* items, uint32_t count, uint32_t* next, uint64_t limit,
                                  Writer write) {
  size_t written = 0;
  // The caller keeps *next between calls, so each item is written once. The list must be in order
  // of position, because the loop stops at the first item beyond the limit: with positions 0, 0, 2
  // the limits 0, 1, 2 write two, none and one.
  for (; *next < count && items[*next]->GetPosition() <= limit; ++*next) {
    written += write(items[*next]);
  }
  return written;
}

size_t CElementWriter::WriteBody(CXmlElement* element, const Indentation& indent, int depth) {
  auto comment = [&](const CXmlComment* item) {
    return WriteItemLine(indent, "<!--", item->GetText(), "-->\r\n");
  };
  auto cdata = [&](const CXmlCData* item) {
    return WriteItemLine(indent, "<![CDATA[", item->GetText(), "]]>\r\n");
  };
  auto content = [&](const CXmlContent* item) { return WriteContent(element, item, indent); };
  uint32_t comments = 0, contents = 0, sections = 0;
  size_t written = 0;
  // Without the with-children flag the loop does not run, and the calls after it write all the
  // items.
  const uint32_t children = withChildren_ ? element->GetChildCount() : 0;
  for (uint32_t j = 0; j < children; ++j) {
    // A position counts the children before the item, so the limit j takes what belongs ahead of
    // child j. Items between the same two children come out by kind: comments, contents, CDATA
    // sections.
    written += WriteItems(element->GetComments(), element->GetCommentCount(), &comments, j, comment);
    written += WriteItems(element->GetContents(), element->GetContentCount(), &contents, j, content);
    written += WriteItems(element->GetCData(), element->GetCDataCount(), &sections, j, cdata);
    if (CXmlElement* child = element->GetChild(j)) written += Write(child, depth + 1);
  }
  // The limit lies above every 32-bit position, so nothing is left over, not even an item placed
  // beyond the last child. Here CDATA sections come before contents.
  written += WriteItems(element->GetComments(), element->GetCommentCount(), &comments, UINT64_MAX,
                        comment);
  written += WriteItems(element->GetCData(), element->GetCDataCount(), &sections, UINT64_MAX, cdata);
  written += WriteItems(element->GetContents(), element->GetContentCount(), &contents, UINT64_MAX,
                        content);
  return written;
}

size_t CElementWriter::Write(CXmlElement* element, int depth) {
  element->SwapInAll();
  const Indentation indent(element->GetIndentWidth(), depth);
  size_t written = WriteStartTag(element, indent);
  const bool hasItems =
      element->GetCommentCount() || element->GetCDataCount() || element->GetContentCount();
  // Children that are not to be written do not count, so an element with nothing else closes in
  // its own tag.
  if (!hasItems && !(withChildren_ && element->GetChildCount())) {
    // Without name and attributes "</>" would read back as an end tag (closing the parent, and
    // losing what follows): such an element closes apart instead, which reads back the same.
    const char* name = element->StoredName();
    const bool bare = (!name || !*name) && element->GetAttrCount() == 0;
    return written + out_.Write(bare ? "></>\r\n" : "/>\r\n");
  }
  // A text standing alone on one line gets no indentation before the end tag, as the blanks would
  // join the text.
  const bool loneText = element->GetOneLine() && element->GetContentCount() == 1 &&
                        !element->GetCommentCount() && !element->GetCDataCount() &&
                        !element->GetChildCount();
  // A builder has the buffer mode too. So a lone text x in element a gives "<a>x</a>" on a stream,
  // but a line break after "<a>" in a buffer, a builder and all transcoded output.
  const bool textOnTagLine = loneText && out_.Mode() != kXmlOutputBuffer;
  written += out_.Write(textOnTagLine ? ">" : ">\r\n");
  written += WriteBody(element, indent, depth);
  if (!loneText) written += out_.Repeat(indent.character, indent.prefix);
  return written + out_.Write("</") + WriteStored(element->StoredName(), 0) + out_.Write(">\r\n");
}

}  // namespace

CXmlTextBuilder::CXmlTextBuilder(size_t capacity) {
  if (capacity > 0) Grow(capacity);
}

CXmlTextBuilder::~CXmlTextBuilder() { free(text_); }

bool CXmlTextBuilder::Grow(size_t needed) {
  if (needed + 1 <= capacity_) return true;
  // Doubling keeps the number of reallocations low over many small appends. The needed length
  // leaves out the terminator: from nothing, 10 gives a capacity of 11, and 11 after that gives
  // 22.
  size_t capacity = capacity_ * 2 > needed + 1 ? capacity_ * 2 : needed + 1;
  char* grown = static_cast<char*>(realloc(text_, capacity));
  if (!grown) {
    failed_ = true;
    return false;
  }
  text_ = grown;
  // A first block comes with undefined bytes; this makes it an empty text before anything is
  // appended.
  text_[length_] = 0;
  capacity_ = capacity;
  return true;
}

bool CXmlTextBuilder::Append(const char* bytes, size_t length) {
  // After one failure nothing more is taken, so the text is a beginning of the output without
  // gaps. The bytes must not lie in the builder's own text, which Grow may move.
  if (failed_ || !Grow(length_ + length)) return false;
  memcpy(text_ + length_, bytes, length);
  length_ += length;
  text_[length_] = 0;
  return true;
}

CXmlOutput CXmlOutput::Stream(FILE* stream) {
  CXmlOutput output(kXmlOutputStream);
  output.stream_ = stream;
  return output;
}

// Output is added after the text the buffer already holds, so a buffer meant to start empty needs
// a 0 in its first byte. With capacity 10 and "<a/>" inside, used_ is 4 and 5 more characters fit.
CXmlOutput CXmlOutput::Buffer(char* buffer, size_t capacity) {
  CXmlOutput output(kXmlOutputBuffer);
  output.buffer_ = buffer;
  output.capacity_ = buffer ? capacity : 0;
  output.used_ = capacity > 0 && buffer ? strnlen(buffer, capacity) : 0;
  if (output.used_ == output.capacity_ && capacity > 0) buffer[--output.used_] = 0;
  return output;
}

CXmlOutput CXmlOutput::Builder(CXmlTextBuilder* builder) {
  // Shares the buffer mode, so Write must look at builder_ before it turns to the fixed buffer.
  CXmlOutput output(kXmlOutputBuffer);
  output.builder_ = builder;
  return output;
}

CXmlOutput CXmlOutput::Nothing() { return CXmlOutput(kXmlOutputNothing); }

CXmlOutput CXmlOutput::Utf16(FILE* stream) {
  CXmlOutput output(kXmlOutputUtf16);
  output.stream_ = stream;
  return output;
}

size_t CXmlOutput::Write(const char* text) { return text ? Write(text, strlen(text)) : 0; }

size_t CXmlOutput::WriteText(const char* text, bool stored) {
  if (!text) return 0;
  const size_t length = strlen(text);
  size_t written = 0;
  size_t runStart = 0;
  size_t at = 0;
  // Characters that pass unchanged gather in a run from runStart and are written together, when a
  // piece is replaced or at the end. For a stored "a<b", the '<' at 1 writes "a" and "&lt;",
  // runStart becomes 2, and the last line writes "b".
  while (at < length) {
    uint32_t code = 0;
    const size_t used =
        XmlDecodeUtf8(reinterpret_cast<const unsigned char*>(text) + at, length - at, &code);
    const char* instead = nullptr;  // what is written in place of the piece at 'at'
    size_t skipped = used;
    if (used == 0 || !XmlIsDocumentCharacter(code)) {
      instead = kReplacementCharacter;
      // A byte that cannot be decoded is skipped alone, so decoding starts afresh at the next one;
      // a forbidden character is skipped with all its bytes.
      skipped = used ? used : 1;
    } else if (stored && code == '<') {
      instead = "&lt;";
    } else if (stored && code == '"') {
      instead = "&quot;";
    } else if (stored && code == '&') {
      skipped = StoredPieceLength(text + at, length - at);
      if (skipped == 0) {
        uint32_t referenced = 0;
        // What remains is a reference to a forbidden character, replaced whole, or a lone '&', of
        // which one byte is escaped: "&#7;" becomes U+FFFD and "& b" becomes "&amp; b".
        skipped = XmlReadNumericReference(text + at, &referenced);
        instead = skipped ? kReplacementCharacter : "&amp;";
        if (!skipped) skipped = 1;
      }
    }
    if (instead) {
      written += Write(text + runStart, at - runStart) + Write(instead);
      runStart = at + skipped;
    }
    at += skipped;
  }
  return written + Write(text + runStart, length - runStart);
}

size_t CXmlOutput::Repeat(char character, size_t count) {
  char run[kPrefixLimit + kUnitLimit];
  size_t written = 0;
  while (count > 0) {
    const size_t piece = count < sizeof(run) ? count : sizeof(run);
    memset(run, character, piece);
    written += Write(run, piece);
    count -= piece;
  }
  return written;
}

size_t CXmlOutput::Write(const char* text, size_t length) {
  switch (mode_) {
    case kXmlOutputStream: {
      const size_t written = stream_ ? fwrite(text, 1, length, stream_) : 0;
      if (written < length) failed_ = true;
      return written;
    }
    case kXmlOutputBuffer:
      if (builder_) {
        // A builder takes a piece whole or not at all, unlike the fixed buffer, which keeps what
        // fits.
        if (!builder_->Append(text, length)) failed_ = true;
        return failed_ ? 0 : length;
      }
      return WriteBuffer(text, length);
    case kXmlOutputUtf16:
      return WriteUtf16(text, length);
    default:
      return 0;
  }
}

size_t CXmlOutput::WriteBuffer(const char* text, size_t length) {
  if (capacity_ == 0) {
    // Without capacity an empty write is no failure, but any character is.
    failed_ = failed_ || length > 0;
    return 0;
  }
  // One byte stays reserved for the terminator; used_ never exceeds capacity_ - 1, so the
  // subtraction cannot wrap.
  const size_t room = capacity_ - 1 - used_;
  const size_t piece = length < room ? length : room;
  if (piece < length) failed_ = true;
  memcpy(buffer_ + used_, text, piece);
  used_ += piece;
  buffer_[used_] = 0;
  return piece;
}

// Each call must hold whole characters, as a sequence split over two calls would be written byte
// by byte. The count returned is that of the UTF-16 bytes, not of the input.
size_t CXmlOutput::WriteUtf16(const char* text, size_t length) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0;
  while (length > 0) {
    uint32_t code = at[0];
    size_t used = XmlDecodeUtf8(at, length, &code);
    if (used == 0) {
      // A byte that starts no sequence is written as the code unit of the same value.
      code = at[0];
      used = 1;
    }
    unsigned char units[4];
    size_t bytes = 2;
    if (code >= 0x10000) {
      // Characters beyond 16 bits become a surrogate pair, low byte first: U+1F600 less 0x10000 is
      // 0xF600, which gives 0xD83D and 0xDE00, written as 3D D8 00 DE.
      const uint32_t high = 0xD800 + ((code - 0x10000) >> 10);
      const uint32_t low = 0xDC00 + ((code - 0x10000) & 0x3FF);
      units[0] = uint8_t(high), units[1] = uint8_t(high >> 8);
      units[2] = uint8_t(low), units[3] = uint8_t(low >> 8);
      bytes = 4;
    } else {
      units[0] = uint8_t(code), units[1] = uint8_t(code >> 8);
    }
    const size_t put = stream_ ? fwrite(units, 1, bytes, stream_) : 0;
    written += put;
    if (put < bytes) {
      failed_ = true;
      break;
    }
    at += used;
    length -= used;
  }
  return written;
}

size_t CXmlElement::Render(CXmlOutput& output, CXmlElement* element, int depth, int withChildren,
                           int raw) {
  // An output that takes nothing is answered at once, without walking the tree.
  if (!element || output.Mode() == kXmlOutputNothing) return 0;
  return CElementWriter(output, withChildren, raw).Write(element, depth);
}

size_t CXmlElement::RenderRoot(CXmlOutput& output, CXmlElement* element, int withChildren,
                               int raw) {
  return Render(output, element, 0, withChildren, raw);
}

size_t CXmlElement::RenderWithHeader(CXmlOutput& output, int raw, const CXmlHeader* header,
                                     CXmlTranscoder* transcoder) {
  return WriteWithHeader(output, 1, raw, header, transcoder);
}

size_t CXmlElement::WriteWithHeader(CXmlOutput& output, int withChildren, int raw,
                                    const CXmlHeader* header, CXmlTranscoder* transcoder) {
  SwapInAll();
  if (!transcoder) {
    size_t written = header ? header->WriteLines(output, 0) : 0;
    written += Render(output, this, 0, withChildren, raw);
    return written + (header ? header->WriteLines(output, 1) : 0);
  }
  // A UTF-16 output does its own encoding, so together with a transcoder it gets nothing, and its
  // failure flag stays unset.
  if (output.Mode() != kXmlOutputStream && output.Mode() != kXmlOutputBuffer) return 0;
  CXmlTextBuilder text;
  CXmlOutput scratch = CXmlOutput::Builder(&text);
  // The same method without a transcoder fills the builder, so header lines are encoded along with
  // the tree.
  WriteWithHeader(scratch, withChildren, raw, header, nullptr);
  const size_t capacity = text.Length() + kEncodeSlack;
  char* encoded = static_cast<char*>(malloc(capacity));
  // An incomplete text is never encoded: the output then receives nothing and the result is 0.
  if (text.Failed() || !encoded) {
    free(encoded);
    return 0;
  }
  size_t count = transcoder->Encode(text.Text(), text.Length(), encoded, capacity);
  // Keeps the write below within the allocated bytes, whatever count the transcoder reports.
  if (count > capacity) count = capacity;
  output.Write(encoded, count);
  free(encoded);
  // This is the encoded length even when the output took less; a short write shows only in the
  // output's failure flag.
  return count;
}

size_t CXmlHeader::WriteLines(CXmlOutput& output, uint32_t position) const {
  size_t written = 0;
  if (position == 0 && text_) written += output.WriteText(text_, false) + output.Write("\r\n");
  // The whole list is searched on each call, so header comments need not be ordered by position;
  // those sharing one keep their list order.
  for (uint32_t i = 0; i < comments_.Count(); ++i) {
    const CXmlComment* comment = comments_.At(i);
    if (comment->GetPosition() != position) continue;
    written += output.Write("<!--") + output.WriteText(comment->GetText(), false) +
               output.Write("-->\r\n");
  }
  return written;
}

size_t CXmlDoc::Export(CXmlOutput& output, int raw, const CXmlHeader* header,
                       CXmlTranscoder* transcoder) {
  // Without a root element the header lines are not written either.
  return root_ ? root_->WriteWithHeader(output, 1, raw, header, transcoder) : 0;
}
