/*
 * Holds a document's header and root as owned objects and replaces, frees, measures and compares
 * them. Either pointer may be null, so the methods that walk them test first. Release frees
 * everything without storing, while the destructor goes through Close, which can store the file
 * before it frees.
 */
#include "framework/xml/XmlDocument.h"

#include <cstdlib>
#include <cstring>

#include "framework/system/SystemLogHook.h"

void XmlLibraryVersion(XmlLibraryVersionRecord* record) {
  if (!record) return;
  record->major = 1;
  record->minor = 57;
  // Ten characters and the terminator fill the 11-byte field exactly.
  memcpy(record->date, "12-11-2007", sizeof(record->date));
}

uint32_t XmlIntPower(uint32_t base, int exponent) {
  if (exponent == 0) return 1;
  if (exponent < 0) return base;
  // The base is already the first factor: 10 to the power 3 starts at 10 and is multiplied twice,
  // giving 1000.
  uint32_t result = base;
  for (int i = 1; i < exponent; ++i) result *= base;
  return result;
}

CXmlDoc::~CXmlDoc() { Close(this); }

void CXmlDoc::Release() {
  delete root_;
  delete header_;
  free(fileName_);
  root_ = nullptr;
  header_ = nullptr;
  fileName_ = nullptr;
}

void CXmlDoc::SetRoot(CXmlElement* root) {
  // Installing the root already held must do nothing, or the delete would leave root_ pointing at
  // freed memory.
  if (root == root_) return;
  delete root_;
  root_ = root;
}

void CXmlDoc::SetHeader(CXmlHeader* header) {
  if (header == header_) return;
  delete header_;
  header_ = header;
}

CXmlElement* CXmlDoc::ResetRoot() {
  CXmlElement* fresh = CXmlElement::New(nullptr, "<root/>");
  if (!fresh) return nullptr;
  CXmlElement* old = root_;
  root_ = fresh;
  return old;
}

int CXmlDoc::GetError(int* detail) const {
  if (detail) *detail = detail_;
  return status_;
}

bool CXmlDoc::IsComplete() const {
  return header_ && header_->IsComplete() && root_ && root_->IsComplete();
}

void CXmlDoc::ApplyLayout(const CXmlLayout* layout) {
  if (root_) root_->ApplyLayout(layout);
}

size_t CXmlDoc::GetMemoryUsage() const {
  return (root_ ? root_->GetMemoryUsage() : 0) + (header_ ? header_->GetMemoryUsage() : 0);
}

void CXmlDoc::Compact() {
  if (root_) root_->Compact();
  if (header_) header_->Compact();
}

int CXmlDoc::Differs(const CXmlDoc& other) const {
  if (!root_ || !other.root_) {
    // Two absent roots count as equal and leave the decision to the headers.
    if (root_ != other.root_) return 1;
  } else if (root_->Differs(*other.root_)) {
    return 1;
  }
  if (!header_ || !other.header_) return header_ != other.header_;
  return header_->Differs(*other.header_);
}

void CXmlDoc::SetSaveOnClose(int flag) {
  saveOnClose_ = flag ? 1 : 0;
  SystemLog(LOG_INFO, "XMLM", "Save on store %s", flag ? "ON" : "OFF");
}
