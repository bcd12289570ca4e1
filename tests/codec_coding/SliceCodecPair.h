// An encoder slice and a decoder of the same slice, driven in the front end's order, for the
// tests that hold the decoder's picture against the encoder's reconstruction after every frame;
// and the synthetic pictures they code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/slices/Slice.h"
#include "codec_coding/TestDecoder.h"

// One slice picture: three planes of exactly height rows (the coder must read no more).
class SourcePicture {
 public:
  SourcePicture(int width, int height, int32_t sampling);
  int Width(int plane) const { return widths_[plane]; }
  int Height(int plane) const { return heights_[plane]; }
  uint16_t* Plane(int plane) { return planes_[plane].data(); }
  uint16_t& At(int plane, int x, int y) { return planes_[plane][size_t(y) * size_t(widths_[plane]) + size_t(x)]; }

 private:
  int widths_[zeml5::kPlanes];
  int heights_[zeml5::kPlanes];
  std::vector<uint16_t> planes_[zeml5::kPlanes];
};

// The kinds of synthetic content; frame moves the moving texture.
enum class Content { kFlat, kRamp, kNoise, kStripes, kMovingTexture };
const char* ContentName(Content content);
void FillPicture(SourcePicture& picture, Content content, int frame, std::mt19937& random);

// Low-pass noise: a sum of sinusoids of wavelengths from 10 to 40 luma samples in random
// directions, fixed by seed. Shifted moves the whole picture (dx, dy) luma samples right and
// down (fractions interpolate the texture itself); odd luma rows may move by their own (oddDx,
// oddDy), so that the two fields of the picture move apart.
struct TextureShift {
  double dx = 0;
  double dy = 0;
  double oddDx = 0;
  double oddDy = 0;
};
void FillShiftedTexture(SourcePicture& picture, uint32_t seed, const TextureShift& shift);
inline TextureShift WholeShift(double dx, double dy) { return TextureShift{dx, dy, dx, dy}; }

// Moves the refresh band of an R-frame encoder on by step block columns as the front end does:
// to the slice's end, where it stays until both earlier positions have reached it, then from
// the start again.
void AdvanceRefreshBand(zeml5::CSlice& encoder, double step);

// A coded frame, as both sides left it.
struct FrameResult {
  int bytes = 0;    // EncodeSliceFrame's result
  int decoded = 0;  // DecodeFrame's result (0 when nothing was coded)
  int32_t type = zeml5::kFrameS;
};

class SliceCodecPair {
 public:
  SliceCodecPair(int width, int height, int32_t sampling);
  SliceCodecPair(const SliceCodecPair&) = delete;
  SliceCodecPair& operator=(const SliceCodecPair&) = delete;

  zeml5::CSlice& Encoder() { return encoder_; }
  ZemlDecompress& Decoder() { return decoder_.Object(); }
  zeml5::CSlice& DecoderSlice() { return decoder_.Slice(); }
  // Rate inputs as the front end sets them before each frame; the buffer is then refilled by one
  // frame's bytes after every frame.
  void SetRate(int bitrate, double fps, double latency);

  // One picture the front end's way: plan, code, decode the record, book and rotate both.
  FrameResult Code(SourcePicture& picture, bool skip = false, bool forceI = false);
  // Plans and codes only (the caller decodes and books with Finish).
  FrameResult Encode(SourcePicture& picture, bool skip = false, bool forceI = false);
  void Finish();

  // The decoder's picture equals the encoder's reconstruction sample for sample, and the
  // encoder's checksum sums the decoder's picture.
  ::testing::AssertionResult PicturesMatch();
  std::vector<uint8_t> Record() const;

 private:
  TestDecoder decoder_;  // first in, last out: it holds the codec's kernel pointers
  int encoderBytes_;
  std::unique_ptr<uint8_t[]> encoderMemory_;
  zeml5::CSlice encoder_{};
};

// Every sample of the slice's planes of the two pictures, the first difference named.
::testing::AssertionResult SamePictures(const zeml5::CSlice& a, const ZemlPictureSet& pa, const zeml5::CSlice& b,
                                        const ZemlPictureSet& pb);
