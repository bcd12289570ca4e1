// The file overlay in coded frames: a captured picture goes through the encoder's slices with the
// program's overlay module showing a PNG of bands; the picture each slice rebuilds from its coded
// frame holds the picture blended with the overlay, and the codec's decoder makes the same picture
// of the slice's packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "OverlayPictures.h"
#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureInput.h"
#include "capture/FrameSetPool.h"
#include "capture/video/EncSlice.h"
#include "capture/video/FileOverlay.h"
#include "capture/video/VideoEncoder.h"
#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "codec/coding/packets/ZemlPacket.h"
#include "common/MemoryProfile.h"
#include "common/TempDir.h"
#include "control/AppState.h"
#include "framework/xml/Profile.h"

namespace {

struct SliceOverlayCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  int slices;  // the slices the encoder cuts the picture into
};

// The 12-bit 4:2:2 picture: flat blocks of 32 x 32 luma samples stepping gently, as an 8-bit
// source widened to 12 bits gives, which the coder keeps closely.
void FillSliceOverlayPicture(CapFrame* frame, const VideoFrameFormat& format) {
  ASSERT_TRUE(frame->AllocPlanar(format, false));
  for (uint32_t row = 0; row < format.height; ++row) {
    auto* y = reinterpret_cast<uint16_t*>(frame->planeY + row * frame->stride);
    auto* u = reinterpret_cast<uint16_t*>(frame->planeU + row * frame->chromaStride);
    auto* v = reinterpret_cast<uint16_t*>(frame->planeV + row * frame->chromaStride);
    for (uint32_t x = 0; x < format.width; ++x) y[x] = uint16_t((64 + x / 32 * 2 + row / 32 * 3) << 4);
    for (uint32_t x = 0; x < format.width / 2; ++x) {
      u[x] = uint16_t((100 + x / 16) << 4);
      v[x] = uint16_t((150 - row / 32) << 4);
    }
  }
}

// Peak signal-to-noise ratio of two runs of 12-bit samples.
double SliceOverlayPsnr(const std::vector<int>& a, const std::vector<int>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  if (sum == 0) return 99;
  return 10 * std::log10(4095.0 * 4095.0 * double(a.size()) / sum);
}

// The packets of a slice's last coded frame put back together and decoded by the codec's decoder,
// as a receiver does; false (with the reason) when that failed. *picture gets the decoded picture.
bool DecodeSliceOverlayPackets(const CEncSlice& slice, ZemlDecompress& decoder, CVideoFrameView* picture,
                               std::string* why) {
  std::vector<uint8_t> record(size_t(zeml5::kMaxFrameBytes + zeml5::kMaxPacketBytes));
  if (zeml5::DepacketizeFrame(record.data(), int32_t(record.size()), slice.packetCount, slice.packets,
                              slice.packetLengths) == 0) {
    *why = "the packets do not rebuild the frame";
    return false;
  }
  if (decoder.InitFromFrame(record.data(), slice.samplingType, 0, 0) != 0) {
    *why = "the decoder refuses the frame's size";
    return false;
  }
  if (decoder.DecodeFrame(record.data()) <= 0) {
    *why = "the frame does not decode";
    return false;
  }
  decoder.GetPictureDesc(picture, false);
  return true;
}

class EncoderOverlaySlices : public CaptureFrontTest, public testing::WithParamInterface<SliceOverlayCase> {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    PacketPayloadSize.store(1400);
    TargetBitrateKbps.store(10000);
    codecBufferSizeSeconds.store(1.0);
    ASSERT_EQ(encoder_.Init(), 0);
  }
  void TearDown() override {
    if (overlayCreated_) {
      FileOverlayModule()->ModuleClose();
      FileOverlayModule()->ModuleDestroy();
    }
    encoder_.Close();
    CaptureFrontTest::TearDown();
    picture_.FreeBuffer();
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    ChainCodecSettings() = CodecSettings{};
  }

  MemoryProfile store_;
  CProfSect overlaySection_{&store_};
  CVideoEncoder encoder_;
  ScriptedDevice device_{false};
  CapFrame picture_;
  bool overlayCreated_ = false;
};

