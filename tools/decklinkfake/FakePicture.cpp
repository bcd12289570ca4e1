/*
 * Gives the test clip's pictures and sound in the card interfaces' terms. The pixel format picks
 * the clip's layout and RGB range, the size or the frame rate fills a ClipShape, and the clip's
 * own functions do the rest. Nothing is kept between calls.
 */
#include <cmath>

#include "FakeDeckLink.h"
#include "TestClipPattern.h"
#include "TestClipPictures.h"

namespace fakedl {
namespace {

// The card's pixel formats as the clip's layouts, with the range the card uses for RGB: video
// levels for 10-bit RGB, full range for the others.
struct FakeClipLayout {
  VideoPack pack = 0;
  ClipRgbRange range = ClipRgbRange::kFull;
};

FakeClipLayout FakeClipLayoutOf(BMDPixelFormat format) {
  switch (format) {
    case bmdFormat8BitYUV: return {kVideoPackUYVY, ClipRgbRange::kFull};
    case bmdFormat10BitYUV: return {kVideoPackV210, ClipRgbRange::kFull};
    case bmdFormat8BitBGRA: return {kVideoPackBGRA, ClipRgbRange::kFull};
    case bmdFormat10BitRGBXLE: return {kVideoPackR10L, ClipRgbRange::kNarrow};
    case bmdFormat12BitRGBLE: return {kVideoPackR12L, ClipRgbRange::kFull};
    default: return {};
  }
}

}  // namespace

void FakeDrawClipPicture(BMDPixelFormat format, long width, long height, long rowBytes, uint64_t number,
                         uint8_t* bytes) {
  const FakeClipLayout layout = FakeClipLayoutOf(format);
  // Tested before the casts to unsigned, which would turn a negative size into a huge one; padded
  // rows pass.
  if (width < 2 || height < 1 || rowBytes < FakeRowBytes(format, width)) return;
  ClipShape shape;
  shape.width = uint32_t(width);
  shape.height = uint32_t(height);
  DrawClipPicture(layout.pack, layout.range, shape, uint32_t(number), size_t(rowBytes), bytes);
}

int16_t FakeClipSoundSample(BMDTimeValue duration, BMDTimeScale scale, uint64_t sample, uint32_t channel) {
  if (duration <= 0 || scale <= 0 || channel >= uint32_t(kClipSoundChannels)) return 0;
  ClipShape shape;
  // Hundredths of a frame per second: 30000 / 1001 gives 2997, 25000 / 1000 gives 2500.
  shape.rate = uint32_t(std::llround(100.0 * double(scale) / double(duration)));
  return ClipSoundSample(shape, sample, int(channel));
}

}  // namespace fakedl
