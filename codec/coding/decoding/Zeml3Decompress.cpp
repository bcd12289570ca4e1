/*
 * Puts the decoder interface over one slice context: the calls mostly hand the object's own slice
 * base to shared slice functions, and that base carries pictures, records and flags from call to
 * call. DecodeFrame and SwapPictures work as a pair, the first decoding a record and the second
 * rotating the result into place. Both also drive the refresh word, which TestRefreshState reads
 * and SetRefreshState overrides.
 */
#include "codec/coding/decoding/ZemlDecompress.h"

#include <new>

#include "codec/coding/ZemlInit.h"
#include "codec/coding/decoding/SliceDecoding.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/slices/RefreshBand.h"

namespace zeml5 {

int InitDecoderSlice(CSlice* slice, int width, int height, int samplingType, int rgb, int keepState) {
  const int result = SetSliceGeometry(slice, width, height, samplingType, rgb, 12, keepState);
  // A refused size returns here, before lastWasI and secondRef change.
  if (result != 0) return result;
  if (keepState) {
    slice->lastWasI = 1;
    slice->secondRef = slice->reference;
  }
  return 0;
}

int Zeml3Decompress::GetMemSize() { return GetCommonMemSize(0); }

int Zeml3Decompress::Init(void* memory, int bytes) {
  // Clears the slice base only: the object's own table pointer stays.
  const int result = InitCommonContext(Slice(), memory, bytes);
  // Clearing writes to the pictures in the caller's memory, so it has to wait until the buffers
  // are carved.
  if (result != 0) return result;
  ClearSliceContext(Slice());
  return 0;
}

void Zeml3Decompress::Reset() { ClearSliceContext(Slice()); }

void Zeml3Decompress::SetOption(uint32_t parallelOption, int workerCount) {
  // The mask keeps the conceal flag out of the band setting: 0x104 gives parallel 4 with
  // concealLosses 1.
  parallel = int32_t(parallelOption & 0xFF);
  concealLosses = (parallelOption & kZemlConcealLosses) != 0 ? 1 : 0;
  workers = workerCount;
}

int Zeml3Decompress::CheckFrame(const uint8_t* record) { return CheckFrameRecord(record); }

int Zeml3Decompress::IsCompatibleFrame(const uint8_t* record, int sampling) {
  return IsCompatibleFrameRecord(record, Slice(), sampling);
}

int Zeml3Decompress::InitFromFrame(const uint8_t* record, int sampling, int colour, int keepState) {
  return InitFromFrameHeader(record, sampling, colour, keepState);
}

// The links are plain pointers without ownership, so relink before a neighbour is deleted.
void Zeml3Decompress::SetSliceLinks(int index, int row, ZemlDecompress* prev, ZemlDecompress* next) {
  sliceIndex = index;
  firstRow = row;
  // Only decoders of this kind exist: each link is the neighbour's slice base.
  prevSlice = prev != nullptr ? static_cast<Zeml3Decompress*>(prev)->Slice() : nullptr;
  nextSlice = next != nullptr ? static_cast<Zeml3Decompress*>(next)->Slice() : nullptr;
}

int Zeml3Decompress::DecodeFrame(const uint8_t* record) {
  const int used = DecodeSliceFrame(Slice(), record);
  if (used == 0) refreshState[kRefreshWord] = 0;
  return used;
}

int Zeml3Decompress::SwapPictures() {
  if (frameType == kFrameS) return 0;
  RotatePictures(Slice());
  // Other frame types leave the word alone, so the mark outlasts the P frames that follow.
  if (frameType == kFrameI) refreshState[kRefreshWord] = kRefreshAfterIFrame;
  return 0;
}

// A 640 by 360 slice gives 0x0000016800000280.
uint64_t Zeml3Decompress::GetSize() { return uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32; }

void Zeml3Decompress::GetPictureDesc(ZemlPictureDesc* desc, bool previous) {
  GetSlicePictureDesc(desc, Slice(), previous);
}

int Zeml3Decompress::TestRefreshState(bool clear) {
  if (clear) {
    refreshState[kRefreshWord] = 0;
    return 1;
  }
  return refreshState[kRefreshWord] != kRefreshAfterIFrame ? 1 : 0;
}

// The stored word is the inverse of value: true makes the next TestRefreshState(false) return 1,
// false makes it return 0.
int Zeml3Decompress::SetRefreshState(bool value) {
  refreshState[kRefreshWord] = value ? 0 : kRefreshAfterIFrame;
  return refreshState[kRefreshWord];
}

}  // namespace zeml5

ZemlDecompress* CreateZemlDecoder() {
  ZemlInit();  // does nothing when the codec is initialised already
  return new (std::nothrow) zeml5::Zeml3Decompress();
}
