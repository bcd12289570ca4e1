// The document of the XML library: a header (declaration and outside comments), a root element,
// the status of the last load and, for a document loaded from a file, its file name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlHeader.h"
#include "framework/xml/XmlRecords.h"

class CXmlOutput;
class CXmlTextBuilder;
class CXmlTranscoder;

// Kinds of a load: a file name or the text itself.
constexpr int kXmlLoadFile = 0;
constexpr int kXmlLoadText = 1;

// Status words of a document.
constexpr int kXmlStatusClean = 0;       // loaded cleanly
constexpr int kXmlStatusDefaulted = 1;   // the declaration or the root element was supplied
constexpr int kXmlStatusUnclosed = 2;    // an element was not closed or nested too deep
constexpr int kXmlStatusTorn = 3;        // the text begins as one store and ends as another

// The library's version: 1.57 of 12-11-2007.
struct XmlLibraryVersionRecord {
  int32_t major;
  int32_t minor;
  char date[11];
};
void XmlLibraryVersion(XmlLibraryVersionRecord* record);

// base raised to the exponent in wrapping 32-bit arithmetic; 1 for exponent 0, the base itself
// for exponent 1 or a negative one.
uint32_t XmlIntPower(uint32_t base, int exponent);

class CXmlDoc {
 public:
  // An empty document: no header, root or file name, status 0, save-on-close off.
  CXmlDoc() = default;
  ~CXmlDoc();
  CXmlDoc(const CXmlDoc&) = delete;
  CXmlDoc& operator=(const CXmlDoc&) = delete;

  CXmlElement* GetRoot() const { return root_; }
  CXmlHeader* GetHeader() const { return header_; }
  // Destroys the old root (header) and installs the new one, owned from then on.
  void SetRoot(CXmlElement* root);
  void SetHeader(CXmlHeader* header);
  // Installs a new root named "root" and hands the old one to the caller; null (nothing
  // changed) when memory ran out.
  CXmlElement* ResetRoot();

  // The status word; the detail code goes through the pointer when one is given.
  int GetError(int* detail) const;
  void SetStatus(int status) { status_ = status; }
  // Header with a text, every header comment with a text, a root that is complete.
  bool IsComplete() const;
  void ApplyLayout(const CXmlLayout* layout);
  // Root estimate + header estimate.
  size_t GetMemoryUsage() const;
  void Compact();
  // 1 when the roots or the headers differ, else 0.
  int Differs(const CXmlDoc& other) const;
  void SetSaveOnClose(int flag);
  bool GetSaveOnClose() const { return saveOnClose_ != 0; }
  const char* GetFileName() const { return fileName_; }

  // Keyed values: a key is an attribute of the section element at a path of plain element
  // names separated by '\\' below the root (empty: the root itself).
  // Copies the plain value like strlcpy and returns its full length (at or above the size: it
  // was cut), or -1 when the section or the key is absent (the buffer untouched).
  int GetValue(const char* path, const char* key, char* buffer, int size) const;
  // Sets the value, making missing sections and the key; a null value removes the key, a null
  // key removes the section element with everything in it (neither creates anything). False
  // when memory ran out.
  bool SetValue(const char* path, const char* key, const char* value);
  // CXmlElement::FindPath on the element at the section path; 0 when that element is absent.
  uint32_t FindPath(const char* path, const char* query, CXmlElement** elements, int depth) const;

  // Storing (see XmlFileStore.h). Kind 2 gives 0, kind 1 needs a buffer (SaveToBuffer) and
  // gives 0 here; any other kind is the file mode of SaveFile. Returns 1 done, 0 not.
  int Save(const char* path, int raw, int kind, CXmlTranscoder* transcoder = nullptr);
  // Renders the whole document into the text in the buffer (cut at the capacity).
  int SaveToBuffer(char* buffer, size_t capacity, int raw, CXmlTranscoder* transcoder = nullptr);
  // Appends the document to the text as SaveFile mode 0 writes it into its file, store marks
  // included (and, as that store does, declares the encoding UTF-8); false when memory ran out.
  bool RenderAsStored(CXmlTextBuilder* stored, int raw);
  // Mode 0 replaces the file with the marked text, mode 3 with the UTF-16 form. A null path is
  // the document's own file name.
  int SaveFile(const char* path, int raw, int mode, CXmlTranscoder* transcoder = nullptr);
  // Writes the root with children between the header lines.
  size_t Export(CXmlOutput& output, int raw, const CXmlHeader* header, CXmlTranscoder* transcoder);

  // Loading (see XmlFileStore.h): closes the current content, then reads a file (kind 0, which
  // also becomes the file name) or a text (kind 1). Always leaves a header and a root and
  // returns 1; damage shows in GetError and IsComplete.
  int Load(const char* text, int kind);
  int LoadFile(const char* text, int kind, CXmlTranscoder* transcoder);
  int LoadText(const char* text) { return Load(text, kXmlLoadText); }
  // Clears the document (save-on-close off, nothing stored) and loads it.
  static int Open(CXmlDoc* document, const char* text, int kind = kXmlLoadFile,
                  CXmlTranscoder* transcoder = nullptr);
  // Stores the document to its file first when save-on-close is set and it has content, then
  // frees root, header and file name.
  static void Close(CXmlDoc* document);
  // Replaces the content with copies of the source's header and root; no file name,
  // save-on-close off, status 0.
  CXmlDoc& Assign(CXmlDoc& source);

 private:
  // Frees root, header and file name without storing.
  void Release();
  // The default declaration and an empty root named "root".
  void SetDefaults();
  // Takes the declaration and the root element from a writable text.
  void ParseText(char* text);
  // Renders the document into the text as a store does, declaring it UTF-8; returns where the
  // root begins (nothing is rendered into a text that already failed).
  size_t RenderStoreText(CXmlTextBuilder* text, int raw, CXmlTranscoder* transcoder);

  int32_t status_ = kXmlStatusClean;
  int32_t detail_ = 0;
  char* fileName_ = nullptr;
  CXmlHeader* header_ = nullptr;
  CXmlElement* root_ = nullptr;
  uint8_t saveOnClose_ = 0;
};
