// A slice picture: three planes of 12-bit samples in 16-bit words, Y, U and V, and optionally an
// 8-bit copy of the luma plane for the motion search. Rows are packed at the plane's width
// (luma: the slice width; chroma: the chroma width).
//
// Every plane lies in a region of kPlaneRegionSamples: a margin of kPlaneMarginSamples, room for
// the largest slice plane, and a second margin. Reference padding and motion compensation read
// and write the margins; the plane pointer points past the first margin. The three 16-bit
// regions form one block, the 8-bit region a second one.
#pragma once

#include <cstdint>

constexpr int32_t kMaxPlaneSamples = 1114112;  // the largest slice plane, 4096 x 272
constexpr int32_t kPlaneMarginSamples = 126976;
constexpr int32_t kPlaneRegionSamples = kMaxPlaneSamples + 2 * kPlaneMarginSamples;
constexpr uint32_t kPictureWords = 3 * kPlaneRegionSamples;  // the 16-bit block, in words
constexpr int32_t kPicture16BitBytes = int32_t(kPictureWords * sizeof(uint16_t));
constexpr int32_t kPicture8BitBytes = kPlaneRegionSamples;

// Mid-grey of the 12-bit planes and of the 8-bit search plane.
constexpr uint16_t kGrey12Bit = 2048;
constexpr uint8_t kGrey8Bit = 128;

struct ZemlPictureSet {
  uint16_t* planes[3];  // Y, U, V: each the first sample of the plane's first visible line
  uint16_t* base16;     // start of the 16-bit block (first sample of the Y margin)
  uint32_t words16;     // size of the 16-bit block in words: kPictureWords
  // The 8-bit search plane and its block. A set without one has a null base8, and plane8 then
  // holds the Y plane's address: it must not be read as 8-bit samples.
  uint8_t* plane8;
  uint8_t* base8;
};
