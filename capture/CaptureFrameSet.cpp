#include "capture/CaptureFrameSet.h"

#include <vector>

void CRawData::Reset() {
  CLineBuffer::Reset();
  rawKind = kRawKindNone;
}

void CapFrameSetInit(CapFrameSet* set) {
  // A set being built owns no block yet: the records are simply cleared.
  for (CapFrame& frame : set->frames) static_cast<CVideoFrame&>(frame) = CVideoFrame{};
  CapFrameSetReset(set);
}

void CapFrameSetFree(CapFrameSet* set) {
  for (CapFrame& frame : set->frames) {
    CapFrameReset(&frame);  // the packets go back to their pool
    std::vector<AncPacket*>().swap(frame.ancPackets);
  }
}

int CapFrameSetUsedFrames(const CapFrameSet& set) { return set.frames[0].format.mode3d == 1 ? 2 : 1; }
