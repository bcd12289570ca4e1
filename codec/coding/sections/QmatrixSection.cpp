/*
 * Writes and reads the section carrying the quantisers and the usage map, which tells for each
 * scan position whether its levels are all 0, only +-1 or larger. The writer reduces the map in
 * place from ORed magnitudes to 0, 1 or -1; the AC coders test for that form, so it must run
 * before them. The reader rebuilds the map and sets up the slice's quantisation.
 */
#include "codec/coding/sections/QmatrixSection.h"

#include <algorithm>
#include <cstring>

#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec/coding/sections/ZigZagScan.h"

namespace zeml5 {

namespace {

constexpr int kByteBits = 8;
constexpr uint32_t kByteMask = 0xFF;
constexpr int16_t kUsageMask = 0x7FFF;
constexpr int16_t kAnyLevel = -1;

// The usage of one scan position from the magnitudes ORed into it: 0, 1 (only +-1) or -1.
int16_t UsageOf(int16_t magnitudes) {
  const int16_t value = int16_t(magnitudes & kUsageMask);
  // An OR reaches 2 exactly when some magnitude does: 1 | 1 stays 1, 1 | 2 gives 3 and so -1. A
  // reduced -1 masks to 0x7FFF and yields -1 again.
  return value >= 2 ? kAnyLevel : value;
}

}  // namespace

int32_t CSlice::WriteQmatrixSection(int count, uint8_t* destination) {
  int16_t* map = UsageMap();
  const int positions = std::clamp(count, 0, kScanPositions);
  uint8_t raw[kQmatrixPayloadLimit];
  uint8_t section[kLengthWordBytes + kQmatrixPayloadLimit];
  ByteSectionWriter writer;
  writer.Init(raw, sizeof raw, section, kQmatrixPayloadLimit);
  writer.PutBits(uint32_t(count) & kByteMask, kByteBits);
  if (count > 0) {
    writer.PutBits(uint32_t(IntraQ) & kByteMask, kByteBits);
    writer.PutBits(uint32_t(InterQ) & kByteMask, kByteBits);
    int signOnlyOrUnused = 0;
    for (int s = 1; s < positions; ++s) {
      map[s] = UsageOf(map[s]);
      if (map[s] != kAnyLevel) ++signOnlyOrUnused;
    }
    writer.PutBits(uint32_t(signOnlyOrUnused) & kByteMask, kByteBits);
    // No flags follow a count of 0, which means -1 throughout. Otherwise -1 goes out as bits 1 0,
    // 1 as 1 1, and 0 as a single 0.
    for (int s = 1; signOnlyOrUnused > 0 && s < positions; ++s) {
      writer.PutBits(map[s] != 0, 1);
      if (map[s] != 0) writer.PutBits(map[s] == 1, 1);
    }
  }
  const int32_t payload = writer.Finish();
  if (payload > kMaxSectionPayload || payload > kQmatrixPayloadLimit) {
    // Nothing has reached destination yet; the caller gets kMaxFrameBytes instead of a size.
    residualBytes = kMaxFrameBytes;
    return residualBytes;
  }
  memcpy(destination, section, size_t(kLengthWordBytes + payload));
  if (sectionSizes != nullptr) sectionSizes[kSectionQmatrix] = payload;
  residualBytes = kLengthWordBytes + payload;
  return residualBytes;
}

// Returns the section's size, or 0 on bad input. On failure count stays 0, but map may be partly
// filled and the quant steps already changed.
int32_t ReadQmatrixSection(const uint8_t* section, int32_t bytesLeft, CSlice* slice, int16_t* map, int16_t* count) {
  *count = 0;
  uint8_t buffer[kQmatrixPayloadLimit];
  SectionReader reader;
  reader.data = buffer;
  reader.capacity = sizeof buffer;
  const int32_t size = OpenSectionReader(section, bytesLeft, reader);
  if (size == 0 || size > bytesLeft || !reader.HasBits(kByteBits)) return 0;
  const int positions = int(reader.ReadBits(kByteBits));
  std::fill(map, map + kScanPositions, 0);
  if (positions == 0) return size;
  if (positions > kScanPositions || !reader.HasBits(3 * kByteBits)) return 0;
  map[0] = kAnyLevel;
  // The writer puts IntraQ first, so e holds it and d holds InterQ.
  const int e = int(reader.ReadBits(kByteBits));
  const int d = int(reader.ReadBits(kByteBits));
  slice->SetQuantStep(d, e, nullptr);
  slice->BuildQuantLevels(d, e, nullptr);
  const int signOnlyOrUnused = int(reader.ReadBits(kByteBits));
  if (signOnlyOrUnused == 0) {
    std::fill(map + 1, map + positions, kAnyLevel);
  } else {
    if (positions == 1) return 0;
    int counted = 0;
    for (int s = 1; s < positions; ++s) {
      if (!reader.HasBits(1)) return 0;
      if (reader.ReadBits(1) == 0) {
        map[s] = 0;
      } else {
        if (!reader.HasBits(1)) return 0;
        map[s] = reader.ReadBits(1) != 0 ? 1 : kAnyLevel;
      }
      if (map[s] != kAnyLevel) ++counted;
    }
    if (counted != signOnlyOrUnused) return 0;
  }
  *count = int16_t(positions);
  return size;
}

}  // namespace zeml5
