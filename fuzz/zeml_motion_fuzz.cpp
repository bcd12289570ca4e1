// Motion parts arrive inside coded frames from the network: the motion-part decoder either
// refuses a part or reads within it and writes within the block map, with every vector within
// reach of the picture's margins. What it accepts codes again, through the encoder, to a part
// that decodes to the same motion at every 8x8 position.
//
// Input: one byte that picks the slice size (bits 0-3) and the recycle map's pattern (bits
// 4-7), then the motion part.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/motion/MotionPart.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace zeml5;

struct MotionFuzzSize {
  int width, height;
};
// Every remainder of the columns and rows the merging treats apart, small enough for many
// inputs a second.
constexpr MotionFuzzSize kMotionFuzzSizes[16] = {{16, 16},  {32, 16}, {16, 32},  {48, 48},  {64, 64},  {80, 48},
                                                 {96, 112}, {112, 80}, {128, 16}, {16, 128}, {176, 144}, {240, 48},
                                                 {48, 240}, {208, 80}, {144, 208}, {256, 32}};

bool SameMotionOf(const MvRecord& a, const MvRecord& b) { return std::memcmp(&a, &b, 10) == 0; }

void CheckRecodes(const std::vector<MvRecord>& decoded, const uint8_t* recycle, int width, int height) {
  static std::vector<int32_t> sizes(kSectionIds);
  static std::vector<uint8_t> output(300000);
  static std::vector<uint8_t> workArea = std::vector<uint8_t>(size_t(kWorkAreaBytes));
  CSlice slice{};
  slice.width = width;
  slice.height = height;
  slice.sectionSizes = sizes.data();
  slice.workAreas[0] = workArea.data();
  std::vector<MvRecord> map = decoded;
  slice.blockMap = map.data();
  const int32_t bytes = EncodeMvPart(&slice, output.data(), map.data());
  Check(bytes > 0 && bytes < kMvPartDidNotFit);
  std::unique_ptr<uint8_t[]> part(new uint8_t[size_t(bytes)]);
  std::memcpy(part.get(), output.data(), size_t(bytes));
  std::vector<MvRecord> again(decoded.size());
  Check(DecodeMvPart(part.get(), bytes, recycle, again.data(), width, height) == bytes);
  for (size_t i = 0; i < decoded.size(); ++i) {
    Check(SameMotionOf(again[i], decoded[i]));
    Check(again[i].refresh == decoded[i].refresh);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  const MotionFuzzSize slice = kMotionFuzzSizes[data[0] & 15];
  const int macroblocks = (slice.width / 16) * (slice.height / 16);
  std::unique_ptr<uint8_t[]> recycle(new uint8_t[size_t(macroblocks)]);
  for (int i = 0; i < macroblocks; ++i) recycle[i] = uint8_t(((data[0] >> 4) + i * (data[0] >> 4)) & 3);
  // The part and the map in blocks of their exact sizes, so that any access past them is seen.
  const int32_t partBytes = int32_t(size - 1);
  std::unique_ptr<uint8_t[]> part(new uint8_t[size_t(partBytes)]);
  if (partBytes > 0) std::memcpy(part.get(), data + 1, size_t(partBytes));
  std::vector<MvRecord> map(size_t(slice.width / 8) * size_t(slice.height / 8));
  const int32_t partSize = GetMvPartSize(part.get(), partBytes);
  Check(partSize >= 0 && partSize <= partBytes);
  const int32_t decoded = DecodeMvPart(part.get(), partBytes, recycle.get(), map.data(), slice.width, slice.height);
  Check(decoded >= 0 && decoded <= partBytes);
  if (decoded != 0) {
    Check(decoded == partSize);
    CheckRecodes(map, recycle.get(), slice.width, slice.height);
  }
  return 0;
}
