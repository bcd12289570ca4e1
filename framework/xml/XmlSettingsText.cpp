#include "framework/xml/XmlSettingsText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlEscape.h"
#include "framework/xml/XmlParser.h"
#include "framework/xml/XmlPaths.h"

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// The root element the program writes (and the loader makes up).
constexpr char kSettingsRoot[] = "root";
// Names quoted in a finding are cut to this many characters.
constexpr int kQuotedName = 40;

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Where a name ends, as the library's tag reader ends it.
bool EndsName(char c) { return c == 0 || c == '/' || c == '>' || c == '"' || strchr(" \t\r\n", c); }

size_t NameLength(const char* name) {
  size_t length = 0;
  while (!EndsName(name[length])) ++length;
  return length;
}

std::vector<std::string> SectionNames(const char* sectionPath) {
  std::vector<std::string> names;
  CXmlPathWalker walker(sectionPath ? sectionPath : "");
  if (!walker.Valid()) return names;
  while (const char* name = walker.Next()) {
    if (*name) names.emplace_back(name);
  }
  return names;
}

bool IsSectionName(const std::vector<std::string>& names, const char* name, size_t length) {
  for (const std::string& section : names) {
    if (section.size() == length && memcmp(section.data(), name, length) == 0) return true;
  }
  return false;
}

// A name as XML spells one: a letter, '_' or ':' first, then also digits, '.' and '-'; the bytes
// of UTF-8 sequences count as letters.
bool IsXmlName(const char* name, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    const bool inner = (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!letter && (i == 0 || !inner)) return false;
  }
  return true;
}

// The loader takes everything before the text's first "?>" for the declaration: that part must
// be one XML declaration and nothing else. Returns where the markup after it starts, or null.
const char* AfterDeclaration(const char* text, char* found, size_t size) {
  const char* at = text;
  if (StartsWith(at, kByteOrderMark)) at += strlen(kByteOrderMark);
  at += strspn(at, " \t\r\n");
  const char* declarationEnd = strstr(at, "?>");
  if (!declarationEnd) return at;
  const bool declaration = StartsWith(at, "<?xml") && EndsName(at[5]) &&
                           !memchr(at + 1, '<', size_t(declarationEnd - at - 1)) &&
                           !memchr(at, '>', size_t(declarationEnd - at));
  if (declaration) return declarationEnd + 2;
  const bool element = at[0] == '<' && at[1] != '?' && at[1] != '!';
  snprintf(found, size, element ? "the element <%.*s>" : "the declaration <%.*s",
           int(std::min<size_t>(NameLength(at + 1), kQuotedName)), at + 1);
  return nullptr;
}

// Walks the markup of the text as the parser cuts it (markup ends at its first '>'): the root may
// have any name (RootIsSettingsRoot judges it), every element after it must be a section's, and
// nothing but comments may be declared. A text cut short inside its markup is looked at as far as
// it goes.
bool HoldsOnlySettingsMarkup(const char* text, const std::vector<std::string>& names, char* found, size_t size) {
  const char* at = AfterDeclaration(text, found, size);
  if (!at) return false;
  bool rootSeen = false;
  while ((at = strchr(at, '<')) != nullptr) {
    const char* end = strchr(at, '>');
    if (!end) return true;  // markup cut short: the text is judged by what came before it
    const size_t nameLength = NameLength(at + 1);
    const int quoted = int(std::min<size_t>(nameLength, kQuotedName));
    if (StartsWith(at, "<![CDATA[")) {
      snprintf(found, size, "a CDATA section");
      return false;
    }
    if (at[1] == '/' || StartsWith(at, "<!--")) {
      // an end tag or a comment
    } else if (at[1] == '!' || at[1] == '?') {
      snprintf(found, size, "the declaration <%.*s", quoted, at + 1);
      return false;
    } else if (rootSeen ? !IsSectionName(names, at + 1, nameLength) : !IsXmlName(at + 1, nameLength)) {
      snprintf(found, size, "the element <%.*s>", quoted, at + 1);
      return false;
    } else {
      rootSeen = true;
    }
    at = end + 1;
  }
  return true;
}

const char* NameOf(const CXmlElement& element) { return element.StoredName() ? element.StoredName() : ""; }

