/*
 * Draws synthetic 12-bit pictures and runs them through an encoder and a decoder side by side.
 * Code makes the whole round: Encode plans and codes, the decoder reads the record straight from
 * the encoder's frameBuffer, PicturesMatch compares both results, and Finish updates the rate
 * state and swaps the decoder's pictures. The comparison has to come before Finish because of that
 * swap. A caller that uses Encode alone must decode and call Finish itself.
 */
#include "codec_coding/SliceCodecPair.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec_coding/SectionBytes.h"

using namespace zeml5;

SourcePicture::SourcePicture(int width, int height, int32_t sampling) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    const bool chroma = plane != kPlaneY;
    // A 64x32 picture gets 32x16 chroma planes with kSampling420 and 64x32 ones with kSampling444;
    // any other value halves only the width, giving 32x32.
    widths_[plane] = chroma && sampling != kSampling444 ? width / 2 : width;
    heights_[plane] = chroma && sampling == kSampling420 ? height / 2 : height;
    planes_[plane].assign(size_t(widths_[plane]) * size_t(heights_[plane]), kGrey12Bit);
  }
}

const char* ContentName(Content content) {
  switch (content) {
    case Content::kFlat:
      return "flat";
    case Content::kRamp:
      return "ramp";
    case Content::kNoise:
      return "noise";
    case Content::kStripes:
      return "stripes";
    case Content::kMovingTexture:
      return "texture";
  }
  return "?";
}

namespace {

// Clamping comes before the cast, as a negative value would wrap to a large sample. The ramp needs
// the upper bound: 16 * 300 is already 4800.
uint16_t Clip12(int value) { return uint16_t(std::clamp(value, 0, 4095)); }

int Sample(Content content, int plane, int x, int y, int frame, std::mt19937& random) {
  switch (content) {
    case Content::kFlat:
      // The level climbs by 37 a frame and starts over every seventh: luma is 300 at frame 0, 522
      // at frame 6 and 300 again at frame 7.
      return 300 + 900 * plane + 37 * (frame % 7);
    case Content::kRamp:
      return 16 * x + 9 * y + 200 * plane;
    case Content::kNoise:
      // The only content that draws from random; the other kinds leave the generator as it was.
      return int(random() % 4096);
    case Content::kStripes:
      // Interlaced: the two fields differ strongly, each field is smooth.
      return (y & 1) ? 3300 - 3 * x : 600 + 2 * x + 40 * plane;
    case Content::kMovingTexture: {
      // The product of u and v moves three samples left and one row up per frame, while the x - y
      // term stands still, so no single shift maps one frame onto the next. The sum stays within
      // 2048 +- 1300 and is never clipped.
      const double u = (x + 3 * frame) * 0.31;
      const double v = (y + frame) * 0.23;
      return 2048 + int(900 * std::sin(u) * std::cos(v) + 400 * std::sin(0.07 * (x - y) + plane));
    }
  }
  return 0;
}

}  // namespace

void FillPicture(SourcePicture& picture, Content content, int frame, std::mt19937& random) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int y = 0; y < picture.Height(plane); ++y) {
      for (int x = 0; x < picture.Width(plane); ++x) {
        picture.At(plane, x, y) = Clip12(Sample(content, plane, x, y, frame, random));
      }
    }
  }
}

