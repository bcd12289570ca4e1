#include "framework/xml/XmlQuery.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "framework/system/SystemLogHook.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlEscape.h"
#include "framework/xml/XmlMatching.h"
#include "framework/xml/XmlPaths.h"

namespace {

struct QueryCondition {
  char subject[kXmlQueryPartLength + 1];
  char op[kXmlQueryOperatorLength + 1];
  char operand[kXmlQueryPartLength + 1];
  bool fits;
};

// Copies the characters from begin to end into the part; false when they do not fit.
template <size_t N>
bool CopyPart(const char* begin, const char* end, char (&part)[N]) {
  const size_t length = size_t(end - begin);
  const size_t kept = length < N ? length : N - 1;
  memcpy(part, begin, kept);
  part[kept] = 0;
  return length < N;
}

// Reads the condition that starts at the position; returns where the next one starts, or null
// when no complete condition is left.
const char* ReadCondition(const char* at, QueryCondition* condition) {
  const char* subjectEnd = strchr(at, ' ');
  if (!subjectEnd) return nullptr;
  const char* opEnd = strchr(subjectEnd + 1, ' ');
  if (!opEnd) return nullptr;
  const char* operand = opEnd + 1;
  const char* operandEnd;
  if (*operand == '"') {
    const char* closing = strchr(operand + 1, '"');
    operandEnd = closing ? closing + 1 : operand + strlen(operand);
  } else {
    operandEnd = strchrnul(operand, ' ');
  }
  if (operandEnd == operand) return nullptr;
  // Every part is copied (cut short when too long), also after one that does not fit: none is
  // left unset.
  const bool subjectFits = CopyPart(at, subjectEnd, condition->subject);
  const bool opFits = CopyPart(subjectEnd + 1, opEnd, condition->op);
  const bool operandFits = CopyPart(operand, operandEnd, condition->operand);
  condition->fits = subjectFits && opFits && operandFits;
  if (!condition->fits) {
    SystemLog(LOG_WARNING, "XMLM", "Query condition too long, nothing matches: %.60s",
             at);
  }
  return *operandEnd ? operandEnd + 1 : operandEnd;
}

// The decoded text of a text content by its number, or the empty text.
const char* ContentText(const CXmlElement& element, const char* number) {
  const long index = strtol(number, nullptr, 10);
  if (index < 0 || index >= long(element.GetContentCount())) return nullptr;
  const CXmlContent* content = element.GetContents()[index];
  return content ? content->StoredText() : nullptr;
}

bool Satisfies(const CXmlElement& element, const QueryCondition& condition) {
  if (!condition.fits) return false;
  const char* subject = condition.subject;
  if (strcmp(subject, "!") == 0) {
    char path[kXmlPathSize] = "";
    element.GetPath(path, 0);
    return XmlTestCondition(path, condition.op, condition.operand) == 1;
  }
  const char* stored;
  if (strcmp(subject, "?") == 0) {
    stored = element.StoredName();
  } else if (subject[0] == '~') {
    stored = ContentText(element, subject + 1);
  } else {
    const CXmlAttr* attr = element.GetAttr(subject);
    stored = attr ? attr->StoredValue() : nullptr;
  }
  CXmlPlainText text(stored);
  return XmlTestCondition(text.Text(), condition.op, condition.operand) == 1;
}

// Keeps, in order, the first count candidates that satisfy the condition; returns how many.
uint32_t KeepSatisfying(CXmlElement** candidates, uint32_t count, const QueryCondition& condition) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (Satisfies(*candidates[i], condition)) candidates[kept++] = candidates[i];
  }
  return kept;
}

}  // namespace

uint32_t CXmlElement::FindPath(const char* query, CXmlElement** elements, int depth) {
  const uint32_t room = CountDescendants(depth) + 1;
  std::unique_ptr<CXmlElement*[]> candidates(new (std::nothrow) CXmlElement*[room]);
  if (!candidates) {
    SystemLog(LOG_ERROR, "XMLM", "Insufficient heap memory");
    return 0;
  }
  uint32_t count = CollectDescendants(candidates.get(), depth);
  QueryCondition condition;
  for (const char* at = query ? query : ""; at && *at && count > 0;) {
    at = ReadCondition(at, &condition);
    if (at) count = KeepSatisfying(candidates.get(), count, condition);
  }
  if (elements && count > 0) memcpy(elements, candidates.get(), count * sizeof(*elements));
  return count;
}

uint32_t CXmlDoc::FindPath(const char* path, const char* query, CXmlElement** elements,
                           int depth) const {
  CXmlElement* section = root_ ? root_->FindByPath(path) : nullptr;
  return section ? section->FindPath(query, elements, depth) : 0;
}
