// The lines of a captured picture that the Dolby metadata readers may visit: never past the
// picture's height nor past the rows its planes hold (both fields in field mode), and none when
// the picture has no plane.
#pragma once

#include <algorithm>
#include <cstdint>

#include "frames/VideoFrame.h"

inline uint64_t DolbyFrameLines(const CVideoFrame& frame) {
  if (!frame.planeY || frame.rowBytes == 0) return 0;
  uint64_t held = frame.lines;
  if (frame.InFieldMode()) held = frame.field2.planeY ? 2 * std::min(frame.lines, frame.field2.lines) : 0;
  return std::min<uint64_t>(frame.format.height, held);
}