void FillShiftedTexture(SourcePicture& picture, uint32_t seed, const TextureShift& shift) {
  struct Wave {
    double fx, fy, phase, amplitude;
  };
  // Seeded anew in each call, so calls with the same seed get the same eight waves and differ only
  // by the shift.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Wave waves[8];
  for (Wave& w : waves) {
    const double angle = 2 * M_PI * unit(random);
    const double frequency = 2 * M_PI / (10 + 30 * unit(random));
    // A braced list is evaluated from left to right, which fixes the order of the phase and
    // amplitude draws.
    w = {frequency * std::cos(angle), frequency * std::sin(angle), 2 * M_PI * unit(random), 120 + 160 * unit(random)};
  }
  constexpr int kWaves = int(std::size(waves));
  const int lumaWidth = picture.Width(kPlaneY);
  const int lumaHeight = picture.Height(kPlaneY);
  for (int plane = 0; plane < kPlanes; ++plane) {
    const int width = picture.Width(plane);
    // Waves are defined in luma samples. With chroma of half the width the scale is 2, so chroma
    // column 5 takes the waves at luma column 10.
    const double xScale = double(lumaWidth) / width;
    const double yScale = double(lumaHeight) / picture.Height(plane);
    const double weight = plane == kPlaneY ? 1.0 : 0.5;
    // A wave's value at a sample is sin(a + b), a from the column and b from the row and the
    // phase: sin a cos b + cos a sin b, from tables of a's sine and cosine for each column (of
    // even and of odd luma rows, which may move apart) and b's for the row. The picture is then a
    // function of the shifted column and row alone, as the direct sine's, so a whole-sample shift
    // gives the very samples of the picture before it, moved.
    std::vector<double> sinA(size_t(2 * kWaves * width)), cosA(sinA.size());
    for (int odd = 0; odd < 2; ++odd) {
      for (int x = 0; x < width; ++x) {
        // Subtracting moves the content right: with dx 3, column 10 shows what column 7 shows
        // without a shift.
        const double lx = x * xScale - (odd ? shift.oddDx : shift.dx);
        for (int w = 0; w < kWaves; ++w) {
          // The tables hold one run of width values per wave, the even rows' eight runs before the
          // odd rows'. For width 64, odd 1, wave 2 and column 5 this is (8 + 2) * 64 + 5 = 645.
          const size_t at = size_t((odd * kWaves + w) * width + x);
          sinA[at] = std::sin(waves[w].fx * lx);
          cosA[at] = std::cos(waves[w].fx * lx);
        }
      }
    }
    for (int y = 0; y < picture.Height(plane); ++y) {
      // The parity is that of the luma row. Where chroma has half the height, row y maps to luma
      // row 2y, which is even, so such a plane follows dx and dy and ignores oddDx and oddDy.
      const int lumaRow = int(y * yScale);
      const int odd = lumaRow & 1;
      const double ly = y * yScale - (odd ? shift.oddDy : shift.dy);
      double sinB[kWaves], cosB[kWaves];
      for (int w = 0; w < kWaves; ++w) {
        sinB[w] = std::sin(waves[w].fy * ly + waves[w].phase);
        cosB[w] = std::cos(waves[w].fy * ly + waves[w].phase);
      }
      for (int x = 0; x < width; ++x) {
        double value = 2048 + 150 * plane;
        for (int w = 0; w < kWaves; ++w) {
          const size_t at = size_t((odd * kWaves + w) * width + x);
          value += weight * waves[w].amplitude * (sinA[at] * cosB[w] + cosA[at] * sinB[w]);
        }
        // Eight luma amplitudes of up to 280 could add up to 2240 around 2048, beyond the 12-bit
        // range, so the clip is needed.
        picture.At(plane, x, y) = Clip12(int(std::lround(value)));
      }
    }
  }
}

void AdvanceRefreshBand(CSlice& encoder, double step) {
  const double columns = encoder.width / double(kMacroblockSide);
  // The old start has to be saved before it is overwritten. With 10 columns and step 4, start and
  // end run 0-4, 4-8, 8-10, 10-10 and then 0-4 again; at that restart refreshThird is still 10.
  encoder.refreshThird = encoder.refreshStart;
  encoder.refreshStart = encoder.refreshEnd;
  encoder.refreshEnd = std::min(columns, encoder.refreshStart + step);
  if (encoder.refreshThird >= columns && encoder.refreshStart >= columns) {
    encoder.refreshStart = 0;
    encoder.refreshEnd = step;
  }
}

SliceCodecPair::SliceCodecPair(int width, int height, int32_t sampling)
    : encoderBytes_(GetEncoderMemSize()), encoderMemory_(new uint8_t[size_t(encoderBytes_)]) {
  EXPECT_EQ(InitEncoderContext(&encoder_, encoderMemory_.get(), encoderBytes_), 0);
  EXPECT_EQ(InitEncoderSlice(&encoder_, width, height, sampling, 0, 12, 0, nullptr), 0);
  // Turns on the checksum comparison at the end of PicturesMatch.
  encoder_.checksumOn = 1;
  // Decoders learn the sampling type from their set-up; the size comes with the first frame.
  EXPECT_EQ(decoder_->InitFromFrame(FrameRecord(kFrameS, width, height).data(), sampling, 0, 0), 0);
}

void SliceCodecPair::SetRate(int bitrate, double fps, double latency) {
  encoder_.bitrate = bitrate;
  encoder_.fps = fps;
  encoder_.latency = latency;
}

