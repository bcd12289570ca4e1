/*
 * Codes a picture as slices stacked by rows, each with its own encoder, and rebuilds it from the
 * packets with one decoder per slice. A picture goes through SetSliceRates, Code, Decode and the
 * comparisons, and only then Book and Finish, because the comparisons read the pictures of the
 * frame just coded. Planning and the drop decision run on the calling thread; the coding between
 * them runs there too, or on one waiting thread per slice, handed over under one mutex. Decoding
 * works from the packets, and the encoders' pictures serve only to count differences. SendBuffer
 * models the fill that supplies the next picture's free space.
 */
#include "tools/zemlcode/SliceStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/slices/SliceContext.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace zemlcode {

using namespace zeml5;

namespace {

// The picture a slice shows after its frame: the reconstruction, or after an S frame the last one.
const ZemlPictureSet& ShownPicture(const CSlice& slice) {
  return slice.frameType == kFrameS ? slice.reference : slice.current;
}

// The video encoder's refresh band: a full sweep takes one frame less than the I-frame distance
// (at least one frame), and a new stream starts its first sweep this many frames early when the
// sweep is longer.
constexpr int kRefreshStartOffset = 50;
// A distance of 61 gives a period of 60; the floor of one keeps the divisions by the period valid.
int RefreshPeriod(int iFrameDistance) { return std::max(iFrameDistance - 1, 1); }
constexpr double kBandColumns = kWidth / 16;

}  // namespace

SliceEncoders::SliceEncoders(const StreamOptions& options) : options_(options) {
  const int bytes = GetEncoderMemSize();
  for (int i = 0; i < kSlices; ++i) {
    memory_.emplace_back(new uint8_t[size_t(bytes)]);
    slices_.emplace_back(new CSlice{});
    CSlice& s = *slices_.back();
    InitEncoderContext(&s, memory_.back().get(), bytes);
    InitEncoderSlice(&s, kWidth, kSliceRows, kSampling422, 0, 12, 0, nullptr);
    s.sliceIndex = i;
    s.firstRow = i * kSliceRows;
    s.parallel = options.pool ? 1 : 0;
    s.workers = options.workers;
    s.packetSize = options.packetSize;
    s.searchComplexity = options.searchComplexity;
    s.forceIFrames = options.intra ? 1 : 0;
    s.refreshMode = options.refreshFrames > 0 ? 1 : 0;
    if (options.quality >= 0) {
      s.singlePass = 1;
      s.quality = options.quality;
      s.dropEnabled = 0;
      s.rateControl = 0;
    }
  }
  // For refreshFrames = 61 the period is 60 and the step 2 columns of 120; the band starts near
  // column 20, which leaves 50 pictures of the first sweep. For 31 the period of 30 is shorter
  // than the offset, so all three positions start at column 120 and the first PlanRefreshBand
  // opens a sweep at column 0.
  if (options.refreshFrames > 0) {
    refreshPeriod_ = RefreshPeriod(options.refreshFrames);
    const int offset = kRefreshStartOffset > refreshPeriod_ ? 0 : kRefreshStartOffset;
    refreshStep_ = kBandColumns / refreshPeriod_;
    refreshCurrent_ = refreshNext_ = refreshPrevious_ = kBandColumns * (1.0 - double(offset) / refreshPeriod_);
  }
  // A second pass, because a slice's successor does not exist yet while the first loop builds it.
  for (int i = 0; i < kSlices; ++i) {
    slices_[i]->prevSlice = i > 0 ? slices_[i - 1].get() : nullptr;
    slices_[i]->nextSlice = i + 1 < kSlices ? slices_[i + 1].get() : nullptr;
  }
  // The threads start last, when the slices they use are complete. Each gets the address of its
  // entry in starts_, a member, so the argument outlives the thread.
  if (!options.sliceThreads) return;
  for (int i = 0; i < kSlices; ++i) {
    starts_[i] = {this, i};
    threads_[i] = CreateThreadD(nullptr, 0, SliceThreadEntry, &starts_[i], 0, nullptr, "ZemlSlice");
  }
}

