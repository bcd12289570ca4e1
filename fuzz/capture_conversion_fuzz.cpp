// Captured pictures come with the geometry their device reports: whatever the layout, sizes,
// stride, bands and conversion settings, the conversion reads only the source rows it is given
// and writes only the target's planes (the source block and the planes are sized exactly, so the
// sanitizer sees any step outside).
//
// Input: 12 bytes of settings, then the picture bytes (repeated to fill the source block). HD
// sources exercise the downconversion.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "frames/CaptureConversion.h"
#include "frames/VideoFrame.h"

namespace {

constexpr VideoPack kPacks[] = {kVideoPackPLAN, kVideoPackV210, kVideoPackUYVY, kVideoPackYUY2, kVideoPackNV12,
                                kVideoPackNV16, kVideoPackR210, kVideoPackR12L, kVideoPackBGRA, kVideoPackB64A,
                                kVideoPackL48R, kVideoPackNV21};

// The bytes of a source row of the layout (planar: the luma row of the depth).
uint64_t RowBytes(VideoPack pack, uint32_t width, uint32_t bits) {
  if (pack == kVideoPackPLAN) return uint64_t(width) * (bits > 8 ? 2 : 1);
  if (VideoPackIsSemiPlanar(pack)) return width;
  if (pack == kVideoPackR12L) return (uint64_t(width) + 1) / 2 * 9;
  if (pack == kVideoPackV210) return (uint64_t(width) + 5) / 6 * 16;
  if (pack == kVideoPackUYVY || pack == kVideoPackYUY2) return (uint64_t(width) + 1) / 2 * 4;
  return VideoPackBytes(pack, width);
}

// Source blocks by size, kept between inputs: HD pictures take megabytes, and allocating them for
// every input would make the program slow. Each block is exactly as large as its picture.
std::vector<uint8_t>& BlockOfSize(size_t bytes) {
  static std::map<size_t, std::vector<uint8_t>> blocks;
  const auto found = blocks.find(bytes);
  if (found != blocks.end()) return found->second;
  if (blocks.size() >= 16) blocks.clear();
  return blocks.emplace(bytes, std::vector<uint8_t>(bytes)).first->second;
}

// The bytes repeated over the block (zeros without any), doubling what is filled.
void FillRepeating(std::vector<uint8_t>& block, const uint8_t* data, size_t size) {
  if (block.empty()) return;
  if (size == 0) {
    memset(block.data(), 0, block.size());
    return;
  }
  size_t filled = std::min(size, block.size());
  memcpy(block.data(), data, filled);
  while (filled < block.size()) {
    const size_t run = std::min(filled, block.size() - filled);
    memcpy(block.data() + filled, block.data(), run);
    filled += run;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const VideoPack pack = kPacks[data[0] % (sizeof kPacks / sizeof kPacks[0])];
  VideoFrameFormat in;
  in.width = 1 + data[1] % 72;
  in.height = 1 + data[2] % 24;
  in.sampling = data[3] % 3;
  in.bits = data[3] & 0x10 ? 12 : 8;
  in.interlaced = data[3] >> 5 & 1;
  in.range = int(data[3] >> 6 & 1);
  VideoFrameFormat out;
  out.width = 1 + data[4] % 72;
  out.height = 1 + data[5] % 24;
  out.sampling = data[6] % 3;
  out.bits = data[6] & 0x10 ? 12 : 8;
  out.model = data[6] >> 5 & 1;
  out.colorimetry = data[7] % 10;
  out.range = int(data[7] >> 4 & 1);
  out.interlaced = data[7] >> 5 & 1;
  ConvertBufferDesc desc;
  ConvertDescReset(&desc);
  ConvertDescSet(&desc, 0, int32_t(data[8] % 11) - 1);
  desc.Tunnel = data[9] & 1;
  int first = data[10] % 26;
  int end = data[11] % 26;
  const uint64_t padding = data[9] >> 1 & 3;
  // Bit 7 of byte 9: an HD picture downconverted to an SD target of a size the byte picks.
  if (data[9] & 0x80) {
    const bool wide = data[1] & 1;
    in.width = wide ? 1920 : 1280;
    in.height = wide ? 1080 : 720;
    constexpr uint32_t kHeights[] = {480, 240, 576, 288, 486};
    out.height = kHeights[data[5] % 5];
    out.width = data[4] & 1 ? 720 : 360;
    out.bits = data[4] & 2 ? 12 : 8;
    ConvertDescSet(&desc, 1, int32_t(data[8] % 9));
    // A few rows of a band: whole HD pictures would make each input slow.
    first *= 20;
    end = first + end % 8;
  }
  data += 12;
  size -= 12;

  // The source: one exact block of rows (and chroma rows for the planar layouts).
  const uint64_t stride = RowBytes(pack, in.width, in.bits) + padding;
  const uint64_t chromaStride = pack == kVideoPackPLAN
                                    ? (in.sampling == 2 ? in.width : in.width / 2) * (in.bits > 8 ? 2u : 1u)
                                    : stride;
  const bool halfRows = pack == kVideoPackPLAN ? in.sampling == 0 : pack == kVideoPackNV12;
  const uint64_t chromaRows = halfRows ? in.height / 2 : in.height;
  const uint64_t lumaBytes = stride * in.height;
  const uint64_t chromaBytes = chromaStride * chromaRows;
  const bool planar = pack == kVideoPackPLAN;
  const bool semiPlanar = VideoPackIsSemiPlanar(pack) && pack != kVideoPackNV21;
  std::vector<uint8_t>& block = BlockOfSize(lumaBytes + (planar ? 2 : semiPlanar ? 1 : 0) * chromaBytes);
  FillRepeating(block, data, size);
  if (planar && in.bits > 8) {
    for (size_t i = 1; i < block.size(); i += 2) block[i] &= 0x0F;  // 12-bit samples
  }
  CVideoFrame source;
  CVideoFrame::Wrap(&source, in, pack, block.data(), int32_t(stride), int32_t(stride), nullptr, 0);
  if (planar || semiPlanar) {
    source.chromaStride = chromaStride;
    source.planeU = block.data() + lumaBytes;
    if (planar) source.planeV = source.planeU + chromaBytes;
  }
  CVideoFrame target;
  if (!target.AllocPlanar(out, false)) return 0;
  if (!desc.Downconvert) ConvertBuffer(&desc, &target, 0, int(out.height), &source);
  ConvertBuffer(&desc, &target, first, end, &source);
  target.FreeBuffer();
  return 0;
}
