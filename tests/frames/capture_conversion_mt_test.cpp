// The capture conversion, the resize and the PSNR bands on the SMP pool's workers: whatever the number of bands
// or slices running at once, the pictures equal the ones converted in one band on the calling
// thread. The workers are created at normal scheduling (the pool's test seam).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConversionPictures.h"
#include "appliance/CpuTopology.h"
#include "common/MemoryProfile.h"
#include "common/QuietOutput.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"
#include "frames/FramePsnr.h"
#include "frames/FrameResize.h"
#include "framework/SmpTaskPool.h"

namespace {

// Switches the process-wide worker pool on and off around the conversions. A test first takes its
// reference picture with the pool off, then starts workers and compares. TearDown stops the pool
// even when an assertion ended the test early, so the next test begins without workers.
class ConversionOnWorkers : public ::testing::Test {
 protected:
  void TearDown() override { StopPool(); }

  // A pool with one normal worker per fast CPU; no CPUs: the pool stays off.
  void StartPool(int fastCpus) {
    // Stopping first lets a test call this repeatedly with other counts.
    StopPool();
    // Four entries, so fastCpus may be 4 at most.
    const int cpus[] = {0, 1, 2, 3};
    if (fastCpus > 0) CpuTopologySet(cpus, fastCpus, nullptr, 0);
    if (fastCpus == 0) return;
    // Without slow workers the number of workers equals the number of fast CPUs, which the last
    // check relies on.
    profile_.SetString("KV_HD_ENCODER", "SmpUseSlow", "0");
    CProfSect section(&profile_, "KV_HD_ENCODER");
    pool_.SetRealTimeWorkers(false);
    ASSERT_EQ(pool_.ModuleCreate(&section, nullptr), 0);
    ASSERT_EQ(pool_.ModuleInit(), 0);
    // Set before the worker count is checked, so a wrong count still leaves a pool that StopPool
    // takes down.
    started_ = true;
    ASSERT_EQ(SmpWorkerCount(), uint32_t(fastCpus));
  }

  // Does nothing to a pool that is not running, but clears the CPU topology either way. The
  // real-time setting is restored because the manager outlives the fixture.
  void StopPool() {
    if (started_) {
      pool_.ModuleStopEvent();
      pool_.ModuleStopWait();
      pool_.ModuleClose();
      pool_.ModuleDestroy();
      pool_.SetRealTimeWorkers(true);
      started_ = false;
    }
    CpuTopologyClear();
  }

 private:
  QuietOutput quiet_;  // the workers log their start and end
  // The conversions find their workers through this shared manager, so the fixture refers to it
  // and does not own a pool.
  CSmpTaskMng& pool_ = SmpTaskManager();
  MemoryProfile profile_;
  bool started_ = false;
};

// A packed, semi-planar or planar source picture of its own.
struct Source : LayoutPicture {
  // The base class reports a failed allocation through valid, which is turned into a test failure
  // here.
  Source(VideoPack pack, const VideoFrameFormat& format, uint32_t seed)
      : LayoutPicture(pack, format, LayoutComponents(pack, format, seed)) {
    EXPECT_TRUE(valid);
  }
};

// The source format describes the picture that is generated, the target format the frame it is
// converted into.
struct Layout {
  VideoPack pack;
  VideoFrameFormat source;
  VideoFrameFormat target;
};

// Covers a packed 4:2:2, a packed RGB and a planar source, with depth going up and down. The 98
// rows do not divide evenly by four, so four bands cannot all have the same height.
std::vector<Layout> Layouts() {
  VideoFrameFormat planar = PlanarFormat(200, 98, 1, 12);
  return {
      {kVideoPackUYVY, PlanarFormat(200, 98, 1, 8), PlanarFormat(200, 98, 0, 12)},
      {kVideoPackR10L, PlanarFormat(200, 98, 2, 10), PlanarFormat(200, 98, 2, 8, 1)},
      {kVideoPackPLAN, planar, PlanarFormat(200, 98, 0, 8)},
  };
}

// Both eyes converted; the set's images.
std::vector<PlaneImage> Convert(const Layout& layout, const Source& left, const Source* right) {
  // A second source turns on stereo mode, which makes CapFrameSetAlloc provide the second frame.
  // The frames are filled with the poison pattern before converting, so a row that a band leaves
  // out, or a write into the stride padding, shows up as a difference.
  VideoFrameFormat format = layout.target;
  format.mode3d = right ? 1 : 0;
  CapFrameSet set;
  EXPECT_TRUE(CapFrameSetAlloc(&set, format));
  PoisonPlanes(&set.frames[0]);
  if (right) PoisonPlanes(&set.frames[1]);
  ConvertBufferDesc desc;
  ConvertDescReset(&desc);
  EXPECT_EQ(ConvertBufferSmp(&desc, &set, &left.frame, right ? &right->frame : nullptr), 1);
  // The planes are copied out before the set is released, as the release frees their memory.
  std::vector<PlaneImage> images{ReadPlanes(set.frames[0])};
  if (right) images.push_back(ReadPlanes(set.frames[1]));
  CapFrameSetRelease(&set);
  return images;
}

TEST_F(ConversionOnWorkers, OneTwoAndFourBandsGiveTheSamePictures) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(TextVideoPack(layout.pack));
    const Source source(layout.pack, layout.source, 5);
    // With the pool off the conversion runs in one band on the calling thread, which gives the
    // reference.
    StartPool(0);
    const std::vector<PlaneImage> inlineFigures = Convert(layout, source, nullptr);
    for (int fast : {1, 2, 4}) {
      StartPool(fast);
      // Repeated because the workers may interleave differently from run to run.
      for (int repeat = 0; repeat < 3; ++repeat) {
        EXPECT_EQ(FirstDifference(inlineFigures[0], Convert(layout, source, nullptr)[0]), "") << fast << " fast CPUs";
      }
    }
  }
}

