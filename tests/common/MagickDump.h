// Pictures read by ImageMagick: its "txt:" dump of a file as pixels, the independent reader of
// the picture files the program writes.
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
