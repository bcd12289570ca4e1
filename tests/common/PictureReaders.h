// Pictures read by independent readers: ImageMagick's "txt:" dump of a file as pixels, and the
// luma of a JPEG file as djpeg decodes it; and how close two 8-bit planes are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MagickPixel {
  uint32_t r = 0, g = 0, b = 0, a = 0;
  bool hasAlpha = false;
};

// ImageMagick's dump of a file: its pixels at `depth` bits, row by row; width and height 0 when
// it could not read the file. `options` go between the file and the dump (a colour space to dump
// in, "-grayscale" reads and the like).
std::vector<MagickPixel> MagickDump(const std::string& path, int depth, int* width, int* height,
                                    const std::string& options = "");

// The luma of a JPEG file as "djpeg -grayscale" decodes it, row by row; empty (width and height 0)
// when it cannot.
std::vector<uint8_t> DjpegLuma(const std::string& path, int* width, int* height);

// Peak signal-to-noise ratio in dB of two 8-bit sample runs of equal length (99 when equal).
double PlanePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
