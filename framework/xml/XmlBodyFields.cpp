/*
 * Reads and writes single values of a document by name: a field is a child element of the root, an
 * item is a child of a field by index. Readers chain small lookups that pass null along, so a
 * missing document, root, field, item or attribute ends as an empty string or 0. Writers add the
 * missing field, item or attribute and report failure as false. Nothing here takes a lock.
 */
#include "framework/xml/XmlBodyFields.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlEscape.h"
#include "framework/xml/XmlRecords.h"

namespace {

constexpr char kXmlDeclarationStart[] = "<?xml version=\"1";
// Without the terminator, so that any version text beginning with 1 matches.
constexpr size_t kXmlDeclarationStartLength = sizeof(kXmlDeclarationStart) - 1;

CXmlElement* FindField(CXmlDoc* document, const char* field, int create) {
  CXmlElement* root = document && field ? document->GetRoot() : nullptr;
  return root ? root->FindOrAddChild(field, create, nullptr) : nullptr;
}

// The result may be null for an index within the count too, when the child is not in memory.
CXmlElement* FindItem(CXmlDoc* document, uint32_t index, const char* field) {
  CXmlElement* element = FindField(document, field, 0);
  return element && index < element->GetChildCount() ? element->GetChild(index) : nullptr;
}

CXmlAttr* FindAttrOf(CXmlElement* element, const char* attribute) {
  return element && attribute ? element->GetAttr(attribute) : nullptr;
}

std::string AttrValue(const CXmlAttr* attr, int raw) {
  if (!attr) return std::string();
  // The plain form is never longer than the stored one.
  std::string value(attr->GetValue(nullptr, 1) + 1, '\0');
  // The second call returns the length it wrote, so the resize drops the room kept for the
  // terminator.
  value.resize(attr->GetValue(value.data(), raw));
  return value;
}

// Measures the stored form even when the plain one is wanted, so an entity counts with all its
// characters.
bool IsTooLongForInt(const CXmlAttr* attr) { return strlen(attr->StoredValue()) >= kXmlIntValueLimit; }

// The system's base-10 conversion, held within the range of int.
int ParseDecimal(const char* text) {
  // Conversion stops at the first character that is not a digit: "12ab" gives 12, an empty text 0,
  // and "3000000000" ends as INT_MAX.
  const long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

// A missing or too long attribute gives 0, which a caller cannot tell from a stored 0.
int IntAttrValue(const CXmlAttr* attr, int raw) {
  if (!attr || IsTooLongForInt(attr)) return 0;
  return ParseDecimal(AttrValue(attr, raw).c_str());
}

// Wrapping unsigned arithmetic: a long run of digits overflows without undefined behaviour.
int64_t SumDigits(const std::string& value) {
  // Works from the last character to the first: "-12" adds 2 * 1 and 1 * 10, then negates 12.
  // Characters are not checked to be digits, so the caller must expect only a number here.
  const size_t first = !value.empty() && value[0] == '-' ? 1 : 0;
  uint64_t sum = 0;
  uint64_t place = 1;
  for (size_t i = value.size(); i > first; --i, place *= 10) sum += uint64_t(int64_t(value[i - 1] - '0')) * place;
  return int64_t(first ? 0 - sum : sum);
}

std::string FieldText(CXmlDoc* document, const char* field) {
  // Passes 1 for create where the attribute and count readers pass 0, so do not count on a text
  // read leaving the document unchanged.
  const CXmlElement* element = FindField(document, field, 1);
  // Only the first content is read, in its stored form; later ones are not joined to it.
  if (!element || element->GetContentCount() == 0 || !element->GetContents()[0]) return std::string();
  const char* stored = element->GetContents()[0]->StoredText();
  return stored ? std::string(stored, strnlen(stored, kXmlFieldTextMax)) : std::string();
}

// Only the std::string overloads cut the name; the const char* ones look up the whole of it, so a
// name over the limit can lead them to different fields.
std::string CutFieldName(const std::string& field) { return field.substr(0, kXmlFieldNameMax); }

CXmlElement* FieldForWriting(CXmlDoc* document, const char* field) {
  CXmlElement* root = document && field ? document->GetRoot() : nullptr;
  if (!root) return nullptr;
  // Looks before adding, so that repeated writes reuse one element.
  CXmlElement* element = root->FindChild(field);
  return element ? element : root->AddChildTag(field);
}

bool SetAttrOf(CXmlElement* element, const char* attribute, const char* value, int raw) {
  if (!element || !attribute) return false;
  CXmlAttr* attr = element->GetAttr(attribute);
  // A new attribute starts empty and gets its value from the same SetValue as an existing one, so
  // raw is handled alike for both. If that call fails, the empty attribute stays.
  if (!attr) attr = element->AddAttrText(attribute, "");
  return attr && attr->SetValue(value ? value : "", raw);
}

}  // namespace

std::string XmlGetText(CXmlDoc* document, const char* field) { return FieldText(document, field); }

std::string XmlGetText(CXmlDoc* document, const std::string& field) {
  return FieldText(document, CutFieldName(field).c_str());
}

int XmlGetTextInt(CXmlDoc* document, const char* field) { return ParseDecimal(XmlGetText(document, field).c_str()); }

int XmlGetTextInt(CXmlDoc* document, const std::string& field) {
  return ParseDecimal(XmlGetText(document, field).c_str());
}

uint32_t XmlGetChildCount(CXmlDoc* document, const char* field) {
  const CXmlElement* element = FindField(document, field, 0);
  return element ? element->GetChildCount() : 0;
}

std::string XmlGetAttr(CXmlDoc* document, const char* field, const char* attribute, int raw) {
  return AttrValue(FindAttrOf(FindField(document, field, 0), attribute), raw);
}

int XmlGetIntAttr(CXmlDoc* document, const char* field, const char* attribute, int raw) {
  return IntAttrValue(FindAttrOf(FindField(document, field, 0), attribute), raw);
}

// Unlike XmlGetIntAttr, the result is 64 bits wide and is not held within the range of int.
int64_t XmlGetIntAttrDigits(CXmlDoc* document, const char* field, const char* attribute, int raw) {
  const CXmlAttr* attr = FindAttrOf(FindField(document, field, 0), attribute);
  if (!attr || IsTooLongForInt(attr)) return 0;
  return SumDigits(AttrValue(attr, raw));
}

std::string XmlGetItemAttr(CXmlDoc* document, uint32_t index, const char* field, const char* attribute, int raw) {
  return AttrValue(FindAttrOf(FindItem(document, index, field), attribute), raw);
}

int XmlGetItemIntAttr(CXmlDoc* document, uint32_t index, const char* field, const char* attribute, int raw) {
  return IntAttrValue(FindAttrOf(FindItem(document, index, field), attribute), raw);
}

bool XmlSetAttr(CXmlDoc* document, const char* field, const char* attribute, const char* value, int raw) {
  return SetAttrOf(FieldForWriting(document, field), attribute, value, raw);
}

bool XmlSetIntAttr(CXmlDoc* document, const char* field, const char* attribute, int value, int raw) {
  return XmlSetAttr(document, field, attribute, std::to_string(value).c_str(), raw);
}

bool XmlSetItemAttr(CXmlDoc* document, uint32_t index, const char* field, const char* itemTag,
                    const char* attribute, const char* value, int raw) {
  // The field is added before the item and attribute are checked, so a false result can leave a
  // new, empty field behind.
  CXmlElement* element = FieldForWriting(document, field);
  if (!element) return false;
  CXmlElement* item = index < element->GetChildCount() ? element->GetChild(index) : nullptr;
  if (!item && index < element->GetChildCount()) return false;  // the item is swapped out
  // The index is not padded: with 2 children, index 7 adds one item, and reading index 7 still
  // finds nothing. The tag serves only for adding; an existing item keeps its own.
  if (!item) item = itemTag ? element->AddChildTag(itemTag) : nullptr;
  return SetAttrOf(item, attribute, value, raw);
}

bool XmlSetItemIntAttr(CXmlDoc* document, uint32_t index, const char* field, const char* itemTag,
                       const char* attribute, int value, int raw) {
  return XmlSetItemAttr(document, index, field, itemTag, attribute, std::to_string(value).c_str(), raw);
}

std::string XmlEscapeToString(const char* text) {
  if (!text) return std::string();
  // The first call only measures; the extra byte takes the terminator of the second.
  std::string escaped(XmlEscape(text, nullptr) + 1, '\0');
  escaped.resize(XmlEscape(text, escaped.data()));
  return escaped;
}

// Compares the first bytes only and parses nothing; a blank or byte order mark before the
// declaration gives false. The length is tested first because the bytes need not be terminated.
bool IsXmlText(const void* bytes, size_t length) {
  return bytes && length >= kXmlDeclarationStartLength &&
         memcmp(bytes, kXmlDeclarationStart, kXmlDeclarationStartLength) == 0;
}
