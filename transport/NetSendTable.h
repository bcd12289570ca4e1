// The send table: a ring of 32768 packet slots between the queueing calls (one writer at a time,
// under the layer lock) and the send thread (the one reader, without the lock).
//
// A slot's length word hands it over: the writer fills the slot, then stores the length (release);
// the slot then belongs to the send thread, which reads the length (acquire) and frees the slot by
// storing 0 (release) when it is done with it. The writer never touches a slot whose length is not 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/TransportPacket.h"

struct NetPacketSlot {
  uint32_t timeStamp;
  uint16_t length;  // total length (payload + header); 0 = free. Read and written only atomically.
  uint16_t sequence;
  uint8_t packet[kTransportPacketMax];
};
static_assert(sizeof(NetPacketSlot) == 2008, "a slot is 2008 bytes");

class NetSendTable {
 public:
  static constexpr int kSlotCount = 32768;

  NetSendTable() = default;
  ~NetSendTable();
  NetSendTable(const NetSendTable&) = delete;
  NetSendTable& operator=(const NetSendTable&) = delete;

  // Maps zeroed memory (every slot free), on huge pages and with its pages taken at once where
  // the system allows; false when refused.
  bool Allocate();
  void Release();
  bool IsAllocated() const { return slots_ != nullptr; }

  NetPacketSlot& Slot(int index) { return slots_[index]; }
  uint16_t Length(int index) const {
    return std::atomic_ref<uint16_t>(slots_[index].length).load(std::memory_order_acquire);
  }
  void SetLength(int index, uint16_t length) {
    std::atomic_ref<uint16_t>(slots_[index].length).store(length, std::memory_order_release);
  }
  static int Next(int index) { return (index + 1) & (kSlotCount - 1); }

 private:
  void* mapping_ = nullptr;
  NetPacketSlot* slots_ = nullptr;
};
