/*
 * Builds, edits, searches, copies and compares a tree of elements with their attributes, comments,
 * contents and CDATA. Tag text enters through New, Init and ParseTag; names are kept in stored
 * form and compared as plain text. A null child slot stands for a child swapped out to a file
 * found by its index, so methods that shift or reorder slots first bring the affected children in.
 * Children entered in shared_ are held but not owned, and removal leaves them alive. A record or
 * child whose adding fails stays with the caller.
 */
#include "framework/xml/XmlElement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/XmlEscape.h"
#include "framework/xml/XmlSwap.h"

namespace {

// The shared list starts with room for one entry and grows by five: 1, 6, 11 and so on.
constexpr uint32_t kSharedCapacity = 1;
constexpr uint32_t kSharedStep = 5;
// Caps the level_ field in ApplyLayout; how deep elements may really nest is checked by CanHold
// against another limit.
constexpr int32_t kLevelLimit = 50;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The terminator counts as an end, which keeps the scan in ParseTag inside the text.
bool EndsName(char c) { return c == 0 || c == '/' || c == '>' || c == '"' || IsBlank(c); }

// Decodes the stored name before comparing, so callers pass plain names; the match is
// case-sensitive.
bool PlainNameIs(const char* stored, const char* name) {
  CXmlPlainText plain(stored);
  return strcmp(plain.Text(), name) == 0;
}

// Appends a record to one of the item lists, returning the new count or -1.
template <class List, class T>
int AppendItem(List& list, T* record, CXmlElement* parent, uint32_t position) {
  // The parent is set only once the list holds the record; after -1 the record is unchanged and
  // still the caller's.
  if (!record || !list.Append(record)) return -1;
  record->SetParent(parent, position);
  return int(list.Count());
}

// Makes a record with Init(arguments...) and appends it; releases it when that fails.
template <class List, class... Arguments>
int AppendNewItem(List& list, CXmlElement* parent, uint32_t position, Arguments... arguments) {
  auto* record = new (std::nothrow) typename List::Item;
  if (!record) return -1;
  if (!record->Init(parent, position, arguments...)) {
    delete record;
    return -1;
  }
  const int count = AppendItem(list, record, parent, position);
  if (count < 0) delete record;
  return count;
}

template <class List>
int DifferentLists(const List& a, const List& b) {
  if (a.Count() != b.Count()) return 1;
  // Records are compared pairwise by index, so the same records in another order differ; the count
  // test above keeps b.At(i) in range.
  for (uint32_t i = 0; i < a.Count(); ++i) {
    if (a.At(i)->Differs(*b.At(i))) return 1;
  }
  return 0;
}

template <class List>
size_t ListMemoryUsage(const List& list) {
  size_t usage = 0;
  for (uint32_t i = 0; i < list.Count(); ++i) usage += list.At(i)->GetMemoryUsage();
  return usage;
}

template <class List>
bool ListComplete(const List& list) {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    if (!list.At(i)->IsComplete()) return false;
  }
  return true;
}

// Recurses to the root first, so the pieces come out from the top down, and the root itself adds
// none. The third child of the root's first child gives "0-2-". The length grows by the full piece
// even when the buffer cuts it.
void AppendIndexPath(const CXmlElement* element, char* buffer, size_t size, size_t* length) {
  const CXmlElement* parent = element->GetParent();
  if (!parent) return;
  AppendIndexPath(parent, buffer, size, length);
  char piece[16];
  const int pieceLength = snprintf(piece, sizeof(piece), "%i-", parent->IndexOfChild(element));
  if (buffer && size > 0) strlcat(buffer, piece, size);
  *length += size_t(pieceLength);
}

}  // namespace

// qsort hands over pointers to the list slots, not the elements, hence the extra dereference.
// Neither slot may be null, which SortChildren checks beforehand.
int XmlCompareElementNames(const void* a, const void* b) {
  CXmlPlainText first((*static_cast<CXmlElement* const*>(a))->StoredName());
  CXmlPlainText second((*static_cast<CXmlElement* const*>(b))->StoredName());
  return strcmp(first.Text(), second.Text());
}

