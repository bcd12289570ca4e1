// A picture stream through the slice interface as the video encoder front end drives it: four
// encoder slices of 1920x272, planned on the calling thread, each coded and packetized (on its
// own thread when asked), a skip on one slice dropping the whole picture, then booked; and, for
// checking, a receiver that depacketizes and decodes every slice with the codec's decoder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/slices/Slice.h"
#include "tools/zemlcode/IntraSequence.h"

namespace zemlcode {

struct StreamOptions {
  int packetSize = 1400;
  bool sliceThreads = false;  // each slice on its own thread
  bool pool = false;          // band work of each slice on the task pool
  int workers = 1;            // the pool's workers
  int searchComplexity = 12;  // the motion search's complexity number, as the front end's default
  // A fixed quality index: one pass per frame, no rate control and no drops, but the send
  // buffer's state all the same, so that only a frame too large for it raises the index.
  // -1: rate control.
  int quality = -1;
  bool intra = false;     // every frame an I frame
  // R frames, the refresh band moved across the picture as the video encoder moves it for an
  // I-frame distance of this many frames; 0: P frames.
  int refreshFrames = 0;
};

// What one picture came to.
struct PictureResult {
  char types[kSlices + 1] = {};  // frame type letters
  int quality[kSlices] = {};     // the index each slice coded at; -1 for an S frame
  int64_t bytes = 0;             // coded record bytes of all slices
  int64_t mvBytes = 0;           // their motion parts
  int search = 0;                // the search complexity the slices coded with
  int packets = 0;
  bool failed = false;  // a slice gave no record or no packets
};

// The send buffer of a stream: filled by every coded picture, drained at the target rate.
class SendBuffer {
 public:
  SendBuffer(double mbps, double fps, double bufferSeconds);
  // The target rate in kbit/s (1 kbit = 1024 bits).
  int Bitrate() const { return bitrate_; }
  // Bytes free before the next picture.
  int64_t Free() const;
  // Books a picture of that many bytes and one frame's drain.
  void Add(int64_t bytes);
  // Pictures that found the buffer full.
  int Overflows() const { return overflows_; }

 private:
  int bitrate_;
  double capacity_;
  double drainPerFrame_;
  double level_ = 0;
  int overflows_ = 0;
};

// Sum of squared differences over the 1080 visible rows, by plane.
struct SquaredErrors {
  uint64_t sums[kPlaneCount] = {};
  uint64_t samples[kPlaneCount] = {};
};

class SliceEncoders {
 public:
  explicit SliceEncoders(const StreamOptions& options);
  ~SliceEncoders();
  SliceEncoders(const SliceEncoders&) = delete;
  SliceEncoders& operator=(const SliceEncoders&) = delete;

  // The rate inputs the front end hands each slice before planning: its share by rows of the
  // bitrate (kbit/s) and of the send buffer's free space (bytes); with a fixed quality as well,
  // for the overflow rules.
  void SetSliceRates(int bitrate, int64_t freeSpace, double fps, double bufferSeconds);
  // Plans, codes and packetizes one picture (tag: the stream's coded slice frames so far).
  // When a slice ends as an S frame or without packets, every slice drops the picture.
  PictureResult Code(SequencePicture& picture, int tag);
  // After the picture (and after reading the reconstructions): books every slice.
  void Book();
  // Appends every slice's coded record of the picture, in slice order; false when writing failed.
  bool WriteRecords(std::FILE* file);

  zeml5::CSlice& Slice(int index) { return *slices_[index]; }
  // Codes and packetizes slice index of the planned picture, with packet tag tag + index.
  void CodeSlice(int index, SequencePicture& picture, int tag);

 private:
  void CodeAllSlices(SequencePicture& picture, int tag);
  // Before planning: the refresh band of the next picture into every slice.
  void PlanRefreshBand();

  // The refresh band in block columns: where it ends in the next picture, in this one and in
  // the last; and its step a picture.
  double refreshNext_ = 0;
  double refreshCurrent_ = 0;
  double refreshPrevious_ = 0;
  double refreshStep_ = 0;
  int refreshPeriod_ = 1;
  // The body of slice thread index: codes its slice of every picture handed out until stopped.
  void ServeSlice(int index);
  static uint32_t SliceThreadEntry(void* parameter);
  void StopSliceThreads();

  StreamOptions options_;
  std::vector<std::unique_ptr<uint8_t[]>> memory_;
  std::vector<std::unique_ptr<zeml5::CSlice>> slices_;

  // The slice threads (sliceThreads): each waits for the next picture, the caller for all four.
  struct ThreadStart {
    SliceEncoders* owner;
    int index;
  };
  ThreadStart starts_[kSlices];
  void* threads_[kSlices] = {};
  std::mutex mutex_;
  std::condition_variable wake_;      // a new picture, or stop
  std::condition_variable finished_;  // the last slice of the picture is done
  int picturesHanded_ = 0;            // under the mutex, as the fields below
  int slicesPending_ = 0;
  bool stopping_ = false;
  SequencePicture* picture_ = nullptr;
  int tag_ = 0;
};

class SliceDecoders {
 public:
  SliceDecoders();
  ~SliceDecoders();
  SliceDecoders(const SliceDecoders&) = delete;
  SliceDecoders& operator=(const SliceDecoders&) = delete;

  // Rebuilds every slice's frame from its packets and decodes it; false when a frame did not
  // rebuild or decode.
  bool Decode(SliceEncoders& encoders);
  // Samples where the decoded picture differs from the encoder's reconstruction.
  int64_t Mismatches(SliceEncoders& encoders);
  // Against the source picture, over the visible rows.
  SquaredErrors Errors(const SequencePicture& source);
  // The decoded picture, slice by slice, into the picture's visible rows.
  void CopyPicture(SequencePicture& picture);
  // After the picture: the decoders rotate.
  void Finish();

 private:
  const zeml5::CSlice& Decoded(int index);

  std::vector<std::unique_ptr<ZemlDecompress>> decoders_;
  std::vector<std::unique_ptr<uint8_t[]>> memory_;
  std::vector<uint8_t> record_;
  std::vector<bool> started_ = std::vector<bool>(kSlices, false);
};

}  // namespace zemlcode