bool HasXmlName(const CXmlElement& element) { return IsXmlName(NameOf(element), strlen(NameOf(element))); }

// The element at the depth of the section path holds the keys; those above it hold nothing but
// the next section.
bool HoldsOnlySettingsElements(const CXmlElement& element, const std::vector<std::string>& names, size_t depth,
                               char* found, size_t size) {
  const bool keys = depth == names.size();
  if (depth == 0 && !HasXmlName(element)) {
    snprintf(found, size, "the element <%.*s>", kQuotedName, NameOf(element));
    return false;
  }
  if (!keys && element.GetAttrCount() > 0) {
    snprintf(found, size, "attributes of <%.*s>", kQuotedName, NameOf(element));
    return false;
  }
  if (element.GetContentCount() > 0 || element.GetCDataCount() > 0) {
    snprintf(found, size, "text in <%.*s>", kQuotedName, NameOf(element));
    return false;
  }
  for (uint32_t i = 0; i < element.GetChildCount(); ++i) {
    const CXmlElement* child = element.GetChild(i);
    if (!child) continue;
    CXmlPlainText name(NameOf(*child));
    if (keys || names[depth] != name.Text()) {
      snprintf(found, size, "the element <%.*s> in <%.*s>", kQuotedName, name.Text(), kQuotedName, NameOf(element));
      return false;
    }
    if (!HoldsOnlySettingsElements(*child, names, depth + 1, found, size)) return false;
  }
  return true;
}

// The text after the declaration, as the library's loader cuts it: everything before the first
// "?>" is taken for the declaration.
const char* AfterLoadersDeclaration(const char* text) {
  const char* declarationEnd = strstr(text, "?>");
  return declarationEnd ? declarationEnd + 2 : text;
}

// Where the markup that starts at the '<' ends, as a conforming reader ends it: at the last '>' of
// a comment ("-->"), a CDATA section ("]]>") or a processing instruction ("?>"), else at the first
// '>' outside a quoted value. Null when the text ends first.
const char* EndOfMarkupAt(const char* at) {
  if (StartsWith(at, "<!--")) {
    const char* end = strstr(at + 4, "-->");
    return end ? end + 2 : nullptr;
  }
  if (StartsWith(at, "<![CDATA[")) {
    const char* end = strstr(at + 9, "]]>");
    return end ? end + 2 : nullptr;
  }
  if (at[1] == '?') {
    const char* end = strstr(at + 2, "?>");
    return end ? end + 1 : nullptr;
  }
  char quote = 0;
  for (const char* c = at + 1; *c; ++c) {
    if (quote) {
      if (*c == quote) quote = 0;
    } else if (*c == '"' || *c == '\'') {
      quote = *c;
    } else if (*c == '>') {
      return c;
    }
  }
  return nullptr;
}

// For a text the parser cannot read to its end (cut short, nested too deep): true when the
// markup shows the root (the first element after the declaration, of a name as XML spells one)
// holding the elements of the section path, one inside the other. The markup is read as far as
// it is whole. An empty path finds nothing: the root itself would be the section.
bool MarkupRootHoldsSection(const char* text, const std::vector<std::string>& names) {
  if (names.empty()) return false;
  size_t depth = 0;   // elements open, the root included
  size_t onPath = 0;  // open elements below the root that lead down the section path
  bool rootSeen = false;
  for (const char* at = strchr(AfterLoadersDeclaration(text), '<'); at; at = strchr(at, '<')) {
    const char* end = EndOfMarkupAt(at);
    if (!end) return false;
    if (at[1] == '/') {
      if (depth > 0 && onPath > 0 && depth == onPath + 1) --onPath;
      if (depth > 0) --depth;
    } else if (at[1] != '!' && at[1] != '?') {
      const size_t nameLength = NameLength(at + 1);
      const bool withContent = end[-1] != '/';
      if (depth == 0) {
        if (rootSeen || !IsXmlName(at + 1, nameLength)) return false;  // one root, named as XML names
        rootSeen = true;
      } else if (depth == onPath + 1 && names[onPath].size() == nameLength &&
                 memcmp(names[onPath].data(), at + 1, nameLength) == 0) {
        if (onPath + 1 == names.size()) return true;
        if (withContent) ++onPath;
      }
      if (withContent) ++depth;
    }
    at = end + 1;
  }
  return false;
}

