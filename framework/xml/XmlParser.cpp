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
  return StartsWith(markup, "<!--") || markup[1] == '?';
}

// One level of the element parser: the markup between the start and end tags of the enclosing
// element, or the whole document at the top level.
class CLevelParser {
 public:
  CLevelParser(CXmlHeader* header, CXmlElement* enclosing, CXmlDoc* document)
      : header_(header), enclosing_(enclosing), document_(document) {}

  CXmlElement* Run(char* at);

 private:
  uint32_t Position() const { return enclosing_->GetChildCount(); }
  void AddText(char* from);
  void AddComment(char* start, char* end);
  void AddCData(char* start, char* end);
  void CloseElement();
  void AddSelfClosing(char* start, char* end);
  // Returns where parsing of this level resumes, or null when the level ends here.
  char* AddElementWithContent(char* start, char* end, char* at);
  void Replace(CXmlElement* element);
  bool Listed(const CXmlElement* element) const {
    return enclosing_ && enclosing_->IndexOfChild(element) >= 0;
  }
  CXmlElement* Finish();

  CXmlHeader* header_;
  CXmlElement* enclosing_;
  CXmlDoc* document_;
  CXmlElement* result_ = nullptr;
  uint32_t headerPosition_ = 0;
};

CXmlElement* CLevelParser::Run(char* at) {
  for (;;) {
    char* start = strchr(at, '<');
    if (!start) {
      AddText(at);
      return Finish();
    }
    {
      CTemporaryEnd textEnd(start);
      AddText(at);
    }
    char* end = StartsWith(start, "<![CDATA") ? CloseOf(start + 8, "]]>") : strchr(start + 1, '>');
    if (!end) return Finish();
    if (IsCommentLike(start)) {
      AddComment(start, end);
    } else if (StartsWith(start, "<![CDATA[")) {
      AddCData(start, end);
    } else if (start[1] == '/') {
      CloseElement();
    } else if (end[-1] == '/') {
      AddSelfClosing(start, end);
    } else {
      char* resume = AddElementWithContent(start, end, at);
      if (!resume) return Finish();
      at = resume;
      continue;
    }
    at = end + 1;
  }
}

void CLevelParser::AddText(char* from) {
  if (enclosing_ && *from) enclosing_->AddTrimmedContent(from, Position());
}

void CLevelParser::AddComment(char* start, char* end) {
  const size_t span = size_t(end - start);
  char* text = start + (span >= 6 ? 4 : span);
  CTemporaryEnd textEnd(span >= 6 ? end - 2 : text);
  if (enclosing_) {
    enclosing_->AddCommentText(text, Position());
  } else if (header_) {
    CXmlComment* comment = new (std::nothrow) CXmlComment;
    if (!comment || !comment->Init(nullptr, headerPosition_, text) ||
        !header_->AddComment(comment, headerPosition_)) {
      delete comment;
    }
  }
}

void CLevelParser::AddCData(char* start, char* end) {
  if (!enclosing_) return;  // a CDATA section needs an element to hold it
  CTemporaryEnd textEnd(end - 2);
  enclosing_->AddCDataText(start + 9, Position());
}

void CLevelParser::CloseElement() {
  if (enclosing_ && result_ && !Listed(result_) && !enclosing_->AddChild(result_)) {
    delete result_;
    result_ = nullptr;
  }
}

void CLevelParser::AddSelfClosing(char* start, char* end) {
  CXmlElement* element;
  {
    CTemporaryEnd tagEnd(end);
    element = CXmlElement::New(enclosing_, start + 1);
  }
  headerPosition_ = 1;
  if (!element) return;
  if (enclosing_ && !enclosing_->AddChild(element)) {
    delete element;
    return;
  }
  if (!result_) {
    result_ = element;
  } else if (!enclosing_) {
    delete element;  // only the first self-closing element can be the root
  }
}

char* CLevelParser::AddElementWithContent(char* start, char* end, char* at) {
  char* elementEnd = XmlFindElementEnd(start);
  if (!elementEnd) {
    document_->SetStatus(kXmlStatusUnclosed);
    return nullptr;
  }
  char* endTag = elementEnd;
  while (endTag > start && *endTag != '<') --endTag;
  if (endTag <= end) return nullptr;
  CXmlElement* element;
  {
    CTemporaryEnd tagEnd(end + 1);
    element = CXmlElement::New(enclosing_, start);
  }
  if (!element) return nullptr;
  Replace(element);
  headerPosition_ = 1;
  {
    CTemporaryEnd contentEnd(endTag);
    CLevelParser(header_, element, document_).Run(end + 1);
  }
  return endTag > at ? endTag : nullptr;
}

void CLevelParser::Replace(CXmlElement* element) {
  if (result_ && !Listed(result_)) delete result_;
  result_ = element;
}

CXmlElement* CLevelParser::Finish() {
  // Inside an element only listed children survive; the top level hands its result out.
  if (enclosing_ && result_ && !Listed(result_)) {
    delete result_;
    result_ = nullptr;
  }
  return result_;
}

}  // namespace

CXmlElement* XmlParseElements(CXmlHeader* header, CXmlElement* enclosing, char* text,
                              CXmlDoc* document) {
  if (!text) return nullptr;
  return CLevelParser(header, enclosing, document).Run(text);
}

char* XmlFindElementEnd(char* start) {
  int depth = 0;
  char* at = start;
  for (;;) {
    at = at ? strchr(at, '<') : nullptr;
    if (!at || at[1] == 0) return nullptr;
    char* close;
    if (at[1] == '/') {
      close = strchr(at, '>');
      if (!close) return nullptr;
      if (--depth == 0) return close;
    } else if (at[1] == '?' || StartsWith(at, "<![CDATA[") || StartsWith(at, "<!--")) {
      close = at[1] == '?' ? CloseOf(at + 2, "?>")
                           : (at[2] == '[' ? CloseOf(at + 9, "]]>") : CloseOf(at + 4, "-->"));
      if (!close) return nullptr;
      if (depth == 0) return close;
    } else {
      bool inValue = false;
      close = at + 1;
      for (; *close && (inValue || (*close != '>' && *close != '/')); ++close) {
        if (*close == '"') inValue = !inValue;
      }
      if (*close == 0) return nullptr;
      if (*close == '/') {
        if (close[1] != '>') return nullptr;
        ++close;
        if (depth == 0) return close;
      } else {
        ++depth;
      }
    }
    at = close + 1;
  }
}