int XmlCompareAttrNames(const void* a, const void* b) {
  CXmlPlainText first((*static_cast<CXmlAttr* const*>(a))->StoredName());
  CXmlPlainText second((*static_cast<CXmlAttr* const*>(b))->StoredName());
  return strcmp(first.Text(), second.Text());
}

CXmlElement::CXmlElement() = default;

CXmlElement::~CXmlElement() {
  attrs_.DeleteAll();
  // Must run before shared_ is freed: the shared entries tell which children are not to be
  // deleted.
  RemoveAllChildren();
  comments_.DeleteAll();
  contents_.DeleteAll();
  cdata_.DeleteAll();
  free(name_);
  free(shared_);
}

// The parent only supplies the settings and the back pointer; the new element is not in its child
// list until AddChild puts it there. Null means that memory ran out.
CXmlElement* CXmlElement::New(CXmlElement* parent, const char* tagText, int type) {
  CXmlElement* element = new (std::nothrow) CXmlElement;
  if (element && !element->Init(parent, tagText, type)) {
    delete element;
    return nullptr;
  }
  return element;
}

// Indent width and one-line flag are inherited from the parent and level_ is one more than the
// parent's; a root starts with 1, 1 and level 0.
bool CXmlElement::Init(CXmlElement* parent, const char* tagText, int type) {
  parent_ = parent;
  indentWidth_ = parent ? parent->indentWidth_ : 1;
  level_ = parent ? parent->level_ + 1 : 0;
  oneLine_ = parent ? parent->oneLine_ : 1;
  return ParseTag(tagText, type);  // the lists take their memory at their first record
}

// Type 1 takes the whole text as the stored name and reads no attributes. Otherwise the name ends
// at the first blank, slash, '>' or quote: "<item id=\"5\"/>" gives the name "item", and the
// attributes are read from the blank after it. A null text acts as an empty one.
bool CXmlElement::ParseTag(const char* tagText, int type) {
  RemoveAllAttrs();
  RemoveAllChildren();
  RemoveAllComments();
  if (!tagText) tagText = "";
  type_ = type;
  if (type == 1) {
    // Copied before the old name is freed, so a failure keeps the old name.
    char* name = XmlCopyText(tagText);
    if (!name) return false;
    free(name_);
    name_ = name;
    return true;
  }
  const char* at = tagText;
  while (!EndsName(*at)) ++at;
  const size_t span = size_t(at - tagText);
  char local[64];  // names are short: the heap only for long ones
  // A span of 63 still fits the local array with its terminator; from 64 on the heap is used, and
  // only then is there something to free below.
  char* gathered = span < sizeof(local) ? local : static_cast<char*>(malloc(span + 1));
  if (!gathered) return false;
  size_t length = 0;
  for (const char* c = tagText; c < at; ++c) {
    if (*c != '<') gathered[length++] = *c;
  }
  gathered[length] = 0;
  // The name is escaped here as plain text, whereas attribute names and values from the tag are
  // taken as already stored.
  const bool named = SetName(gathered);
  if (gathered != local) free(gathered);
  if (!named) return false;
  ParseAttributes(at);
  return true;
}

// Each round takes the name up to '=' and the value between the next two double quotes, then
// resumes after the closing quote. A '/' or '>' stops the loop only between attributes, so both
// may occur inside a value. Text that breaks this pattern ends the reading, and the attributes
// found so far stay.
void CXmlElement::ParseAttributes(const char* at) {
  for (;;) {
    while (IsBlank(*at)) ++at;
    if (*at == 0 || *at == '/' || *at == '>') return;
    const char* equals = strchr(at, '=');
    if (!equals) return;
    const char* open = strchr(equals + 1, '"');
    if (!open) return;
    const char* close = strchr(open + 1, '"');
    if (!close) return;
    char* name = XmlCopyTextPart(at, size_t(equals - at));
    char* value = XmlCopyTextPart(open + 1, size_t(close - open - 1));
    CXmlAttr* attr = new (std::nothrow) CXmlAttr;
    const bool added = name && value && attr && attr->Init(name, value, 1) && AddAttr(attr);
    free(name);
    free(value);
    if (!added) {
      delete attr;
      return;
    }
    at = close + 1;
  }
}

