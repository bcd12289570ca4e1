// Overlay picture files for the tests of the file overlay: PNG pictures with alpha, made of
// horizontal bands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frames/VideoFormat.h"

struct OverlayBandColour {
  uint8_t red, green, blue, alpha;
};

// Writes a PNG of the size whose rows are split into equal horizontal bands of the colours, top
// to bottom; false when it cannot be written.
bool SaveBandedOverlayPng(const std::string& path, uint32_t width, uint32_t height,
                          const std::vector<OverlayBandColour>& bands);

// A 12-bit target of the overlay: the encoder's process format of the size, sampling and model.
VideoFrameFormat OverlayTargetFormat(uint32_t width, uint32_t height, int sampling, int model = 0);
