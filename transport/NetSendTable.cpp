#include "transport/NetSendTable.h"

#include <sys/mman.h>

namespace {

constexpr size_t kTableBytes = sizeof(NetPacketSlot) * NetSendTable::kSlotCount;

}  // namespace

NetSendTable::~NetSendTable() { Release(); }

bool NetSendTable::Allocate() {
  if (slots_) return true;
  void* memory = mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  slots_ = static_cast<NetPacketSlot*>(memory);
  return true;
}

void NetSendTable::Release() {
  if (!slots_) return;
  munmap(slots_, kTableBytes);
  slots_ = nullptr;
}
