// The decoder of Zeml slice frames, offered to receivers as an object behind ZemlDecompress.
//
// One decoder decodes one slice. It works in one block of caller memory, like an encoder slice:
// CreateZemlDecoder, GetMemSize, allocate, Init; InitFromFrame on the first frame; then per
// frame CheckFrame or IsCompatibleFrame, DecodeFrame, GetPictureDesc and SwapPictures; finally
// delete. Reset returns to the empty state without new memory. A decoder whose Init failed must
// not be used. Only CheckFrame logs; every other call reports through its result (decoding
// itself logs why a frame was refused, SliceDecoding.h).
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"
#include "codec/coding/slices/SliceContext.h"

constexpr uint32_t kZemlConcealLosses = 0x100;

// The decoder interface, in its fixed slot order.
class ZemlDecompress {
 public:
  // Bytes of caller memory one decoder needs.
  virtual int GetMemSize() = 0;
  // -1 when memory is null or smaller than GetMemSize, -8 when the buffers could not be carved,
  // else 0 with an empty slice.
  virtual int Init(void* memory, int bytes) = 0;
  // The empty slice: no size, grey pictures, cleared records and flags.
  virtual void Reset() = 0;
  // Band work on the task pool (low byte of parallel) and the pool's workers; with
  // kZemlConcealLosses in parallel the frames that follow are records rebuilt around lost
  // packets, which are decoded as far as they arrived (SliceDecoding.h).
  virtual void SetOption(uint32_t parallel, int workers) = 0;
  // 1 when the record is a frame within the slice limits; else 0, logged.
  virtual int CheckFrame(const uint8_t* record) = 0;
  // 1 when the record parses and fits the slice (its size and sampling type once it has one).
  virtual int IsCompatibleFrame(const uint8_t* record, int samplingType) = 0;
  // Sizes the slice for the record: -10 a length outside 3..509999, -11 a header that does not
  // parse, else InitDecoderSlice's result.
  virtual int InitFromFrame(const uint8_t* record, int samplingType, int rgb, int keepState) = 0;
  // The slice's place among the slices of a picture; neighbours may be null.
  virtual void SetSliceLinks(int sliceIndex, int firstRow, ZemlDecompress* prev, ZemlDecompress* next) = 0;
  // DecodeSliceFrame; the bytes used, or 0 (the refresh flag is then cleared).
  virtual int DecodeFrame(const uint8_t* record) = 0;
  // After a frame that was not S: the pictures rotate; returns 0.
  virtual int SwapPictures() = 0;
  // The slice's size: width in the low 32 bits, height in the high 32 bits.
  virtual uint64_t GetSize() = 0;
  // The decoded picture, or the previous one with previous set (after an S frame both are the
  // last picture decoded).
  virtual void GetPictureDesc(ZemlPictureDesc* desc, bool previous) = 0;
  // With clear: clears the refresh flag and returns 1. Else 1 unless the flag is 2 (an I frame
  // was decoded and rotated in since the flag was last cleared).
  virtual int TestRefreshState(bool clear) = 0;
  // The flag := 0 with value, else 2; returns it.
  virtual int SetRefreshState(bool value) = 0;
  virtual ~ZemlDecompress() = default;
};

namespace zeml5 {

// The decoder: the interface over a slice context built without search planes or encoder
// buffers. A pointer to its slice base is what neighbouring decoders link to.
class Zeml3Decompress : public ZemlDecompress, private CSlice {
 public:
  int GetMemSize() override;
  int Init(void* memory, int bytes) override;
  void Reset() override;
  void SetOption(uint32_t parallel, int workers) override;
  int CheckFrame(const uint8_t* record) override;
  int IsCompatibleFrame(const uint8_t* record, int samplingType) override;
  int InitFromFrame(const uint8_t* record, int samplingType, int rgb, int keepState) override;
  void SetSliceLinks(int sliceIndex, int firstRow, ZemlDecompress* prev, ZemlDecompress* next) override;
  int DecodeFrame(const uint8_t* record) override;
  int SwapPictures() override;
  uint64_t GetSize() override;
  void GetPictureDesc(ZemlPictureDesc* desc, bool previous) override;
  int TestRefreshState(bool clear) override;
  int SetRefreshState(bool value) override;

  // The slice base (tests and the diagnostics read it).
  CSlice* Slice() { return this; }
  const CSlice* Slice() const { return this; }
};

// Sizes a decoder slice: -3 no slice (or no built context), -7 above the slice limits, -5 a
// sampling type outside 0..2; else 0. Without keepState a new stream starts: refresh state
// reset, all pictures grey. With keepState the pictures stay and the last one decoded counts
// as an I frame: target is current, secondRef the reference.
int InitDecoderSlice(CSlice* slice, int width, int height, int samplingType, int rgb, int keepState);

}  // namespace zeml5

// Runs the codec's one-time initialisation when it has not run yet, then creates a decoder
// (null when out of memory). The caller deletes it.
ZemlDecompress* CreateZemlDecoder();
