// The preview pictures of a 1920 x 1080 12-bit YCbCr 4:2:2 picture fed in 4 bands: each kind's
// rows (BMP 480 x 270, small JPEG 480 x 270, full JPEG 1920 x 1080) over a memcpy of the
// picture, and the full JPEG's compression over TurboJPEG's own on the same planes.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/BenchCpu.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "frames/PreviewKinds.h"
#include "frames/VideoFrame.h"

namespace {

// Benchmarks registered during static initialisation time the preview kinds against two
// yardsticks, a memcpy of the source picture and TurboJPEG called directly. The runs share one
// source picture, built on first use and only read afterwards, and view it as horizontal bands. A
// kind is configured first, then fed band by band; only then can its compression be timed. Each
// run's registered name is passed on to the declared ratios, so the two must match exactly.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kBands = 4;

// The picture: smooth gradients in 12 bits, made once and never freed.
const CVideoFrame& Picture() {
  // The static initialiser runs on the first call. The callers reach it before their timed loops,
  // so building the picture is not measured.
  static const CVideoFrame* picture = [] {
    auto* made = new CVideoFrame;
    VideoFrameFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.sampling = 1;
    format.bits = 12;
    format.range = 0;
    format.transfer = 0;
    if (!made->AllocPlanar(format, false)) return made;
    for (uint32_t y = 0; y < kHeight; ++y) {
      // Strides count bytes, so the row offset is applied before the cast to 16-bit samples.
      auto* luma = reinterpret_cast<uint16_t*>(made->planeY + y * made->stride);
      auto* cb = reinterpret_cast<uint16_t*>(made->planeU + y * made->chromaStride);
      auto* cr = reinterpret_cast<uint16_t*>(made->planeV + y * made->chromaStride);
      // The largest value is 256 + 1919 + 1079 = 3254, within the 12-bit maximum of 4095.
      for (uint32_t x = 0; x < kWidth; ++x) luma[x] = uint16_t(256 + x + y);
      // 4:2:2 halves chroma across but not down: 960 samples in each of the 1080 rows. Values stay
      // within 2048 ± 800, that is 1248 to 2848.
      for (uint32_t x = 0; x < kWidth / 2; ++x) {
        cb[x] = uint16_t(2048 + 800 * std::sin(x / 90.0));
        cr[x] = uint16_t(2048 + 800 * std::cos(y / 70.0));
      }
    }
    return made;
  }();
  return *picture;
}

size_t PictureBytes() {
  const CVideoFrame& picture = Picture();
  // Counts whole strides, so any row padding is included. Both chroma planes have the full 1080
  // rows.
  return size_t(picture.stride * kHeight + 2 * picture.chromaStride * kHeight);
}

std::vector<CVideoFrameView> Bands() {
  std::vector<CVideoFrameView> bands(kBands);
  // The vector is sized first to give SplitSlices room for its views, then cut to the number it
  // returns.
  bands.resize(size_t(CVideoFrame::SplitSlices(Picture(), bands.data(), kBands, 2)));
  return bands;
}

// A kind set up as the module sets it up for the picture.
template <typename Kind>
bool SetUpKind(Kind& kind, uint32_t limitWidth, uint32_t limitHeight, uint32_t width, uint32_t height) {
  // Setup takes the limits; the source format and output size are filled in before Configure,
  // whose zero result means failure.
  if (!kind.Setup(limitWidth, limitHeight, nullptr)) return false;
  kind.source = Picture().format;
  kind.width = width;
  kind.height = height;
  return kind.Configure() != 0;
}

template <typename Kind>
void AddRowsOfKind(benchmark::State& state, uint32_t limitWidth, uint32_t limitHeight, uint32_t width,
                   uint32_t height) {
  SelectKernelsOnce();
  Kind kind;
  if (!SetUpKind(kind, limitWidth, limitHeight, width, height)) {
    state.SkipWithError("not configured");
    return;
  }
  const std::vector<CVideoFrameView> bands = Bands();
  for (auto _ : state) {
    for (size_t i = 0; i < bands.size(); ++i) {
      // Bands go in one after another on this thread, so an iteration costs the sum of them all.
      // originY places each band within the full picture.
      kind.AddRows(unsigned(i), bands[i], FrameSize(kWidth, kHeight), FramePoint(0, bands[i].originY));
    }
  }
  // Counts source bytes, not preview bytes, so the rate compares directly with MemcpyPicture.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PictureBytes()));
}

void BmpAddRows(benchmark::State& state) { AddRowsOfKind<SPrevBmp>(state, 512, 288, 480, 270); }
void SmallJpegAddRows(benchmark::State& state) { AddRowsOfKind<SPrevJpeg>(state, 512, 288, 480, 270); }
void FullJpegAddRows(benchmark::State& state) { AddRowsOfKind<SPrevJpeg>(state, 2048, 1080, 1920, 1080); }

void MemcpyPicture(benchmark::State& state) {
  TimeMemcpy(state, PictureBytes());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PictureBytes()));
}

