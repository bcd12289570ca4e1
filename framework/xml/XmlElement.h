// The element of the XML library: its name, children, attributes, text contents, comments and
// CDATA sections, and the operations that build, search, edit, sort, compare and measure a tree.
//
// An element owns its attributes, items and children, except children listed in its
// shared-child table, which stay alive when they are removed. A child slot is empty while its
// child is swapped out to a file; every walk over the children skips empty slots. Swap files
// are named by slot positions, so an operation that moves slots first brings back the
// swapped-out children at and behind the slots that move. Lookups by name compare plain names
// with strcmp. The library takes no locks: its users serialise access.
//
// Trees nest at most kXmlNestingLimit elements deep. The parser refuses deeper text and every
// operation that hangs an element into a tree refuses to pass the limit, so the walks that
// recurse over a tree (rendering, copying, comparing, freeing) stay within a small stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/xml/XmlList.h"
#include "framework/xml/XmlRecords.h"

class CXmlHeader;
class CXmlOutput;
class CXmlTranscoder;

// A root and at most 63 generations below it.
constexpr uint32_t kXmlNestingLimit = 64;

// Sort comparators over two pointers to array entries (qsort form): strcmp of the plain names.
int XmlCompareElementNames(const void* a, const void* b);
int XmlCompareAttrNames(const void* a, const void* b);
typedef int (*XmlComparator)(const void* a, const void* b);

// An entry of the shared-child table: a listed element that the list does not own while the
// flag is set.
struct XmlSharedChild {
  uint8_t flag;
  class CXmlElement* element;
};

class CXmlElement {
 public:
  CXmlElement();
  ~CXmlElement();
  CXmlElement(const CXmlElement&) = delete;
  CXmlElement& operator=(const CXmlElement&) = delete;

  // A new element made by Init; null when memory ran out.
  static CXmlElement* New(CXmlElement* parent, const char* tagText, int type = 0);

  // Sets the record up under the parent (without entering it in the parent's list): layout
  // taken from the parent (indent width 1, one line, level 0 without one), empty lists of
  // capacities 20, 20, 10, 4 and 10 (allocated at their first record); then ParseTag. False
  // when memory ran out.
  bool Init(CXmlElement* parent, const char* tagText, int type = 0);
  // Removes attributes, children and comments, then takes the name and attributes from a tag
  // text in stored form (type 0), or the whole text verbatim as the name (type 1).
  bool ParseTag(const char* tagText, int type);

  void* GetUserData() const { return userData_; }
  void SetUserData(void* data) { userData_ = data; }
  int GetType() const { return type_; }
  CXmlElement* GetParent() const { return parent_; }
  // Changes no list.
  void SetParent(CXmlElement* parent) { parent_ = parent; }
  // Number of ancestors, counted by walking the parents.
  uint32_t GetLevel() const;
  // Generations of children below this element (0 without children).
  uint32_t GetGenerationsBelow() const;
  // The child, with everything below it, would stay within the nesting limit under this element.
  bool CanHold(const CXmlElement* child) const;

  size_t GetName(char* buffer, int raw) const;
  // Always stores the name escaped.
  bool SetName(const char* name);
  const char* StoredName() const { return name_; }

  // The slot indexes from below the root down to this element, each followed by '-' (-1 for an
  // element missing from its parent's list), cut to the size. Returns the length written; with a
  // null buffer the size a buffer needs (at least 4 per ancestor + 10).
  size_t GetIndexPath(char* buffer, size_t size) const;
  // Deletes the swap file of the child slot; the result of the removal (0 on success).
  int RemoveSwapFile(uint32_t index) const;

  // Layout (see CXmlLayout) applied when the tree is rendered.
  int32_t GetIndentWidth() const { return indentWidth_; }
  int32_t GetLayoutLevel() const { return level_; }
  uint8_t GetOneLine() const { return oneLine_; }
  // With a layout: this element and every descendant take its indent width and one-line flag
  // and the level base + 1 (at most 50). Without: only the limit of 50 is applied.
  void ApplyLayout(const CXmlLayout* layout);

