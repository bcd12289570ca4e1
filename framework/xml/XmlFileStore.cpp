/*
 * Loads XML documents from files or texts and stores them back as a whole. A load copies its input
 * into a zero-filled buffer, which ParseText splits into a header and an element tree; without
 * usable input SetDefaults supplies both. A store renders header and tree into memory and hands
 * the finished bytes to CXmlFileReplacement, so a failed rendering leaves the file alone. Load and
 * Assign pass through Close, which may first store the old content, while Open drops it unsaved.
 */
#include "framework/xml/XmlFileStore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/system/SystemLogHook.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlEscape.h"
#include "framework/xml/XmlFileReplacement.h"
#include "framework/xml/XmlParser.h"
#include "framework/xml/XmlRender.h"
#include "framework/xml/XmlStoreMark.h"

namespace {

constexpr size_t kReadSlack = 32;
constexpr size_t kTextSlack = 100;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Reads size bytes from the start into a zero-filled buffer of size + 32, through the
// transcoder when one is given.
char* ReadAll(FILE* file, long size, CXmlTranscoder* transcoder) {
  // In a plain read the zeros from calloc end the text even when fread delivers fewer bytes than
  // size, for example after the file shrank since it was measured.
  char* text = static_cast<char*>(calloc(size_t(size) + kReadSlack, 1));
  // Without a transcoder bytes and text are the same buffer, so the clean-up below compares them
  // to avoid freeing it twice.
  char* bytes = transcoder ? static_cast<char*>(malloc(size_t(size) + 1)) : text;
  if (!text || !bytes) {
    if (bytes != text) free(bytes);
    free(text);
    return nullptr;
  }
  rewind(file);
  const size_t got = fread(bytes, 1, size_t(size), file);
  if (transcoder) {
    transcoder->Decode(bytes, got, text, size_t(size));
    free(bytes);
  }
  return text;
}

// Hands the rendered text to the writer as a store lays it out: with rootAt, its mark before the
// root and at its end; without, the text alone.
template <typename Writer>
void WriteStoreLayout(const char* text, size_t length, const size_t* rootAt, Writer&& write) {
  if (!rootAt) {
    write(text, length);
    return;
  }
  char mark[kXmlStoreMarkSize];
  // The mark is computed over the text without marks and written twice. With *rootAt 56 and length
  // 100 the output is 56 bytes, the mark, the other 44 bytes and the same mark again.
  const size_t markLength = XmlFormatStoreMark(XmlStoreMarkOf(text, length), mark);
  write(text, *rootAt);
  write(mark, markLength);
  write(text + *rootAt, length - *rootAt);
  write(mark, markLength);
}

// Replaces the file with the text. With a root offset the store mark of the text goes before
// the root and after the end. 1 done, 0 failed (logged, the old file untouched).
int ReplaceWithText(const char* path, const char* text, size_t length, const size_t* rootAt) {
  CXmlFileReplacement file(path);
  if (!file.Open()) return 0;
  WriteStoreLayout(text, length, rootAt, [&](const char* bytes, size_t count) { file.Write(bytes, count); });
  return file.Commit() ? 1 : 0;
}

// Renders the header lines and the root (or the header alone) into the output. Without a
// transcoder, returns where the root begins.
size_t WriteDocument(CXmlOutput& output, int raw, CXmlHeader* header, CXmlElement* root,
                     CXmlTranscoder* transcoder) {
  if (root && transcoder) {
    root->RenderWithHeader(output, raw, header, transcoder);
    return 0;
  }
  if (root) root->SwapInAll();
  // The bytes written before the root are its offset, which holds only while the output starts out
  // empty; without a header the root begins at 0.
  const size_t rootAt = header ? header->WriteLines(output, 0) : 0;
  if (root) CXmlElement::Render(output, root, 0, 1, raw);
  if (header) header->WriteLines(output, 1);
  return rootAt;
}

// Stores as UTF-16 with a byte-order mark but no store marks. The encoding is set on the
// document's own header and stays there until RenderStoreText or another SetEncoding changes it.
int StoreUtf16(const char* path, int raw, CXmlHeader* header, CXmlElement* root) {
  char* bytes = nullptr;
  size_t length = 0;
  FILE* memory = open_memstream(&bytes, &length);
  if (!memory) {
    SystemLog(LOG_ERROR, "XMLM", "Insufficient heap memory");
    return 0;
  }
  fwrite("\xFF\xFE", 1, 2, memory);
  if (header) header->SetEncoding("UTF-16");
  CXmlOutput output = CXmlOutput::Utf16(memory);
  WriteDocument(output, raw, header, root, nullptr);
  const bool written = !output.Failed();
  // open_memstream settles bytes and length at fclose, so the stream is closed before they are
  // used; the buffer is freed below whether or not the store worked.
  const bool closed = fclose(memory) == 0;
  const int stored = written && closed ? ReplaceWithText(path, bytes, length, nullptr) : 0;
  free(bytes);
  return stored;
}

}  // namespace

