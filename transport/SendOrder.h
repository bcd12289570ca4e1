// The order in which the send thread takes packets out of the send table.
//
// Sequential: the oldest packet first. Interleaved (with error correction, over blocks of
// `groups` groups of `groupSize` slots): member 0 of every group of the block, then member 1 of
// every group, and so on, so that a burst loss on the wire hits many groups lightly. With 2 groups
// of 3 slots filling slots 0 to 5 the order is 0, 3, 1, 4, 2, 5.
//
// A block goes out once all its slots are written, or, when it is not written within the fill
// limit after its first packet (or the caller flushes: the layer stops or closes), as it
// is: its written slots in the interleaved order, the slots not written yet belonging to the next
// block. Nothing is skipped and nothing waits longer than the fill limit. The block after one that
// went out short is as much shorter as it takes to end with a group, so that blocks stay aligned
// with the groups.
#pragma once

#include <cstdint>

#include "transport/NetSendTable.h"

class SendOrder {
 public:
  // The sequential position, or the first slot of the current interleave block.
  int ReadBase() const { return base_; }

  // The first occupied slot from the read base on (wrapping), which becomes the read base; -1
  // when the table is empty.
  int NextInOrder(const NetSendTable& table);

  // The next interleaved candidate, or -1 while the block is not ready (not written, or nothing
  // written at all). A slot given to Retry comes first while it is occupied. nowMs: the caller's
  // millisecond clock.
  int NextInterleaved(const NetSendTable& table, int groups, int groupSize, uint32_t nowMs, uint32_t fillLimitMs,
                      bool flush);

  // A candidate that stayed in its slot (held or refused): the next interleaved choice.
  void Retry(int slot) { retry_ = slot; }

 private:
  bool BlockReady(const NetSendTable& table, int capacity, uint32_t nowMs, uint32_t fillLimitMs, bool flush);
  // The block's next slot in the interleaved order, or -1 when it has gone out whole.
  int NextOfBlock(int groups, int groupSize);
  void EndBlock(int groupSize);

  int base_ = 0;
  // The block base's place in its group: 0, but after a block that went out short.
  int phase_ = 0;
  int written_ = 0;  // slots from the base known to be written
  bool started_ = false;  // the block has its first packet
  uint32_t startedMs_ = 0;
  bool ready_ = false;
  int length_ = 0;    // slots of a ready block
  int position_ = 0;  // in the interleaved order of the block's grid of groups x groupSize
  int retry_ = -1;
};
