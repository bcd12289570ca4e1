// The order in which the send thread takes packets out of the send table.
//
// Sequential: the oldest packet first. Interleaved (with error correction, over blocks of `depth`
// groups of `groupSize` slots): member 0 of every group of the block, then member 1 of every group,
// and so on, so that a burst loss on the wire hits many groups lightly. With depth 2 and groups of
// 3 slots filling slots 0 to 5 the order is 0, 3, 1, 4, 2, 5.
#pragma once

#include <functional>

#include "transport/NetSendTable.h"

class SendOrder {
 public:
  // The sequential position, or the first slot of the current interleave block.
  int ReadBase() const { return base_; }

  // The first occupied slot from the read base on (wrapping), which becomes the read base; -1
  // when the table is empty.
  int NextInOrder(const NetSendTable& table);

  // The next interleaved candidate: a slot given to Retry comes first while it is occupied.
  // An empty candidate (not written yet) is waited for as long as waitForSlot, which waits one
  // tick, returns true; -1 when it gives up. The counters step past a candidate only once it is
  // occupied, so no member of a block is skipped.
  int NextInterleaved(const NetSendTable& table, int depth, int groupSize, const std::function<bool()>& waitForSlot);

  // A candidate that stayed in its slot (held or refused): the next interleaved choice.
  void Retry(int slot) { retry_ = slot; }

 private:
  void StepCounters(int depth, int groupSize);

  int base_ = 0;    // h: read base
  int group_ = 0;   // v: group within the block, 0..depth-1
  int member_ = 0;  // t: member within the group, 0..groupSize-1
  int retry_ = -1;
};
