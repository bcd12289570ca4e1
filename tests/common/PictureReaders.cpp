/*
 * Runs the external programs convert and djpeg through a shell and parses what they print into
 * pixels or luma samples for tests to compare. Both readers set width and height to 0 before
 * parsing, so a caller can tell a failed read by them. PlanePsnr then scores two such planes.
 */
#include "common/PictureReaders.h"

#include <cmath>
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
  // Lines with neither the size header nor a parenthesised tuple are skipped, which also drops
  // such messages from the merged error stream.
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
    // One or two values mean grey, or grey with alpha: "(12,255)" gives r = g = b = 12 and a =
    // 255. Fractions are cut off.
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

std::vector<uint8_t> DjpegLuma(const std::string& path, int* width, int* height) {
  const ChildResult run = RunProgram("/", {"/bin/sh", "-c", "djpeg -grayscale -pnm '" + path + "'"});
  *width = *height = 0;
  int maxValue = 0;
  int consumed = 0;
  // %n is not counted by sscanf, so a full header returns 3, not 4.
  if (!run.exited || run.status != 0 ||
      sscanf(run.output.c_str(), "P5 %d %d %d%n", width, height, &maxValue, &consumed) != 3) {
    *width = *height = 0;
    return {};
  }
  // One whitespace byte separates the header from the samples. For "P5 4 2 255" consumed is 10, so
  // samples start at 11 and 19 bytes are needed.
  const size_t start = size_t(consumed) + 1;
  const size_t count = size_t(*width) * size_t(*height);
  if (run.output.size() < start + count) {
    *width = *height = 0;
    return {};
  }
  return std::vector<uint8_t>(run.output.begin() + long(start), run.output.begin() + long(start + count));
}

double PlanePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / double(a.size());
  // A mean squared error of 1 gives about 48.13 dB; equal planes would divide by zero, hence the
  // fixed 99.
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
