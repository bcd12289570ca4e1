// The records that carry a captured picture from the capture device to the encoder: the
// captured frame (picture, timecode, borrowed ancillary packets), the frame set (one frame per
// eye, the unit of the capture queue) and the HDR static metadata of the source.
//
// A frame set has no lock: it belongs to one thread at a time as it passes through the capture
// queue. A frame borrows its packet buffers from the pool (AncPacketPool.h) while it is filled
// and gives them all back at its next reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frames/AncPacket.h"
#include "frames/Timecode.h"
#include "frames/VideoFrame.h"

// Chromaticities are CIE 1931 x, y; luminances as the capture device reports them; a value the
// device does not report is -1.
struct HdrStaticMetadata {
  double whiteX = 0, whiteY = 0;
  double redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0;
  double maxMasteringLuminance = 0;
  double minMasteringLuminance = 0;
  double maxCll = 0;   // maximum content light level
  double maxFall = 0;  // maximum frame-average light level
  double reserved[3] = {};
  int32_t transfer = -1;          // EOTF, a transfer id of VideoFrameFormat
  int32_t colorimetry = 0;        // a colorimetry id of VideoFrameFormat
  int32_t sourceColorSpace = 0;   // 1 Rec.709, 2 Rec.601, 3 Rec.2020 as the device reported it
};

void HdrMetadataReset(HdrStaticMetadata* hdr);
// "PQ Rec.2020 MCLL:1000 MFALL:400 DML:0.0050/1000  CP 0.71:0.29/0.17:0.80/0.13:0.05 WP 0.31:0.33"
int HdrMetadataText(char* buffer, size_t size, const HdrStaticMetadata& hdr);

// A captured picture with its timecode and the ancillary packets it borrowed. Dropping a frame
// gives its packets back; frames are not copied (two would hold the same buffers).
struct CapFrame : CVideoFrame {
  Timecode timecode;
  std::vector<AncPacket*> ancPackets;

  CapFrame() = default;
  CapFrame(const CapFrame&) = delete;
  CapFrame& operator=(const CapFrame&) = delete;
  ~CapFrame();
};

// Frame-set states; the capture front gives them their meaning.
constexpr int32_t kCapFrameSetEmpty = -1;

struct CapFrameSet {
  int32_t state = kCapFrameSetEmpty;
  double captureTime = 0;  // seconds
  CapFrame frames[2];      // the second only for stereo formats (right eye)
  HdrStaticMetadata hdr;
};

// Clears the format (all zero, 8 bits), geometry, plane pointers and pack of the frame and of
// its field-mode set, the timecode, and gives the borrowed packets back. The blocks stay, so an
// allocated frame keeps its memory.
void CapFrameReset(CapFrame* frame);
// State -1, capture time 0, both frames and the HDR metadata reset.
void CapFrameSetReset(CapFrameSet* set);
// Resets the set, then allocates black aligned planar frames of the format: one, or two for
// stereo (mode3d 1), the last first. Other 3D modes above 0 fail at once with nothing
// allocated; mode3d -1 allocates nothing and succeeds; below -1 releases both frames and fails.
// A failed allocation releases both frames.
bool CapFrameSetAlloc(CapFrameSet* set, const VideoFrameFormat& format);
// Frees the blocks of both frames and resets them.
void CapFrameSetRelease(CapFrameSet* set);
// -1 "EMPTY", 0 "DROP", 1 "SKIP", 2 "READY", 3 "BANNER", else (or null) "INVALID".
const char* CapFrameSetStateName(const int32_t* state);

// Borrows a buffer from the pool, copies the packet into it and appends it to the frame's
// packets.
void CapFramePoolGet(CapFrame* frame, const AncPacket& packet);
