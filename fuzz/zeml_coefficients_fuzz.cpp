// Coded frames arrive from the network: the QMATRIX reader and the AC section decoder either
// refuse their input or read within it, in a bounded number of steps. What the decoder makes
// of any AC section is a set of levels the encoder could have written: each block's class is
// the one the encoder's classifier gives its levels, levels lie only at scan positions the
// usage map codes, and sign-only positions hold +-1.
//
// Input: one byte that picks the slice (sampling type in bits 0-1, frame type in bits 2-3,
// size in bits 4-7), one byte that shapes the block records (which blocks of a P or R frame
// are coded, their Quant, and whether the frame is decoded in bands), then a QMATRIX section
// and the AC sections of V, U and Y as a frame carries them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/coding/quant/QuantTables.h"
#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/QmatrixSection.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/ZigZagScan.h"
#include "codec/kernels/Quantize.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace zeml5;

struct SliceSize {
  int width, height;
};
constexpr SliceSize kSizes[16] = {{16, 16}, {32, 16}, {16, 32}, {48, 32},  {64, 64},  {64, 16}, {16, 64},  {128, 32},
                                  {80, 48}, {96, 16}, {16, 96}, {32, 32}, {112, 16}, {32, 48}, {64, 48}, {144, 32}};
constexpr int kMaxBlocks = 144 * 64 / 64;

// A decoder slice with just what the coefficient readers use: records, levels, the
// dequantisation matrices and the usage map.
struct DecoderSlice {
  CSlice slice{};
  std::vector<BlockRecord> records[kPlanes];
  std::vector<int16_t> levels[kPlanes];
  std::vector<int16_t> tables = std::vector<int16_t>(kDequantTables * kDequantTableWords);
  uint16_t usage[kBlockValues] = {};

  DecoderSlice() {
    for (int plane = 0; plane < kPlanes; ++plane) {
      records[plane].resize(kMaxBlocks);
      levels[plane].resize(size_t(kMaxBlocks) * kBlockValues);
      slice.blockInfo[plane] = records[plane].data();
      slice.coefPlanes[plane] = levels[plane].data();
    }
    slice.dequantTables = tables.data();
    slice.quantOrMatrix = usage;
  }

  void Shape(uint8_t pick, uint8_t recordShape) {
    const SliceSize size = kSizes[pick >> 4];
    slice.width = size.width;
    slice.height = size.height;
    slice.samplingType = (pick & 3) % 3;
    slice.uvWidth = slice.samplingType == kSampling444 ? size.width : size.width / 2;
    slice.uvHeight = slice.samplingType == kSampling420 ? size.height / 2 : size.height;
    slice.frameType = int32_t(((pick >> 2) & 3) % 3);
    for (int plane = 0; plane < kPlanes; ++plane) {
      for (int i = 0; i < slice.BlockCount(plane); ++i) {
        BlockRecord& record = records[plane][size_t(i)];
        record = BlockRecord{};
        record.Active = slice.frameType == kFrameI || ((i * 7 + recordShape) >> 2) % 3 != 0;
        record.Quant = uint8_t((i + recordShape) & 15);
        record.stored_dc = 1;
      }
    }
  }
};

DecoderSlice& Decoder() {
  static DecoderSlice* decoder = new DecoderSlice;  // kept for the whole run
  return *decoder;
}

// The decoded levels of every coded block of the component are ones an encoder writes.
void CheckDecodedPlane(const CSlice& slice, int component, const int16_t* map) {
  const int count = slice.qmCount;
  for (int index = 0; index < slice.BlockCount(component); ++index) {
    const BlockRecord& record = slice.blockInfo[component][index];
    if (slice.frameType != kFrameI && !record.Active) continue;
    const int16_t* levels = slice.coefPlanes[component] + ptrdiff_t(index) * kBlockValues;
    uint16_t accumulator[kBlockValues] = {};
    Check(int(record.Bsize) == portable::ClassifyQuantBlock8x8(levels, accumulator));
    for (int s = 1; s < kScanPositions; ++s) {
      const int16_t level = levels[ZigZagOrder[s]];
      if (s >= count || (map[s] == 0 && s != count - 1)) Check(level == 0);
      if (map[s] == 1) Check(level >= -1 && level <= 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitInverseScan();
  InitTransformScale();
  Decoder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 200000) return 0;
  DecoderSlice& decoder = Decoder();
  decoder.Shape(data[0], data[1]);
  CSlice& slice = decoder.slice;
  const bool byBands = (data[1] & 1) != 0;
  // Every input in its own exact block, so that any read past its end is seen.
  const int32_t length = int32_t(size - 2);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(length)]);
  memcpy(bytes.get(), data + 2, size_t(length));

  int16_t count = -1;
  int16_t* map = slice.UsageMap();
  int32_t at = ReadQmatrixSection(bytes.get(), length, &slice, map, &count);
  Check(at >= 0 && at <= length);
  Check(count >= 0 && count <= kScanPositions);
  if (at == 0 || count == 0) return 0;
  Check(map[0] == -1);
  for (int s = 0; s < kScanPositions; ++s) Check(map[s] >= -1 && map[s] <= 1 && (s < count || map[s] == 0));
  slice.qmCount = count;

  for (int component = kPlaneV; component >= kPlaneY; --component) {
    CBinDecoder bins;
    const int32_t sectionSize = OpenBinSection(bytes.get() + at, length - at, bins);
    if (sectionSize == 0) return 0;
    Check(sectionSize <= length - at);
    at += sectionSize;
    bool decoded = true;
    if (byBands) {
      for (int row = 0; row < slice.BlockRows(kPlaneY) && decoded; row += 2) {
        decoded = slice.DecodeAcRows(bins, component, row, row + 2);
      }
    } else {
      decoded = slice.DecodeAcPlane(bins, component);
    }
    Check(bins.position <= sectionSize);
    if (decoded) CheckDecodedPlane(slice, component, map);
  }
  return 0;
}