XmlTextStart XmlClassifyStart(const char* bytes, size_t length) {
  size_t at = 0;
  if (length >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return length >= 4 && bytes[2] == '<' && bytes[3] == 0 ? XmlTextStart::kMarkup : XmlTextStart::kOther;
  }
  // For the bytes EF BB BF 00 20 3C the scan starts at 3, passes the zero and the space and finds
  // '<' at 5, which is markup.
  if (length >= 3 && memcmp(bytes, kByteOrderMark, 3) == 0) at = 3;
  while (at < length && (bytes[at] == 0 || strchr(" \t\r\n", bytes[at]))) ++at;
  if (at == length) return XmlTextStart::kNothing;
  return bytes[at] == '<' ? XmlTextStart::kMarkup : XmlTextStart::kOther;
}

char* ReadWholeFile(const char* name, CXmlTranscoder* transcoder) {
  FILE* file = name ? fopen(name, "rb") : nullptr;
  if (!file) {
    SystemLog(LOG_ERROR, "XMLM", "Requested file not exist");
    return nullptr;
  }
  const long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  if (size <= kXmlSmallestFile) {
    fclose(file);
    SystemLog(LOG_ERROR, "XMLM", "Zero size file, rewrite");
    return nullptr;
  }
  char* text = ReadAll(file, size, transcoder);
  fclose(file);
  if (!text) SystemLog(LOG_ERROR, "XMLM", "Insufficient heap memory");
  return text;
}

char* XmlReadFileText(const char* name) {
  FILE* file = name ? fopen(name, "rb") : nullptr;
  if (!file) return nullptr;
  const long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
  char* text = size >= 0 ? ReadAll(file, size, nullptr) : nullptr;
  fclose(file);
  return text;
}

int CXmlDoc::Save(const char* path, int raw, int kind, CXmlTranscoder* transcoder) {
  if (kind == kXmlOutputBuffer || kind == kXmlOutputNothing) return 0;
  return SaveFile(path, raw, kind, transcoder);
}

int CXmlDoc::SaveToBuffer(char* buffer, size_t capacity, int raw, CXmlTranscoder* transcoder) {
  if (!buffer) return 0;
  CXmlOutput output = CXmlOutput::Buffer(buffer, capacity);
  WriteDocument(output, raw, header_, root_, transcoder);
  if (!output.Failed()) return 1;
  SystemLog(LOG_ERROR, "XMLM", "XML text cut at %zu bytes", capacity);
  return 0;
}

// Changes the encoding in the document's own header, not in a copy. A return of 0 can mean a
// failed builder or a root at the very start, so callers check Failed() on the text.
size_t CXmlDoc::RenderStoreText(CXmlTextBuilder* text, int raw, CXmlTranscoder* transcoder) {
  if (text->Failed()) return 0;
  if (header_) header_->SetEncoding("UTF-8");
  CXmlOutput output = CXmlOutput::Builder(text);
  return WriteDocument(output, raw, header_, root_, transcoder);
}

bool CXmlDoc::RenderAsStored(CXmlTextBuilder* stored, int raw) {
  if (!stored) return false;
  CXmlTextBuilder text(GetMemoryUsage() + 1);
  const size_t rootAt = RenderStoreText(&text, raw, nullptr);
  if (text.Failed()) return false;
  WriteStoreLayout(text.Text(), text.Length(), &rootAt,
                   [&](const char* bytes, size_t count) { stored->Append(bytes, count); });
  return !stored->Failed();
}

int CXmlDoc::SaveFile(const char* path, int raw, int mode, CXmlTranscoder* transcoder) {
  if (mode != kXmlOutputStream && mode != kXmlOutputUtf16) return 0;
  // LoadFile keeps no name for a file read through a transcoder, so storing such a document needs
  // a path.
  const char* target = path ? path : fileName_;
  if (!target) {
    SystemLog(LOG_ERROR, "XMLM", "No file name specified for store");
    return 0;
  }
  if (mode == kXmlOutputUtf16) return StoreUtf16(target, raw, header_, root_);
  CXmlTextBuilder text(GetMemoryUsage() + 1);
  const size_t rootAt = RenderStoreText(&text, raw, transcoder);
  if (text.Failed()) {
    SystemLog(LOG_ERROR, "XMLM", "Insufficient heap memory");
    return 0;
  }
  // A transcoded text is opaque: it goes to the file without marks.
  return ReplaceWithText(target, text.Text(), text.Length(), transcoder ? nullptr : &rootAt);
}