FrameResult SliceCodecPair::Encode(SourcePicture& picture, bool skip, bool forceI) {
  // Planning comes first and is given the skip and forceI requests.
  EXPECT_EQ(PlanSliceFrame(&encoder_, skip ? 1 : 0, forceI ? 1 : 0), 0);
  // The encoder gets pointers into the picture, not a copy, so the picture has to live through the
  // coding.
  for (int plane = 0; plane < kPlanes; ++plane) encoder_.source[plane] = picture.Plane(plane);
  FrameResult result;
  result.bytes = EncodeSliceFrame(&encoder_);
  result.type = encoder_.frameType;
  return result;
}

void SliceCodecPair::Finish() {
  UpdateRateAfterFrame(&encoder_);
  // Bitrate 3000 at 30 fps adds 3000 * 128 / 30 = 12800. A bitrate of 0 skips the refill and with
  // it the division by fps.
  if (encoder_.bitrate != 0) encoder_.bufferLevel += int32_t(std::lround(encoder_.bitrate * 128.0 / encoder_.fps));
  decoder_->SwapPictures();
}

FrameResult SliceCodecPair::Code(SourcePicture& picture, bool skip, bool forceI) {
  FrameResult result = Encode(picture, skip, forceI);
  // Without coded bytes there is no record to decode and decoded stays 0, but the comparison and
  // Finish still run.
  if (result.bytes > 0) {
    // The header and the booking agree on the frame type.
    EXPECT_EQ(GetRecordFrameType(encoder_.frameBuffer), encoder_.frameType);
    result.decoded = decoder_->DecodeFrame(encoder_.frameBuffer);
  }
  EXPECT_TRUE(PicturesMatch());
  Finish();
  return result;
}

std::vector<uint8_t> SliceCodecPair::Record() const {
  // The length comes from the record itself, and the bytes are copied out of the encoder's buffer.
  const size_t size = GetFrameRecordSize(encoder_.frameBuffer);
  return std::vector<uint8_t>(encoder_.frameBuffer, encoder_.frameBuffer + size);
}

::testing::AssertionResult SamePictures(const CSlice& a, const ZemlPictureSet& pa, const CSlice& b,
                                        const ZemlPictureSet& pb) {
  // Has to pass first: the loops below take row length and row count from a and use them on both
  // pictures.
  if (a.width != b.width || a.height != b.height || a.samplingType != b.samplingType) {
    return ::testing::AssertionFailure() << "sizes differ: " << a.width << "x" << a.height << " and " << b.width
                                         << "x" << b.height;
  }
  for (int plane = 0; plane < kPlanes; ++plane) {
    const int width = a.PlaneWidth(plane);
    for (int y = 0; y < a.PlaneHeight(plane); ++y) {
      const uint16_t* rowA = pa.planes[plane] + ptrdiff_t(y) * width;
      const uint16_t* rowB = pb.planes[plane] + ptrdiff_t(y) * width;
      // Whole rows are compared first, two bytes a sample; only a differing row is searched for
      // its first differing sample.
      if (memcmp(rowA, rowB, size_t(width) * 2) == 0) continue;
      for (int x = 0; x < width; ++x) {
        if (rowA[x] != rowB[x]) {
          return ::testing::AssertionFailure() << "plane " << plane << " (" << x << ", " << y << "): " << rowA[x]
                                               << " != " << rowB[x];
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SliceCodecPair::PicturesMatch() {
  ZemlPictureDesc coded;
  ZemlPictureDesc decoded;
  GetSlicePictureDesc(&coded, &encoder_, false);
  decoder_->GetPictureDesc(&decoded, false);
  const CSlice& d = DecoderSlice();
  // For kFrameS the picture to compare is the reference, otherwise the current one. Each side
  // chooses by its own frame type.
  const ZemlPictureSet& decodedSet = d.frameType == kFrameS ? d.reference : d.current;
  const ZemlPictureSet& codedSet = encoder_.frameType == kFrameS ? encoder_.reference : encoder_.current;
  if (coded.planeY != reinterpret_cast<uint8_t*>(codedSet.planes[kPlaneY]) ||
      decoded.planeY != reinterpret_cast<uint8_t*>(decodedSet.planes[kPlaneY])) {
    return ::testing::AssertionFailure() << "the descriptors name another picture";
  }
  ::testing::AssertionResult same = SamePictures(encoder_, codedSet, d, decodedSet);
  if (!same) return same;
  // Summed over the decoder's picture and cut to 32 bits for the comparison with the encoder's
  // checksum.
  const uint32_t energy = uint32_t(PictureEnergy(&d, decodedSet));
  if (encoder_.checksumOn && encoder_.checksum != energy) {
    return ::testing::AssertionFailure() << "checksum " << encoder_.checksum << " != " << energy;
  }
  return ::testing::AssertionSuccess();
}
