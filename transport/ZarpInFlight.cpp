/*
 * Threads a circular doubly linked list through the array by index: the sentinel's next is the
 * oldest number, its prev the newest, and −1 links mark a number not in flight.
 */
#include "transport/ZarpInFlight.h"

ZarpInFlight::ZarpInFlight() : entries_(new Entry[kSentinel + 1]) { Clear(); }

void ZarpInFlight::Clear() {
  for (int i = 0; i < kSentinel; ++i) entries_[i] = {0, -1, -1};
  entries_[kSentinel] = {0, kSentinel, kSentinel};
  count_ = 0;
}

// The entry must be linked, since −1 links would index before the array.
void ZarpInFlight::Unlink(int index) {
  Entry& entry = entries_[index];
  entries_[entry.prev].next = entry.next;
  entries_[entry.next].prev = entry.prev;
  entry.next = -1;
  entry.prev = -1;
  --count_;
}

void ZarpInFlight::Enter(uint16_t sequence, uint32_t sentMs, int window) {
  // At most one entry goes per call, so with 10 in flight and a window cut to 5, new numbers hold
  // the count at 10.
  if (count_ >= window && count_ > 0) Unlink(entries_[kSentinel].next);
  if (Contains(sequence)) return;
  Entry& entry = entries_[sequence];
  const int newest = entries_[kSentinel].prev;
  entry = {sentMs, kSentinel, newest};
  entries_[newest].next = sequence;
  entries_[kSentinel].prev = sequence;
  ++count_;
}

bool ZarpInFlight::Remove(uint16_t sequence) {
  if (!Contains(sequence)) return false;
  Unlink(sequence);
  return true;
}

bool ZarpInFlight::Oldest(uint16_t* sequence, uint32_t* sentMs) const {
  const int oldest = entries_[kSentinel].next;
  if (oldest == kSentinel) return false;
  *sequence = static_cast<uint16_t>(oldest);
  *sentMs = entries_[oldest].sentMs;
  return true;
}

int ZarpInFlight::DropSentAtOrBefore(uint32_t limitMs) {
  int dropped = 0;
  for (int oldest = entries_[kSentinel].next; oldest != kSentinel; oldest = entries_[kSentinel].next) {
    // The signed difference survives clock wrap: sent 0xFFFFFFF0 against limit 0x10 gives −32, so
    // it is dropped.
    if (static_cast<int32_t>(entries_[oldest].sentMs - limitMs) > 0) break;
    Unlink(oldest);
    ++dropped;
  }
  return dropped;
}
