#include "framework/xml/XmlParser.h"

#include <cstring>
#include <new>

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlHeader.h"

namespace {

// Ends the text at a position for as long as it lives, then puts the character back.
class CTemporaryEnd {
 public:
  explicit CTemporaryEnd(char* at) : at_(at), saved_(*at) { *at_ = 0; }
  ~CTemporaryEnd() { *at_ = saved_; }
  CTemporaryEnd(const CTemporaryEnd&) = delete;
  CTemporaryEnd& operator=(const CTemporaryEnd&) = delete;

 private:
  char* at_;
  char saved_;
};

bool StartsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The '>' of the first occurrence of the closing text at or after from, or null.
char* CloseOf(char* from, const char* closing) {
  char* found = strstr(from, closing);
  return found ? found + strlen(closing) - 1 : nullptr;
}

bool IsCommentLike(const char* markup) {
  return markup[1] == '?' || (markup[1] == '!' && StartsWith(markup, "<!--"));
}

bool IsCData(const char* markup) { return markup[1] == '!' && StartsWith(markup, "<![CDATA["); }

// The '>' that ends the markup starting at the '<': a CDATA section's "]]>", else the first '>'.
// Markup that begins like a section but is none ("<![CDATA" without '[') is an element, and ends
// as one: a store writes its tag that way, and the next load must read it back so.
char* EndOfMarkup(char* start) {
  if (IsCData(start)) return CloseOf(start + 8, "]]>");
  return strchr(start + 1, '>');
}

// Reads the markup below the enclosing element in one pass. Elements inside an open element are
// listed at once; the outermost open element joins the enclosing element (or, at the top level,
// becomes the result) only when its end tag comes, so one that is never closed is dropped with
// everything in it.
class CElementParser {
 public:
  CElementParser(CXmlHeader* header, CXmlElement* enclosing, CXmlDoc* document)
      : header_(header),
        enclosing_(enclosing),
        document_(document),
        firstLevel_(enclosing ? enclosing->GetLevel() + 1 : 0) {}
  ~CElementParser() { delete outermost_; }
  CElementParser(const CElementParser&) = delete;
  CElementParser& operator=(const CElementParser&) = delete;

  CXmlElement* Run(char* at);

 private:
  // The element whose content is being read; null at the top level.
  CXmlElement* Current() const { return open_ ? open_ : enclosing_; }
  uint32_t Position() const { return Current()->GetChildCount(); }
  void Take(char* start, char* end);
  void AddText(char* from);
  void AddComment(char* start, char* end);
  void AddCData(char* start, char* end);
  void AddElement(char* start, char* end, bool withContent);
  void Close();
  // The rest of the current element's content is not read, nor the content of the element just
  // refused when it opened one.
  void SkipRestOfLevel(bool refusedOpened);
  void Skip(char* start, char* end);
  CXmlElement* Finish();

