#include "frames/CapFrame.h"

#include "frames/AncPacketPool.h"

namespace {

void ReturnPackets(CapFrame* frame) {
  for (AncPacket* packet : frame->ancPackets) AncPacketPoolReturn(packet);
  frame->ancPackets.clear();
}

}  // namespace

void HdrMetadataReset(HdrStaticMetadata* hdr) { *hdr = HdrStaticMetadata{}; }

int HdrMetadataText(char* buffer, size_t size, const HdrStaticMetadata& hdr) {
  return SafeSnprintf(buffer, size,
                      "%s %s MCLL:%.0f MFALL:%.0f DML:%.4f/%.0f  CP %.2f:%.2f/%.2f:%.2f/%.2f:%.2f WP %.2f:%.2f",
                      TransferName(hdr.transfer), ColorimetryName(hdr.colorimetry), hdr.maxCll, hdr.maxFall,
                      hdr.minMasteringLuminance, hdr.maxMasteringLuminance, hdr.redX, hdr.redY, hdr.greenX,
                      hdr.greenY, hdr.blueX, hdr.blueY, hdr.whiteX, hdr.whiteY);
}

CapFrame::~CapFrame() { ReturnPackets(this); }

void CapFrameReset(CapFrame* frame) {
  frame->format = VideoFrameFormat{};
  frame->format.range = 0;
  frame->format.transfer = 0;
  frame->ClearGeometry();
  frame->field2.ClearGeometry();
  frame->pack = 0;
  TimecodeClear(&frame->timecode);
  ReturnPackets(frame);
}

void CapFrameSetReset(CapFrameSet* set) {
  set->captureTime = 0;
  set->state = kCapFrameSetEmpty;
  for (CapFrame& frame : set->frames) CapFrameReset(&frame);
  HdrMetadataReset(&set->hdr);
}

bool CapFrameSetAlloc(CapFrameSet* set, const VideoFrameFormat& format) {
  CapFrameSetReset(set);
  if (format.mode3d > 1) return false;
  if (format.mode3d == -1) return true;
  if (format.mode3d < -1) {
    CapFrameSetRelease(set);
    return false;
  }
  for (int eye = format.mode3d == 1 ? 1 : 0; eye >= 0; --eye) {
    if (!set->frames[eye].AllocPlanarAligned(format, true)) {
      CapFrameSetRelease(set);
      return false;
    }
  }
  return true;
}

void CapFrameSetRelease(CapFrameSet* set) {
  for (CapFrame& frame : set->frames) {
    frame.FreeBuffer();
    CapFrameReset(&frame);
  }
}

const char* CapFrameSetStateName(const int32_t* state) {
  static const char* const kNames[] = {"EMPTY", "DROP", "SKIP", "READY", "BANNER"};
  if (!state || *state < -1 || *state > 3) return "INVALID";
  return kNames[*state + 1];
}

void CapFramePoolGet(CapFrame* frame, const AncPacket& packet) {
  AncPacket* buffer = AncPacketPoolTake();
  AncPacketCopy(buffer, packet);
  frame->ancPackets.push_back(buffer);
}
