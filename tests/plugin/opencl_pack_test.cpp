/*
 * Runs the plug-in's OpenCL packing on a real device and checks the packed frames byte by byte
 * against the same rule computed on the processor. The fixture opens the library, a context and a
 * queue, and installs two handlers that count frames reported ready or skipped. A test uploads
 * float pixels, calls OclRunKernel, waits until the reports are in, and only then reads the
 * frame's storage and the copied output. The counters are global, so they are set to zero before
 * each run. A last test starts the program again as a child to see what it leaves on disk.
 */
#ifdef QUORVEL_HAVE_OPENCL
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "plugin/FrameCallbacks.h"
#include "PluginTestFrames.h"
#include "plugin/FramePack.h"
#include "plugin/GpuPixel.h"
#include "plugin/OpenCLKernel.h"
#include "plugin/OpenCLLibrary.h"
#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"

namespace {

using quorplug::PackRect;
using quorplug::QuorvelFrame;

// Atomic because the handlers may add to them on a thread of the OpenCL runtime while the test's
// own thread polls them.
std::atomic<int> g_oclReady{0};
std::atomic<int> g_oclSkip{0};
void OclTestReady(QuorvelFrame*) { ++g_oclReady; }
void OclTestSkip(QuorvelFrame*) { ++g_oclSkip; }

// An OpenCL context and queue on the first device there is (PoCL on the processor here).
class OclPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginOpenClFolder();
    std::string why;
    cl_ = quorplug::OpenCLLibrary(&why);
    // GTEST_SKIP returns from SetUp and the test's body is not run, but TearDown still is. That is
    // why the queue and context begin as null and are tested before release.
    if (!cl_) GTEST_SKIP() << why;
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    if (cl_->clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0) GTEST_SKIP() << "no OpenCL";
    // Any type of device will do, so a machine with only a processor driver runs these tests too.
    if (cl_->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr) != CL_SUCCESS) GTEST_SKIP() << "no device";
    cl_int error = CL_SUCCESS;
    context_ = cl_->clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    queue_ = cl_->clCreateCommandQueue(context_, device_, 0, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    quorplug::SetFrameDoneHandlers(OclTestReady, OclTestSkip);
    g_oclReady = g_oclSkip = 0;
    // The packers' log lines in the test's folder, shown when a test fails.
    WriteWholeFile(cache_.File("log.txt"), "");
    quorplug::LogResetForTest(cache_.File("log.txt").c_str());
  }
  void TearDown() override {
    // The log has to be printed before the next line takes the logger off this file; the folder
    // itself goes later, with the fixture.
    if (HasFailure()) fprintf(stderr, "%s", ReadWholeFile(cache_.File("log.txt")).c_str());
    quorplug::LogResetForTest(nullptr);
    quorplug::SetFrameDoneHandlers(nullptr, nullptr);
    if (queue_) {
      // Nothing may still be running when the packer's resources are freed, and they are freed
      // while the queue and context still exist.
      cl_->clFinish(queue_);
      quorplug::OclFreeResources();
      cl_->clReleaseCommandQueue(queue_);
    }
    if (context_) cl_->clReleaseContext(context_);
  }
  // The pixels are copied during creation, so a temporary vector may be passed, and the const_cast
  // is harmless because the runtime only reads. The fixture owns the buffer and releases it in its
  // destructor.
  cl_mem Buffer(const std::vector<float>& pixels) {
    cl_int error = CL_SUCCESS;
    cl_mem buffer = cl_->clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, pixels.size() * 4,
                                   const_cast<float*>(pixels.data()), &error);
    EXPECT_EQ(error, CL_SUCCESS);
    buffers_.push_back(buffer);
    return buffer;
  }
  // The read blocks, so the vector is full on return. The queue was created in order, so the read
  // also comes after any kernel enqueued earlier.
  std::vector<float> Read(cl_mem buffer, size_t floats) {
    std::vector<float> out(floats);
    EXPECT_EQ(cl_->clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, floats * 4, out.data(), 0, nullptr, nullptr), CL_SUCCESS);
    return out;
  }
  // Waits until the frame reports count times in all (completion callbacks run on the runtime's
  // thread, possibly after clFinish returned).
  bool WaitForReports(int count) {
    cl_->clFinish(queue_);
    // Polls for at most 2000 x 5 ms, about ten seconds. For a count of 0 the loop ends at once and
    // only the pause below is left to catch an unwanted report.
    for (int i = 0; i < 2000 && g_oclReady + g_oclSkip < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second, wrong report would come now
    return g_oclReady + g_oclSkip == count;
  }
  // Runs after TearDown has released the context, which OpenCL allows: the context is not
  // destroyed while buffers still belong to it.
  ~OclPackTest() override {
    for (cl_mem buffer : buffers_) cl_->clReleaseMemObject(buffer);
  }

  TempDir cache_;  // the log
  const quorplug::OpenCLApi* cl_ = nullptr;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  std::vector<cl_mem> buffers_;
};