// The full JPEG holding the whole picture; false (the run skipped) when it could not be set up.
bool FilledFullJpeg(benchmark::State& state, SPrevJpeg& jpeg) {
  SelectKernelsOnce();
  if (!SetUpKind(jpeg, 2048, 1080, 1920, 1080)) {
    state.SkipWithError("not configured");
    return false;
  }
  const std::vector<CVideoFrameView> bands = Bands();
  for (size_t i = 0; i < bands.size(); ++i) {
    jpeg.AddRows(unsigned(i), bands[i], FrameSize(kWidth, kHeight), FramePoint(0, bands[i].originY));
  }
  return true;
}

void FullJpegFinish(benchmark::State& state) {
  SPrevJpeg jpeg;
  if (!FilledFullJpeg(state, jpeg)) return;
  // The planes were filled before the loop, so each pass compresses the same picture and AddRows
  // stays out of the time.
  for (auto _ : state) {
    if (!jpeg.Finish()) state.SkipWithError("compression failed");
  }
}

// TurboJPEG alone on a copy of the full JPEG's planes, at the same quality.
void CompressFromYuvPlanes(benchmark::State& state) {
  SPrevJpeg jpeg;
  if (!FilledFullJpeg(state, jpeg)) return;
  const CVideoFrame& planes = jpeg.Picture();
  // These pointers refer to planes held by jpeg, which must outlive the loop.
  const unsigned char* yuv[3] = {planes.planeY, planes.planeU, planes.planeV};
  tjhandle handle = tjInitCompress();
  // Starting from null lets TurboJPEG allocate the output buffer; later passes hand it back, and
  // tjFree releases it after the loop.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  for (auto _ : state) {
    // Null strides mean tightly packed rows: 1920 bytes for luma and 960 for 4:2:0 chroma.
    if (tjCompressFromYUVPlanes(handle, yuv, int(kWidth), nullptr, int(kHeight), TJSAMP_420, &buffer, &size,
                                jpeg.GetQuality(), 0) != 0) {
      state.SkipWithError("compression failed");
    }
  }
  tjFree(buffer);
  tjDestroy(handle);
}

std::string RegisterRun(const char* name, void (*run)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, run)->UseRealTime()->Unit(benchmark::kMillisecond);
  // UseRealTime makes Google Benchmark append this suffix to the run's name, so a ratio needs it
  // to find the run.
  return std::string(name) + "/real_time";
}

bool RegisterAll() {
  const std::string copy = RegisterRun("MemcpyPicture", MemcpyPicture);
  DeclareTimeRatio("BMP AddRows 1080p 12-bit 4:2:2 in 4 bands / memcpy", RegisterRun("BmpAddRows", BmpAddRows), copy);
  DeclareTimeRatio("small JPEG AddRows / memcpy", RegisterRun("SmallJpegAddRows", SmallJpegAddRows), copy);
  DeclareTimeRatio("full JPEG AddRows / memcpy", RegisterRun("FullJpegAddRows", FullJpegAddRows), copy);
  DeclareTimeRatio("full JPEG Finish / tjCompressFromYUVPlanes", RegisterRun("FullJpegFinish", FullJpegFinish),
                   RegisterRun("CompressFromYuvPlanes", CompressFromYuvPlanes));
  return true;
}

// Initialising this constant performs the registration before main starts.
const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
