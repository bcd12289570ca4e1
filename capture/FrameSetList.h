// A first-in first-out list of pool sets, linked through the sets themselves: the capture
// front's free list and its queue. No lock of its own: its owner holds the capture mutex.
#pragma once

#include "capture/CaptureFrameSet.h"

class FrameSetList {
 public:
  void Append(CapPoolSet* set) {
    set->next = nullptr;
    if (tail_) {
      tail_->next = set;
    } else {
      head_ = set;
    }
    tail_ = set;
    count_ += 1;
  }

  CapPoolSet* PopHead() {
    CapPoolSet* set = head_;
    if (!set) return nullptr;
    head_ = set->next;
    if (!head_) tail_ = nullptr;
    set->next = nullptr;
    count_ -= 1;
    return set;
  }

  void Clear() {
    while (PopHead()) {
    }
  }

  CapPoolSet* Head() const { return head_; }
  unsigned Count() const { return count_; }

 private:
  CapPoolSet* head_ = nullptr;
  CapPoolSet* tail_ = nullptr;
  unsigned count_ = 0;
};
