// The receiver's decode path on one thread: 1080p 4:2:2 pictures of a 200 Mbit/s stream at 50
// fps (zemlcode's synthetic sequence, four 1920x272 slices under rate control: an I picture, then
// P pictures) rebuilt from their packets, decoded and measured against the clip; the I picture
// also with one packet in the middle of each slice lost; beside memcpy of the picture's samples
// in the same run. The P pictures again with their slices decoded side by side on the receiver's
// task pool (run the program under taskset -c A,B for the figure of two processors), last, since
// the pool stays on once started. Each decoder has decoded a picture before it is timed (its
// first picture sizes it). The receiver keeps up with a 50 fps stream when a picture takes less
// than 20 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>
#include <vector>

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
constexpr int kSequencePictures = 6;  // the I picture and five P pictures
constexpr double kStreamMbps = 200;
constexpr double kStreamFps = 50;
constexpr double kBufferSeconds = 1;

struct CodedSequence {
  std::vector<ReceivedFrame> pictures;
  bool pFrames = true;  // every picture after the first coded as P frames
};

// The coded pictures as the receiver groups them: each slice's packets under its packet type.
const CodedSequence& Sequence() {
  static const CodedSequence sequence = [] {
    ZemlInit();
    zemlcode::SliceEncoders encoders(zemlcode::StreamOptions{});
    zemlcode::SendBuffer buffer(kStreamMbps, kStreamFps, kBufferSeconds);
    zemlcode::SequencePicture picture;
    CodedSequence coded;
    for (int n = 0; n < kSequencePictures; ++n) {
      zemlcode::FillSyntheticPicture(picture, n);
      encoders.SetSliceRates(buffer.Bitrate(), buffer.Free(), kStreamFps, kBufferSeconds);
      const zemlcode::PictureResult result = encoders.Code(picture, n * zemlcode::kSlices);
      encoders.Book();
      buffer.Add(result.bytes);
      ReceivedFrame frame;
      for (int s = 0; s < zemlcode::kSlices; ++s) {
        const zeml5::CSlice& slice = encoders.Slice(s);
        auto& packets = frame.slices[uint8_t(kFirst422FourSliceType + s)];
        for (int i = 0; i < slice.packetCount; ++i) {
          packets.emplace_back(slice.packets[i], slice.packets[i] + slice.packetLengths[i]);
        }
        if (n > 0 && result.types[s] != 'P') coded.pFrames = false;
      }
      coded.pictures.push_back(std::move(frame));
    }
    return coded;
  }();
  return sequence;
}

ReceiverDecoder& DecoderForClip(ReceiverDecoder& decoder) {
  ClipShape clip;
  clip.width = uint32_t(zemlcode::kWidth);
  clip.height = uint32_t(zemlcode::kVisibleRows);
  decoder.SetClip(clip);
  return decoder;
}

void CountPictures(benchmark::State& state, double codedBytes) {
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["coded bytes"] = benchmark::Counter(codedBytes);
}

// The I picture over and over, whole or with a packet of each slice lost.
void DecodeIntraPictures(benchmark::State& state, bool damaged) {
  ReceivedFrame frame = Sequence().pictures.front();
  if (damaged) {
    for (auto& slice : frame.slices) slice.second.erase(slice.second.begin() + long(slice.second.size() / 2));
  }
  ReceiverDecoder decoder;
  DecoderForClip(decoder);
  const DecodeResult expected = damaged ? DecodeResult::kDamaged : DecodeResult::kWhole;
  if (decoder.Decode(frame) != expected) state.SkipWithError("the picture did not decode as expected");
  for (auto _ : state) {
    if (decoder.Decode(frame) != expected) state.SkipWithError("the picture did not decode as expected");
  }
  CountPictures(state, double(FrameQueue::FrameBytes(frame)));
}

// The P pictures in stream order, the I picture decoded untimed before each round.
void DecodePredictedPictures(benchmark::State& state) {
  const CodedSequence& sequence = Sequence();
  if (!sequence.pFrames) state.SkipWithError("the pictures after the first were not all coded as P frames");
  ReceiverDecoder decoder;
  DecoderForClip(decoder);
  size_t next = 0;
  double bytes = 0;
  for (auto _ : state) {
    if (next == 0) {
      state.PauseTiming();
      if (decoder.Decode(sequence.pictures[0]) != DecodeResult::kWhole) state.SkipWithError("the I picture failed");
      next = 1;
      state.ResumeTiming();
    }
    const ReceivedFrame& frame = sequence.pictures[next];
    bytes += double(FrameQueue::FrameBytes(frame));
    if (decoder.Decode(frame) != DecodeResult::kWhole) state.SkipWithError("a P picture did not decode whole");
    next = (next + 1) % sequence.pictures.size();
  }
  CountPictures(state, state.iterations() ? bytes / double(state.iterations()) : 0);
}

void BM_ReceiverDecodeIntra(benchmark::State& state) { DecodeIntraPictures(state, false); }
void BM_ReceiverDecodeIntraDamaged(benchmark::State& state) { DecodeIntraPictures(state, true); }
void BM_ReceiverDecodePredicted(benchmark::State& state) { DecodePredictedPictures(state); }
// The receiver's own pool: a normal-priority worker per processor of the affinity mask.
void BM_ReceiverDecodePredictedOnPool(benchmark::State& state) {
  static const bool started = [] {
    const bool on = StartDecodePool();
    if (on) std::atexit(StopDecodePool);
    return on;
  }();
  if (!started) state.SkipWithError("the decoding pool did not start");
  DecodePredictedPictures(state);
}
void BM_CopyReceivedPicture(benchmark::State& state) { TimeMemcpy(state, kReceivedPictureBytes); }

BENCHMARK(BM_ReceiverDecodeIntra)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiverDecodeIntraDamaged)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiverDecodePredicted)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyReceivedPicture)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiverDecodePredictedOnPool)->UseRealTime()->Unit(benchmark::kMillisecond);

bool DeclareReceiverRatios() {
  DeclareTimeRatio("I picture decoded and measured / memcpy of the picture", "BM_ReceiverDecodeIntra/real_time",
                   "BM_CopyReceivedPicture/real_time");
  DeclareTimeRatio("P picture decoded and measured / memcpy of the picture", "BM_ReceiverDecodePredicted/real_time",
                   "BM_CopyReceivedPicture/real_time");
  DeclareTimeRatio("P picture with the slices on the pool / on one thread",
                   "BM_ReceiverDecodePredictedOnPool/real_time", "BM_ReceiverDecodePredicted/real_time");
  DeclareTimeRatio("damaged I picture / whole I picture", "BM_ReceiverDecodeIntraDamaged/real_time",
                   "BM_ReceiverDecodeIntra/real_time");
  return true;
}

const bool receiverRatiosDeclared = DeclareReceiverRatios();

}  // namespace

int main(int argc, char** argv) { return BenchRatiosMain(argc, argv); }
