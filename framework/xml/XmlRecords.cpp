/*
 * Keeps the texts of attributes, contents, comments and CDATA sections as heap strings that each
 * record owns and frees. Setters have a new string made first and then swap it in through
 * ReplaceText, so a failed allocation leaves the old text standing. Numbers are read from the
 * decoded text; attributes and contents are cloned by decoding and storing again, while Assign
 * carries the stored form over.
 */
#include "framework/xml/XmlRecords.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/xml/XmlEscape.h"

namespace {

// Replaces an owned text; keeps the old one when the new one could not be made.
bool ReplaceText(char** slot, char* text) {
  if (!text) return false;
  // The new text was made before this call, so it may stem from the very string freed here, as
  // when a record is assigned to itself.
  free(*slot);
  *slot = text;
  return true;
}

void CutTrailingBlanks(char* text) {
  if (!text) return;
  size_t length = strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
}

}  // namespace

CXmlAttr::~CXmlAttr() {
  free(name_);
  free(value_);
}

bool CXmlAttr::Init(const char* name, const char* value, int raw) {
  owner_ = nullptr;
  return SetName(name, raw) && SetValue(value, raw);
}

size_t CXmlAttr::GetName(char* buffer, int raw) const { return XmlGetText(name_, buffer, raw); }

bool CXmlAttr::SetName(const char* name, int raw) {
  if (!ReplaceText(&name_, XmlStoreText(name, raw))) return false;
  CutTrailingBlanks(name_);
  return true;
}

size_t CXmlAttr::GetValue(char* buffer, int raw) const { return XmlGetText(value_, buffer, raw); }

bool CXmlAttr::SetValue(const char* value, int raw) {
  return ReplaceText(&value_, XmlStoreText(value, raw));
}

int32_t CXmlAttr::GetInt() const {
  CXmlPlainText plain(value_);
  // Where long has 64 bits, "4294967295" is read in full and the cast keeps its low 32 bits,
  // giving -1.
  return int32_t(strtol(plain.Text(), nullptr, 10));
}

bool CXmlAttr::SetInt(int32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "%u", uint32_t(value));
  return SetValue(text, 1);
}

float CXmlAttr::GetFloat() const {
  CXmlPlainText plain(value_);
  return float(strtod(plain.Text(), nullptr));
}

bool CXmlAttr::SetFloat(float value) {
  char text[64];
  // Six decimals are kept: 0.0000001 is stored as "0.000000" and reads back as 0.
  snprintf(text, sizeof(text), "%f", double(value));
  return SetValue(text, 1);
}

CXmlElement* CXmlAttr::SetParent(CXmlElement* owner) {
  CXmlElement* previous = owner_;
  owner_ = owner;
  return previous;
}

bool CXmlAttr::Assign(const CXmlAttr& other) {
  // The owner changes only after both texts are stored; when the value fails, the new name already
  // stands beside the old value.
  if (!SetName(other.name_, 1) || !SetValue(other.value_, 1)) return false;
  owner_ = other.owner_;
  return true;
}

CXmlAttr* CXmlAttr::Clone() const {
  CXmlAttr* copy = new (std::nothrow) CXmlAttr;
  if (!copy) return nullptr;
  CXmlPlainText plainName(name_);
  CXmlPlainText plainValue(value_);
  if (!copy->Init(plainName.Text(), plainValue.Text(), 0)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

size_t CXmlAttr::GetMemoryUsage() const {
  return (name_ ? strlen(name_) : 0) + (value_ ? strlen(value_) : 0) + 24;
}

int CXmlAttr::Differs(const CXmlAttr& other) const {
  return XmlTextsDiffer(name_, other.name_) || XmlTextsDiffer(value_, other.value_);
}

CXmlTextItem::~CXmlTextItem() { free(text_); }

size_t CXmlTextItem::GetMemoryUsage() const { return (text_ ? strlen(text_) : 0) + 24; }

int CXmlTextItem::Differs(const CXmlTextItem& other) const {
  return XmlTextsDiffer(text_, other.text_);
}

bool CXmlTextItem::TakeText(char* text) { return ReplaceText(&text_, text); }

bool CXmlTextItem::AssignFrom(const CXmlTextItem& other) {
  if (other.text_ && !TakeText(XmlCopyText(other.text_))) return false;
  // TakeText refuses null, so an absent text is carried over by hand and leaves this item
  // incomplete like its source.
  if (!other.text_) {
    free(text_);
    text_ = nullptr;
  }
  SetParent(other.parent_, other.position_);
  return true;
}

bool CXmlContent::Init(CXmlElement* parent, uint32_t position, const char* text, int raw) {
  SetParent(parent, position);
  return SetValue(text, raw);
}

size_t CXmlContent::GetValue(char* buffer, int raw) const {
  return XmlGetText(StoredText(), buffer, raw);
}

bool CXmlContent::SetValue(const char* text, int raw) { return TakeText(XmlStoreText(text, raw)); }

CXmlContent* CXmlContent::Clone() const {
  CXmlContent* copy = new (std::nothrow) CXmlContent;
  if (!copy) return nullptr;
  CXmlPlainText plain(StoredText());
  if (!copy->Init(GetParent(), GetPosition(), plain.Text(), 0)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

template <class Derived>
bool CXmlVerbatimItem<Derived>::Init(CXmlElement* parent, uint32_t position, const char* text) {
  SetParent(parent, position);
  return SetText(text);
}

template <class Derived>
bool CXmlVerbatimItem<Derived>::SetText(const char* text) {
  // Null is stored as an empty text, so that the item counts as complete.
  return TakeText(XmlCopyText(text ? text : ""));
}

template <class Derived>
Derived* CXmlVerbatimItem<Derived>::Clone() const {
  Derived* copy = new (std::nothrow) Derived;
  if (!copy) return nullptr;
  if (!copy->Assign(static_cast<const Derived&>(*this))) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// The header declares these two extern and the member bodies stand here, so a further item type
// needs its own line to link.
template class CXmlVerbatimItem<CXmlComment>;
template class CXmlVerbatimItem<CXmlCData>;
