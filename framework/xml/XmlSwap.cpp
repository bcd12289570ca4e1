/*
 * Moves child elements between memory and swap files. SwapOut renders a child into its file,
 * deletes it and leaves null in its slot; SwapIn parses the file, puts the child back and removes
 * the file. The file name is worked out anew from the tree position each time, so positions must
 * not change while something is swapped out. DetachChild therefore reads the later siblings back
 * before it closes the gap.
 */
#include "framework/xml/XmlSwap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/system/SystemLogHook.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlFileStore.h"
#include "framework/xml/XmlParser.h"
#include "framework/xml/XmlRender.h"

char* XmlSwapFileName(const CXmlElement* element, uint32_t slot) {
  const size_t pathSize = element->GetIndexPath(nullptr, 0);
  // The 32 extra bytes cover the longest tail: '-', ten digits, ".xmltmp" and the terminator take
  // 19.
  const size_t nameSize = pathSize + 32;
  char* name = static_cast<char*>(malloc(nameSize));
  if (!name) return nullptr;
  size_t length = element->GetIndexPath(name, pathSize);
  if (length > 0) name[--length] = 0;  // the last '-'
  snprintf(name + length, nameSize - length, length > 0 ? "-%u.xmltmp" : "%u.xmltmp", slot);
  return name;
}

namespace {

// Parses a swap file's text into its element; null when it holds none or it is not closed.
CXmlElement* ParseSwappedElement(char* text) {
  CXmlDoc scratch;
  CXmlHeader header;
  char* first = strchr(text, '<');
  CXmlElement* element = first ? XmlParseElements(&header, nullptr, first, &scratch) : nullptr;
  // A file cut short can still yield an element; dropping it makes SwapIn fail and keep the file.
  if (element && scratch.GetError(nullptr) == kXmlStatusUnclosed) {
    delete element;
    return nullptr;
  }
  return element;
}

// Writes the element into a new swap file; false (no file left behind) when that failed.
bool WriteSwapFile(const char* name, CXmlElement* element) {
  FILE* file = fopen(name, "wb");
  if (!file) return false;
  CXmlOutput output = CXmlOutput::Stream(file);
  CXmlElement::Render(output, element, 0, 1, 1);
  const bool written = !output.Failed() && fflush(file) == 0;
  // fclose stands first so that the file is closed even after a failed write.
  if (fclose(file) == 0 && written) return true;
  remove(name);
  return false;
}

bool FileExists(const char* name) {
  FILE* file = fopen(name, "rb");
  if (file) fclose(file);
  return file != nullptr;
}

}  // namespace

int CXmlElement::SwapOut(uint32_t index) {
  if (index >= children_.Count()) return 0;
  CXmlElement* child = children_.At(index);
  if (!child) return 1;
  if (IsShared(child)) {
    SystemLog(LOG_WARNING, "XMLM", "Shared child %u is not swapped out", index);
    return 0;
  }
  child->SwapInAll();
  char* name = XmlSwapFileName(this, index);
  if (!name) return 0;
  // A file already under this name may be the only copy of an element, and "wb" would empty it, so
  // the swap is refused.
  const bool swapped = !FileExists(name) && WriteSwapFile(name, child);
  if (!swapped) SystemLog(LOG_WARNING, "XMLM", "Swap out to %s refused", name);
  free(name);
  if (!swapped) return 0;
  delete child;
  children_.Set(index, nullptr);
  return 1;
}

int CXmlElement::SwapIn(uint32_t index) {
  if (index >= children_.Count()) return 0;
  if (children_.At(index)) return 1;
  char* name = XmlSwapFileName(this, index);
  char* text = name ? XmlReadFileText(name) : nullptr;
  CXmlElement* child = text ? ParseSwappedElement(text) : nullptr;
  free(text);
  if (child && !CanHold(child)) {
    delete child;  // a file changed behind our back may hold a deeper tree than was swapped out
    child = nullptr;
  }
  if (child) {
    const CXmlLayout layout = {indentWidth_, level_, oneLine_};
    child->ApplyLayout(&layout);
    child->parent_ = this;
    children_.Set(index, child);
    // Removed only once the child is in its slot: a failed read leaves the file for another try,
    // while a leftover would make the next SwapOut of this slot refuse.
    remove(name);
  } else {
    SystemLog(LOG_WARNING, "XMLM", "Swap in from %s failed", name ? name : "");
  }
  free(name);
  return child ? 1 : 0;
}

int CXmlElement::SwapInAll() {
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (!children_.At(i)) SwapIn(i);
  }
  return 0;
}

void CXmlElement::SwapInDeep() {
  SwapInAll();
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (CXmlElement* child = children_.At(i)) child->SwapInDeep();
  }
}

void CXmlElement::SwapInFrom(uint32_t first) {
  for (uint32_t i = first; i < children_.Count(); ++i) {
    if (!children_.At(i)) SwapIn(i);
    if (CXmlElement* child = children_.At(i)) child->SwapInDeep();
  }
}

uint32_t CXmlElement::DetachChild(uint32_t index, CXmlElement** child) {
  if (index >= children_.Count() || !SwapIn(index)) return children_.Count();
  // Taking slot 1 moves slot 2 to 1, so a file "2-5.xmltmp" would then be sought as "1-5.xmltmp";
  // what lies behind the gap has to be read back first.
  SwapInFrom(index + 1);
  CXmlElement* taken = children_.Take(index);
  const bool shared = ReleaseShared(taken);
  if (!shared) taken->parent_ = nullptr;
  if (child) {
    *child = taken;
  } else if (!shared) {
    delete taken;
  }
  return children_.Count();
}
