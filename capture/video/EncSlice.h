// One encoder slice: a codec slice context joined with its "Slice_%i" worker thread. Its task,
// run once per frame on that thread, takes the slice's band of the head frame set, codes it,
// cuts it into packets, seals them when the stream is encrypted and describes the reconstructed
// picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/video/SliceThread.h"
#include "codec/coding/slices/Slice.h"
#include "frames/VideoFrame.h"
#include "transport/crypto/BlockCipher.h"

class CVideoEncoder;

constexpr int kSliceCounters = 23;
constexpr int kCounterPreviewMs = 0;
constexpr int kCounterTakeMs = 1;
// The packet type of a sealed slice packet; the plain type travels inside, behind the payload.
constexpr uint8_t kSealedVideoPacketType = 236;
// The largest payload whose sealed form (payload, type byte, padding, trailer) still fits a
// packet slot of the codec.
constexpr int kSealableSlicePacketBytes =
    int(kCipherBlockSize) * ((zeml5::kPacketSlotBytes - int(kSealTrailerSize)) / int(kCipherBlockSize)) - 1;

class CEncSlice : public CSliceThread, public zeml5::CSlice {
 public:
  CEncSlice(CVideoEncoder* owner, int index);
  // Stops the thread before any part of the slice goes (the cipher among them): a running task
  // uses all of it.
  ~CEncSlice() override { WaitSliceTask(); }

  // The task: returns 0.
  int Task() override { return Encode(); }
  int Encode();

  // The eye of the slice: 1 for the upper half of the slice table of a 3D format, else 0.
  int Eye() const;

  // With a cipher: seals every packet in place with the plain type byte behind its payload and
  // sets the packet type to 236. A packet whose seal fails is dropped (counted, logged); more
  // packets than the codec may make leave nothing to send. Without a cipher nothing changes in
  // mode "none", and nothing is left to send in any other mode.
  void SealPackets(uint8_t plainType);
  // The size to packetize at: the stream's packet size, within a slot's room for sealing when
  // the slice seals.
  int PacketizeSize() const;

  // Counters the front end sums and clears after every frame; the task keeps the first two.
  std::atomic<int64_t> counters[kSliceCounters] = {};
  CVideoEncoder* owner;
  CVideoFrameView pictureView;  // the reconstructed picture after each coded frame
  // The slice's own stream cipher, null without encryption; replaced by the encoder's InitSlice
  // while no task runs, used by the task alone.
  std::unique_ptr<CBlockCipher> cipher;

 private:
  bool TakePicture();
  void FeedPreviews();
  // Blends the file overlay into the rows of the picture taken.
  void BlendFileOverlay();
  void ShapePackets(int count);
  void DescribePicture();

  // Bytes between rows of the picture taken, in its luma and chroma planes.
  uint64_t sourceStride_ = 0;
  uint64_t sourceChromaStride_ = 0;
};