// Counts the parent links instead of using level_, which ApplyLayout can overwrite; a root gives
// 0.
uint32_t CXmlElement::GetLevel() const {
  uint32_t level = 0;
  for (const CXmlElement* up = parent_; up; up = up->parent_) ++level;
  return level;
}

// The depth of the deepest branch: 0 without children, 2 with grandchildren at most. Swapped-out
// children are passed over.
uint32_t CXmlElement::GetGenerationsBelow() const {
  uint32_t generations = 0;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    const CXmlElement* child = children_.At(i);
    if (!child) continue;
    const uint32_t below = child->GetGenerationsBelow() + 1;
    if (below > generations) generations = below;
  }
  return generations;
}

// The deepest descendant decides: under an element at level 2, a child with one generation below
// it reaches 2 + 1 + 1 = 4, which must stay under the limit.
bool CXmlElement::CanHold(const CXmlElement* child) const {
  if (GetLevel() + 1 + child->GetGenerationsBelow() < kXmlNestingLimit) return true;
  SystemLog(LOG_WARNING, "XMLM", "Elements nested deeper than %u levels refused", kXmlNestingLimit);
  return false;
}

size_t CXmlElement::GetName(char* buffer, int raw) const { return XmlGetText(name_, buffer, raw); }

// The new name is made before the old one is freed, so failure changes nothing and the argument
// may even point into the current name.
bool CXmlElement::SetName(const char* name) {
  char* stored = XmlStoreText(name, 0);
  if (!stored) return false;
  free(name_);
  name_ = stored;
  return true;
}

// With a buffer, returns the characters that fit. Without one, returns a size to allocate,
// terminator included: for "0-2-" at level 2 the larger of 4 * 2 + 10 = 18 and 4 + 1 = 5, so 18.
size_t CXmlElement::GetIndexPath(char* buffer, size_t size) const {
  size_t length = 0;
  if (buffer && size > 0) buffer[0] = 0;
  AppendIndexPath(this, buffer, buffer ? size : 0, &length);
  if (buffer) return length < size ? length : (size > 0 ? size - 1 : 0);
  const size_t estimate = size_t(4) * GetLevel() + 10;
  return estimate > length + 1 ? estimate : length + 1;
}

// Gives -1 when no name could be made, otherwise the result of remove, which is 0 on success.
int CXmlElement::RemoveSwapFile(uint32_t index) const {
  char* name = XmlSwapFileName(this, index);
  if (!name) return -1;
  const int result = remove(name);
  free(name);
  return result;
}

void CXmlElement::ApplyLayout(const CXmlLayout* layout) {
  if (layout) {
    indentWidth_ = layout->indentWidth;
    oneLine_ = layout->oneLine;
    level_ = layout->baseLevel + 1;
  }
  // Runs without a layout too, so a null layout only caps the levels in the subtree.
  if (level_ > kLevelLimit) level_ = kLevelLimit;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (CXmlElement* child = children_.At(i)) child->ApplyLayout(layout);
  }
}

// The nesting check comes before the append, so a refused child keeps its parent. On success only
// parent_ changes; the child's level_ and layout settings stay as they were.
bool CXmlElement::AddChild(CXmlElement* child) {
  if (!child || !CanHold(child) || !children_.Append(child)) return false;
  child->parent_ = this;
  return true;
}

CXmlElement* CXmlElement::AddChildTag(const char* tagText) {
  CXmlElement* child = New(this, tagText);
  if (child && !AddChild(child)) {
    delete child;
    return nullptr;
  }
  return child;
}

// Returns the index for an insertion inside the list but the new count for an append: index 9 with
// three children puts the child in slot 3 and returns 4. Failure gives -1.
int CXmlElement::InsertChild(uint32_t index, CXmlElement* child) {
  if (!child || !CanHold(child)) return -1;
  const bool inside = index < children_.Count();
  // Slots from here on move up by one, and a swapped-out child could no longer be found under its
  // old index.
  if (inside) SwapInFrom(index);
  if (!children_.Insert(inside ? index : children_.Count(), child)) return -1;
  child->parent_ = this;
  return inside ? int(index) : int(children_.Count());
}

