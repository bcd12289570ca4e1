#include "common/MagickDump.h"

#include <cstdio>
#include <sstream>

#include "common/ChildProcess.h"

std::vector<MagickPixel> MagickDump(const std::string& path, int depth, int* width, int* height,
                                    const std::string& options) {
  const ChildResult run = RunProgram(
      "/", {"/bin/sh", "-c", "convert '" + path + "' " + options + " -depth " + std::to_string(depth) + " txt:- 2>&1"});
  std::vector<MagickPixel> pixels;
  std::istringstream lines(run.output);
  std::string line;
  *width = *height = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("# ImageMagick", 0) == 0) {
      sscanf(line.c_str(), "# ImageMagick pixel enumeration: %d,%d", width, height);
      continue;
    }
    const size_t open = line.find('(');
    const size_t close = line.find(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::vector<double> values;
    std::istringstream numbers(line.substr(open + 1, close - open - 1));
    std::string value;
    while (std::getline(numbers, value, ',')) values.push_back(std::stod(value));
    if (values.empty()) continue;
    MagickPixel pixel;
    if (values.size() <= 2) {
      pixel.r = pixel.g = pixel.b = uint32_t(values[0]);
    } else {
      pixel.r = uint32_t(values[0]), pixel.g = uint32_t(values[1]), pixel.b = uint32_t(values[2]);
    }
    if (values.size() == 2 || values.size() == 4) {
      pixel.hasAlpha = true;
      pixel.a = uint32_t(values.back());
    }
    pixels.push_back(pixel);
  }
  return pixels;
}
