#include "capture/video/EncSlice.h"

#include <utility>

#include "capture/CaptureChainSettings.h"
#include "capture/CaptureTakeFrame.h"
#include "capture/ChainState.h"
#include "capture/video/EncoderPsnr.h"
#include "capture/video/FileOverlay.h"
#include "capture/video/VideoEncoder.h"
#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/slices/SliceContext.h"
#include "frames/OverlayBlend.h"
#include "frames/Preview.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "transport/FecLayout.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

constexpr const char* kTag = "STHR";
constexpr int kShapingFirstSize = 200;
constexpr int kShapingMaxPacketsPerSize = 200;

}  // namespace

CEncSlice::CEncSlice(CVideoEncoder* encoder, int index) : zeml5::CSlice(), owner(encoder) {
  Init(encoder, index);
  sliceIndex = index;
}

int CEncSlice::Eye() const {
  const CVideoEncoder& e = *owner;
  return e.CodedFormat().mode3d == 1 && sliceIndex >= e.SlicesPerEye() ? 1 : 0;
}

bool CEncSlice::TakePicture() {
  const CVideoEncoder& e = *owner;
  const DWORD started = timeGetTime();
  CVideoFrameView view;
  view.format = e.CodedFormat();
  view.format.width = e.PictureFormat().width;
  view.format.height = e.PictureFormat().height;
  view.format.mode3d = Eye();
  view.originY = uint32_t(firstRow);
  view.lines = uint64_t(height);
  const bool taken = CaptureTakeFrame(&view) == 0;
  if (taken) {
    source[zeml5::kPlaneY] = reinterpret_cast<uint16_t*>(view.planeY);
    source[zeml5::kPlaneU] = reinterpret_cast<uint16_t*>(view.planeU);
    source[zeml5::kPlaneV] = reinterpret_cast<uint16_t*>(view.planeV);
    sourceStride_ = view.stride;
    sourceChromaStride_ = view.chromaStride;
  } else {
    frameType = zeml5::kFrameS;
    if (e.LogDrops()) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "DROP: Sl#%i Fr:%i Capture frame is empty", sliceIndex, frameNumber);
    }
  }
  counters[kCounterTakeMs].fetch_add(int64_t(timeGetTime() - started));
  return taken;
}

// Hands the slice's band of the taken picture to the previews.
void CEncSlice::FeedPreviews() {
  const CVideoEncoder& e = *owner;
  const DWORD started = timeGetTime();
  CVideoFrameView band;
  band.format = e.CodedFormat();
  band.format.width = e.PictureFormat().width;
  band.format.height = uint32_t(height);
  band.format.mode3d = Eye();
  band.planeY = reinterpret_cast<uint8_t*>(source[zeml5::kPlaneY]);
  band.planeU = reinterpret_cast<uint8_t*>(source[zeml5::kPlaneU]);
  band.planeV = reinterpret_cast<uint8_t*>(source[zeml5::kPlaneV]);
  band.stride = sourceStride_;
  band.chromaStride = sourceChromaStride_;
  band.lines = uint64_t(height);
  band.parentWidth = e.PictureFormat().width;
  band.parentHeight = e.PictureFormat().height;
  band.originY = uint32_t(firstRow);
  PreviewFeedSlice(unsigned(sliceIndex), band);
  counters[kCounterPreviewMs].fetch_add(int64_t(timeGetTime() - started));
}

// With the packets of a frame as even as the count allows, the repair packets (as long as the
// longest packet of their group) stay small.
void CEncSlice::ShapePackets(int count) {
  const int packetSize = PacketPayloadSize.load();
  const int tag = owner->FrameSequenceBase() + sliceIndex;
  for (int size = kShapingFirstSize; packetSize - size > 1; size += (packetSize - size) / 2) {
    if (totalBytes / size > kShapingMaxPacketsPerSize) continue;
    const int shaped = zeml5::PacketizeSliceFrame(this, size, tag);
    if (shaped > 0 && shaped <= count) return;
  }
  zeml5::PacketizeSliceFrame(this, packetSize, tag);
}

int CEncSlice::PacketizeSize() const {
  const int packetSize = PacketPayloadSize.load();
  return cipher && packetSize > kSealableSlicePacketBytes ? kSealableSlicePacketBytes : packetSize;
}