  CXmlHeader* header_;
  CXmlElement* enclosing_;
  CXmlDoc* document_;
  const uint32_t firstLevel_;        // nesting level of the elements made at the enclosing level
  CXmlElement* outermost_ = nullptr;  // the outermost open element, listed nowhere yet
  CXmlElement* open_ = nullptr;       // the innermost open element
  uint32_t openCount_ = 0;
  bool skipping_ = false;
  uint32_t skippedOpen_ = 0;  // elements opened and not yet closed while skipping
  CXmlElement* result_ = nullptr;
  uint32_t headerPosition_ = 0;
};

CXmlElement* CElementParser::Run(char* at) {
  for (;;) {
    char* start = strchr(at, '<');
    if (!start) {
      AddText(at);
      break;
    }
    {
      CTemporaryEnd textEnd(start);
      AddText(at);
    }
    char* end = EndOfMarkup(start);
    if (!end) break;  // markup without its '>': the rest of the text is not read
    Take(start, end);
    at = end + 1;
  }
  return Finish();
}

void CElementParser::Take(char* start, char* end) {
  if (skipping_) {
    Skip(start, end);
  } else if (IsCommentLike(start)) {
    AddComment(start, end);
  } else if (IsCData(start)) {
    AddCData(start, end);
  } else if (start[1] == '/') {
    Close();
  } else {
    AddElement(start, end, end[-1] != '/');
  }
}

void CElementParser::AddText(char* from) {
  if (!skipping_ && Current() && *from) Current()->AddTrimmedContent(from, Position());
}

void CElementParser::AddComment(char* start, char* end) {
  const size_t span = size_t(end - start);
  char* text = start + (span >= 6 ? 4 : span);
  CTemporaryEnd textEnd(span >= 6 ? end - 2 : text);
  if (Current()) {
    Current()->AddCommentText(text, Position());
  } else if (header_) {
    CXmlComment* comment = new (std::nothrow) CXmlComment;
    if (!comment || !comment->Init(nullptr, headerPosition_, text) ||
        !header_->AddComment(comment, headerPosition_)) {
      delete comment;
    }
  }
}

void CElementParser::AddCData(char* start, char* end) {
  if (!Current()) return;  // a CDATA section needs an element to hold it
  CTemporaryEnd textEnd(end - 2);
  Current()->AddCDataText(start + 9, Position());
}

void CElementParser::AddElement(char* start, char* end, bool withContent) {
  headerPosition_ = 1;
  if (firstLevel_ + openCount_ >= kXmlNestingLimit) {
    document_->SetStatus(kXmlStatusUnclosed);
    SkipRestOfLevel(withContent);
    return;
  }
  CXmlElement* parent = Current();
  CXmlElement* element;
  {
    // A self-closing tag is passed without its '<' and '>', a start tag with both.
    CTemporaryEnd tagEnd(withContent ? end + 1 : end);
    element = CXmlElement::New(parent, withContent ? start : start + 1);
  }
  const bool kept = element && (!open_ || open_->AddChild(element));
  if (!kept) {
    delete element;  // out of memory: what this element held cannot be kept either
    SkipRestOfLevel(withContent);
    return;
  }
  if (withContent) {
    if (!open_) outermost_ = element;
    open_ = element;
    ++openCount_;
    return;
  }
  if (open_) return;
  if (enclosing_ && !enclosing_->AddChild(element)) {
    delete element;
  } else if (!result_) {
    result_ = element;
  } else if (!enclosing_) {
    delete element;  // only the first self-closing element can be the root
  }
}

void CElementParser::Close() {
  if (openCount_ == 0) return;  // an end tag without an open element changes nothing
  CXmlElement* closing = open_;
  if (--openCount_ > 0) {
    open_ = closing->GetParent();
    return;
  }
  open_ = nullptr;
  outermost_ = nullptr;
  if (enclosing_) {
    if (!enclosing_->AddChild(closing)) {
      delete closing;
      return;
    }
  } else {
    delete result_;  // an element with content always replaces the root found before
  }
  result_ = closing;
}

void CElementParser::SkipRestOfLevel(bool refusedOpened) {
  skipping_ = true;
  skippedOpen_ = refusedOpened ? 1 : 0;
}

void CElementParser::Skip(char* start, char* end) {
  if (IsCommentLike(start) || IsCData(start)) return;
  if (start[1] != '/') {
    if (end[-1] != '/') ++skippedOpen_;
    return;
  }
  if (skippedOpen_ > 0) {
    --skippedOpen_;
  } else if (openCount_ > 0) {
    // The end tag of the element whose level was cut short: the level above carries on.
    skipping_ = false;
    Close();
  }
}

CXmlElement* CElementParser::Finish() {
  if (outermost_) {
    document_->SetStatus(kXmlStatusUnclosed);
    delete outermost_;
    outermost_ = nullptr;
  }
  return result_;
}

}  // namespace

CXmlElement* XmlParseElements(CXmlHeader* header, CXmlElement* enclosing, char* text,
                              CXmlDoc* document) {
  if (!text) return nullptr;
  return CElementParser(header, enclosing, document).Run(text);
}
