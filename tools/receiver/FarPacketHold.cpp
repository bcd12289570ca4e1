/*
 * Sorts incoming packets by 16-bit sequence distance into those taken at once and those held as a
 * group. Judge makes each decision and passes packets on through the steps_ callbacks.
 * heldNewest_, heldBehind_ and quietSinceMs_ describe the current group, so they mean something
 * only while held_ is not empty.
 */
#include "FarPacketHold.h"

#include <algorithm>

void FarPacketHold::Hold(const uint8_t* packet, size_t size) {
  if (held_.size() >= kMaxHeld) held_.pop_front();
  held_.emplace_back(packet, packet + size);
  const uint16_t sequence = SequenceOf(held_.back());
  if (held_.size() == 1 || Distance(heldNewest_, sequence) > 0) heldNewest_ = sequence;
}

void FarPacketHold::TakeStragglers() {
  // Emptied before any callback runs, so take never sees these packets as still held.
  const std::deque<std::vector<uint8_t>> group = std::move(held_);
  held_.clear();
  for (const std::vector<uint8_t>& packet : group) steps_.take(packet.data(), packet.size());
}

void FarPacketHold::StartAtGroup() {
  // Out before the fresh start, which clears what is held.
  std::vector<std::vector<uint8_t>> group(std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
  held_.clear();
  const uint16_t newest = heldNewest_;
  // Sorting by signed distance from the group's newest survives the wrap: with newest 2, numbers
  // 65535, 0 and 2 give -3, -2 and 0. Equal numbers keep arrival order.
  std::stable_sort(group.begin(), group.end(), [newest](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return Distance(newest, SequenceOf(a)) < Distance(newest, SequenceOf(b));
  });
  steps_.startAfresh();
  for (const std::vector<uint8_t>& packet : group) steps_.take(packet.data(), packet.size());
}

void FarPacketHold::Judge(uint16_t newest, const uint8_t* packet, size_t size, uint32_t nowMs) {
  const uint16_t sequence = uint16_t(packet[0] | (packet[1] << 8));
  const int distance = Distance(newest, sequence);
  if (Near(distance)) {
    if (!held_.empty() && heldBehind_) TakeStragglers();
    quietSinceMs_ = nowMs;  // the stream lives
    steps_.take(packet, size);
    return;
  }
  if (!held_.empty() && Near(Distance(heldNewest_, sequence))) {
    Hold(packet, size);
    // Unsigned subtraction stays right when the clock wraps.
    if (nowMs - quietSinceMs_ >= kQuietMs) StartAtGroup();
    return;
  }
  if (!held_.empty() && heldBehind_) TakeStragglers();
  held_.clear();
  Hold(packet, size);
  heldBehind_ = distance < 0;
  quietSinceMs_ = nowMs;
}

void FarPacketHold::AtEnd() {
  if (!held_.empty() && heldBehind_) TakeStragglers();
  held_.clear();
}
