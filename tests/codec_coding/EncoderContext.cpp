/*
 * Sets up one encoder slice in a heap block and fills block records with random values that still
 * obey the encoder's rules. FillSideRecords takes the frame type and the dimensions from the
 * slice, so Resize has to come before it. It fills the recycle map first, then visits the
 * macroblocks and hands FillMacroblock the class for each. All random choices come from the
 * caller's generator.
 */
#include "codec_coding/EncoderContext.h"

#include <gtest/gtest.h>

#include <cstring>

#include "codec/coding/sections/MacroblockRecords.h"
#include "codec/coding/slices/SliceContext.h"

EncoderContext::EncoderContext() : bytes_(zeml5::GetEncoderMemSize()), memory_(new uint8_t[size_t(bytes_)]) {
  // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
  // constructor.
  EXPECT_EQ(zeml5::InitEncoderContext(&slice_, memory_.get(), bytes_), 0);
  EXPECT_EQ(zeml5::InitEncoderSlice(&slice_, 64, 32, zeml5::kSampling420, 0, 12, 0, nullptr), 0);
}

EncoderContext* SharedEncoderContext::context_ = nullptr;

void EncoderContext::Resize(int width, int height, int32_t sampling, int32_t frameType) {
  // A failed ASSERT leaves only this function: frameType keeps its old value and the calling test
  // runs on.
  ASSERT_EQ(zeml5::InitEncoderSlice(&slice_, width, height, sampling, 0, 12, 1, nullptr), 0);
  slice_.frameType = frameType;
}

int RecordCount(const zeml5::CSlice& slice) {
  return slice.BlockCount(zeml5::kPlaneY) + 2 * slice.BlockCount(zeml5::kPlaneU);
}

namespace {

// DC values over the whole 16-bit range now and then, small ones mostly.
int16_t RandomDc(std::mt19937& random) {
  const uint32_t kind = random() % 8;
  if (kind == 0) return int16_t(random());
  if (kind == 1) return 0;
  return int16_t(int(random() % 401) - 200);
}

void FillMacroblock(const zeml5::MacroblockRecords& mb, bool intraFrame, int recycleClass, std::mt19937& random) {
  using namespace zeml5;
  const uint32_t density = random() % 4;  // 0: an empty macroblock
  const uint8_t quant = uint8_t(random() % 16);
  bool anyCoded = false;
  bool lumaCoded = false;
  // The first pass draws the blocks; Quant and Progressive wait for the second, since they depend
  // on whether any block, or any luma block, turned out coded.
  for (int bit = 0; bit < kPatternBits; ++bit) {
    BlockRecord* record = mb.byBit[bit];
    if (record == nullptr) continue;
    const uint32_t bits = random();
    *record = BlockRecord{};
    record->Active = intraFrame || (density != 0 && bits % 4 < density);
    record->intra = intraFrame || (record->Active && (bits >> 2) & 1);
    record->Chroma = !IsLumaBit(bit);
    record->Recycle = intraFrame ? 0 : uint8_t(recycleClass);
    record->Bsize = (bits >> 4) & 15;
    record->activity = int16_t(bits >> 8);
    record->stored_dc = record->Active ? RandomDc(random) : 0;
    anyCoded = anyCoded || record->Active;
    lumaCoded = lumaCoded || (record->Active && IsLumaBit(bit));
  }
  const uint32_t left = lumaCoded || intraFrame ? random() & 1 : 1;
  const uint32_t right = lumaCoded || intraFrame ? random() & 1 : 1;
  for (int bit = 0; bit < kPatternBits; ++bit) {
    BlockRecord* record = mb.byBit[bit];
    if (record == nullptr) continue;
    record->Quant = anyCoded ? quant : 0;
    record->Progressive = !IsLumaBit(bit) ? 1 : bit == kPatternTL || bit == kPatternBL ? left : right;
  }
}

}  // namespace

void FillSideRecords(zeml5::CSlice& slice, BlockRecord* records, std::mt19937& random) {
  using namespace zeml5;
  const bool intraFrame = slice.frameType == kFrameI;
  memset(records, 0, size_t(RecordCount(slice)) * sizeof(BlockRecord));
  for (int i = 0; i < slice.MacroblockColumns() * slice.MacroblockRows(); ++i) {
    slice.recycleMap[i] = uint8_t(random() % 4);
  }
  const PlaneRecords planes(slice, records);
  for (int row = 0; row < slice.MacroblockRows(); ++row) {
    for (int column = 0; column < slice.MacroblockColumns(); ++column) {
      FillMacroblock(MacroblockRecords(slice, planes, row, column), intraFrame, slice.RecycleClass(row, column),
                     random);
    }
  }
}
