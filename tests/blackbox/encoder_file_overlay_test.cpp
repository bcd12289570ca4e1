// The file overlay end to end: a PNG of the clip's size with an opaque, a half-transparent and a
// transparent band, written by python's own zlib, is set over the control socket; the pictures the
// console stores from the previews (fed after the blend) show the clip blended with it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EncoderProcess.h"
#include "TestClipPattern.h"
#include "common/ChildProcess.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/PictureReaders.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"

namespace {

constexpr int kOverlayClipWidth = 1280;
constexpr int kOverlayClipHeight = 720;
constexpr int kOverlayBandRows = kOverlayClipHeight / 3;

struct OverlayBandPixel {
  int grey;
  int alpha;
};
// Top to bottom. The transparent band is white, so a blend that ignored alpha would show; the
// clip's frame number lies in it.
constexpr OverlayBandPixel kOverlayBands[3] = {{200, 255}, {40, 128}, {255, 0}};

// An RGBA PNG of grey bands, written by python without any picture library of ours.
bool WriteOverlayBandsPng(const std::string& folder, const std::string& name) {
  std::string bands;
  for (const OverlayBandPixel& band : kOverlayBands) {
    bands += '(' + std::to_string(band.grey) + ',' + std::to_string(band.alpha) + "),";
  }
  const std::string script =
      "import struct, sys, zlib\n"
      "w, h, bands = " + std::to_string(kOverlayClipWidth) + ", " + std::to_string(kOverlayClipHeight) +
      ", [" + bands + "]\n"
      "rows = b''.join(b'\\0' + bytes([g, g, g, a]) * w for y in range(h) for g, a in [bands[y * len(bands) // h]])\n"
      "def chunk(kind, data):\n"
      "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
      "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))\n"
      "png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')\n"
      "open(sys.argv[1], 'wb').write(png)\n";
  const ChildResult run = RunProgram(folder, {"/usr/bin/python3", "-c", script, name});
  return run.exited && run.status == 0;
}

// The clip's luma of frame n blended with the bands: (old·(256 − w) + new·w) >> 8, w = a + (a >> 7).
std::vector<uint8_t> OverlayBlendModel(uint32_t n) {
  ClipShape shape;
  shape.width = kOverlayClipWidth;
  shape.height = kOverlayClipHeight;
  shape.frames = 25;
  std::vector<uint8_t> luma(size_t(kOverlayClipWidth) * kOverlayClipHeight);
  std::vector<uint8_t> cb(luma.size() / 2);
  std::vector<uint8_t> cr(luma.size() / 2);
  DrawClipFrame(shape, n, luma.data(), cb.data(), cr.data());
  for (int y = 0; y < kOverlayClipHeight; ++y) {
    const OverlayBandPixel& band = kOverlayBands[y / kOverlayBandRows];
    const int w = band.alpha + (band.alpha >> 7);
    for (int x = 0; x < kOverlayClipWidth; ++x) {
      uint8_t& sample = luma[size_t(y) * kOverlayClipWidth + x];
      sample = uint8_t((sample * (256 - w) + band.grey * w) >> 8);
    }
  }
  return luma;
}

// The rows [first, end) of a picture of the clip's width.
std::vector<uint8_t> OverlayBandRows(const std::vector<uint8_t>& luma, int first, int end) {
  return std::vector<uint8_t>(luma.begin() + ptrdiff_t(first) * kOverlayClipWidth,
                              luma.begin() + ptrdiff_t(end) * kOverlayClipWidth);
}

double OverlayMean(const std::vector<uint8_t>& samples) {
  double sum = 0;
  for (uint8_t s : samples) sum += s;
  return samples.empty() ? 0 : sum / double(samples.size());
}

TEST(EncoderFileOverlay, TheStoredPreviewShowsTheClipBlendedWithTheSuperimposedPicture) {
  const int port = FreeTcpPort();
  EncoderProcess encoder(
      "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"12800720\" video_rate=\"25000\" "
      "file422=\"1\" video_bits=\"8\" Multiplex=\"2\" EncoderPreviewOverlay=\"1\" PHPENCODER=\"" +
      std::to_string(port) + "\"");
  encoder.ShareTestNetwork();
  encoder.EnableConsole();
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "1280", "720", "25", "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  ASSERT_TRUE(WriteOverlayBandsPng(encoder.Dir().Path(), "bands.png"));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0"});
  ASSERT_TRUE(encoder.WaitForOutput("socket prepared on port " + std::to_string(port))) << encoder.Output();
  EXPECT_EQ(ControlResult(port, "set::superimpose::" + encoder.Dir().File("bands.png")), "1");

  // The overlay is built on its own thread: store pictures until one shows the opaque band.
  std::vector<uint8_t> luma;
  int shots = 0;
  const bool blended = encoder.WaitUntil(
      [&] {
        const std::string name = "shot" + std::to_string(shots++);
        const std::string jpeg = encoder.Dir().File(name + ".jpg");
        if (!encoder.ConsoleStore("ij " + name, name + ".jpg")) return false;
        int width = 0;
        int height = 0;
        // The file is renamed into place whole, yet a reader may still meet it before it is flushed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        luma = DjpegLuma(jpeg, &width, &height);
        if (width != kOverlayClipWidth || height != kOverlayClipHeight) return false;
        const double top = OverlayMean(OverlayBandRows(luma, 8, kOverlayBandRows - 8));
        return top > 196 && top < 204;
      },
      std::chrono::seconds(90), std::chrono::milliseconds(100));
  encoder.Console("q\n");
  ASSERT_TRUE(encoder.WaitForExit());
  ASSERT_TRUE(blended) << encoder.Log();
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_NE(encoder.Log().find("OVER: "), std::string::npos) << encoder.Log();

  const uint32_t number = ReadClipFrameNumber(luma.data(), kOverlayClipWidth, kOverlayClipHeight, 8);
  ASSERT_LT(number, 25u);
  const std::vector<uint8_t> model = OverlayBlendModel(number);
  EXPECT_GE(PlanePsnr(luma, model), 30.0) << "frame " << number;

  ClipShape shape;
  shape.width = kOverlayClipWidth;
  shape.height = kOverlayClipHeight;
  shape.frames = 25;
  std::vector<uint8_t> plain(luma.size());
  std::vector<uint8_t> cb(luma.size() / 2);
  std::vector<uint8_t> cr(luma.size() / 2);
  DrawClipFrame(shape, number, plain.data(), cb.data(), cr.data());
  // Band by band, away from the seams the picture coding blurs: each matches the model, and only
  // the transparent band matches the clip itself.
  for (int band = 0; band < 3; ++band) {
    const int first = band * kOverlayBandRows + 8;
    const int end = (band + 1) * kOverlayBandRows - 8;
    const std::vector<uint8_t> got = OverlayBandRows(luma, first, end);
    EXPECT_GE(PlanePsnr(got, OverlayBandRows(model, first, end)), 30.0) << "band " << band;
    const double againstClip = PlanePsnr(got, OverlayBandRows(plain, first, end));
    if (kOverlayBands[band].alpha == 0) {
      EXPECT_GE(againstClip, 30.0) << "band " << band;
    } else {
      EXPECT_LT(againstClip, 25.0) << "band " << band;
    }
  }
}

}  // namespace