// Every third float is a special value, the rest a repeatable spread from 0 to just above 1. So i
// = 0 gives 0.0, i = 1 gives 919 / 997, i = 3 gives 0.5. As 3 and 4 share no factor, the special
// values reach all four channels.
std::vector<float> OclTestPixels(size_t pixels) {
  const float special[] = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 1e10f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                           1.0f / 255, 0.25f, 0.999f};
  std::vector<float> values(pixels * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = i % 3 == 0 ? special[(i / 3) % 12] : float((i * 7919) % 1000) / 997.0f;
  }
  return values;
}

TEST_F(OclPackTest, EachPackEqualsTheGpuRuleAndIsWithinOneOfTheProcessorPath) {
  // A negative left edge and a raised lower edge show that positions are taken relative to the
  // bounds. The render window used below, {-4, 0, 10, 9}, is larger on every side.
  const PackRect bounds{-2, 3, 7, 8};  // 9 x 5
  const std::vector<float> pixels = OclTestPixels(45);
  for (VideoPack pack : {kVideoPackRGBA, kVideoPackA46L, kVideoPackL48R}) {
    SCOPED_TRACE(pack);
    g_oclReady = g_oclSkip = 0;
    cl_mem source = Buffer(pixels);
    cl_mem output = Buffer(std::vector<float>(pixels.size(), 0.0f));
    std::vector<uint8_t> storage;
    QuorvelFrame frame = PluginHeapFrame(storage, pack, 9, 5);
    quorplug::OclRunKernel(queue_, &frame, {output, 9 * 16, bounds}, {source, 9 * 16, bounds}, {-4, 0, 10, 9});
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(g_oclReady.load(), 1);
    const std::vector<float> copied = Read(output, pixels.size());
    // Compares bits, since the pixels contain NaN, which is unequal to itself as a float.
    EXPECT_EQ(memcmp(copied.data(), pixels.data(), pixels.size() * 4), 0);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 9; ++x) {
        const float* p = pixels.data() + (size_t(y) * 9 + size_t(x)) * 4;
        // The frame is stored upside down relative to the source: source row 0 is found in frame
        // row 4, row 4 in frame row 0.
        const uint8_t* got = storage.data() + size_t(4 - y) * size_t(frame.rowBytes);
        if (pack == kVideoPackRGBA) {
          uint32_t word;
          memcpy(&word, got + 4 * x, 4);
          ASSERT_EQ(word, quorplug::GpuPackRgba(p[0], p[1], p[2], p[3])) << x << "," << y;
          for (int c = 0; c < 4; ++c) {
            const int cpu = int(quorplug::PackComponent(p[c], 255.0f));
            // Only closeness is asked here, because the two rules round differently, as the 0.5
            // example at the end shows. Component 0 sits in the lowest byte of the word.
            EXPECT_LE(std::abs(int((word >> (8 * c)) & 0xFF) - cpu), 1);
          }
        } else if (pack == kVideoPackA46L) {
          uint16_t want[4], have[4];
          quorplug::GpuPackA46l(p[0], p[1], p[2], p[3], want);
          memcpy(have, got + 8 * x, 8);
          ASSERT_EQ(memcmp(have, want, 8), 0) << x << "," << y;
          // The first source component is the third 16-bit value of the pixel in this layout.
          EXPECT_LE(std::abs(int(have[2]) - int(quorplug::PackComponent(p[0], 65535.0f))), 1);
        } else {
          // Three 16-bit values, six bytes a pixel; the fourth component is not stored.
          uint16_t want[3], have[3];
          quorplug::GpuPackL48r(p[0], p[1], p[2], want);
          memcpy(have, got + 6 * x, 6);
          ASSERT_EQ(memcmp(have, want, 6), 0) << x << "," << y;
        }
      }
    }
  }
  // Three packs ran on one queue, which must be counted once and not once a run.
  EXPECT_EQ(quorplug::OclQueueCount(), 1);
  // 0.5 on the two paths: 127 here, 128 on the processor.
  EXPECT_EQ(quorplug::GpuPackComponent(0.5f, 255.0f), 127u);
  EXPECT_EQ(quorplug::PackComponent(0.5f, 255.0f), 128u);
}

