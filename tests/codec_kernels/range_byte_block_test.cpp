#include <gtest/gtest.h>

#include <vector>

#include "RangeStreams.h"
#include "codec/kernels/RangeCoder.h"

namespace {

// Returns the coded bytes; the output block is exactly as long as they are.
std::vector<uint8_t> EncodeBlock(const std::vector<uint8_t>& bytes, int32_t expectedLength) {
  ExactHeapBlock output(expectedLength);
  EXPECT_EQ(portable::RangeEncodeByteBlock(bytes.data(), static_cast<int32_t>(bytes.size()), output.data(),
                                           output.size()),
            expectedLength);
  return output.Bytes();
}

// The pair codes like a fresh CBinEncoder, so its blocks read the same way as byte sections.
TEST(RangeByteBlock, CodesLikeAFreshSectionEncoder) {
  for (const int32_t count : {3, 10, 1000}) {
    const std::vector<uint8_t> bytes = RandomBytes(count, 51);
    const std::vector<uint8_t> section = EncodeBytesFresh(bytes);
    EXPECT_EQ(EncodeBlock(bytes, static_cast<int32_t>(section.size())), section) << count;
  }
}

TEST(RangeByteBlock, NothingToCodeGivesFourZeroBytes) {
  for (const int32_t count : {0, -1}) {
    ExactHeapBlock output(4);
    EXPECT_EQ(portable::RangeEncodeByteBlock(nullptr, count, output.data(), output.size()), 4);
    EXPECT_EQ(output.Bytes(), std::vector<uint8_t>(4, 0));
  }
}

TEST(RangeByteBlock, RoundTripsAndReportsTheCodedLength) {
  for (const int32_t count : {1, 2, 50, 4096}) {
    const std::vector<uint8_t> bytes = RandomBytes(count, 52 + count);
    ExactHeapBlock input(EncodeBytesFresh(bytes));
    ExactHeapBlock output(count);
    EXPECT_EQ(portable::RangeDecodeByteBlock(input.data(), input.size(), count, output.data()), input.size());
    EXPECT_EQ(output.Bytes(), bytes);
  }
}

// Every capacity short of the code: nothing is written past it (the block is exactly that
// long), what is written is the code's start, and the result still tells the full length.
TEST(RangeByteBlock, ShortOutputTakesTheCodesStartAndReportsItsLength) {
  const std::vector<uint8_t> bytes = RandomBytes(40, 54);
  const std::vector<uint8_t> coded = EncodeBytesFresh(bytes);
  for (int32_t capacity = 0; capacity < static_cast<int32_t>(coded.size()); ++capacity) {
    ExactHeapBlock output(capacity);
    EXPECT_EQ(portable::RangeEncodeByteBlock(bytes.data(), 40, output.data(), capacity),
              static_cast<int32_t>(coded.size()));
    EXPECT_EQ(output.Bytes(), std::vector<uint8_t>(coded.begin(), coded.begin() + capacity)) << capacity;
  }
  ExactHeapBlock none(0);
  EXPECT_EQ(portable::RangeEncodeByteBlock(nullptr, 0, none.data(), 0), 4);
}

// Truncated input: the decoder stays inside it and reports no more bytes consumed than it was
// given, even below the four bytes of the shortest coded block.
TEST(RangeByteBlock, TruncatedInputStaysWithinItsBytes) {
  const std::vector<uint8_t> bytes = RandomBytes(64, 53);
  const std::vector<uint8_t> coded = EncodeBytesFresh(bytes);
  for (size_t length = 0; length < coded.size(); ++length) {
    ExactHeapBlock input(std::vector<uint8_t>(coded.begin(), coded.begin() + length));
    ExactHeapBlock output(64);
    EXPECT_EQ(portable::RangeDecodeByteBlock(input.data(), input.size(), 64, output.data()), input.size()) << length;
  }
}

TEST(RangeByteBlock, DecodingNothingCountsAtMostWhatItWasGiven) {
  ExactHeapBlock input(std::vector<uint8_t>{0, 0, 0, 0, 0, 0});
  EXPECT_EQ(portable::RangeDecodeByteBlock(input.data(), input.size(), 0, nullptr), 4);
  EXPECT_EQ(portable::RangeDecodeByteBlock(input.data(), 2, 0, nullptr), 2);
  EXPECT_EQ(portable::RangeDecodeByteBlock(nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(portable::RangeDecodeByteBlock(nullptr, -5, 0, nullptr), 0);
}

}  // namespace