bool CXmlElement::AddSharedEntry(CXmlElement* child) {
  if (!shared_ || sharedCount_ == sharedCapacity_) {
    const uint32_t capacity = shared_ ? sharedCapacity_ + kSharedStep : kSharedCapacity;
    // A null shared_ makes this a plain allocation; on failure the old array stays valid and in
    // use.
    void* grown = realloc(shared_, capacity * sizeof(XmlSharedChild));
    if (!grown) return false;
    shared_ = static_cast<XmlSharedChild*>(grown);
    sharedCapacity_ = capacity;
  }
  shared_[sharedCount_++] = XmlSharedChild{1, child};
  return true;
}

// Lends a child to this element: InsertChild sets parent_ to this element, so the former parent is
// put back afterwards. The entry is made first because a failed allocation must not leave the
// child in the list unmarked, where removal would delete it.
int CXmlElement::InsertSharedChild(CXmlElement* child, uint32_t index) {
  if (!child || !AddSharedEntry(child)) return -1;
  CXmlElement* parent = child->parent_;
  const int result = InsertChild(index, child);
  child->parent_ = parent;
  // Drops the entry just added, which is the last one.
  if (result < 0) --sharedCount_;
  return result;
}

// The target is the index after the move: with A B C D, moving 0 to 2 gives B C A D. An index out
// of range moves nothing and returns the child count, which is no valid index.
uint32_t CXmlElement::MoveChild(uint32_t from, uint32_t to) {
  const uint32_t count = children_.Count();
  if (from >= count || to >= count) return count;
  // Every slot between the two positions shifts, so loading starts at the lower one.
  SwapInFrom(from < to ? from : to);
  CXmlElement* child = children_.Take(from);
  children_.Insert(to, child);  // the slot just freed makes room
  if (child) child->parent_ = this;
  return to;
}

bool CXmlElement::IsShared(const CXmlElement* child) const {
  for (uint32_t i = 0; i < sharedCount_; ++i) {
    if (shared_[i].flag && shared_[i].element == child) return true;
  }
  return false;
}

// Uses up one entry per call, so a child lent twice has two entries, one for each slot that holds
// it. True tells the caller not to delete the child.
bool CXmlElement::ReleaseShared(const CXmlElement* child) {
  for (uint32_t i = 0; i < sharedCount_; ++i) {
    if (shared_[i].flag && shared_[i].element == child) {
      shared_[i].flag = 0;
      return true;
    }
  }
  return false;
}

// A null slot has only its swap file to remove, a shared child only gives up its entry, and any
// other child is deleted. The slot itself stays in the list, cleared.
void CXmlElement::ReleaseSlot(uint32_t index) {
  CXmlElement* child = children_.At(index);
  if (!child) {
    RemoveSwapFile(index);
  } else if (!ReleaseShared(child)) {
    delete child;
  }
  children_.Set(index, nullptr);
}

uint32_t CXmlElement::RemoveChild(uint32_t index) {
  if (index >= children_.Count()) return children_.Count();
  // Only the later children move, so loading starts behind the removed one; if that one is swapped
  // out, its file is simply deleted unread.
  SwapInFrom(index + 1);
  ReleaseSlot(index);
  children_.Take(index);
  return children_.Count();
}

// Works from the end, so no remaining child has to change its index.
void CXmlElement::RemoveAllChildren() {
  while (children_.Count() > 0) RemoveChild(children_.Count() - 1);
}

