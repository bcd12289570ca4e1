/*
 * Reads and writes single values of an XML document, with text as the common form. The numeric
 * readers print their default, let ReadXmlString choose between it and the stored value, and parse
 * the outcome; the numeric writers format their value and pass it to WriteXmlString. Underneath, a
 * CallDocument supplies either the caller's document or one loaded from the named file, and only a
 * successful write or rename stores the loaded one.
 */
#include "framework/xml/XmlTyped.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlEscape.h"
#include "framework/xml/XmlRender.h"

namespace {

// Room for the decimal text of any unsigned value, and for the "%f" text of any float (the
// largest has 39 digits before the point).
constexpr size_t kNumberTextSize = 100;
// A sign, 39 digits, the point, six decimals and the terminator take 48 bytes.
constexpr size_t kFloatTextSize = 64;

// The document of one call: the caller's, or the named file loaded for the call and closed
// afterwards.
class CallDocument {
 public:
  CallDocument(const char* fileName, CXmlDoc* document) : document_(document) {
    if (document_) return;
    if (!fileName) {
      SystemLog(LOG_ERROR, "XMLM", "No XML document or file name given");
      return;
    }
    CXmlDoc::Open(&own_, fileName, kXmlLoadFile);
    document_ = &own_;
  }
  // document_ may point at own_ inside the same object, so a copy would point into the original.
  CallDocument(const CallDocument&) = delete;
  CallDocument& operator=(const CallDocument&) = delete;

  CXmlDoc* Get() const { return document_; }
  CXmlElement* Element(const char* section) const {
    CXmlElement* root = document_ ? document_->GetRoot() : nullptr;
    return root ? root->FindByPath(section) : nullptr;
  }
  // Stores a file loaded for the call; a caller's document is the caller's to store.
  void Store() {
    if (document_ == &own_) own_.SaveFile(nullptr, 1, kXmlOutputStream);
  }

 private:
  CXmlDoc own_;
  CXmlDoc* document_;
};

// A heap copy of the decoded form of a stored text.
char* PlainCopy(const char* stored) {
  CXmlPlainText plain(stored);
  return XmlCopyText(plain.Text());
}

// How many of the count entries fit the capacity; logs a cut list.
int ListLength(uint32_t count, int capacity, const char* section, const char* what) {
  // A negative capacity becomes 0; cast to uint32_t as it is, -1 would let 4294967295 entries
  // through. With 12 entries and capacity 8, the cut is logged and 8 returned.
  const int room = capacity > 0 ? capacity : 0;
  if (count <= uint32_t(room)) return int(count);
  SystemLog(LOG_WARNING, "XMLM", "Section %s has %u %s, %d listed", section ? section : "",
           count, what, room);
  return room;
}

}  // namespace

int ReadXmlString(const char* section, const char* key, const char* defaultValue, char* output,
                  size_t size, const char* fileName, CXmlDoc* document) {
  CallDocument call(fileName, document);
  // GetValue is given an int, and a larger size cast directly could turn negative.
  const int bounded = size > size_t(INT_MAX) ? INT_MAX : int(size);
  const int found = call.Get() ? call.Get()->GetValue(section, key, output, bounded) : -1;
  // 0 counts as found, so a stored empty value does not give way to the default; a negative result
  // does, and also stands for having no document.
  if (found >= 0) return found;
  const char* fallback = defaultValue ? defaultValue : "";
  if (output && size > 0) strlcpy(output, fallback, size);
  return int(strlen(fallback));
}

int ReadXmlString(const char* section, const char* key, const char* defaultValue, char* output,
                  size_t size, CXmlDoc* document) {
  return ReadXmlString(section, key, defaultValue, output, size, nullptr, document);
}

uint32_t ReadXmlUInt(const char* section, const char* key, uint32_t defaultValue,
                     const char* fileName, CXmlDoc* document) {
  char fallback[kNumberTextSize];
  char text[kNumberTextSize];
  // The default travels as text so that one parse serves both cases: with default 25, an absent
  // key yields "25" and then 25, while a stored "12kbps" yields 12.
  snprintf(fallback, sizeof(fallback), "%u", defaultValue);
  ReadXmlString(section, key, fallback, text, sizeof(text), fileName, document);
  return uint32_t(strtoul(text, nullptr, 10));
}

