// Section paths of the XML library: the settings file is used like an INI file, a key being an
// attribute of a section element reached from the root by element names separated by '\'.
// The keyed operations themselves are CXmlDoc::GetValue and CXmlDoc::SetValue, the lookups
// CXmlElement::FindByPath and CXmlElement::GetPath.
#pragma once

#include <cstddef>

constexpr char kXmlPathSeparator = '\\';
// Paths handed out by CXmlElement::GetPath are cut to this size with the terminator.
constexpr size_t kXmlPathSize = 5000;

// Walks the names of a path one after the other.
class CXmlPathWalker {
 public:
  explicit CXmlPathWalker(const char* path);
  ~CXmlPathWalker();
  CXmlPathWalker(const CXmlPathWalker&) = delete;
  CXmlPathWalker& operator=(const CXmlPathWalker&) = delete;

  // False when memory ran out for the copy of the path.
  bool Valid() const { return names_ != nullptr; }
  // The next name, or null after the last one.
  const char* Next();

 private:
  char* names_;
  char* next_;
};
