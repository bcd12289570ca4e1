// The generated clip with noise, coded as the video encoder codes it, for the receiver's tests:
// 1080p 4:2:2 pictures of 12 bits with up to 4 steps (at 8 bits) of noise in every sample, so
// that they take a high rate, cut into the four slices' packets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "TestClipPattern.h"
#include "codec/coding/ZemlInit.h"
#include "tools/zemlcode/SliceStream.h"

// The coded packets of one picture, by slice.
using RecordedPicture = std::vector<std::vector<std::vector<uint8_t>>>;

inline ClipShape RecordedClipShape() {
  ClipShape clip;
  clip.width = zemlcode::kWidth;
  clip.height = zemlcode::kVisibleRows;
  clip.sampling = 1;
  return clip;
}

// Clip frame n as the encoder holds it, the rows below the picture repeated.
inline void DrawNoisyClipPicture(uint32_t n, zemlcode::SequencePicture& picture) {
  uint32_t noise = 12345 + n;
  const ClipShape clip = RecordedClipShape();
  std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(size_t(clip.width) * clip.height),
                                    std::vector<uint8_t>(size_t(clip.width / 2) * clip.height),
                                    std::vector<uint8_t>(size_t(clip.width / 2) * clip.height)};
  DrawClipFrame(clip, n, planes[0].data(), planes[1].data(), planes[2].data());
  for (int p = 0; p < 3; ++p) {
    const int width = zemlcode::SequencePicture::PlaneWidth(p);
    for (int y = 0; y < zemlcode::kVisibleRows; ++y) {
      uint16_t* row = picture.Row(p, y);
      for (int x = 0; x < width; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const int sample = planes[p][size_t(y) * size_t(width) + size_t(x)] + int(noise >> 28) % 9 - 4;
        row[x] = uint16_t(std::clamp(sample, 0, 255) << 4);
      }
    }
  }
  picture.PadBelow();
}

// How a recorded stream codes beyond its rate: the pictures (indexes into the clip frames) coded
// as I frames besides the first, and R frames with a refresh sweep of this many pictures instead
// of P frames (0).
struct RecordingChoices {
  std::vector<size_t> intraPictures;
  int refreshFrames = 0;
};

// The clip frames coded in turn at mbps (2^20 bit/s) and fps, with the motion search's
// complexity number (0: zero vectors).
inline std::vector<RecordedPicture> RecordClipStream(const std::vector<uint32_t>& clipFrames, int mbps, int fps,
                                                     int searchComplexity, const RecordingChoices& choices = {}) {
  ZemlInit();
  std::vector<RecordedPicture> pictures;
  zemlcode::StreamOptions options;
  options.searchComplexity = searchComplexity;
  options.refreshFrames = choices.refreshFrames;
  zemlcode::SliceEncoders encoders(options);
  zemlcode::SequencePicture picture;
  const int bitrate = mbps * 1024;  // kbit/s
  for (size_t n = 0; n < clipFrames.size(); ++n) {
    DrawNoisyClipPicture(clipFrames[n], picture);
    const bool intra = std::find(choices.intraPictures.begin(), choices.intraPictures.end(), n) !=
                       choices.intraPictures.end();
    for (int s = 0; s < zemlcode::kSlices; ++s) encoders.Slice(s).forceIFrames = intra ? 1 : 0;
    encoders.SetSliceRates(bitrate, int64_t(bitrate) * 128 / 2, fps, 1.0);
    encoders.Code(picture, int(n) * zemlcode::kSlices);
    RecordedPicture slices;
    for (int s = 0; s < zemlcode::kSlices; ++s) {
      const zeml5::CSlice& slice = encoders.Slice(s);
      std::vector<std::vector<uint8_t>> packets;
      for (int i = 0; i < slice.packetCount; ++i) {
        packets.emplace_back(slice.packets[i], slice.packets[i] + slice.packetLengths[i]);
      }
      slices.push_back(std::move(packets));
    }
    encoders.Book();
    pictures.push_back(std::move(slices));
  }
  return pictures;
}
