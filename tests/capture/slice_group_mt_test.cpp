#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/video/EncSlice.h"
#include "capture/video/SliceGroup.h"
#include "capture/video/SliceThread.h"
#include "capture/video/VideoEncoder.h"
#include "common/LogCapture.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

// A slice task that counts its runs and records the frame it saw.
class CountingSlice : public CSliceThread {
 public:
  CountingSlice(CSliceGroup* group, int index, const std::atomic<int>* frame) : frame_(frame) { Init(group, index); }
  int Task() override {
    ++runs;
    lastFrame = frame_->load();
    sum += lastFrame;
    return 0;
  }
  int runs = 0;  // written by the slice thread only, read after the hand-off
  int lastFrame = -1;
  int64_t sum = 0;

 private:
  const std::atomic<int>* frame_;
};

void WaitAll(CSliceGroup& group, int count) {
  for (int i = 0; i < count; ++i) ASSERT_EQ(group.WaitOneDone(INFINITE), WAIT_OBJECT_0);
}

TEST(SliceHandOff, ThousandFramesPassEverySlice) {
  CSliceGroup group;
  std::atomic<int> frame{0};
  std::vector<std::unique_ptr<CountingSlice>> slices;
  for (int i = 0; i < CSliceGroup::kCapacity; ++i) {
    slices.push_back(std::make_unique<CountingSlice>(&group, i, &frame));
    ASSERT_EQ(slices.back()->Create(4096, 0, -1), 1);  // memory only
  }
  // Memory without a thread: now the threads, at normal priority for the test.
  for (auto& slice : slices) ASSERT_EQ(slice->Create(4096, 0, 0), 1);
  group.SetSliceCount(CSliceGroup::kCapacity);
  int64_t expected = 0;
  for (int f = 0; f < 1000; ++f) {
    // Fewer slices on some frames: the idle ones must not run.
    const int count = f % 10 == 9 ? 3 : CSliceGroup::kCapacity;
    group.SetSliceCount(count);
    frame.store(f);
    group.StartAll();
    WaitAll(group, count);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(slices[size_t(i)]->lastFrame, f);
      ASSERT_FALSE(group.TaskPending(i));
    }
    expected += f;
  }
  EXPECT_EQ(slices[0]->runs, 1000);
  EXPECT_EQ(slices[7]->runs, 900);
  EXPECT_EQ(slices[0]->sum, expected);
  // Stop all before waiting for any, as the encoder's shutdown does.
  for (auto& slice : slices) slice->SignalStop();
  for (auto& slice : slices) slice->WaitSliceTask();
  // Idle threads leave without a release: no stale count ends a later frame's wait early.
  EXPECT_EQ(group.WaitOneDone(0), WAIT_TIMEOUT);
}

TEST(SliceHandOff, ANewThreadDoesNotRunATaskLeftOver) {
  CSliceGroup group;
  std::atomic<int> frame{0};
  CountingSlice slice(&group, 0, &frame);
  ASSERT_EQ(slice.Create(0, 0, 0), 1);
  slice.SignalStop();
  slice.WaitSliceTask();
  // A task raised for a slice whose thread is gone is not run by the slice's next thread.
  group.SetSliceCount(1);
  group.StartAll();
  ASSERT_EQ(slice.Create(0, 0, 0), 1);  // a new thread starts with the flag cleared
  EXPECT_FALSE(group.TaskPending(0));
  group.StartAll();
  ASSERT_EQ(group.WaitOneDone(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(slice.runs, 1);
  EXPECT_EQ(group.WaitOneDone(0), WAIT_TIMEOUT);
}

// The slice threads in the framework's thread list: one line per thread.
std::vector<std::string> SliceThreadLines() {
  LogCapture log;
  LogThreadList();
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    if (line.find("NAME:\"Slice_") != std::string::npos) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find("NAME:")) < b.substr(b.find("NAME:"));
  });
  return lines;
}

TEST(SliceThreads, EightNamedThreadsRunWhileTheEncoderLives) {
  ASSERT_TRUE(SliceThreadLines().empty());
  {
    CVideoEncoder encoder;
    ASSERT_EQ(encoder.Init(), 0);
    const std::vector<std::string> lines = SliceThreadLines();
    ASSERT_EQ(lines.size(), 8u);
    for (int i = 0; i < 8; ++i) {
      const std::string& line = lines[size_t(i)];
      EXPECT_NE(line.find("NAME:\"Slice_" + std::to_string(i) + "\""), std::string::npos) << line;
      // Round-robin real-time 10 where the machine allows real-time threads (as root).
      if (geteuid() == 0) {
        EXPECT_NE(line.find("RR 10 NAME"), std::string::npos) << line;
      }
    }
  }
  EXPECT_TRUE(SliceThreadLines().empty());
}

}  // namespace