TEST_F(OclPackTest, FramesThatCannotBePackedAreSkippedOnceAndOutputIsStillCopied) {
  const PackRect bounds{0, 0, 6, 4};
  const std::vector<float> pixels = OclTestPixels(24);
  struct Case {
    const char* name;
    VideoPack pack;
    int width;
    PackRect window;
  } cases[] = {
      {"no kernel for the pack", kVideoPackAB30, 6, {0, 0, 6, 4}},
      {"window not covering the bounds", kVideoPackRGBA, 6, {0, 1, 6, 4}},
      {"frame of another size", kVideoPackRGBA, 5, {0, 0, 6, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_oclReady = g_oclSkip = 0;
    cl_mem source = Buffer(pixels);
    cl_mem output = Buffer(std::vector<float>(pixels.size(), 0.0f));
    std::vector<uint8_t> storage;
    QuorvelFrame frame = PluginHeapFrame(storage, c.pack, c.width, 4);
    quorplug::OclRunKernel(queue_, &frame, {output, 6 * 16, bounds}, {source, 6 * 16, bounds}, c.window);
    ASSERT_TRUE(WaitForReports(1));
    EXPECT_EQ(g_oclSkip.load(), 1);
    // 0xEE in every byte means that nothing was written to the skipped frame.
    EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](uint8_t b) { return b == 0xEE; }));
    const std::vector<float> copied = Read(output, pixels.size());
    // Output is compared from the window's first row on. With y1 = 1 that skips 1 x 6 x 4 = 24
    // floats, the row outside the window.
    const size_t firstRow = size_t(c.window.y1) * 6 * 4;
    EXPECT_EQ(memcmp(copied.data() + firstRow, pixels.data() + firstRow, (pixels.size() - firstRow) * 4), 0);
  }
  // Without a frame only the copy runs and nothing is reported.
  g_oclReady = g_oclSkip = 0;
  cl_mem source = Buffer(pixels);
  cl_mem output = Buffer(std::vector<float>(pixels.size(), 0.0f));
  quorplug::OclRunKernel(queue_, nullptr, {output, 6 * 16, bounds}, {source, 6 * 16, bounds}, bounds);
  EXPECT_TRUE(WaitForReports(0));
  EXPECT_EQ(memcmp(Read(output, pixels.size()).data(), pixels.data(), pixels.size() * 4), 0);
}

TEST_F(OclPackTest, AQueueWithoutKernelsSkipsEveryFrameOnce) {
  std::vector<uint8_t> storage;
  QuorvelFrame frame = PluginHeapFrame(storage, kVideoPackRGBA, 2, 2);
  const PackRect bounds{0, 0, 2, 2};
  quorplug::OclRunKernel(nullptr, &frame, {nullptr, 32, bounds}, {nullptr, 32, bounds}, bounds);
  quorplug::OclRunKernel(nullptr, &frame, {nullptr, 32, bounds}, {nullptr, 32, bounds}, bounds);
  // Read without waiting: with no queue, the skip has to be reported before OclRunKernel returns.
  EXPECT_EQ(g_oclSkip.load(), 2);
  EXPECT_EQ(g_oclReady.load(), 0);
}

// A run of the program leaves nothing in the system's temporary folder: the OpenCL folder goes
// at exit with the files PoCL's kernel builds left in it.
TEST(PluginOpenClFolderTest, GoesWhenTheProgramEnds) {
  TempDir systemTemporary;
  // The filter picks a single packing test and leaves this one out, so the child does not start
  // children of its own.
  ProgramWords program({"/proc/self/exe", "--gtest_filter=OclPackTest.EachPack*", "--gtest_brief=1"});
  // The shard variables are removed because a child that inherited them could assign its only test
  // to another shard and run nothing.
  program.SetEnvironment("TMPDIR", systemTemporary.Path())
      .UnsetEnvironment("GTEST_TOTAL_SHARDS")
      .UnsetEnvironment("GTEST_SHARD_INDEX");
  const ChildResult result = RunInChild([&] { program.Exec(); });
  // A child that skipped for want of OpenCL also exits with 0, so the folder is checked in that
  // case too.
  ASSERT_TRUE(result.exited && result.status == 0) << result.output;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(systemTemporary.Path()))
    left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left);
}

}  // namespace

// PoCL and its LLVM keep compiler state for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpocl\nleak:libLLVM\n"; }
#endif
