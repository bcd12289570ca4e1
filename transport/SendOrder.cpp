#include "transport/SendOrder.h"

int SendOrder::NextInOrder(const NetSendTable& table) {
  int slot = base_;
  for (int searched = 0; searched < NetSendTable::kSlotCount; ++searched) {
    if (table.Length(slot) != 0) {
      base_ = slot;
      return slot;
    }
    slot = NetSendTable::Next(slot);
  }
  return -1;
}

int SendOrder::NextInterleaved(const NetSendTable& table, int groups, int groupSize, uint32_t nowMs,
                               uint32_t fillLimitMs, bool flush) {
  if (retry_ >= 0) {
    const int slot = retry_;
    retry_ = -1;
    if (table.Length(slot) != 0) return slot;
  }
  if (groups <= 0 || groupSize <= 0) return -1;
  phase_ %= groupSize;  // the layout may have changed since the last block
  for (;;) {
    if (!ready_ && !BlockReady(table, groups * groupSize - phase_, nowMs, fillLimitMs, flush)) return -1;
    const int slot = NextOfBlock(groups, groupSize);
    if (slot >= 0) return slot;
    EndBlock(groupSize);
  }
}

// The writer fills the table slot after slot and only this reader frees the slots of a block not
// yet ready, so the occupied run from the base is what has been written of it.
bool SendOrder::BlockReady(const NetSendTable& table, int capacity, uint32_t nowMs, uint32_t fillLimitMs,
                           bool flush) {
  while (written_ < capacity && table.Length((base_ + written_) % NetSendTable::kSlotCount) != 0) ++written_;
  if (written_ == 0) return false;
  if (!started_) {
    started_ = true;
    startedMs_ = nowMs;
  }
  if (written_ < capacity && !flush && nowMs - startedMs_ < fillLimitMs) return false;
  ready_ = true;
  length_ = written_;
  position_ = 0;
  return true;
}

int SendOrder::NextOfBlock(int groups, int groupSize) {
  const int positions = groups * groupSize;
  while (position_ < positions) {
    const int member = position_ / groups;
    const int group = position_ % groups;
    ++position_;
    const int index = group * groupSize + member - phase_;
    if (index >= 0 && index < length_) return (base_ + index) % NetSendTable::kSlotCount;
  }
  return -1;
}

void SendOrder::EndBlock(int groupSize) {
  base_ = (base_ + length_) % NetSendTable::kSlotCount;
  phase_ = (phase_ + length_) % groupSize;
  written_ = 0;
  started_ = false;
  ready_ = false;
  length_ = 0;
  position_ = 0;
}
