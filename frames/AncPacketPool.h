// The process-wide pool of ancillary packet buffers that captured frames borrow: a locked list
// of free buffers, filled by the frames that give theirs back. Buffers are created when the pool
// is empty and never freed, so the pool grows to the most packets ever in flight. The pool
// itself is never destroyed: threads still running at exit may take or return buffers.
#pragma once

#include <cstdint>

#include "frames/AncPacket.h"

// A free buffer, or a new one when none is free.
AncPacket* AncPacketPoolTake();
// Gives back a buffer that AncPacketPoolTake handed out (only those).
void AncPacketPoolReturn(AncPacket* packet);

// Buffers now in the pool, and buffers ever created.
uint64_t AncPacketPoolFreeCount();
uint64_t AncPacketPoolCreatedCount();
