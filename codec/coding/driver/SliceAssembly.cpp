// CSlice::CheckFrameAssembly: the residual sections, coded apart by the section tasks, join the
// frame record behind its quantiser matrix when they all fit.
#include <cstring>

#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionWriter.h"
#include "framework/Logger.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "ZEML";
// The AC sections in stream order.
constexpr int kAcStreamOrder[kPlanes] = {kPlaneV, kPlaneU, kPlaneY};
constexpr int32_t kAcSectionIds[kPlanes] = {kSectionAcY, kSectionAcU, kSectionAcV};

}  // namespace

int32_t CSlice::CheckFrameAssembly(uint8_t* writePosition, int status) {
  const int64_t written = writePosition - frameBuffer;
  const int64_t sum = int64_t(headerBytes) + refreshBytes + mvBytes + residualBytes;
  if (sum != written) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "!ACHTUNG! : data size RL %i SUM %i HD %i MV %i QM %i", int(written),
             int(sum), headerBytes, mvBytes, residualBytes);
  }
  for (int c = 0; c < kPlanes; ++c) sectionSizes[kAcSectionIds[c]] = acBytes[c] - kLengthWordBytes;

  if (status != 0 || sectionBytes < 0 || sectionBytes >= kMaxFrameBytes) return kMaxFrameBytes;
  int64_t total = written + sectionBytes;
  for (int c : kAcStreamOrder) {
    if (acBytes[c] < 0 || acBytes[c] > kSectionSlotBytes) return kMaxFrameBytes;
    total += acBytes[c];
  }
  if (total >= kMaxFrameBytes) return kMaxFrameBytes;

  uint8_t* out = writePosition;
  memcpy(out, sectionBuffer, size_t(sectionBytes));
  out += sectionBytes;
  for (int c : kAcStreamOrder) {
    memcpy(out, acBuffers[c], size_t(acBytes[c]));
    out += acBytes[c];
  }
  return int32_t(out - writePosition);
}

}  // namespace zeml5