  // Children.
  uint32_t GetChildCount() const { return children_.Count(); }
  uint32_t GetChildCapacity() const { return children_.Capacity(); }
  CXmlElement** GetChildren() const { return children_.Items(); }
  // The slot at the index; null when empty or out of range.
  CXmlElement* GetChild(uint32_t index) const { return children_.At(index); }
  uint32_t ReserveChildren(uint32_t n) { return children_.Reserve(n); }
  // Appends the child (owned from then on) and sets its parent; false when no slot could be
  // made or the tree would nest too deep (the caller keeps the child).
  bool AddChild(CXmlElement* child);
  // A new element from the tag text, appended; null when memory ran out.
  CXmlElement* AddChildTag(const char* tagText);
  // Below the count: inserts before that slot and returns the index; else appends and returns
  // the new count; sets the child's parent. -1 when no slot could be made or the tree would nest
  // too deep.
  int InsertChild(uint32_t index, CXmlElement* child);
  // Lists an element owned elsewhere, as InsertChild does, leaving its parent unchanged.
  int InsertSharedChild(CXmlElement* child, uint32_t index);
  // Moves a child before the target slot of the list without it; returns the target index, or
  // the count when either index is out of range.
  uint32_t MoveChild(uint32_t from, uint32_t to);
  // Removes the slot (deleting its swap file when empty, the child unless it is shared) and
  // returns the new count; the count unchanged for an index out of range.
  uint32_t RemoveChild(uint32_t index);
  void RemoveAllChildren();
  // Takes every listed shared element out of the list without deleting it and empties the
  // table; returns the number of slots removed.
  uint32_t RemoveSharedChildren();
  int IndexOfChild(const CXmlElement* child) const;
  CXmlElement* HasChild(const CXmlElement* child) const;
  // The first child whose plain name is the name, or -1 / null.
  int FindChildIndex(const char* name) const;
  CXmlElement* FindChild(const char* name) const;
  // The child of that name; when absent and create is set, a new child from the tag text (the
  // name when null) appended; else null.
  CXmlElement* FindOrAddChild(const char* name, int create, const char* tagText);
  // Sorts the slots (by name without a comparator); refused while a slot stays empty.
  bool SortChildren(XmlComparator comparator);
  uint32_t GetSharedCount() const { return sharedCount_; }
  uint32_t GetSharedCapacity() const { return sharedCapacity_; }

  // Attributes.
  uint32_t GetAttrCount() const { return attrs_.Count(); }
  uint32_t GetAttrCapacity() const { return attrs_.Capacity(); }
  CXmlAttr** GetAttrs() const { return attrs_.Items(); }
  uint32_t ReserveAttrs(uint32_t n) { return attrs_.Reserve(n); }
  // Appends (owned from then on) and sets the owner; false when no slot could be made.
  bool AddAttr(CXmlAttr* attr);
  // A new attribute from plain texts, appended without looking for one of the same name.
  CXmlAttr* AddAttrText(const char* name, const char* value);
  int FindAttrIndex(const char* name) const;
  CXmlAttr* GetAttr(const char* name) const;
  // The attribute of that name; when absent and create is set, a new one with the default
  // value (empty for null) appended; else null.
  CXmlAttr* FindAttr(const char* name, int create, const char* defaultValue);
  int IndexOfAttr(const CXmlAttr* attr) const;
  CXmlAttr* HasAttr(const CXmlAttr* attr) const;
  // Deletes it and returns the new count; the count unchanged out of range.
  uint32_t RemoveAttr(uint32_t index) { return attrs_.DeleteAt(index); }
  // Hands the attribute out (not deleted) and returns the new count; out of range the place
  // receives null and the count is returned.
  uint32_t DetachAttr(uint32_t index, CXmlAttr** attr);
  void RemoveAllAttrs() { attrs_.DeleteAll(); }
  void SortAttrs(XmlComparator comparator);

