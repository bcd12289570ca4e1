#ifdef QUORVEL_HAVE_CUDA
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "PluginTestFrames.h"
#include "common/TempDir.h"
#include "plugin/PluginLog.h"
#include "plugin/CudaKernel.h"
#include "plugin/FrameCallbacks.h"

namespace {

std::atomic<int> g_cudaReady{0};
std::atomic<int> g_cudaSkip{0};
void CudaTestReady(quorplug::QuorvelFrame*) { ++g_cudaReady; }
void CudaTestSkip(quorplug::QuorvelFrame*) { ++g_cudaSkip; }

// Without a device buffer (no driver: the allocation fails) or without images to pack, every
// frame is skipped at once, exactly once, and the stream is tried for a buffer only once.
TEST(CudaPack, FramesThatCannotBePackedAreSkippedAtOnceExactlyOnce) {
  quorplug::SetFrameDoneHandlers(CudaTestReady, CudaTestSkip);
  TempDir folder;
  const std::string log = folder.File("log.txt");
  ASSERT_TRUE(WriteWholeFile(log, ""));
  quorplug::LogResetForTest(log.c_str());
  std::vector<uint8_t> storage;
  for (VideoPack pack : {kVideoPackRGBA, kVideoPackAB30, kVideoPackUYVY}) {
    SCOPED_TRACE(pack);
    g_cudaReady = g_cudaSkip = 0;
    quorplug::QuorvelFrame frame = PluginHeapFrame(storage, pack, 4, 2);
    const quorplug::PackRect bounds{0, 0, 4, 2};
    quorplug::CudaRunKernel(nullptr, &frame, {nullptr, 64, bounds}, {nullptr, 64, bounds}, bounds);
    EXPECT_EQ(g_cudaSkip.load(), 1);
    EXPECT_EQ(g_cudaReady.load(), 0);
    EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](uint8_t b) { return b == 0xEE; }));
  }
  EXPECT_EQ(quorplug::CudaStreamCount(), 1);
  quorplug::CudaFreeResources();
  const std::string lines = ReadWholeFile(log);
  quorplug::LogResetForTest(nullptr);
  EXPECT_EQ(lines.find("New CUDA stream #0"), lines.rfind("New CUDA stream #0")) << lines;
  EXPECT_NE(lines.find("CudaFreeResources - #1 buffers"), std::string::npos) << lines;
  // Here no driver is installed: the allocation fails with cudaErrorInsufficientDriver (35).
  if (lines.find("cudaMalloc failed") != std::string::npos) {
    EXPECT_NE(lines.find("cudaMalloc failed [35]"), std::string::npos) << lines;
  }
  EXPECT_EQ(quorplug::CudaStreamCount(), 0);
  quorplug::SetFrameDoneHandlers(nullptr, nullptr);
}

}  // namespace
#endif
