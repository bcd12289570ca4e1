#include "frames/AncPacketPool.h"

#include <atomic>

#include "framework/system/SystemTailer.h"

namespace {

// A list element of key 0 that carries one packet.
struct AncPacketBuffer : CTailerElement<int>, AncPacket {};

using BufferList = CTailer<AncPacketBuffer, int>;

BufferList& Pool() {
  static BufferList* const pool = new BufferList();  // never destroyed: see the header
  return *pool;
}

std::atomic<uint64_t> g_created{0};

}  // namespace

AncPacket* AncPacketPoolTake() {
  if (AncPacketBuffer* buffer = Pool().RemoveHead()) return buffer;
  g_created += 1;
  return new AncPacketBuffer();
}

void AncPacketPoolReturn(AncPacket* packet) {
  if (packet) Pool().Append(static_cast<AncPacketBuffer*>(packet));
}

uint64_t AncPacketPoolFreeCount() { return Pool().Count(); }

uint64_t AncPacketPoolCreatedCount() { return g_created; }