  // Comments, text contents and CDATA sections. The Add operations take ownership, set the
  // record's parent and position and return the new count (-1 when no slot could be made; the
  // caller keeps the record).
  uint32_t ReserveComments(uint32_t n) { return comments_.Reserve(n); }
  uint32_t ReserveContents(uint32_t n) { return contents_.Reserve(n); }
  uint32_t ReserveCData(uint32_t n) { return cdata_.Reserve(n); }
  int AddComment(CXmlComment* comment, uint32_t position);
  int AddContent(CXmlContent* content, uint32_t position);
  int AddCData(CXmlCData* cdata, uint32_t position);
  // New records from texts: comments and CDATA verbatim, contents escaped (Raw: as stored).
  int AddCommentText(const char* text, uint32_t position);
  int AddCDataText(const char* text, uint32_t position);
  int AddContentText(const char* text, uint32_t position);
  int AddContentRaw(const char* text, uint32_t position);
  // Adds the text cut of blanks, tabs, CR and LF at both ends, as stored, unless nothing is
  // left. Returns the count of contents (-1 when memory ran out).
  int AddTrimmedContent(const char* text, uint32_t position);
  uint32_t GetCommentCount() const { return comments_.Count(); }
  uint32_t GetContentCount() const { return contents_.Count(); }
  uint32_t GetCDataCount() const { return cdata_.Count(); }
  uint32_t GetCommentCapacity() const { return comments_.Capacity(); }
  uint32_t GetContentCapacity() const { return contents_.Capacity(); }
  uint32_t GetCDataCapacity() const { return cdata_.Capacity(); }
  CXmlComment** GetComments() const { return comments_.Items(); }
  CXmlContent** GetContents() const { return contents_.Items(); }
  CXmlCData** GetCData() const { return cdata_.Items(); }
  uint32_t RemoveComment(uint32_t index) { return comments_.DeleteAt(index); }
  uint32_t RemoveContent(uint32_t index) { return contents_.DeleteAt(index); }
  uint32_t RemoveCData(uint32_t index) { return cdata_.DeleteAt(index); }
  void RemoveAllComments() { comments_.DeleteAll(); }
  void RemoveAllContents() { contents_.DeleteAll(); }
  void RemoveAllCData() { cdata_.DeleteAll(); }

  // Paths. A path is plain element names separated by '\\' below this element; empty is the
  // element itself.
  // The element at the path, or null at the first name that is not found.
  CXmlElement* FindByPath(const char* path);
  // The names from below the root down to this element joined by '\\' (cut at 4999 bytes),
  // stored or decoded by the raw flag; 0 for a root. With a null buffer the stored length,
  // which + 1 sizes the buffer.
  size_t GetPath(char* buffer, int raw) const;
  // Stores the descendants down to the depth (-1 every level, 1 the children), each after its
  // own stored descendants; returns how many. A null array only counts.
  uint32_t CollectDescendants(CXmlElement** elements, int depth) const;
  // A count of descendant slots (empty ones included, one level deeper than Collect) that is
  // never below what CollectDescendants stores for the depth.
  uint32_t CountDescendants(int depth) const;
  // The descendants down to the depth (-1 every level, 1 the children, 0 none) that satisfy
  // every condition of the query (see XmlQuery.h), in the order of CollectDescendants; the
  // array, when given, receives them. Returns how many match.
  uint32_t FindPath(const char* query, CXmlElement** elements, int depth);

