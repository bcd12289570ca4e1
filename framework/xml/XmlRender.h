// Rendering of the XML library: where a rendering goes (a stream, a bounded text buffer, a
// growing heap text, nowhere, or a UTF-16 stream) and the optional transcoder of stores and
// loads. The element, header and document operations that render are declared with their
// classes; the layout rules are:
//
// - every line ends with CRLF; an element is indented by min(width * depth, 127) blanks and its
//   items and attributes one unit (min(width, 15) blanks) deeper; width 0 indents by tabs;
// - with the one-line flag attributes stay on the tag's line and a text content is written
//   without indentation or line end; an element with a single text content and nothing else
//   keeps its end tag right after the text (on a stream also the start tag before it);
// - comments, contents and CDATA sections stand before the first child whose index is not
//   below their position; names are written stored or decoded by the raw flag, end tags
//   always decoded, comment and CDATA texts always as stored;
// - an element without items (or children) ends its start tag with "/>", but one without name
//   and attributes is written "<></>", since "</>" would read back as an end tag.
#pragma once

#include <cstddef>
#include <cstdio>

// Output modes.
constexpr int kXmlOutputStream = 0;   // a standard I/O stream at its current position
constexpr int kXmlOutputBuffer = 1;   // a NUL-terminated text, appended to
constexpr int kXmlOutputNothing = 2;  // nothing is written; results are 0
constexpr int kXmlOutputUtf16 = 3;    // a stream taking UTF-16 little-endian units

// Converts a whole text on its way to or from a file; the system itself passes none.
class CXmlTranscoder {
 public:
  virtual ~CXmlTranscoder() = default;
  // Each writes at most capacity bytes into the destination and returns the bytes produced.
  virtual size_t Encode(const char* source, size_t length, char* destination, size_t capacity) = 0;
  virtual size_t Decode(const char* source, size_t length, char* destination, size_t capacity) = 0;
};

// A growing NUL-terminated text in heap memory; remembers when memory ran out.
class CXmlTextBuilder {
 public:
  // Reserves the capacity at once (Failed() tells whether that worked).
  explicit CXmlTextBuilder(size_t capacity = 0);
  ~CXmlTextBuilder();
  CXmlTextBuilder(const CXmlTextBuilder&) = delete;
  CXmlTextBuilder& operator=(const CXmlTextBuilder&) = delete;

  bool Append(const char* bytes, size_t length);
  const char* Text() const { return text_ ? text_ : ""; }
  size_t Length() const { return length_; }
  bool Failed() const { return failed_; }

 private:
  bool Grow(size_t needed);

  char* text_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

// Where a rendering goes. Write returns the bytes that count toward a rendering's result: the
// bytes a stream took, the characters appended to a text, 0 for nothing.
class CXmlOutput {
 public:
  static CXmlOutput Stream(FILE* stream);
  // Appends after the text already in the buffer; what does not fit is cut, the text stays
  // terminated.
  static CXmlOutput Buffer(char* buffer, size_t capacity);
  static CXmlOutput Builder(CXmlTextBuilder* builder);
  static CXmlOutput Nothing();
  // Each UTF-8 text becomes UTF-16 little-endian units (a byte that starts no valid sequence
  // becomes the unit of the same value).
  static CXmlOutput Utf16(FILE* stream);

  int Mode() const { return mode_; }
  size_t Write(const char* text, size_t length);
  size_t Write(const char* text);
  // Writes a text of the model so that the result holds only characters an XML 1.0 document may
  // hold: a forbidden character, a byte that starts no valid UTF-8 sequence and (stored form) a
  // reference to a forbidden character become U+FFFD. A stored-form text also gets '<', '"' and
  // an '&' that starts no entity or reference escaped, so what was read leniently is written
  // well-formed. Null writes nothing.
  size_t WriteText(const char* text, bool stored);
  size_t Repeat(char character, size_t count);
  // A write was cut or failed.
  bool Failed() const { return failed_; }

 private:
  explicit CXmlOutput(int mode) : mode_(mode) {}
  size_t WriteBuffer(const char* text, size_t length);
  size_t WriteUtf16(const char* text, size_t length);

  int mode_;
  FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
  CXmlTextBuilder* builder_ = nullptr;
  bool failed_ = false;
};
