/*
 * Builds the banded test picture in a planar 8-bit RGB frame with alpha and saves it as PNG, and
 * fills in the 12-bit format that overlays are drawn onto.
 */
#include "OverlayPictures.h"

#include <cstring>

#include "frames/PictureFile.h"
#include "frames/VideoFrame.h"

bool SaveBandedOverlayPng(const std::string& path, uint32_t width, uint32_t height,
                          const std::vector<OverlayBandColour>& bands) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = 2;
  format.bits = 8;
  format.model = 1;
  format.alpha = 1;
  format.range = 0;
  CVideoFrame frame;
  // Without bands there is no colour to index below, so an empty list is refused.
  if (bands.empty() || !frame.AllocPlanar(format, false)) return false;
  for (uint32_t y = 0; y < height; ++y) {
    // Scales the row to a band: with 10 rows and 3 bands, rows 0-3 take band 0, rows 4-6 band 1
    // and rows 7-9 band 2. The 64-bit product cannot overflow for large heights.
    const OverlayBandColour& colour = bands[uint64_t(y) * bands.size() / height];
    // RGB frames hold G, B, R in the Y, U and V planes.
    memset(frame.planeY + y * frame.stride, colour.green, width);
    memset(frame.planeU + y * frame.chromaStride, colour.blue, width);
    memset(frame.planeV + y * frame.chromaStride, colour.red, width);
    memset(frame.planeA + y * frame.stride, colour.alpha, width);
  }
  const bool saved = SavePngFile(path.c_str(), &frame) == 0;
  frame.FreeBuffer();
  return saved;
}

VideoFrameFormat OverlayTargetFormat(uint32_t width, uint32_t height, int sampling, int model) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = sampling;
  format.bits = 12;
  format.rate = 50000;
  format.model = model;
  format.colorimetry = 1;
  format.range = 1;
  return format;
}