TEST_F(ConversionOnWorkers, BothEyesOfAStereoSetConvertAtOnce) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(TextVideoPack(layout.pack));
    // Different seeds give the eyes different content. The last check confirms this, so swapped
    // eyes or one eye converted twice could not pass.
    const Source left(layout.pack, layout.source, 21);
    const Source right(layout.pack, layout.source, 22);
    StartPool(0);
    const std::vector<PlaneImage> expected = Convert(layout, left, &right);
    StartPool(4);
    const std::vector<PlaneImage> actual = Convert(layout, left, &right);
    ASSERT_EQ(actual.size(), 2u);
    EXPECT_EQ(FirstDifference(expected[0], actual[0]), "");
    EXPECT_EQ(FirstDifference(expected[1], actual[1]), "");
    EXPECT_NE(FirstDifference(actual[0], actual[1]), "");
  }
}

TEST_F(ConversionOnWorkers, DownconversionBandsGiveTheOneBandPicture) {
  struct Case {
    VideoPack pack;
    uint32_t width, height;
    VideoFrameFormat target;
    int32_t code;
  };
  const Case cases[] = {
      {kVideoPackNV12, 1920, 1080, PlanarFormat(720, 480, 0, 8), 3},
      {kVideoPackNV12, 1920, 1080, PlanarFormat(360, 576, 0, 8), 0},
      {kVideoPackNV16, 1280, 720, PlanarFormat(720, 576, 1, 8), 3},
      {kVideoPackUYVY, 1920, 1080, PlanarFormat(720, 480, 0, 8), 3},
      {kVideoPackV210, 1280, 720, PlanarFormat(720, 576, 1, 8), 1},
      {kVideoPackYUY2, 1920, 1080, PlanarFormat(720, 240, 0, 8), 4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(TextVideoPack(test.pack)) + " " + std::to_string(test.height) + " to " +
                 std::to_string(test.target.height));
    // "NV12" has chroma at half height (sampling 0); the other layouts here keep the full number
    // of chroma rows (sampling 1).
    const VideoFrameFormat format = PlanarFormat(test.width, test.height, test.pack == kVideoPackNV12 ? 0 : 1, 8);
    const Source picture(test.pack, format, 31);
    const CVideoFrame& source = picture.frame;
    // One descriptor serves the reference and the runs on workers, so all of them convert with the
    // same settings.
    ConvertBufferDesc desc;
    ConvertDescReset(&desc);
    ConvertDescSet(&desc, 1, test.code);
    // Each call allocates and poisons a set of its own, so the result of an earlier run cannot
    // stand in for a missing band.
    const auto convert = [&] {
      CapFrameSet set;
      EXPECT_TRUE(CapFrameSetAlloc(&set, test.target));
      PoisonPlanes(&set.frames[0]);
      EXPECT_EQ(ConvertBufferSmp(&desc, &set, &source, nullptr), 1);
      PlaneImage image = ReadPlanes(set.frames[0]);
      CapFrameSetRelease(&set);
      return image;
    };
    StartPool(0);
    const PlaneImage expected = convert();
    for (int fast : {2, 4}) {
      StartPool(fast);
      EXPECT_EQ(FirstDifference(expected, convert()), "") << fast << " fast CPUs";
    }
  }
}

TEST_F(ConversionOnWorkers, ResizeSlicesOnTheWorkersGiveTheInlinePicture) {
  const Source source(kVideoPackPLAN, PlanarFormat(200, 98, 1, 12), 9);
  // ResizeFrame reports success with 0, whereas ConvertBufferSmp returns 1.
  const auto resize = [&](int slices) {
    CVideoFrame target;
    EXPECT_TRUE(target.AllocPlanarAligned(PlanarFormat(120, 60, 0, 8), false));
    PoisonPlanes(&target);
    EXPECT_EQ(ResizeFrame(&source.frame, &target, slices), 0);
    PlaneImage image = ReadPlanes(target);
    target.FreeBuffer();
    return image;
  };
  // Computed before the pool starts, hence without workers.
  const PlaneImage expected = resize(-1);
  StartPool(4);
  // Seven slices are more than the four workers and do not divide the 60 target rows evenly.
  for (int slices : {0, 1, 4, 7}) EXPECT_EQ(FirstDifference(expected, resize(slices)), "") << slices << " slices";
}

TEST_F(ConversionOnWorkers, PsnrBandsOnTheWorkersGiveTheInlineFigures) {
  const Source a(kVideoPackPLAN, PlanarFormat(200, 98, 0, 12), 10);
  const Source b(kVideoPackPLAN, PlanarFormat(200, 98, 0, 12), 11);
  // Gathers the returned figure and the four output values into one list, so that a single
  // comparison covers them.
  const auto measure = [&] {
    std::vector<double> figures(5);
    figures[0] = FramePsnr(&a.frame, &b.frame, &figures[1], &figures[2], &figures[3], &figures[4]);
    return figures;
  };
  const std::vector<double> inlineFigures = measure();
  // Guards against a comparison of figures that are merely all zero; the two pictures come from
  // different seeds.
  EXPECT_GT(inlineFigures[0], 0.0);
  StartPool(4);
  // The doubles are compared exactly, so the way the bands' results are combined must not change
  // even the last bit.
  EXPECT_EQ(measure(), inlineFigures);
}

}  // namespace
