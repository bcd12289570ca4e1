// A real encoder slice context in memory of its own, built once by InitEncoderContext, for the
// tests of the slice set-up and of the side sections; and random block records of the kind the
// encoder hands to the section coders.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "codec/coding/slices/BlockRecord.h"
#include "codec/coding/slices/Slice.h"

// Records of all three planes of the slice in blockInfo's layout: Y, then U, then V.
int RecordCount(const zeml5::CSlice& slice);

class EncoderContext {
 public:
  EncoderContext();
  EncoderContext(const EncoderContext&) = delete;
  EncoderContext& operator=(const EncoderContext&) = delete;

  zeml5::CSlice& Slice() { return slice_; }
  // InitEncoderSlice keeping state (no picture fill), then the frame type; fails the test on
  // a set-up error.
  void Resize(int width, int height, int32_t sampling, int32_t frameType);
  int RecordCount() const { return ::RecordCount(slice_); }

 private:
  int bytes_;
  std::unique_ptr<uint8_t[]> memory_;
  zeml5::CSlice slice_{};
};

// A fixture whose tests share one EncoderContext, built for the suite: building one takes a
// while. Each test sets up the slice it needs.
class SharedEncoderContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { context_ = new EncoderContext; }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  static EncoderContext* context_;
};

// Fills the slice's recycle map and the records at records (Y, U and V runs) as the encoder
// leaves them for the side sections: one Quant per macroblock; one Progressive per luma column
// of a macroblock (1 where the macroblock has no coded luma block) and 1 on chroma; I frames
// with every block coded and intra; in P and R frames uncoded blocks with intra, Quant (when
// the whole macroblock is uncoded) and stored_dc 0, and Recycle from the map. Bsize and
// activity are random: the sections do not carry them.
void FillSideRecords(zeml5::CSlice& slice, BlockRecord* records, std::mt19937& random);
