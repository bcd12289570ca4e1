/*
 * Checks the BCD and packed forms of a timecode and the rules for its flags. The setters fill a
 * Timecode, TimecodePack writes four bytes, or eight with user bits, and TimecodeUnpack reads them
 * back. An invalid timecode packs to nothing, and refused input leaves the output as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frames/Timecode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Packed(const Timecode& tc) {
  uint8_t out[kTimecodePackedMaxSize];
  const int length = TimecodePack(tc, out);
  return Bytes(out, out + length);
}

TEST(Timecode, BcdAndPackedForms) {
  Timecode tc;
  TimecodeSet(&tc, 10, 20, 30, 12);
  EXPECT_EQ(TimecodeToBcd(tc), 0x10203012u);
  EXPECT_EQ(Packed(tc), (Bytes{10, 20, 30, 12}));
  tc.flags |= kTimecodeDropFrame;
  EXPECT_EQ(Packed(tc), (Bytes{10, 20, 158, 12}));
  TimecodeSetUserBits(&tc, 0x01020304);
  // Flags travel in the top bits of the byte fields: drop frame makes the seconds 30 + 128 = 158,
  // and user bits add 0x80 to the minutes and four bytes at the end, lowest first.
  EXPECT_EQ(Packed(tc), (Bytes{10, 20 | 0x80, 158, 12, 4, 3, 2, 1}));

  Timecode read;
  ASSERT_EQ(TimecodeUnpack(&read, Packed(tc).data(), 8), 8);
  EXPECT_EQ(read.hours, 10);
  EXPECT_EQ(read.minutes, 20);
  EXPECT_EQ(read.seconds, 30);
  EXPECT_EQ(read.frames, 12);
  EXPECT_EQ(read.userBits, 0x01020304u);
  EXPECT_EQ(read.flags, kTimecodeValid | kTimecodeUserBits | kTimecodeDropFrame);

  // TimecodeSet starts over; TimecodeSetFields keeps flags and user bits.
  TimecodeSetFields(&tc, 1, 2, 3, 4);
  EXPECT_EQ(tc.userBits, 0x01020304u);
  EXPECT_EQ(tc.flags, kTimecodeValid | kTimecodeUserBits | kTimecodeDropFrame);
  TimecodeSet(&tc, 1, 2, 3, 4);
  EXPECT_EQ(tc.userBits, 0u);
  EXPECT_EQ(tc.flags, kTimecodeValid);
}

TEST(Timecode, InvalidTimecodesPackToNothing) {
  Timecode tc;
  TimecodeSet(&tc, 1, 2, 3, 4);
  TimecodeClear(&tc);
  EXPECT_EQ(TimecodeToBcd(tc), 0xFFFFFFFFu);
  uint8_t out[8] = {0xEE};
  EXPECT_EQ(TimecodePack(tc, out), 0);
  EXPECT_EQ(out[0], 0xEE);
}

TEST(Timecode, UnpackMasksAndRefusesShortInput) {
  const uint8_t masked[] = {0xFF, 0x7F, 0xFF, 0xFF};
  Timecode tc;
  // The top bit of the minutes byte 0x7F is clear, so there are no user bits and four bytes are
  // enough; the 0x82 below announces them and makes each length under eight too short.
  ASSERT_EQ(TimecodeUnpack(&tc, masked, 4), 4);
  EXPECT_EQ(tc.hours, 63);
  EXPECT_EQ(tc.minutes, 127);
  EXPECT_EQ(tc.seconds, 127);
  EXPECT_EQ(tc.frames, 63);
  EXPECT_EQ(tc.flags, kTimecodeValid | kTimecodeDropFrame);

  const uint8_t withUserBits[] = {1, 0x82, 3, 4, 5, 6, 7, 8};
  for (size_t length = 0; length < 8; ++length) {
    Timecode untouched;
    untouched.hours = 99;
    EXPECT_EQ(TimecodeUnpack(&untouched, withUserBits, length), 0) << length;
    EXPECT_EQ(untouched.hours, 99);
  }
  // A value too large for its byte never sets a flag bit of the packed form.
  TimecodeSet(&tc, 1, 200, 130, 4);
  EXPECT_EQ(Packed(tc), (Bytes{1, 200 & 0x7F, 130 & 0x7F, 4}));
}

}  // namespace