int CXmlDoc::Load(const char* text, int kind) { return LoadFile(text, kind, nullptr); }

int CXmlDoc::LoadFile(const char* text, int kind, CXmlTranscoder* transcoder) {
  // Close comes first because it may store the old content under the old fileName_, which is
  // replaced below.
  Close(this);
  status_ = kXmlStatusClean;
  char* buffer = nullptr;
  if (kind == kXmlLoadFile) {
    fileName_ = transcoder ? nullptr : XmlCopyText(text);
    SystemLog(LOG_INFO, "XMLM", "Local file %s", text ? text : "");
    buffer = ReadWholeFile(text, transcoder);
  } else if (text && *text) {
    const size_t length = strlen(text);
    buffer = static_cast<char*>(calloc(length + kTextSlack, 1));
    if (buffer) memcpy(buffer, text, length);
    if (!buffer) SystemLog(LOG_ERROR, "XMLM", "Insufficient heap memory");
  }
  if (buffer) {
    ParseText(buffer);
  } else {
    // Also reached when memory for the buffer ran out. status_ stays clean and the return value is
    // 1, so neither shows that defaults were used.
    SetDefaults();
  }
  free(buffer);
  return 1;
}

void CXmlDoc::SetDefaults() {
  header_ = new (std::nothrow) CXmlHeader;
  if (header_ && !header_->Init(kXmlDefaultDeclaration)) SetHeader(nullptr);
  root_ = CXmlElement::New(nullptr, "<root/>");
}

void CXmlDoc::ParseText(char* text) {
  header_ = new (std::nothrow) CXmlHeader;
  char* rest = text;
  char* declarationEnd = strstr(text, "?>");
  bool declared;
  if (declarationEnd) {
    rest = declarationEnd + 2;
    // A zero stands behind "?>" for a moment so that Init copies the declaration alone. The
    // character must come back: in "?><a/>" it is the '<' of the root.
    const char saved = *rest;
    *rest = 0;
    declared = header_ && header_->Init(text);
    *rest = saved;
  } else {
    // rest still points at the start, so the whole text is searched for elements. The made-up
    // declaration takes 59 bytes with its byte-order mark and fits the 128.
    status_ = kXmlStatusDefaulted;
    char declaration[128];
    snprintf(declaration, sizeof(declaration), "%s%s", kByteOrderMark, kXmlDefaultDeclaration);
    declared = header_ && header_->Init(declaration);
  }
  if (!declared) SetHeader(nullptr);
  char* first = strchr(rest, '<');
  root_ = first ? XmlParseElements(header_, nullptr, first, this) : nullptr;
  if (!root_) {
    status_ = kXmlStatusDefaulted;
    root_ = CXmlElement::New(nullptr, "<root/>");
  }
  if (!XmlTakeStoreMarks(header_)) {
    SystemLog(LOG_ERROR, "XMLM", "Torn XML text %s: its end belongs to another store",
              fileName_ ? fileName_ : "(text)");
    // Torn replaces only a clean status, so a status set earlier in the parse is kept; the parsed
    // content stays in the document either way.
    if (status_ == kXmlStatusClean) status_ = kXmlStatusTorn;
  }
}

int CXmlDoc::Open(CXmlDoc* document, const char* text, int kind, CXmlTranscoder* transcoder) {
  if (!document) return 0;
  // saveOnClose_ stays 0 for the newly loaded document too, so a caller who wants it stored at
  // Close has to set it again.
  document->saveOnClose_ = 0;
  document->Release();
  document->status_ = kXmlStatusClean;
  document->detail_ = 0;
  return document->LoadFile(text, kind, transcoder);
}

// The result of the store is not looked at: the content is released even when the file could not
// be written. A document with neither root nor header is not stored.
void CXmlDoc::Close(CXmlDoc* document) {
  if (!document) return;
  if (document->saveOnClose_ && (document->root_ || document->header_)) {
    document->SaveFile(nullptr, 1, kXmlOutputStream, nullptr);
  }
  document->Release();
}

CXmlDoc& CXmlDoc::Assign(CXmlDoc& source) {
  // Closing would release the source's own records before they are cloned.
  if (&source == this) return *this;
  Close(this);
  header_ = source.header_ ? source.header_->Clone() : nullptr;
  root_ = source.root_ ? source.root_->Clone() : nullptr;
  saveOnClose_ = 0;
  status_ = kXmlStatusClean;
  return *this;
}
