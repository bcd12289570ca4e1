/*
 * Computes worker counts, refresh lengths and buffer room from arguments alone, keeping no state.
 */
#include "capture/VideoEncoderRules.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kNoIntraDistance = 100000000;
constexpr int kMaxWorkersPerSlice = 4;

}  // namespace

int CpusPerSlice(int cpuCount, int sliceCount) {
  const int c = cpuCount;
  const int s = sliceCount;
  if (s <= 0) return std::min(c, kMaxWorkersPerSlice);
  if (c / s > 3) return kMaxWorkersPerSlice;
  if (s <= 4) return c / s + c % s;
  const int half = s / 2;
  // With more than four slices half is at least 2, so it can divide: 16 processors and 6 slices
  // give 8 / 3 + 8 mod 3 = 4.
  return (c / 2) / half + (c / 2) % half;
}

int FramesPerRefresh(int maxIFrameDistance) {
  if (maxIFrameDistance == kNoIntraDistance) return 299;
  return std::max(maxIFrameDistance - 1, 1);
}

int FreeSpaceBytes(double bufferSeconds, int targetKbps, int audioKbps, int plannedKbps, double efficiency,
                   double fps, int predictedBytes, int sendBytes) {
  if (bufferSeconds == 0) {
    if (fps <= 0) return -sendBytes;
    // Room for five average frames: 6000 kbps at 60 fps is 12800 bytes each, so 64000 less
    // sendBytes.
    return int(std::trunc(plannedKbps * 128.0 / fps * 5)) - sendBytes;
  }
  const double x = std::trunc(bufferSeconds * targetKbps * 128.0);
  const double y = bufferSeconds * audioKbps * 128.0;
  // Goes negative once predicted and unsent bytes outgrow the buffer.
  int v = int(std::trunc((x - predictedBytes - sendBytes) * efficiency - y));
  if (bufferSeconds > 0.5) v -= sendBytes / 2;
  return v;
}
