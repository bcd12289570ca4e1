// The small records of the XML library: attributes, text contents, comments, CDATA sections and
// the layout record. Names, values and contents are held in stored (escaped) form; comment and
// CDATA texts verbatim. Getters take (buffer, raw flag): a null buffer gives the stored length,
// which + 1 sizes the buffer; raw 1 copies the stored form, raw 0 the plain text.
#pragma once

#include <cstddef>
#include <cstdint>

class CXmlElement;

// Output layout of a tree: spaces per level (0: one tab per level), base level, attributes on
// the tag's own line.
struct CXmlLayout {
  int32_t indentWidth;
  int32_t baseLevel;
  uint8_t oneLine;
};

class CXmlAttr {
 public:
  CXmlAttr() = default;
  ~CXmlAttr();
  CXmlAttr(const CXmlAttr&) = delete;
  CXmlAttr& operator=(const CXmlAttr&) = delete;

  // Name and value through SetName and SetValue with the raw flag; false when memory ran out.
  bool Init(const char* name, const char* value, int raw);

  size_t GetName(char* buffer, int raw) const;
  // Stores the name (escaped unless raw), then cuts trailing blanks from the stored name.
  bool SetName(const char* name, int raw);
  size_t GetValue(char* buffer, int raw) const;
  bool SetValue(const char* value, int raw);
  const char* StoredName() const { return name_; }
  const char* StoredValue() const { return value_; }

  // The plain value as a decimal integer (0 when it does not begin with a number).
  int32_t GetInt() const;
  // Stored as unsigned decimal: -1 becomes 4294967295, which GetInt reads back as -1.
  bool SetInt(int32_t value);
  float GetFloat() const;
  bool SetFloat(float value);

  CXmlElement* GetParent() const { return owner_; }
  // Returns the previous owner.
  CXmlElement* SetParent(CXmlElement* owner);

  // Copies the other's stored name (trailing blanks cut), stored value and owner.
  bool Assign(const CXmlAttr& other);
  // A new attribute from this one's plain texts escaped again; no owner. Null without memory.
  CXmlAttr* Clone() const;

  size_t GetMemoryUsage() const;
  bool IsComplete() const { return name_ && value_; }
  // 1 when the stored names or the stored values differ.
  int Differs(const CXmlAttr& other) const;

 private:
  char* name_ = nullptr;
  char* value_ = nullptr;
  CXmlElement* owner_ = nullptr;
};

// What text contents, comments and CDATA sections share: the owning element (null for header
// comments), the owned text and the position (children of the owner that come before it; for
// header comments 0 before the root element, 1 after it).
class CXmlTextItem {
 public:
  CXmlTextItem(const CXmlTextItem&) = delete;
  CXmlTextItem& operator=(const CXmlTextItem&) = delete;

  CXmlElement* GetParent() const { return parent_; }
  void SetParent(CXmlElement* parent, uint32_t position) {
    parent_ = parent;
    position_ = position;
  }
  uint32_t GetPosition() const { return position_; }
  const char* StoredText() const { return text_; }

  size_t GetMemoryUsage() const;
  bool IsComplete() const { return text_ != nullptr; }
  // 1 when the texts differ.
  int Differs(const CXmlTextItem& other) const;

 protected:
  CXmlTextItem() = default;
  ~CXmlTextItem();
  // Takes a new owned text; false (old text kept) for null.
  bool TakeText(char* text);
  bool AssignFrom(const CXmlTextItem& other);

 private:
  CXmlElement* parent_ = nullptr;
  char* text_ = nullptr;
  uint32_t position_ = 0;
};

class CXmlContent final : public CXmlTextItem {
 public:
  CXmlContent() = default;
  // Stores the text escaped unless raw.
  bool Init(CXmlElement* parent, uint32_t position, const char* text, int raw);
  size_t GetValue(char* buffer, int raw) const;
  bool SetValue(const char* text, int raw);
  // Copies parent, position and stored text.
  bool Assign(const CXmlContent& other) { return AssignFrom(other); }
  // Same parent and position; the plain text escaped again.
  CXmlContent* Clone() const;
};

// Comments and CDATA sections: texts held and handed out verbatim.
template <class Derived>
class CXmlVerbatimItem : public CXmlTextItem {
 public:
  bool Init(CXmlElement* parent, uint32_t position, const char* text);
  const char* GetText() const { return StoredText(); }
  bool SetText(const char* text);
  bool Assign(const Derived& other) { return AssignFrom(other); }
  // Same parent, position and text; null without memory.
  Derived* Clone() const;
};

class CXmlComment final : public CXmlVerbatimItem<CXmlComment> {};
class CXmlCData final : public CXmlVerbatimItem<CXmlCData> {};

extern template class CXmlVerbatimItem<CXmlComment>;
extern template class CXmlVerbatimItem<CXmlCData>;
