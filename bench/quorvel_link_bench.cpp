// The Quorvel link's steady intake: a writer posts 'A46L' pictures (8 bytes a pixel) into the
// shared memory and the device's step copies each into a recycled picture buffer and hands it to
// the capture callback. Printed as memcpy of the same bytes / intake (1.0: the intake costs no
// more than its one copy), and, for 3840x2160, as the share of a 60 fps frame period one intake
// takes (the "period60" counter). A second yardstick copies the same bytes out of a shared-memory
// object: the intake's copy reads tmpfs pages, which memcpy between heap buffers does not.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/CaptureCallback.h"
#include "capture/quorvel/QuorvelDevice.h"
#include "capture/quorvel/QuorvelShm.h"
#include "capture/quorvel/QuorvelWriter.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "frames/CapFrame.h"
#include "framework/system/SystemMemory.h"
#include "framework/xml/Profile.h"

namespace {

// Gives every frame back at once.
class BenchCallback : public CCapCallBack {
 public:
  CCapDev* device = nullptr;
  CapFrameSet set;
  uint64_t frames = 0;

  int OnVideoFrame(CapFrame*, CapFrame*, double) override { return 0; }
  int OnCaptionData(const uint8_t*, double) override { return 0; }
  CapFrameSet* GetFreeFrameSet() override { return &set; }
  void PutFrameSet(CapFrameSet* given) override {
    if (given->frames[0].planeY) {
      ++frames;
      device->ReleaseFrame(&given->frames[0]);
    }
  }
  int OnAudioData(const int16_t*, int channels, int frames, double) override { return channels * frames * 2; }
  void OnEvent(int) override {}
  unsigned GetVideoBufferCount() override { return 6; }
  unsigned TrimVideoBuffers(unsigned n) override { return n; }
  unsigned GetQueueLength() override { return 0; }
  void FlushQueuedBuffers() override {}
  int IsStreaming() override { return 1; }
  int RestartOnSyncLoss() override { return 0; }
  void ShowPanelText(const char*) override {}
};

void QuorvelIntake(benchmark::State& state) {
  const uint32_t width = uint32_t(state.range(0));
  const uint32_t height = uint32_t(state.range(1));
  char prefix[64];
  snprintf(prefix, sizeof(prefix), "/qvbench_%d_", int(getpid()));
  CProfSect settings;  // no store: the defaults
  CQuorDriver device(&settings, prefix);
  BenchCallback callback;
  callback.device = &device;
  QuorShmMapper mapper;
  QuorWriter writer(&mapper, prefix, quor::kTagAvid, 0x77);
  QuorStreamDescriptor descriptor;
  descriptor.width = width;
  descriptor.height = height;
  descriptor.rate = 60000;
  descriptor.rgb = 1;
  descriptor.bits = 16;
  std::vector<uint8_t> picture(size_t(VideoPackBytes(kVideoPackA46L, width)) * height, 0x5A);
  bool ready = device.TransportCreate();
  if (ready) {
    device.OnThreadStart();
    for (int i = 0; i < 4 && writer.Poll() != QuorWriter::kConnected; ++i) device.Step();
    ready = writer.PostPicture(3, descriptor, kVideoPackA46L, picture.data(), picture.size(), 1000);
    device.Step();
    ready = ready && device.StartCapture(&callback, nullptr, nullptr, 0) == kCapStarted;
    // Every slot once through both sides, so that the timed intakes meet mapped, backed pages as
    // a running link does.
    for (int i = 0; ready && i < 2 * device.SlotCount(); ++i) {
      writer.PostPicture(3, descriptor, kVideoPackA46L, picture.data(), picture.size(), 1000);
      device.Step();
    }
  }
  if (!ready) {
    state.SkipWithError("the link could not be set up");
  } else {
    uint64_t time = 1000;
    for (auto _ : state) {
      state.PauseTiming();
      writer.PostPicture(3, descriptor, kVideoPackA46L, picture.data(), picture.size(), time += 16);
      state.ResumeTiming();
      device.Step();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
    state.counters["period60"] =
        benchmark::Counter(double(state.iterations()) / 60.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (callback.frames + 1 < uint64_t(state.iterations())) state.SkipWithError("pictures were not taken");
  }
  device.StopCapture();
  writer.Detach();
  device.TransportDestroy();
}

// The same copy from a shared-memory object (4 KB pages of tmpfs) into a 32-byte aligned
// buffer: what the intake's one copy costs by itself.
void SharedMemoryCopy(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  char name[64];
  snprintf(name, sizeof(name), "/qvbench_copy_%d", int(getpid()));
  QuorObject object;
  void* target = AlignedAlloc(bytes, 32);
  if (QuorObjectSetUp(&object, name, bytes) != kQuorObjectOk || !target) {
    state.SkipWithError("no shared memory");
  } else {
    memset(object.region.base, 0x5A, bytes);
    for (auto _ : state) {
      memcpy(target, object.region.base, bytes);
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  }
  QuorObjectClose(&object, true);
  AlignedFree(target);
}

void PlainCopy(benchmark::State& state) {
  TimeMemcpy(state, size_t(state.range(0)));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

bool RegisterAll() {
  const int64_t hdBytes = int64_t(VideoPackBytes(kVideoPackA46L, 1920)) * 1080;
  benchmark::RegisterBenchmark("Memcpy/A46L_1920x1080", PlainCopy)->Arg(hdBytes)->UseRealTime();
  benchmark::RegisterBenchmark("SharedMemoryCopy/A46L_1920x1080", SharedMemoryCopy)->Arg(hdBytes)->UseRealTime();
  benchmark::RegisterBenchmark("QuorvelIntake/A46L", QuorvelIntake)->Args({1920, 1080})->UseRealTime();
  benchmark::RegisterBenchmark("QuorvelIntake/A46L", QuorvelIntake)->Args({3840, 2160})->UseRealTime();
  DeclareTimeRatio("memcpy/Quorvel intake, A46L 1920x1080", "Memcpy/A46L_1920x1080/" + std::to_string(hdBytes) +
                                                                 "/real_time",
                   "QuorvelIntake/A46L/1920/1080/real_time");
  DeclareTimeRatio("memcpy from shared memory/Quorvel intake, A46L 1920x1080",
                   "SharedMemoryCopy/A46L_1920x1080/" + std::to_string(hdBytes) + "/real_time",
                   "QuorvelIntake/A46L/1920/1080/real_time");
  return true;
}

const bool registered = RegisterAll();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
