#include "FarPacketHold.h"

void FarPacketHold::TakeHeld() {
  const std::vector<uint8_t> packet = std::move(held_);
  held_.clear();
  steps_.take(packet.data(), packet.size());
}

void FarPacketHold::Judge(uint16_t newest, const uint8_t* packet, size_t size) {
  const uint16_t sequence = uint16_t(packet[0] | (packet[1] << 8));
  const int distance = Distance(newest, sequence);
  if (!held_.empty()) {
    if (Near(distance)) {
      if (heldBehind_) TakeHeld();  // a straggler
      steps_.take(packet, size);
      return;
    }
    if (sequence == HeldSequence()) return;  // a copy of the held packet waits with it
    if (Near(Distance(HeldSequence(), sequence))) {
      // Out before the fresh start, which clears what is held.
      const std::vector<uint8_t> first = std::move(held_);
      held_.clear();
      steps_.startAfresh();
      steps_.take(first.data(), first.size());
      steps_.take(packet, size);
      return;
    }
    if (heldBehind_) TakeHeld();
  } else if (Near(distance)) {
    steps_.take(packet, size);
    return;
  }
  held_.assign(packet, packet + size);
  heldBehind_ = distance < 0;
}

void FarPacketHold::AtEnd() {
  if (!held_.empty() && heldBehind_) TakeHeld();
  held_.clear();
}
