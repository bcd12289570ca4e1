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

int SendOrder::NextInterleaved(const NetSendTable& table, int depth, int groupSize,
                               const std::function<bool()>& waitForSlot) {
  if (retry_ >= 0) {
    const int slot = retry_;
    retry_ = -1;
    if (table.Length(slot) != 0) return slot;
  }
  const int candidate = (base_ + group_ * groupSize + member_) % NetSendTable::kSlotCount;
  while (table.Length(candidate) == 0) {
    if (!waitForSlot()) return -1;
  }
  StepCounters(depth, groupSize);
  return candidate;
}

void SendOrder::StepCounters(int depth, int groupSize) {
  if (++group_ < depth) return;
  group_ = 0;
  if (++member_ < groupSize) return;
  member_ = 0;
  base_ = (base_ + depth * groupSize) % NetSendTable::kSlotCount;
}