  // Rendering (see XmlRender.h); results are the bytes that count for the output.
  // Empty child slots are swapped in first.
  static size_t Render(CXmlOutput& output, CXmlElement* element, int depth, int withChildren,
                       int raw);
  // Render at depth 0.
  static size_t RenderRoot(CXmlOutput& output, CXmlElement* element, int withChildren, int raw);
  // The header lines before the root, this element with children, the header comments after
  // it; with a transcoder, its encoding of that text.
  size_t RenderWithHeader(CXmlOutput& output, int raw, const CXmlHeader* header,
                          CXmlTranscoder* transcoder);
  size_t WriteWithHeader(CXmlOutput& output, int withChildren, int raw, const CXmlHeader* header,
                         CXmlTranscoder* transcoder);

  // Swapping (see XmlSwap.h). SwapOut writes the child into its swap file and leaves the slot
  // empty: 1 done or already empty, 0 refused (the file exists, the child is shared, the write
  // failed) or out of range. SwapIn reads it back and removes the file: 1 present or brought
  // back, 0 not. SwapInAll brings back every empty slot and returns 0.
  int SwapOut(uint32_t index);
  int SwapIn(uint32_t index);
  int SwapInAll();
  // Takes the child out of the list without deleting it (its parent becomes null) and hands it
  // over through the place; without a place it is removed. Returns the new count, or the count
  // unchanged out of range or when an empty slot cannot be swapped in.
  uint32_t DetachChild(uint32_t index, CXmlElement** child);

  // Deep copies and merges.
  // A copy of the subtree made under the parent (not entered in its list), taking its layout
  // from it; null when memory ran out or the copy would nest too deep under the parent.
  CXmlElement* CloneUnder(CXmlElement* parent);
  CXmlElement* Clone() { return CloneUnder(nullptr); }
  // Adds the other's attributes this element lacks, merges children of the same name and
  // appends copies of the others. MergeOverwrite with the flag also takes the other's values
  // of attributes both have (children are merged without overwriting). Return 0.
  int Merge(CXmlElement* other) { return MergeOverwrite(other, 0); }
  int MergeOverwrite(CXmlElement* other, int overwrite);

  // Size estimate of the tree in bytes, used to size a rendering.
  size_t GetMemoryUsage() const;
  // Gives back the slack of the child, attribute and comment lists, through the whole tree.
  void Compact();
  // Every comment and content has a text, every attribute a name and a value, recursively.
  bool IsComplete() const;
  // 1 at the first difference of names, attributes, comments, CDATA, contents or children
  // (positions are not compared), else 0.
  int Differs(const CXmlElement& other) const;

 private:
  bool AddSharedEntry(CXmlElement* child);
  // True when the child was a flagged shared entry (the flag is cleared, the child kept).
  bool ReleaseShared(const CXmlElement* child);
  // Deletes the slot's swap file or its child (unless shared) and empties the slot.
  void ReleaseSlot(uint32_t index);
  void ParseAttributes(const char* at);
  // Brings back every swapped-out slot from the index on, and everything below those slots,
  // before the slots move: swap files are named by slot positions.
  void SwapInFrom(uint32_t first);
  void SwapInDeep();
  bool IsShared(const CXmlElement* child) const;
  bool CopyItemsInto(CXmlElement* copy) const;
  void MergeAttrs(const CXmlElement* other, int overwrite);

  void* userData_ = nullptr;
  char* name_ = nullptr;
  CXmlElement* parent_ = nullptr;
  // Lists by starting capacity and step.
  CXmlList<CXmlElement, 20, 20> children_;
  CXmlList<CXmlAttr, 20, 20> attrs_;
  CXmlList<CXmlComment, 10, 10> comments_;
  CXmlList<CXmlContent, 4, 4> contents_;
  CXmlList<CXmlCData, 10, 10> cdata_;
  XmlSharedChild* shared_ = nullptr;
  uint32_t sharedCapacity_ = 1;
  uint32_t sharedCount_ = 0;
  int32_t indentWidth_ = 1;
  int32_t level_ = 0;
  int type_ = 0;  // beside the small fields: a parsed document holds many elements
  uint8_t oneLine_ = 1;
};
