/*
 * Keeps a document's declaration line and the comments outside its root, both owned by the header.
 * A new declaration is copied before the old one is freed, so running out of memory leaves the old
 * text in place. Assign and Clone both use Init for the text and CopyCommentsFrom for the
 * comments.
 */
#include "framework/xml/XmlHeader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/xml/XmlEscape.h"

namespace {

// The formatted declaration is limited to this many characters.
constexpr size_t kDeclarationLimit = 999;

}  // namespace

CXmlHeader::CXmlHeader() = default;

CXmlHeader::~CXmlHeader() {
  free(text_);
  // The list's destructor frees just its array, so the comments themselves are deleted here.
  comments_.DeleteAll();
}

// The list is allocated only while it has no array; a later call keeps the comments and changes
// the text.
bool CXmlHeader::Init(const char* declaration) {
  char* text = XmlCopyText(declaration ? declaration : "");
  if (!text || (!comments_.Items() && !comments_.Allocate())) {
    free(text);
    return false;
  }
  free(text_);
  text_ = text;
  return true;
}

bool CXmlHeader::CopyCommentsFrom(const CXmlHeader& other) {
  for (uint32_t i = 0; i < other.comments_.Count(); ++i) {
    const CXmlComment* source = other.comments_.At(i);
    CXmlComment* copy = source->Clone();
    if (!copy || !AddComment(copy, source->GetPosition())) {
      delete copy;
      return false;
    }
  }
  return true;
}

bool CXmlHeader::Assign(const CXmlHeader& other) {
  if (this == &other) return true;
  if (!Init(other.text_)) return false;
  // The old comments go once Init has succeeded. If a comment then cannot be copied, the header is
  // left with the new text and part of the comments.
  comments_.DeleteAll();
  return CopyCommentsFrom(other);
}

CXmlHeader* CXmlHeader::Clone() const {
  CXmlHeader* copy = new (std::nothrow) CXmlHeader;
  if (!copy) return nullptr;
  if (!copy->Init(text_) || !copy->CopyCommentsFrom(*this)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool CXmlHeader::SetEncoding(const char* encoding) {
  char line[kDeclarationLimit + 1];
  snprintf(line, sizeof(line), "<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\" ?>",
           encoding ? encoding : "");
  char* text = XmlCopyText(line);
  if (!text) return false;
  free(text_);
  text_ = text;
  return true;
}

bool CXmlHeader::AddComment(CXmlComment* comment, uint32_t position) {
  if (!comment || !comments_.Append(comment)) return false;
  comment->SetParent(nullptr, position);
  return true;
}

size_t CXmlHeader::GetMemoryUsage() const {
  // A slot counts as 4 bytes whatever the size of a pointer: capacity 5 and a 56-character
  // declaration give 32 + 20 + 56 = 108 before the comments.
  size_t usage = 32 + size_t(4) * comments_.Capacity() + (text_ ? strlen(text_) : 0);
  for (uint32_t i = 0; i < comments_.Count(); ++i) usage += comments_.At(i)->GetMemoryUsage();
  return usage;
}

bool CXmlHeader::IsComplete() const {
  if (!text_) return false;
  for (uint32_t i = 0; i < comments_.Count(); ++i) {
    if (!comments_.At(i)->IsComplete()) return false;
  }
  return true;
}

int CXmlHeader::Differs(const CXmlHeader& other) const {
  if (XmlTextsDiffer(text_, other.text_)) return 1;
  if (comments_.Count() != other.comments_.Count()) return 1;
  for (uint32_t i = 0; i < comments_.Count(); ++i) {
    if (comments_.At(i)->Differs(*other.comments_.At(i))) return 1;
  }
  return 0;
}