TEST_P(EncoderOverlaySlices, TheRebuiltPictureOfACodedFrameHoldsThePictureBlendedWithTheOverlay) {
  const uint32_t kSliceOverlayWidth = GetParam().width;
  const uint32_t kSliceOverlayHeight = GetParam().height;
  VideoFrameFormat format = TestFormat(12);
  format.width = kSliceOverlayWidth;
  format.height = kSliceOverlayHeight;
  Open(&device_, 4, format);
  ASSERT_EQ(encoder_.Open(format, 12, 0), 0);
  ASSERT_EQ(encoder_.NumSlices(), GetParam().slices);

  // Three equal bands: opaque, half-transparent, transparent white (shows only if alpha is lost).
  TempDir dir;
  const std::string png = dir.File("bands.png");
  ASSERT_TRUE(SaveBandedOverlayPng(png, kSliceOverlayWidth, kSliceOverlayHeight,
                                   {{200, 60, 90, 255}, {40, 200, 120, 128}, {255, 255, 255, 0}}));
  CFileOverlay* module = FileOverlayModule();
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(module->ModuleCreate(&overlaySection_, nullptr), 0);
  overlayCreated_ = true;
  ConfigureFileOverlay(encoder_.CodedFormat());
  EXPECT_EQ(SetFileOverlayFile(png.c_str(), 1), 1);
  module->Step();

  CapFrame& picture = picture_;
  FillSliceOverlayPicture(&picture, format);

  // The model: the overlay module's own samples blended by the rule of the blend: w = a + (a >> 7),
  // (old·(256 − w) + new·16·w) >> 8, chroma by the alpha of the pair's even pixel.
  const uint32_t chromaWidth = kSliceOverlayWidth / 2;
  std::vector<int> model[3];
  std::vector<int> plain[3];
  {
    const CVideoFrame* overlay = LockFileOverlayFrame();
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->format.width, kSliceOverlayWidth);
    ASSERT_EQ(overlay->format.sampling, 1);
    for (uint32_t row = 0; row < kSliceOverlayHeight; ++row) {
      const uint8_t* alpha = overlay->planeA + row * overlay->stride;
      for (int plane = 0; plane < 3; ++plane) {
        const uint32_t width = plane == 0 ? kSliceOverlayWidth : chromaWidth;
        const uint8_t* over = plane == 0   ? overlay->planeY + row * overlay->stride
                              : plane == 1 ? overlay->planeU + row * overlay->chromaStride
                                           : overlay->planeV + row * overlay->chromaStride;
        const uint8_t* source = plane == 0   ? picture.planeY + row * picture.stride
                                : plane == 1 ? picture.planeU + row * picture.chromaStride
                                             : picture.planeV + row * picture.chromaStride;
        for (uint32_t x = 0; x < width; ++x) {
          const int old = reinterpret_cast<const uint16_t*>(source)[x];
          const int a = alpha[plane == 0 ? x : 2 * x];
          const int w = a + (a >> 7);
          plain[plane].push_back(old);
          model[plane].push_back((old * (256 - w) + over[x] * 16 * w) >> 8);
        }
      }
    }
    UnlockFileOverlayFrame();
  }

  // Each frame blends a fresh capture of the picture, as the device delivers one per frame. The
  // codec initialised as the program does it, the first frame is an I frame that fits.
  bool intra = false;
  int firstIntra = -1;
  for (int frame = 0; frame < 8 && !intra; ++frame) {
    CapReleaseQueuedFrame();
    ASSERT_EQ(input().OnVideoFrame(&picture, nullptr, frame * 0.04), kCapFrameQueued);
    ASSERT_NE(CaptureFront().queue.Head(), nullptr);
    ASSERT_TRUE(SamePlanes(CaptureFront().queue.Head()->frames[0], picture));
    ASSERT_GT(encoder_.EncodeFrame(0, false, false), 0);
    intra = encoder_.Slice(0)->frameType == zeml5::kFrameI;
    if (intra) firstIntra = frame;
  }
  ASSERT_TRUE(intra);
  EXPECT_EQ(firstIntra, 0);

  std::vector<int> coded[3];
  for (int plane = 0; plane < 3; ++plane) coded[plane].assign(model[plane].size(), -1);
  for (int s = 0; s < encoder_.NumSlices(); ++s) {
    const CEncSlice& slice = *encoder_.Slice(s);
    // The picture the slice rebuilt from its own coded frame, and the one the codec's decoder
    // makes of the slice's packets: the two are the same to the bit.
    const CVideoFrameView& desc = slice.pictureView;
    std::unique_ptr<ZemlDecompress> decoder(CreateZemlDecoder());
    std::vector<uint8_t> decoderMemory(size_t(decoder->GetMemSize()));
    ASSERT_EQ(decoder->Init(decoderMemory.data(), int(decoderMemory.size())), 0);
    CVideoFrameView decoded;
    std::string why;
    ASSERT_TRUE(DecodeSliceOverlayPackets(slice, *decoder, &decoded, &why)) << "slice " << s << ": " << why;
    ASSERT_EQ(decoded.format.width, uint32_t(slice.width));
    ASSERT_EQ(decoded.format.height, uint32_t(slice.height));
    // The slice's view covers its band of the picture, the coded padding cut.
    const uint32_t end = std::min<uint32_t>(uint32_t(slice.firstRow + slice.height), kSliceOverlayHeight);
    EXPECT_EQ(desc.format.width, kSliceOverlayWidth) << "slice " << s;
    EXPECT_EQ(desc.format.height, end - uint32_t(slice.firstRow)) << "slice " << s;
    size_t differing = 0;
    for (uint32_t row = uint32_t(slice.firstRow); row < end; ++row) {
      const uint32_t local = row - uint32_t(slice.firstRow);
      for (int plane = 0; plane < 3; ++plane) {
        const uint32_t width = plane == 0 ? kSliceOverlayWidth : chromaWidth;
        const auto line = [&](const CVideoFrameView& view) {
          return reinterpret_cast<const uint16_t*>(plane == 0   ? view.planeY + local * view.stride
                                                   : plane == 1 ? view.planeU + local * view.chromaStride
                                                                : view.planeV + local * view.chromaStride);
        };
        const uint16_t* rebuilt = line(desc);
        const uint16_t* fromDecoder = line(decoded);
        for (uint32_t x = 0; x < width; ++x) {
          coded[plane][row * width + x] = rebuilt[x];
          differing += rebuilt[x] != fromDecoder[x];
        }
      }
    }
    EXPECT_EQ(differing, 0u) << "slice " << s << ": samples where the decoder differs from the rebuilt picture";
  }

  // Band by band: the coded samples
  // follow the model closely, and only the transparent band is the picture itself.
  const uint32_t bandRows = kSliceOverlayHeight / 3;
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t width = plane == 0 ? kSliceOverlayWidth : chromaWidth;
    for (uint32_t band = 0; band < 3; ++band) {
      const size_t first = size_t(band * bandRows + 8) * width;
      const size_t end = size_t((band + 1) * bandRows - 8) * width;
      const std::vector<int> got(coded[plane].begin() + ptrdiff_t(first), coded[plane].begin() + ptrdiff_t(end));
      const std::vector<int> want(model[plane].begin() + ptrdiff_t(first), model[plane].begin() + ptrdiff_t(end));
      const std::vector<int> source(plain[plane].begin() + ptrdiff_t(first), plain[plane].begin() + ptrdiff_t(end));
      EXPECT_GE(SliceOverlayPsnr(got, want), 40.0) << "plane " << plane << " band " << band;
      if (band == 2) {
        EXPECT_GE(SliceOverlayPsnr(got, source), 40.0) << "plane " << plane << " band " << band;
      } else if (plane == 0) {
        // Only luma: a band's colour may share the picture's chroma.
        EXPECT_LT(SliceOverlayPsnr(got, source), 30.0) << "plane " << plane << " band " << band;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, EncoderOverlaySlices,
                         testing::Values(SliceOverlayCase{"Sd576OneSlice", 720, 576, 1},
                                         SliceOverlayCase{"Hd720TwoSlices", 1280, 720, 2}),
                         [](const testing::TestParamInfo<SliceOverlayCase>& info) { return info.param.name; });

}  // namespace
