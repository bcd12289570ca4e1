// The clip as the encoder's scaled picture modes code it ("resolution" 0 to 7): the share of the
// clip a mode keeps, and the clip's plane scaled by the encoder's own capture conversion, so
// that a scaled picture is measured against what the encoder was given to code.
#pragma once

#include <cstdint>

#include "TestClipPattern.h"
#include "frames/VideoFrame.h"

// The full-size mode: the clip as it is.
constexpr int kFullSizeResolution = 3;
constexpr int kLastResolution = 7;

// The share of the clip's width and height a mode keeps (mode 3, and any other, keeps it all).
ClipScale ResolutionScale(int mode);
// The width of the picture a mode codes of the clip: its share of the clip's width, rounded down
// to a multiple of 16 and passed through the codec's width query, as the encoder does.
uint32_t ResolutionWidth(int mode, const ClipShape& clip);
// The mode the encoder codes a clip at: mode 5 (4/9 of the width) only on a standard-definition
// clip, else as mode 4.
int CodedResolution(int mode, const ClipShape& clip);

class ScaledClipPlane {
 public:
  ScaledClipPlane() = default;
  ~ScaledClipPlane();
  ScaledClipPlane(const ScaledClipPlane&) = delete;
  ScaledClipPlane& operator=(const ScaledClipPlane&) = delete;

  // Scales the clip-sized 8-bit plane as the capture conversion scales a 12-bit 4:2:2 picture
  // for the mode, into the width x height 8-bit plane scaled (rows contiguous); width is at most
  // the mode's share of the clip's width (ResolutionWidth), height that of its height. False
  // when a picture could not be allocated or converted.
  bool Scale(const uint8_t* plane, const ClipShape& clip, int mode, uint32_t width, uint32_t height,
             uint8_t* scaled);

 private:
  CVideoFrame source_;
  CVideoFrame target_;
};