// Takes the lent children out without deleting them and returns the number of slots removed, which
// need not equal the number of entries.
uint32_t CXmlElement::RemoveSharedChildren() {
  uint32_t removed = 0;
  SwapInFrom(0);
  for (uint32_t i = 0; i < sharedCount_; ++i) {
    if (!shared_[i].flag) continue;
    // Going backwards keeps the slots still to be visited in place when one is taken out.
    for (uint32_t slot = children_.Count(); slot-- > 0;) {
      if (children_.At(slot) == shared_[i].element) {
        children_.Take(slot);
        ++removed;
      }
    }
    shared_[i].flag = 0;
  }
  sharedCount_ = 0;
  return removed;
}

int CXmlElement::IndexOfChild(const CXmlElement* child) const { return children_.IndexOf(child); }

CXmlElement* CXmlElement::HasChild(const CXmlElement* child) const {
  const int index = IndexOfChild(child);
  return index < 0 ? nullptr : children_.At(uint32_t(index));
}

// Gives the first match. Swapped-out children are not loaded for the search and so are not found.
int CXmlElement::FindChildIndex(const char* name) const {
  if (!name) return -1;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    const CXmlElement* child = children_.At(i);
    if (child && PlainNameIs(child->name_, name)) return int(i);
  }
  return -1;
}

CXmlElement* CXmlElement::FindChild(const char* name) const {
  const int index = FindChildIndex(name);
  return index < 0 ? nullptr : children_.At(uint32_t(index));
}

// The new child is named by the tag text, not by the searched name; if the two differ, a later
// call with the same name does not find it and adds another.
CXmlElement* CXmlElement::FindOrAddChild(const char* name, int create, const char* tagText) {
  if (CXmlElement* child = FindChild(name)) return child;
  if (!create) return nullptr;
  return AddChildTag(tagText ? tagText : name);
}

bool CXmlElement::SortChildren(XmlComparator comparator) {
  SwapInFrom(0);
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    // The comparison reads each element's name, so a slot still null after loading makes the sort
    // stop before anything is reordered.
    if (!children_.At(i)) {
      SystemLog(LOG_WARNING, "XMLM", "Sort refused: child %u is swapped out", i);
      return false;
    }
  }
  if (children_.Count() > 1) {
    // qsort is not stable: children with equal names can end up in any order among themselves.
    qsort(children_.Items(), children_.Count(), sizeof(CXmlElement*),
          comparator ? comparator : XmlCompareElementNames);
  }
  return true;
}

// Does not look for an attribute of the same name; with duplicates, lookups by name find the
// first. False leaves the attribute with the caller.
bool CXmlElement::AddAttr(CXmlAttr* attr) {
  if (!attr || !attrs_.Append(attr)) return false;
  attr->SetParent(this);
  return true;
}

CXmlAttr* CXmlElement::AddAttrText(const char* name, const char* value) {
  CXmlAttr* attr = new (std::nothrow) CXmlAttr;
  // Takes the name and value as plain text (flag 0), while ParseAttributes passes 1 for text
  // already in stored form.
  if (attr && (!attr->Init(name, value, 0) || !AddAttr(attr))) {
    delete attr;
    return nullptr;
  }
  return attr;
}

int CXmlElement::FindAttrIndex(const char* name) const {
  if (!name) return -1;
  for (uint32_t i = 0; i < attrs_.Count(); ++i) {
    if (PlainNameIs(attrs_.At(i)->StoredName(), name)) return int(i);
  }
  return -1;
}

CXmlAttr* CXmlElement::GetAttr(const char* name) const {
  const int index = FindAttrIndex(name);
  return index < 0 ? nullptr : attrs_.At(uint32_t(index));
}

// An existing attribute is returned as it is, and the default is used only for a new one. A null
// name creates nothing.
CXmlAttr* CXmlElement::FindAttr(const char* name, int create, const char* defaultValue) {
  if (CXmlAttr* attr = GetAttr(name)) return attr;
  if (!create || !name) return nullptr;
  return AddAttrText(name, defaultValue ? defaultValue : "");
}

int CXmlElement::IndexOfAttr(const CXmlAttr* attr) const { return attrs_.IndexOf(attr); }

CXmlAttr* CXmlElement::HasAttr(const CXmlAttr* attr) const {
  const int index = IndexOfAttr(attr);
  return index < 0 ? nullptr : attrs_.At(uint32_t(index));
}

