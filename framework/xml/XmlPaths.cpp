/*
 * Resolves backslash-separated section paths against the element tree and builds on that the keyed
 * reads and writes of a document, where a key is an attribute of the section reached. Lookups and
 * writes split the path with the same walker over a private copy and descend one child per name
 * from the starting element. Reads leave the tree as it is, while writes create missing sections
 * on the way down. The reverse direction builds a path from an element's parents.
 */
#include "framework/xml/XmlPaths.h"

#include <cstdlib>
#include <cstring>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlEscape.h"

namespace {

// Recurses to the top first, so names are appended from the outermost inwards. The root has no
// parent and adds nothing: its grandchild gives "a\b".
void AppendStoredPath(const CXmlElement* element, char* path, size_t size) {
  const CXmlElement* parent = element->GetParent();
  if (!parent) return;
  AppendStoredPath(parent, path, size);
  if (path[0]) strlcat(path, "\\", size);
  strlcat(path, element->StoredName() ? element->StoredName() : "", size);
}

// The number of names in a path: the level below the root that it reaches.
uint32_t PathLevels(const char* path) {
  if (!path || !*path) return 0;
  uint32_t levels = 1;
  for (const char* at = path; *at; ++at) levels += *at == kXmlPathSeparator ? 1 : 0;
  return levels;
}

}  // namespace

CXmlPathWalker::CXmlPathWalker(const char* path) : names_(XmlCopyText(path ? path : "")) {
  next_ = names_;
}

CXmlPathWalker::~CXmlPathWalker() { free(names_); }

// Cuts the private copy in place, so a returned name lives only as long as the walker. An empty
// path yields one empty name before null, which is why callers test for it first.
const char* CXmlPathWalker::Next() {
  char* name = next_;
  if (!name) return nullptr;
  char* separator = strchr(name, kXmlPathSeparator);
  if (separator) *separator = 0;
  next_ = separator ? separator + 1 : nullptr;
  return name;
}

CXmlElement* CXmlElement::FindByPath(const char* path) {
  if (!path || !*path) return this;
  CXmlPathWalker walker(path);
  CXmlElement* element = this;
  while (element && walker.Valid()) {
    const char* name = walker.Next();
    if (!name) return element;
    element = element->FindChild(name);
  }
  return walker.Valid() ? element : nullptr;
}

size_t CXmlElement::GetPath(char* buffer, int raw) const {
  if (!parent_) return 0;
  char path[kXmlPathSize];
  path[0] = 0;
  AppendStoredPath(this, path, sizeof(path));
  return XmlGetText(path, buffer, raw);
}

// Lists descendants before their parent: a(b, c), d gives b, c, a, d. Depth 1 takes the children
// alone, -1 every level; null elements only counts.
uint32_t CXmlElement::CollectDescendants(CXmlElement** elements, int depth) const {
  if (children_.Count() == 0 || depth == 0) return 0;
  uint32_t stored = 0;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    CXmlElement* child = children_.At(i);
    if (!child) continue;
    if (depth != 1 && child->GetChildCount() > 0) {
      stored += child->CollectDescendants(elements ? elements + stored : nullptr,
                                          depth == -1 ? -1 : depth - 1);
    }
    if (elements) elements[stored] = child;
    ++stored;
  }
  return stored;
}

// Depth here counts levels below the children: 0 gives what CollectDescendants stores for 1, and
// -1 has no limit.
uint32_t CXmlElement::CountDescendants(int depth) const {
  uint32_t count = children_.Count();
  if (count == 0 || depth == 0) return count;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    const CXmlElement* child = children_.At(i);
    if (!child) continue;
    count += depth == 1 ? child->GetChildCount()
                        : child->CountDescendants(depth == -1 ? -1 : depth - 1);
  }
  return count;
}

int CXmlDoc::GetValue(const char* path, const char* key, char* buffer, int size) const {
  CXmlElement* section = root_ && key ? root_->FindByPath(path) : nullptr;
  const CXmlAttr* attr = section ? section->GetAttr(key) : nullptr;
  if (!attr) return -1;
  CXmlPlainText plain(attr->StoredValue());
  const size_t length = strlen(plain.Text());
  // The copy may be cut but the full length is returned: ten characters into size 4 store three
  // and return 10.
  if (buffer && size > 0) strlcpy(buffer, plain.Text(), size_t(size));
  return int(length);
}

bool CXmlDoc::SetValue(const char* path, const char* key, const char* value) {
  if (!root_) return false;
  CXmlElement* section = root_;
  CXmlPathWalker walker(path);
  if (!walker.Valid()) return false;
  // Checked before any section is created, because the parser refuses elements at this level on
  // the next load. Removals pass.
  if (key && value && PathLevels(path) >= kXmlNestingLimit) {
    SystemLog(LOG_ERROR, "XMLM", "Section path nests deeper than %u levels, nothing written",
              kXmlNestingLimit);
    return false;
  }
  if (path && *path) {
    for (const char* name = walker.Next(); name; name = walker.Next()) {
      CXmlElement* child = section->FindChild(name);
      if (!child && (!key || !value)) return true;  // nothing to remove below a missing section
      if (!child) child = section->AddChildTag(name);
      if (!child) {
        SystemLog(LOG_ERROR, "XMLM", "No memory for section %s", name);
        return false;
      }
      section = child;
    }
    // Without a key the section itself goes; at least one name was walked, so it has a parent.
    if (!key) {
      CXmlElement* parent = section->GetParent();
      parent->RemoveChild(uint32_t(parent->IndexOfChild(section)));
      return true;
    }
  }
  if (!key) return true;
  CXmlAttr* attr = section->GetAttr(key);
  if (!attr && !value) return true;
  // A new attribute starts empty, so new and existing ones both get their value from the SetValue
  // call below.
  if (!attr) attr = section->AddAttrText(key, "");
  if (attr && !value) {
    section->RemoveAttr(uint32_t(section->IndexOfAttr(attr)));
    return true;
  }
  if (attr && attr->SetValue(value, 0)) return true;
  SystemLog(LOG_ERROR, "XMLM", "No memory for key %s", key);
  return false;
}