// True when the element holds the elements of the section path from the depth on, one inside
// the other; an empty path finds nothing.
bool TreeHoldsSection(const CXmlElement& element, const std::vector<std::string>& names, size_t depth) {
  if (names.empty()) return false;
  for (uint32_t i = 0; i < element.GetChildCount(); ++i) {
    const CXmlElement* child = element.GetChild(i);
    if (!child || names[depth] != CXmlPlainText(NameOf(*child)).Text()) continue;
    if (depth + 1 == names.size() || TreeHoldsSection(*child, names, depth + 1)) return true;
  }
  return false;
}

// The element tree the library's loader makes of a text (its declaration read up to the first
// "?>", as the loader reads it): root is null when the text holds no element, and complete tells
// whether the parser read every element to its end.
struct ParsedText {
  std::unique_ptr<CXmlElement> root;
  bool complete = true;
};

ParsedText Parse(std::string& text) {
  ParsedText parsed;
  char* first = strchr(text.data() + (AfterLoadersDeclaration(text.c_str()) - text.c_str()), '<');
  if (!first) return parsed;
  CXmlDoc status;  // takes the parser's status word
  parsed.root.reset(XmlParseElements(nullptr, nullptr, first, &status));
  parsed.complete = status.GetError(nullptr) != kXmlStatusUnclosed;
  return parsed;
}

// True when the text's first element is the settings root, or the text holds none; a cut inside
// its first tag ("<proj") is judged by the name as far as it goes. Comments, CDATA sections and
// instructions before it are passed over whole (a comment may hold a '<').
bool RootIsSettingsRoot(const char* text, char* found, size_t size) {
  for (const char* at = strchr(AfterLoadersDeclaration(text), '<'); at; at = strchr(at + 1, '<')) {
    if (at[1] == '!' || at[1] == '?') {
      at = EndOfMarkupAt(at);
      if (!at) return true;  // cut short before any element
      continue;
    }
    if (at[1] == '/') continue;
    const size_t nameLength = NameLength(at + 1);
    const bool whole = at[1 + nameLength] != 0;
    const bool settingsRoot = whole ? nameLength == strlen(kSettingsRoot) &&
                                          memcmp(at + 1, kSettingsRoot, nameLength) == 0
                                    : strncmp(kSettingsRoot, at + 1, nameLength) == 0;
    if (settingsRoot) return true;
    snprintf(found, size, "the root <%.*s>", int(std::min<size_t>(nameLength, kQuotedName)), at + 1);
    return false;
  }
  return true;
}

// True for a text that holds nothing but what the program writes into a settings file. What else
// it holds tells most about it; a root of another name is named only where nothing else shows.
bool HoldsOnlySettings(const std::string& text, const ParsedText& parsed, const std::vector<std::string>& names,
                       char* found, size_t size) {
  if (!HoldsOnlySettingsMarkup(text.c_str(), names, found, size)) return false;
  if (parsed.root && !HoldsOnlySettingsElements(*parsed.root, names, 0, found, size)) return false;
  return RootIsSettingsRoot(text.c_str(), found, size);
}

// True for a text whose root holds the section: by the tree the loader makes of it, or, where the
// parser cannot read it whole, by its markup.
bool HoldsSection(const std::string& text, const ParsedText& parsed, const std::vector<std::string>& names) {
  if (!parsed.complete) return MarkupRootHoldsSection(text.c_str(), names);
  return parsed.root && HasXmlName(*parsed.root) && TreeHoldsSection(*parsed.root, names, 0);
}

}  // namespace

bool XmlIsSettingsText(const char* text, size_t length, const char* sectionPath, char* found, size_t size) {
  if (found && size > 0) found[0] = 0;
  char unused[1];
  if (!found || size == 0) {
    found = unused;
    size = sizeof(unused);
  }
  if (!text) return true;
  std::string copy(text, strnlen(text, length));
  const std::vector<std::string> names = SectionNames(sectionPath);
  const ParsedText parsed = Parse(copy);
  if (HoldsOnlySettings(copy, parsed, names, found, size)) return true;
  if (!HoldsSection(copy, parsed, names)) return false;
  found[0] = 0;
  return true;
}
