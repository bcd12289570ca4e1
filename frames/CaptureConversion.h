// Conversion of captured pictures into the encoder's planar frame sets.
//
// Only the planar path between 12-bit pictures of one size and sampling is built so far (the
// capture front's tests and the file source need it); other layouts are refused.
#pragma once

#include <cstdint>

struct CapFrameSet;
struct CVideoFrame;

// The conversion settings of one capture input.
struct ConvertBufferDesc {
  int32_t Downconvert = 0;  // non-zero: an HD input reduced to an SD target
  int32_t SubRes = 3;       // sub-resolution code 0 to 7; 3 none
  int32_t Tunnel = 0;       // non-zero: an RGB picture carries a tunnelled 12-bit YCbCr picture
  int32_t Bits = 8;         // not consulted by the conversion
  int32_t further[10] = {};
  uint8_t flags[2] = {};
};

// SubRes 3, Bits 8, every other field 0.
void ConvertDescReset(ConvertBufferDesc* desc);
// Stores the first two fields; returns 1.
int ConvertDescSet(ConvertBufferDesc* desc, int32_t downconvert, int32_t subRes);

// Converts the source into the set's first frame and, for a stereo set (3D mode of the first
// frame non-zero) with a second source, the second source into the second frame. The targets are
// allocated already in their format. 1 on success; 0 for an unsupported source, logged (tag
// "ICNV").
int ConvertBufferSmp(const ConvertBufferDesc* desc, CapFrameSet* set, const CVideoFrame* source,
                     const CVideoFrame* secondSource);
