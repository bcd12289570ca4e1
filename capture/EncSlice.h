// One encoder slice: a codec slice context joined with its "Slice_%i" worker thread. Its task,
// run once per frame on that thread, takes the slice's band of the head frame set, codes it,
// cuts it into packets and describes the reconstructed picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/SliceThread.h"
#include "codec/coding/Slice.h"
#include "frames/VideoFrame.h"

class CVideoEncoder;

constexpr int kSliceCounters = 23;
constexpr int kCounterPreviewMs = 0;
constexpr int kCounterTakeMs = 1;

class CEncSlice : public CSliceThread, public zeml5::CSlice {
 public:
  CEncSlice(CVideoEncoder* owner, int index);
  // Stops the thread before any part of the slice goes: a running task uses all of it.
  ~CEncSlice() override { WaitSliceTask(); }

  // The task: returns 0.
  int Task() override { return Encode(); }
  int Encode();

  // The eye of the slice: 1 for the upper half of the slice table of a 3D format, else 0.
  int Eye() const;

  // Counters the front end sums and clears after every frame; the task keeps the first two.
  std::atomic<int64_t> counters[kSliceCounters] = {};
  CVideoEncoder* owner;
  CVideoFrameView pictureView;  // the reconstructed picture after each coded frame

 private:
  bool TakePicture();
  void ShapePackets(int count);
  void DescribePicture();
};