// Hands the attribute to the caller, who then owns it, and returns how many remain.
uint32_t CXmlElement::DetachAttr(uint32_t index, CXmlAttr** attr) {
  CXmlAttr* taken = attrs_.Take(index);
  if (attr) *attr = taken;
  return attrs_.Count();
}

void CXmlElement::SortAttrs(XmlComparator comparator) {
  if (attrs_.Count() > 1) {
    qsort(attrs_.Items(), attrs_.Count(), sizeof(CXmlAttr*),
          comparator ? comparator : XmlCompareAttrNames);
  }
}

int CXmlElement::AddComment(CXmlComment* comment, uint32_t position) {
  return AppendItem(comments_, comment, this, position);
}

int CXmlElement::AddContent(CXmlContent* content, uint32_t position) {
  return AppendItem(contents_, content, this, position);
}

int CXmlElement::AddCData(CXmlCData* cdata, uint32_t position) {
  return AppendItem(cdata_, cdata, this, position);
}

int CXmlElement::AddCommentText(const char* text, uint32_t position) {
  return AppendNewItem(comments_, this, position, text);
}

int CXmlElement::AddCDataText(const char* text, uint32_t position) {
  return AppendNewItem(cdata_, this, position, text);
}

// The final 0 marks plain text; AddContentRaw passes 1 for text in stored form.
int CXmlElement::AddContentText(const char* text, uint32_t position) {
  return AppendNewItem(contents_, this, position, text, 0);
}

int CXmlElement::AddContentRaw(const char* text, uint32_t position) {
  return AppendNewItem(contents_, this, position, text, 1);
}

// Blanks at both ends are cut and inner ones kept, so "  a b \n" is added as "a b" in stored form.
// Null or wholly blank text adds nothing and returns the current count, so only -1 means failure.
int CXmlElement::AddTrimmedContent(const char* text, uint32_t position) {
  if (!text) return int(contents_.Count());
  const char* first = text;
  while (IsBlank(*first)) ++first;
  const char* end = first + strlen(first);
  while (end > first && IsBlank(end[-1])) --end;
  if (end == first) return int(contents_.Count());
  char* trimmed = XmlCopyTextPart(first, size_t(end - first));
  if (!trimmed) return -1;
  const int count = AddContentRaw(trimmed, position);
  free(trimmed);
  return count;
}

// An estimate, not a measured size: an element named "item" with empty lists of no capacity gives
// 152 + 4 = 156. A swapped-out child counts only through its slot.
size_t CXmlElement::GetMemoryUsage() const {
  size_t usage = 152 + (name_ ? strlen(name_) : 0);
  usage += ListMemoryUsage(attrs_) + ListMemoryUsage(comments_) + ListMemoryUsage(contents_) +
           ListMemoryUsage(cdata_);
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (const CXmlElement* child = children_.At(i)) usage += child->GetMemoryUsage();
  }
  usage += size_t(4) * (children_.Capacity() + attrs_.Capacity() + comments_.Capacity() +
                        contents_.Capacity() + cdata_.Capacity());
  return usage;
}

void CXmlElement::Compact() {
  children_.Compact();
  attrs_.Compact();
  comments_.Compact();
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    if (CXmlElement* child = children_.At(i)) child->Compact();
  }
}

bool CXmlElement::IsComplete() const {
  if (!ListComplete(comments_) || !ListComplete(contents_) || !ListComplete(attrs_)) return false;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    const CXmlElement* child = children_.At(i);
    // A swapped-out child is taken as complete without being loaded.
    if (child && !child->IsComplete()) return false;
  }
  return true;
}

int CXmlElement::Differs(const CXmlElement& other) const {
  if (XmlTextsDiffer(name_, other.name_)) return 1;
  if (DifferentLists(attrs_, other.attrs_) || DifferentLists(comments_, other.comments_) ||
      DifferentLists(cdata_, other.cdata_) || DifferentLists(contents_, other.contents_)) {
    return 1;
  }
  if (children_.Count() != other.children_.Count()) return 1;
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    const CXmlElement* mine = children_.At(i);
    const CXmlElement* theirs = other.children_.At(i);
    // A pair is compared only when both children are in memory; if either is swapped out, it
    // counts as equal.
    if (mine && theirs && mine->Differs(*theirs)) return 1;
  }
  return 0;
}

