// The frame sets of the capture front as devices and the encoder see them: the states a set
// passes through, its raw ancillary data, and the records of the front's pool (FrameSetPool.h).
#pragma once

#include <cstdint>

#include "framework/BufferTemplates.h"
#include "frames/CapFrame.h"

// Frame-set states (CapFrameSet::state).
constexpr int32_t kCapSetEmpty = kCapFrameSetEmpty;  // -1: give it back untouched
constexpr int32_t kCapSetNoPicture = 0;              // only the capture time
constexpr int32_t kCapSetDecimated = 1;              // a picture the encoder skips
constexpr int32_t kCapSetReady = 2;                  // a picture to code
constexpr int32_t kCapSetBanner = 3;                 // handled like 2 wherever frames go back
// States whose frames a device that lends its buffers wants back.
inline bool CapSetHoldsLentFrames(int32_t state) { return state >= kCapSetDecimated && state <= kCapSetBanner; }

// Raw ancillary bytes of a frame: a linear byte buffer of its own 24576 bytes and the kind of
// what it holds. Reset empties it and clears the kind.
constexpr int32_t kRawKindNone = 0;
constexpr int32_t kRawKindPictureLine = 1;  // the first line of the picture
constexpr int32_t kRawKindTunnel = 2;       // a metadata packet in the pictures' low bits
constexpr int32_t kRawKindParity = 3;       // metadata from the parity bits of 10-bit pictures
constexpr uint64_t kRawDataBytes = 24576;

class CRawData : public CLineBuffer<unsigned char, 0, kRawDataBytes> {
 public:
  void Reset() override;

  int32_t rawKind = kRawKindNone;
};

// A set of the capture front's pool: the set, its raw data, the mark of a frame queued without
// picture because decimation skipped it, and the link of the list that holds it.
struct CapPoolSet : CapFrameSet {
  CRawData rawData;
  int32_t decimated = 0;
  CapPoolSet* next = nullptr;
};

// Builds a set of the pool: both frames empty (format all 0, 8 bits), no planes, timecode
// cleared, no packets, time 0, HDR metadata reset, then CapFrameSetReset (state -1).
void CapFrameSetInit(CapFrameSet* set);
// Gives back the packets attached to both frames and frees their lists.
void CapFrameSetFree(CapFrameSet* set);

// The frame records a set uses: two for a stereo first frame (3D mode 1), else one.
int CapFrameSetUsedFrames(const CapFrameSet& set);