uint64_t ReadXmlULong(const char* section, const char* key, uint64_t defaultValue,
                      const char* fileName, CXmlDoc* document) {
  char fallback[kNumberTextSize];
  char text[kNumberTextSize];
  snprintf(fallback, sizeof(fallback), "%" PRIu64, defaultValue);
  ReadXmlString(section, key, fallback, text, sizeof(text), fileName, document);
  return uint64_t(strtoull(text, nullptr, 10));
}

float ReadXmlFloat(const char* section, const char* key, const char* fileName, CXmlDoc* document,
                   float defaultValue) {
  char fallback[kFloatTextSize];
  char text[kFloatTextSize];
  // "%f" keeps six decimals, so a default of 0.1234567 comes back as about 0.123457. snprintf and
  // strtof follow the same locale's decimal point, so the printed default parses back whichever is
  // in force.
  snprintf(fallback, sizeof(fallback), "%f", double(defaultValue));
  ReadXmlString(section, key, fallback, text, sizeof(text), fileName, document);
  return strtof(text, nullptr);
}

int ReadXmlSectionAttrs(const char* section, char** names, char** values, int capacity,
                        const char* fileName) {
  CallDocument call(fileName, nullptr);
  const CXmlElement* element = call.Element(section);
  if (!element || !names || !values) return 0;
  const int length = ListLength(element->GetAttrCount(), capacity, section, "attributes");
  for (int i = 0; i < length; ++i) {
    const CXmlAttr* attr = element->GetAttrs()[i];
    names[i] = PlainCopy(attr->StoredName());
    values[i] = PlainCopy(attr->StoredValue());
    if (names[i] && values[i]) continue;
    // One copy of the pair may have succeeded, and free accepts null for the other. Returning i
    // leaves this pair out: the caller frees entries 0 to i - 1 and must not touch the pointers at
    // i.
    free(names[i]);
    free(values[i]);
    SystemLog(LOG_ERROR, "XMLM", "Insufficient heap memory");
    return i;
  }
  return length;
}

int ReadXmlSectionChildren(const char* section, char** names, int capacity, const char* fileName) {
  CallDocument call(fileName, nullptr);
  const CXmlElement* element = call.Element(section);
  if (!element || !names) return 0;
  const int length = ListLength(element->GetChildCount(), capacity, section, "children");
  int listed = 0;
  for (int i = 0; i < length; ++i) {
    const CXmlElement* child = element->GetChild(uint32_t(i));
    // Null slots are passed over, so listed can trail i and names stays without gaps: with slot 1
    // of 3 null, slots 0 and 2 land in names[0] and names[1].
    if (!child) continue;
    names[listed] = PlainCopy(child->StoredName());
    if (!names[listed]) {
      SystemLog(LOG_ERROR, "XMLM", "Insufficient heap memory");
      break;
    }
    ++listed;
  }
  return listed;
}

int RenameXmlSection(const char* section, const char* newName, const char* fileName,
                     CXmlDoc* document) {
  CallDocument call(fileName, document);
  CXmlElement* element = call.Element(section);
  if (!element || !newName || !*newName) return 0;
  if (!element->SetName(newName)) {
    SystemLog(LOG_ERROR, "XMLM", "Insufficient heap memory");
    return 0;
  }
  call.Store();
  return 1;
}

int WriteXmlString(const char* section, const char* key, const char* value, const char* fileName,
                   CXmlDoc* document) {
  CallDocument call(fileName, document);
  // SetValue changes the document in memory; when it fails, Store is skipped and a named file
  // keeps its earlier content.
  if (!call.Get() || !call.Get()->SetValue(section, key, value)) return 0;
  call.Store();
  return 1;
}

int WriteXmlUInt(const char* section, const char* key, uint32_t value, const char* fileName,
                 CXmlDoc* document) {
  char text[kNumberTextSize];
  snprintf(text, sizeof(text), "%u", value);
  return WriteXmlString(section, key, text, fileName, document);
}

int WriteXmlULong(const char* section, const char* key, uint64_t value, const char* fileName,
                  CXmlDoc* document) {
  char text[kNumberTextSize];
  snprintf(text, sizeof(text), "%" PRIu64, value);
  return WriteXmlString(section, key, text, fileName, document);
}

int WriteXmlFloat(const char* section, const char* key, const char* fileName, CXmlDoc* document,
                  float value) {
  char text[kFloatTextSize];
  // 2.5 becomes "2.500000", and a value below the sixth decimal, such as 0.0000001, becomes
  // "0.000000".
  snprintf(text, sizeof(text), "%f", double(value));
  return WriteXmlString(section, key, text, fileName, document);
}