// On false the copy may already hold some of the items; CloneUnder then deletes it with everything
// in it.
bool CXmlElement::CopyItemsInto(CXmlElement* copy) const {
  for (uint32_t i = 0; i < attrs_.Count(); ++i) {
    CXmlAttr* attr = attrs_.At(i)->Clone();
    if (!copy->AddAttr(attr)) {
      delete attr;
      return false;
    }
  }
  // One routine serves three record types by taking the add method as a parameter; each clone
  // keeps the position of its original.
  auto copyList = [copy](const auto& list, auto add) {
    for (uint32_t i = 0; i < list.Count(); ++i) {
      auto* item = list.At(i)->Clone();
      if ((copy->*add)(item, list.At(i)->GetPosition()) < 0) {
        delete item;
        return false;
      }
    }
    return true;
  };
  return copyList(contents_, &CXmlElement::AddContent) &&
         copyList(comments_, &CXmlElement::AddComment) && copyList(cdata_, &CXmlElement::AddCData);
}

// Copies the whole subtree, with the nesting limit counted from the given parent, but does not add
// the copy to that parent. Children lent to this element are cloned too, and the copy owns those
// clones.
CXmlElement* CXmlElement::CloneUnder(CXmlElement* parent) {
  SwapInAll();
  CXmlElement* copy = New(parent, "");
  CXmlPlainText plainName(name_);
  if (!copy || !copy->SetName(plainName.Text()) || !CopyItemsInto(copy)) {
    delete copy;
    return nullptr;
  }
  for (uint32_t i = 0; i < children_.Count(); ++i) {
    CXmlElement* child = children_.At(i);
    if (!child) continue;
    CXmlElement* childCopy = child->CloneUnder(copy);
    // A failed child clone is null and is refused here as well; deleting the copy also frees the
    // children already added.
    if (!copy->AddChild(childCopy)) {
      delete childCopy;
      delete copy;
      return nullptr;
    }
  }
  return copy;
}

// Attributes missing here are always cloned in; overwrite decides only about those present on both
// sides. With a=1 here and a=2, b=3 there, the result is a=2, b=3 with overwrite and a=1, b=3
// without.
void CXmlElement::MergeAttrs(const CXmlElement* other, int overwrite) {
  for (uint32_t i = 0; i < other->attrs_.Count(); ++i) {
    const CXmlAttr* theirs = other->attrs_.At(i);
    CXmlPlainText name(theirs->StoredName());
    CXmlAttr* mine = GetAttr(name.Text());
    if (mine && overwrite) {
      CXmlPlainText value(theirs->StoredValue());
      mine->SetValue(value.Text(), 0);
    } else if (!mine) {
      CXmlAttr* copy = theirs->Clone();
      if (!AddAttr(copy)) delete copy;
    }
  }
}

// Merges attributes and children; the other element's own contents, comments and CDATA are not
// taken over. The other tree keeps its children, as unmatched ones are cloned. The result is 0 on
// every path, even when a clone could not be added.
int CXmlElement::MergeOverwrite(CXmlElement* other, int overwrite) {
  if (!other) return 0;
  SwapInAll();
  other->SwapInAll();
  MergeAttrs(other, overwrite);
  for (uint32_t i = 0; i < other->children_.Count(); ++i) {
    CXmlElement* theirs = other->children_.At(i);
    if (!theirs) continue;
    CXmlPlainText name(theirs->name_);
    // The search sees children added in earlier rounds: if the other element has two children
    // named "item" and this one has none, the first is cloned and the second is merged into that
    // clone.
    if (CXmlElement* mine = FindChild(name.Text())) {
      mine->Merge(theirs);
      continue;
    }
    CXmlElement* copy = theirs->Clone();
    if (!AddChild(copy)) delete copy;
  }
  return 0;
}
