// The receiver's decode path on one thread: a 1080p 4:2:2 picture of about 200 Mbit/s at 50 fps
// (zemlcode's synthetic sequence, four 1920x272 slices under rate control) rebuilt from its
// packets, decoded and measured against the clip, whole and with one packet in the middle of
// each slice lost; beside memcpy of the picture's samples in the same run. The same whole picture
// again with its slices decoded side by side on the receiver's task pool (run the program under
// taskset -c A,B for the figure of two processors), last, since the pool stays on once started. The receiver keeps up with a 50 fps stream when a picture takes less than 20 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

#include "DecodePool.h"
#include "FrameQueue.h"
#include "ReceiverDecoder.h"
#include "codec/coding/ZemlInit.h"
#include "common/BenchRatios.h"
#include "common/CopyYardstick.h"
#include "tools/zemlcode/IntraSequence.h"
#include "tools/zemlcode/SliceStream.h"

namespace {

constexpr size_t kReceivedPictureBytes = size_t(zemlcode::kWidth) * zemlcode::kCodedRows * 2 * 2;
constexpr uint8_t kFirst422FourSliceType = 68;

// The coded picture as the receiver groups it: each slice's packets under its packet type.
const ReceivedFrame& CodedPicture() {
  static const ReceivedFrame frame = [] {
    ZemlInit();
    zemlcode::SliceEncoders encoders(zemlcode::StreamOptions{});
    zemlcode::SequencePicture picture;
    zemlcode::FillSyntheticPicture(picture, 0);
    const int bitrate = 200 * 1024;  // kbit/s
    encoders.SetSliceRates(bitrate, int64_t(bitrate) * 128 / 2, 50, 1.0);
    encoders.Code(picture, 0);
    ReceivedFrame coded;
    for (int s = 0; s < zemlcode::kSlices; ++s) {
      const zeml5::CSlice& slice = encoders.Slice(s);
      auto& packets = coded.slices[uint8_t(kFirst422FourSliceType + s)];
      for (int i = 0; i < slice.packetCount; ++i) {
        packets.emplace_back(slice.packets[i], slice.packets[i] + slice.packetLengths[i]);
      }
    }
    return coded;
  }();
  return frame;
}

void DecodeReceivedPictures(benchmark::State& state, bool damaged) {
  ReceivedFrame frame = CodedPicture();
  if (damaged) {
    for (auto& slice : frame.slices) slice.second.erase(slice.second.begin() + long(slice.second.size() / 2));
  }
  ReceiverDecoder decoder;
  ClipShape clip;
  clip.width = uint32_t(zemlcode::kWidth);
  clip.height = uint32_t(zemlcode::kVisibleRows);
  decoder.SetClip(clip);
  const DecodeResult expected = damaged ? DecodeResult::kDamaged : DecodeResult::kWhole;
  for (auto _ : state) {
    if (decoder.Decode(frame) != expected) state.SkipWithError("the picture did not decode as expected");
  }
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["coded bytes"] = benchmark::Counter(double(FrameQueue::FrameBytes(frame)));
}

void BM_ReceiverDecodeWhole(benchmark::State& state) { DecodeReceivedPictures(state, false); }
// The receiver's own pool: a normal-priority worker per processor of the affinity mask.
void BM_ReceiverDecodeWholeOnPool(benchmark::State& state) {
  static const bool started = [] {
    const bool on = StartDecodePool();
    if (on) std::atexit(StopDecodePool);
    return on;
  }();
  if (!started) state.SkipWithError("the decoding pool did not start");
  DecodeReceivedPictures(state, false);
}
void BM_ReceiverDecodeDamaged(benchmark::State& state) { DecodeReceivedPictures(state, true); }
void BM_CopyReceivedPicture(benchmark::State& state) { TimeMemcpy(state, kReceivedPictureBytes); }

BENCHMARK(BM_ReceiverDecodeWhole)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiverDecodeDamaged)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyReceivedPicture)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiverDecodeWholeOnPool)->UseRealTime()->Unit(benchmark::kMillisecond);

bool DeclareReceiverRatios() {
  DeclareTimeRatio("whole picture decoded and measured / memcpy of the picture", "BM_ReceiverDecodeWhole/real_time",
                   "BM_CopyReceivedPicture/real_time");
  DeclareTimeRatio("whole picture with the slices on the pool / on one thread",
                   "BM_ReceiverDecodeWholeOnPool/real_time", "BM_ReceiverDecodeWhole/real_time");
  DeclareTimeRatio("damaged picture / whole picture", "BM_ReceiverDecodeDamaged/real_time",
                   "BM_ReceiverDecodeWhole/real_time");
  return true;
}

const bool receiverRatiosDeclared = DeclareReceiverRatios();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
