#include "ReceiverDecoder.h"

#include <algorithm>
#include <cstring>

#include "codec/coding/FrameHeader.h"
#include "codec/coding/Packetizer.h"
#include "codec/coding/ZemlDecompress.h"

namespace {

constexpr int kPacketIndexByte = 12;

}  // namespace

struct ReceiverDecoder::SliceDecoder {
  std::unique_ptr<ZemlDecompress> decoder;
  std::unique_ptr<uint8_t[]> memory;
  bool sized = false;
};

ReceiverDecoder::ReceiverDecoder() : record_(size_t(zeml5::kMaxFrameBytes) + zeml5::kPacketSlotBytes) {}
ReceiverDecoder::~ReceiverDecoder() = default;

bool ReceiverDecoder::DecodeSlice(int index, int sampling, const std::vector<std::vector<uint8_t>>& received) {
  // Packets in their index order, as the packetizer numbered them.
  std::vector<const std::vector<uint8_t>*> ordered;
  for (const auto& packet : received) ordered.push_back(&packet);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    const int ia = a->size() > kPacketIndexByte ? (*a)[kPacketIndexByte] : 0;
    const int ib = b->size() > kPacketIndexByte ? (*b)[kPacketIndexByte] : 0;
    return ia < ib;
  });
  std::vector<const uint8_t*> packets;
  std::vector<int32_t> lengths;
  for (const auto* packet : ordered) {
    packets.push_back(packet->data());
    lengths.push_back(int32_t(packet->size()));
  }
  const int size = zeml5::DepacketizeFrame(record_.data(), int32_t(record_.size()), int(packets.size()), packets.data(),
                                           lengths.data());
  if (size == 0) return false;
  SliceDecoder& slice = *slices_[size_t(index)];
  if (!slice.sized || !slice.decoder->IsCompatibleFrame(record_.data(), sampling)) {
    if (slice.decoder->InitFromFrame(record_.data(), sampling, 0, 0) != 0) return false;
    slice.sized = true;
  }
  if (slice.decoder->DecodeFrame(record_.data()) <= 0) return false;
  const int type = zeml5::GetRecordFrameType(record_.data());
  if (type >= 0 && type < 4) ++figures_.sliceFrames[type];
  return true;
}

bool ReceiverDecoder::Decode(const ReceivedFrame& frame) {
  if (frame.slices.empty()) return false;
  const SliceTypeLayout layout = LayoutOfSliceType(frame.slices.begin()->first);
  if (layout.slices == 0 || int(frame.slices.size()) != layout.slices) return false;
  while (int(slices_.size()) < layout.slices) {
    auto slice = std::make_unique<SliceDecoder>();
    slice->decoder.reset(CreateZemlDecoder());
    const int bytes = slice->decoder->GetMemSize();
    slice->memory.reset(new uint8_t[size_t(bytes)]);
    if (slice->decoder->Init(slice->memory.get(), bytes) != 0) return false;
    slices_.push_back(std::move(slice));
  }
  bool whole = true;
  bool anyPicture = false;
  for (const auto& [type, packets] : frame.slices) {
    const int index = type - layout.base;
    if (index < 0 || index >= layout.slices || LayoutOfSliceType(type).base != layout.base) return false;
    whole = DecodeSlice(index, layout.sampling, packets) && whole;
    anyPicture = anyPicture || zeml5::GetRecordFrameType(record_.data()) != zeml5::kFrameS;
  }
  // Link the slices top to bottom, now that each knows its size.
  int firstRow = 0;
  for (int i = 0; i < layout.slices; ++i) {
    ZemlDecompress* prev = i > 0 ? slices_[size_t(i - 1)]->decoder.get() : nullptr;
    ZemlDecompress* next = i + 1 < layout.slices ? slices_[size_t(i + 1)]->decoder.get() : nullptr;
    slices_[size_t(i)]->decoder->SetSliceLinks(i, firstRow, prev, next);
    firstRow += int(slices_[size_t(i)]->decoder->GetSize() >> 32);
  }
  pictureSeen_ = pictureSeen_ || (whole && anyPicture);
  const double psnr = whole && pictureSeen_ ? Measure() : 0.0;
  for (int i = 0; i < layout.slices; ++i) slices_[size_t(i)]->decoder->SwapPictures();
  // Once the pictures are rotated in: every slice must hold pictures sound since an I frame or
  // a whole refresh sweep.
  for (int i = 0; i < layout.slices && whole; ++i) whole = slices_[size_t(i)]->decoder->TestRefreshState(false) == 0;
  if (whole && pictureSeen_) figures_.Add(psnr);
  return whole && pictureSeen_;
}

double ReceiverDecoder::Measure() {
  const uint32_t width = clip_.width;
  const uint32_t height = clip_.height;
  luma_.assign(size_t(width) * height, 0);
  uint32_t row = 0;
  for (const auto& slice : slices_) {
    ZemlPictureDesc picture;
    slice->decoder->GetPictureDesc(&picture, false);
    const uint32_t rows = std::min<uint32_t>(uint32_t(picture.format.height), height - std::min(row, height));
    const uint32_t columns = std::min<uint32_t>(uint32_t(picture.format.width), width);
    for (uint32_t y = 0; y < rows; ++y) {
      memcpy(&luma_[size_t(row + y) * width], picture.planeY + uint64_t(y) * picture.stride, size_t(columns) * 2);
    }
    row += uint32_t(picture.format.height);
  }
  const uint32_t number =
      ReadClipFrameNumber(reinterpret_cast<const uint8_t*>(luma_.data()), ptrdiff_t(width) * 2, height, 12);
  lastClipFrame_ = number;
  const size_t chromaWidth = width / 2;
  const size_t chromaRows = clip_.sampling == 0 ? height / 2 : height;
  reference_[0].resize(size_t(width) * height);
  reference_[1].resize(chromaWidth * chromaRows);
  reference_[2].resize(chromaWidth * chromaRows);
  DrawClipFrame(clip_, number, reference_[0].data(), reference_[1].data(), reference_[2].data());
  return LumaPsnr8(luma_.data(), width, reference_[0].data(), width, width, height);
}