SliceEncoders::~SliceEncoders() { StopSliceThreads(); }

uint32_t SliceEncoders::SliceThreadEntry(void* parameter) {
  const ThreadStart& start = *static_cast<ThreadStart*>(parameter);
  start.owner->ServeSlice(start.index);
  return 0;
}

void SliceEncoders::ServeSlice(int index) {
  int served = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Comparing the thread's own count with picturesHanded_ tells a new picture from a spurious
    // wake-up, and also catches one handed out before the thread first waited. None is skipped,
    // because CodeAllSlices does not return until the slices have finished.
    wake_.wait(lock, [&] { return stopping_ || picturesHanded_ != served; });
    if (stopping_) return;
    served = picturesHanded_;
    SequencePicture& picture = *picture_;
    const int tag = tag_;
    lock.unlock();
    CodeSlice(index, picture, tag);
    lock.lock();
    if (--slicesPending_ == 0) finished_.notify_one();
  }
}

void SliceEncoders::StopSliceThreads() {
  if (!options_.sliceThreads) return;
  {
    // The flag changes under the mutex, so a thread that has just tested it and is about to sleep
    // cannot miss the wake-up. The threads must end before the mutex and the slices they use are
    // destroyed.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (HANDLE thread : threads_) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

// 100 Mbit/s gives 102400 kbit/s; at 128 bytes per kbit that is 13107200 bytes of capacity for one
// second and a drain of 262144 bytes per frame at 50 fps. bitrate_ must stay declared first, since
// the other two are computed from it.
SendBuffer::SendBuffer(double mbps, double fps, double bufferSeconds)
    : bitrate_(int(std::lround(mbps * 1024))),
      capacity_(bitrate_ * 128.0 * bufferSeconds),
      drainPerFrame_(bitrate_ * 128.0 / fps) {}

int64_t SendBuffer::Free() const { return int64_t(std::max(0.0, capacity_ - level_)); }

void SendBuffer::Add(int64_t bytes) {
  // From level 0, a picture of 300000 bytes against a drain of 262144 leaves 37856. Small pictures
  // earn no credit below zero, and on overflow the excess is discarded.
  level_ = std::max(0.0, level_ + double(bytes) - drainPerFrame_);
  if (level_ > capacity_) {
    ++overflows_;
    level_ = capacity_;
  }
}

void SliceEncoders::SetSliceRates(int bitrate, int64_t freeSpace, double fps, double bufferSeconds) {
  for (auto& slice : slices_) {
    // The product needs 64 bits: 10240000 kbit/s times 272 rows exceeds a 32-bit int before the
    // division. bufferLevel receives the free bytes, not the filled ones.
    slice->bitrate = int32_t(int64_t(bitrate) * kSliceRows / kCodedRows);
    slice->bufferLevel = int32_t(freeSpace * kSliceRows / kCodedRows);
    slice->fps = fps;
    slice->latency = bufferSeconds;
  }
}

void SliceEncoders::CodeSlice(int index, SequencePicture& picture, int tag) {
  CSlice& s = *slices_[index];
  for (int plane = 0; plane < kPlaneCount; ++plane) s.source[plane] = picture.Row(plane, s.firstRow);
  EncodeSliceFrame(&s);
  PacketizeSliceFrame(&s, options_.packetSize, tag + index);
}

void SliceEncoders::CodeAllSlices(SequencePicture& picture, int tag) {
  if (!options_.sliceThreads) {
    for (int i = 0; i < kSlices; ++i) CodeSlice(i, picture, tag);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  picture_ = &picture;
  tag_ = tag;
  slicesPending_ = kSlices;
  ++picturesHanded_;
  wake_.notify_all();
  // Waiting releases the lock and so lets the threads in. Afterwards they are done with the
  // picture, so Code can read the slices without locking.
  finished_.wait(lock, [&] { return slicesPending_ == 0; });
}

void SliceEncoders::PlanRefreshBand() {
  refreshNext_ = std::min(kBandColumns, refreshCurrent_ + refreshStep_);
  // A restart waits until the previous position has reached the edge too. With step 2, the band
  // 118 to 120 is followed by one picture with an empty band at 120, and the next starts again
  // with 0 to 2.
  if (refreshPrevious_ >= kBandColumns && refreshCurrent_ >= kBandColumns) {
    refreshStep_ = refreshNext_ = kBandColumns / refreshPeriod_;
    refreshCurrent_ = 0;
  }
  for (auto& slice : slices_) {
    slice->refreshEnd = refreshNext_;
    slice->refreshStart = refreshCurrent_;
    slice->refreshThird = refreshPrevious_;
  }
}

PictureResult SliceEncoders::Code(SequencePicture& picture, int tag) {
  if (options_.refreshFrames > 0) PlanRefreshBand();
  for (auto& slice : slices_) PlanSliceFrame(slice.get(), 0, 0);
  CodeAllSlices(picture, tag);
  bool dropped = false;
  for (auto& slice : slices_) dropped = dropped || slice->frameType == kFrameS || slice->packetCount < 1;
  PictureResult result;
  for (int i = 0; i < kSlices; ++i) {
    CSlice& s = *slices_[i];
    // All slices of a picture drop together.
    if (dropped && (s.frameType != kFrameS || s.packetCount < 1)) {
      // With slices ending as P, P, S, P, the three P slices are replaced here. Their packets are
      // made again under the same tag, since the earlier ones carry the discarded frame.
      WriteSkipFrame(&s);
      PacketizeSliceFrame(&s, options_.packetSize, tag + i);
    }
    // Read after the replacement, so the figures describe what is sent, and failed means that even
    // a skip frame gave no packets.
    result.failed = result.failed || s.packetCount < 1;
    result.types[i] = FrameTypeLetter(&s);
    result.quality[i] = s.frameType == kFrameS ? -1 : s.passQuality;
    result.bytes += GetFrameRecordSize(s.frameBuffer);
    result.mvBytes += s.frameType == kFrameS ? 0 : s.mvBytes;
    result.packets += s.packetCount;
  }
  result.search = slices_[0]->searchComplexity;
  // A dropped picture leaves the band where it was.
  if (!dropped) {
    refreshPrevious_ = refreshCurrent_;
    refreshCurrent_ = refreshNext_;
  }
  return result;
}

void SliceEncoders::Book() {
  for (auto& slice : slices_) UpdateRateAfterFrame(slice.get());
}

bool SliceEncoders::WriteRecords(std::FILE* file) {
  for (auto& slice : slices_) {
    const size_t size = GetFrameRecordSize(slice->frameBuffer);
    if (std::fwrite(slice->frameBuffer, 1, size, file) != size) return false;
  }
  return true;
}

SliceDecoders::SliceDecoders() : record_(size_t(kMaxFrameBytes) + kMaxPacketBytes) {
  for (int i = 0; i < kSlices; ++i) {
    decoders_.emplace_back(CreateZemlDecoder());
    const int bytes = decoders_.back()->GetMemSize();
    memory_.emplace_back(new uint8_t[size_t(bytes)]);
    decoders_.back()->Init(memory_.back().get(), bytes);
  }
}

SliceDecoders::~SliceDecoders() = default;

bool SliceDecoders::Decode(SliceEncoders& encoders) {
  bool whole = true;
  for (int i = 0; i < kSlices; ++i) {
    const CSlice& s = encoders.Slice(i);
    // The slices share record_, so each frame is decoded before the next is rebuilt. A size of 0
    // marks the picture as incomplete, yet the remaining slices still decode.
    const int size = DepacketizeFrame(record_.data(), int32_t(record_.size()), s.packetCount, s.packets, s.packetLengths);
    if (size == 0) {
      whole = false;
      continue;
    }
    ZemlDecompress& decoder = *decoders_[i];
    // A decoder is set up from the first frame its slice rebuilds, which need not be the stream's
    // first.
    if (!started_[size_t(i)]) {
      started_[size_t(i)] = true;
      decoder.InitFromFrame(record_.data(), kSampling422, 0, 0);
      decoder.SetSliceLinks(i, i * kSliceRows, i > 0 ? decoders_[i - 1].get() : nullptr,
                            i + 1 < kSlices ? decoders_[i + 1].get() : nullptr);
    }
    // DecodeFrame stands on the left so that an earlier failure cannot short-circuit the call.
    whole = decoder.DecodeFrame(record_.data()) > 0 && whole;
  }
  return whole;
}

const CSlice& SliceDecoders::Decoded(int index) {
  // The unchecked downcast holds only while CreateZemlDecoder returns Zeml3Decompress objects.
  return *static_cast<Zeml3Decompress*>(decoders_[index].get())->Slice();
}

int64_t SliceDecoders::Mismatches(SliceEncoders& encoders) {
  int64_t differing = 0;
  for (int i = 0; i < kSlices; ++i) {
    const CSlice& coded = encoders.Slice(i);
    const CSlice& decoded = Decoded(i);
    const ZemlPictureSet& a = ShownPicture(coded);
    const ZemlPictureSet& b = ShownPicture(decoded);
    for (int plane = 0; plane < kPlaneCount; ++plane) {
      // Counts the full slice height, including the rows below the visible picture that Errors
      // leaves out.
      const size_t samples = size_t(coded.PlaneWidth(plane)) * size_t(coded.PlaneHeight(plane));
      for (size_t k = 0; k < samples; ++k) differing += a.planes[plane][k] != b.planes[plane][k];
    }
  }
  return differing;
}

SquaredErrors SliceDecoders::Errors(const SequencePicture& source) {
  SquaredErrors errors;
  for (int i = 0; i < kSlices; ++i) {
    const CSlice& decoded = Decoded(i);
    const ZemlPictureSet& picture = ShownPicture(decoded);
    // The first three slices count 272 rows, the last 1080 - 816 = 264. The chroma planes use the
    // same count, since 4:2:2 halves only the columns.
    const int rows = std::min(kSliceRows, kVisibleRows - i * kSliceRows);
    for (int plane = 0; plane < kPlaneCount; ++plane) {
      const int width = SequencePicture::PlaneWidth(plane);
      for (int y = 0; y < rows; ++y) {
        const uint16_t* a = picture.planes[plane] + ptrdiff_t(y) * width;
        const uint16_t* b = source.Row(plane, i * kSliceRows + y);
        for (int x = 0; x < width; ++x) {
          const int64_t d = int64_t(a[x]) - b[x];
          errors.sums[plane] += uint64_t(d * d);
        }
      }
      errors.samples[plane] += uint64_t(rows) * uint64_t(width);
    }
  }
  return errors;
}

void SliceDecoders::CopyPicture(SequencePicture& picture) {
  for (int i = 0; i < kSlices; ++i) {
    const ZemlPictureSet& shown = ShownPicture(Decoded(i));
    const int rows = std::min(kSliceRows, kVisibleRows - i * kSliceRows);
    for (int plane = 0; plane < kPlaneCount; ++plane) {
      const size_t samples = size_t(rows) * size_t(SequencePicture::PlaneWidth(plane));
      // One copy takes all rows of the plane, which relies on both sides storing them without
      // padding.
      std::copy(shown.planes[plane], shown.planes[plane] + samples, picture.Row(plane, i * kSliceRows));
    }
  }
}

void SliceDecoders::Finish() {
  for (auto& decoder : decoders_) decoder->SwapPictures();
}

}  // namespace zemlcode