void CEncSlice::SealPackets(uint8_t plainType) {
  if (!cipher) {
    // No plaintext while the stream is encrypted: a slice without its cipher sends nothing.
    if (GetEncryptionMode() != 0) packetCount = 0;
    return;
  }
  if (packetCount <= 0) return;
  if (packetCount > zeml5::kMaxPackets) {
    packetCount = 0;  // unsealed packets never go out
    return;
  }
  int kept = 0;
  for (int k = 0; k < packetCount; ++k) {
    uint8_t* packet = packets[k];
    const int32_t length = packetLengths[k];
    packet[length] = plainType;
    const uint32_t sealed = cipher->SealInPlace(packet, uint32_t(length) + 1);
    if (sealed == 0) {
      CountSealFailure(plainType);
      continue;
    }
    // Dropped packets move behind the kept ones; every slot stays owned by one entry.
    std::swap(packets[kept], packets[k]);
    packetLengths[kept] = int32_t(sealed);
    ++kept;
  }
  packetCount = kept;
  packetType = kSealedVideoPacketType;
}

void CEncSlice::BlendFileOverlay() {
  const CVideoEncoder& e = *owner;
  const CVideoFrame* overlay = LockFileOverlayFrame();
  if (!overlay) return;
  // Rows below the picture only repeat its last row: they get no overlay of their own.
  const int pictureRows = int(e.PictureFormat().height) - firstRow;
  const int rows = height < pictureRows ? height : pictureRows;
  BlendOverlayStridedRows(source[zeml5::kPlaneY], source[zeml5::kPlaneU], source[zeml5::kPlaneV], sourceStride_,
                          sourceChromaStride_, int(e.PictureFormat().width), rows, firstRow,
                          int(e.CodedFormat().bits), overlay);
  UnlockFileOverlayFrame();
}

void CEncSlice::DescribePicture() {
  const CVideoEncoder& e = *owner;
  zeml5::GetSlicePictureDesc(&pictureView, this, false);
  // A view of the slice's band in the picture: the coded padding right of the picture and below
  // its last row are cut, and no row past the slice's own planes is described.
  pictureView.parentWidth = e.PictureFormat().width;
  pictureView.parentHeight = e.PictureFormat().height;
  pictureView.format.width = e.PictureFormat().width;
  pictureView.format.height = uint32_t(height);
  CVideoFrame::ClampView(&pictureView);
  const VideoFrameFormat& coded = e.CodedFormat();
  pictureView.format.interlaced = coded.interlaced;
  pictureView.format.rate = coded.rate;
  pictureView.format.colorimetry = coded.colorimetry;
  pictureView.format.range = coded.range;
  pictureView.format.transfer = coded.transfer;
  pictureView.format.mode3d = Eye();
}

int CEncSlice::Encode() {
  const CVideoEncoder& e = *owner;
  const bool pictured = (frameType != zeml5::kFrameS || e.PreviewWantsPictures()) && TakePicture();
  if (!pictured) {
    for (uint16_t*& plane : source) plane = nullptr;  // nothing may read a picture of an earlier frame
  }
  // "EncoderPreviewOverlay" 0 shows the previews without the overlay, 1 with it; a skip frame's
  // picture is blended only for previews that show the overlay.
  const bool previews = pictured && e.PreviewWantsPictures();
  const bool overlayOnPreviews = ChainCodecSettings().previewOverlay != 0;
  const bool blend = pictured && (frameType != zeml5::kFrameS || (overlayOnPreviews && previews));
  if (previews && !overlayOnPreviews) FeedPreviews();
  if (blend) BlendFileOverlay();
  if (previews && overlayOnPreviews) FeedPreviews();
  if (Offline.load() != 0) return 0;
  // A skip frame needs no picture: without one the slice codes the header-only S frame itself.
  if (pictured) {
    zeml5::EncodeSliceFrame(this);
  } else {
    zeml5::WriteSkipFrame(this);
  }
  const int count = zeml5::PacketizeSliceFrame(this, PacketizeSize(), e.FrameSequenceBase() + sliceIndex);
  if (count <= 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Packetizer FAIL!");
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Packetizer %i!", count);
  } else {
    // Sealed packets are not shaped: their lengths go up in whole cipher blocks anyway.
    if (!cipher && g_FecLayout.kind.load() != 0 && count >= 2 && count <= 63) ShapePackets(count);
    if (packetCount > zeml5::kMaxPackets) LogPrint(LOG_ERROR, LogTimer(), kTag, "Packetizer %i!", packetCount);
    SealPackets(packetType);
  }
  DescribePicture();
  if (frameType != zeml5::kFrameS && PsnrModeOn()) PsnrScaleSlice(pictureView, Eye());
  return 0;
}
