// A flow's in-flight list: the Zarp sequence numbers it sent and not yet saw acknowledged, in send
// order, each with its send time. A fixed array indexed by the 16-bit number with a sentinel
// entry, so entering, finding and removing a number costs O(1) and never allocates. Not locked:
// the flow's mutex guards it.
#pragma once

#include <cstdint>
#include <memory>

class ZarpInFlight {
 public:
  ZarpInFlight();

  void Clear();
  int Count() const { return count_; }
  bool Contains(uint16_t sequence) const { return entries_[sequence].next >= 0; }
  // Entry for s sent at time t under window w: when the count is at least w and above 0 the
  // oldest entry is forgotten first (no loss counted); a number already in flight keeps its first
  // send time.
  void Enter(uint16_t sequence, uint32_t sentMs, int window);
  // Unlinks s; false when it was not in flight.
  bool Remove(uint16_t sequence);
  // The oldest number; false when the list is empty.
  bool Oldest(uint16_t* sequence, uint32_t* sentMs) const;
  // Forgets from the head every entry sent at or before `limitMs` (32-bit wrap-around times);
  // returns how many.
  int DropSentAtOrBefore(uint32_t limitMs);
  uint32_t SentMs(uint16_t sequence) const { return entries_[sequence].sentMs; }

 private:
  static constexpr int kSentinel = 65536;
  struct Entry {
    uint32_t sentMs;
    int32_t next;
    int32_t prev;
  };
  void Unlink(int index);

  std::unique_ptr<Entry[]> entries_;
  int count_ = 0;
};
