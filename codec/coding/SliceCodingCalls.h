// The slice interface the video encoder front end calls per picture, in its order: plan every
// slice, code each slice on its own thread, cut the coded frame into packets, and book the frame
// into the rate statistics afterwards.
#pragma once

#include "codec/coding/Slice.h"

namespace zeml5 {

// Chooses the next frame's type (S when skipping, I when forced) and plans its rate. Returns 0.
int PlanSliceFrame(CSlice* slice, int skip, int forceI);
// Codes the planned frame from the slice's source planes; the coded record's size.
int EncodeSliceFrame(CSlice* slice);
// Cuts the coded frame into the slice's packet list; the packet count, 0 or less on failure.
int PacketizeSliceFrame(CSlice* slice, int packetSize, int tag);
// Books the frame just coded into the rate statistics and rotates the pictures.
void UpdateRateAfterFrame(CSlice* slice);

}  // namespace zeml5
