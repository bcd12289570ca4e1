#include "transport/NetSendTable.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr size_t kTableBytes = sizeof(NetPacketSlot) * NetSendTable::kSlotCount;
constexpr size_t kHugePage = size_t(2) << 20;
// The mapping is rounded up to whole huge pages and the table starts at one.
constexpr size_t kMappedBytes = (kTableBytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14's value, for older headers; older kernels refuse it
#endif

}  // namespace

NetSendTable::~NetSendTable() { Release(); }

bool NetSendTable::Allocate() {
  if (slots_) return true;
  void* memory = mmap(nullptr, kMappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  mapping_ = memory;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
  slots_ = reinterpret_cast<NetPacketSlot*>(aligned);
  // The writer walks the whole ring, a new 4 KiB page every other packet: on small pages each
  // first touch is a page fault in the send path (about a second of processor time for the ring
  // in a virtual machine, in the first pass of every stream). The table is therefore made of huge
  // pages where the system gives them, and its pages are taken now, at the open, where a
  // system without these requests takes them as they are first used instead.
  const size_t usable = kMappedBytes - (aligned - reinterpret_cast<uintptr_t>(memory));
  madvise(slots_, usable, MADV_HUGEPAGE);
  madvise(slots_, usable, kPopulateWrite);
  return true;
}

void NetSendTable::Release() {
  if (!slots_) return;
  munmap(mapping_, kMappedBytes);
  mapping_ = nullptr;
  slots_ = nullptr;
}
