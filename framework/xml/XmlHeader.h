// The document header of the XML library: the declaration line and the comments that stand
// outside the root element (position 0 before it, 1 after it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/xml/XmlList.h"
#include "framework/xml/XmlRecords.h"

class CXmlOutput;

class CXmlHeader {
 public:
  CXmlHeader();
  ~CXmlHeader();
  CXmlHeader(const CXmlHeader&) = delete;
  CXmlHeader& operator=(const CXmlHeader&) = delete;

  // Copies the declaration text; empty comment list of capacity 5. False without memory.
  bool Init(const char* declaration);
  // Replaces this header's text and comments with copies of the other's.
  bool Assign(const CXmlHeader& other);
  // A new header holding copies of this one's text and comments; null without memory.
  CXmlHeader* Clone() const;

  const char* GetText() const { return text_; }
  // The declaration becomes version 1.0, the encoding and standalone "yes".
  bool SetEncoding(const char* encoding);

  // Appends the comment (owned from then on) with no parent and the position; false when no
  // slot could be made (the caller keeps the comment).
  bool AddComment(CXmlComment* comment, uint32_t position);
  // Grows the capacity by one step when fewer than n slots are free; returns the free slots.
  uint32_t ReserveComments(uint32_t n) { return comments_.Reserve(n); }
  uint32_t GetCommentCount() const { return comments_.Count(); }
  uint32_t GetCommentCapacity() const { return comments_.Capacity(); }
  CXmlComment** GetComments() const { return comments_.Items(); }
  // Index at or above the count: the count unchanged; else deletes it and returns the new count.
  uint32_t RemoveComment(uint32_t index) { return comments_.DeleteAt(index); }
  void RemoveAllComments() { comments_.DeleteAll(); }

  // Writes the lines that stand at the position: for position 0 the declaration first, then
  // every comment of that position as "<!--text-->". Returns the bytes written.
  size_t WriteLines(CXmlOutput& output, uint32_t position) const;

  size_t GetMemoryUsage() const;
  void Compact() { comments_.Compact(); }
  bool IsComplete() const;
  int Differs(const CXmlHeader& other) const;

 private:
  bool CopyCommentsFrom(const CXmlHeader& other);

  char* text_ = nullptr;
  CXmlList<CXmlComment, 5, 10> comments_;  // starting capacity 5, step 10
};
