#include "ReceiverDecoder.h"

#include <algorithm>
#include <cstring>

#include "codec/coding/FrameHeader.h"
#include "codec/coding/Packetizer.h"
#include "codec/coding/SectionList.h"
#include "codec/coding/ZemlDecompress.h"
#include "codec/coding/ZemlPacket.h"

struct ReceiverDecoder::SliceDecoder {
  std::unique_ptr<ZemlDecompress> decoder;
  std::unique_ptr<uint8_t[]> memory;
  bool sized = false;
};

ReceiverDecoder::ReceiverDecoder() : record_(size_t(zeml5::kMaxFrameBytes) + zeml5::kPacketSlotBytes) {}
ReceiverDecoder::~ReceiverDecoder() = default;

namespace {

// Whether a packet carries a piece of an AC section: its section descriptors walked up to the
// end of its bytes or the zero id that ends the frame's pieces.
bool CarriesAcPiece(const uint8_t* packet, int32_t length) {
  int32_t at = zeml5::kPacketHeaderBytes;
  while (length - at >= zeml5::kPieceDescriptorBytes) {
    const uint8_t* d = packet + at;
    const int id = d[zeml5::kPieceIdOffset];
    if (id == zeml5::kSectionHeader) return false;
    if (id >= zeml5::kSectionAcV && id <= zeml5::kSectionAcY) return true;
    at += zeml5::kPieceDescriptorBytes + (d[zeml5::kPieceBytesOffset] | d[zeml5::kPieceBytesOffset + 1] << 8);
  }
  return false;
}

}  // namespace

int ReceiverDecoder::Rebuild(const std::vector<std::vector<uint8_t>>& received, Arrival* arrival) {
  // Each packet in its slot by the index the packetizer gave it; the count from the first one.
  // Packets whose count differs, second copies of an index and packets too short for a header
  // are left out (the depacketizer takes a missing slot as lost).
  int count = 0;
  for (const auto& packet : received) {
    if (packet.size() >= size_t(zeml5::kPacketHeaderBytes)) {
      count = zeml5::GetPacketCount(packet.data());
      break;
    }
  }
  if (count == 0) return 0;
  std::vector<const uint8_t*> packets(size_t(count), nullptr);
  std::vector<int32_t> lengths(size_t(count), 0);
  int present = 0;
  for (const auto& packet : received) {
    if (packet.size() < size_t(zeml5::kPacketHeaderBytes) || zeml5::GetPacketCount(packet.data()) != count) continue;
    const size_t index = size_t(zeml5::GetPacketIndex(packet.data()));
    if (index >= packets.size() || packets[index] != nullptr) continue;
    packets[index] = packet.data();
    lengths[index] = int32_t(packet.size());
    ++present;
  }
  if (packets[0] == nullptr) return 0;
  arrival->damaged = present < count;
  // The sections lie in stream order, the AC sections last: the frame's start is whole when no
  // packet is missing before the first one with an AC piece.
  for (int i = 0; i < count && packets[size_t(i)] != nullptr; ++i) {
    if (CarriesAcPiece(packets[size_t(i)], lengths[size_t(i)])) {
      arrival->startWhole = true;
      break;
    }
  }
  if (!arrival->damaged) {
    return zeml5::DepacketizeFrame(record_.data(), int32_t(record_.size()), count, packets.data(), lengths.data());
  }
  return zeml5::DepacketizeDamagedFrame(record_.data(), int32_t(record_.size()), count, packets.data(),
                                        lengths.data());
}

DecodeResult ReceiverDecoder::DecodeSlice(int index, int sampling, const std::vector<std::vector<uint8_t>>& received) {
  Arrival arrival;
  if (Rebuild(received, &arrival) == 0) return DecodeResult::kLost;
  SliceDecoder& slice = *slices_[size_t(index)];
  if (!slice.sized || !slice.decoder->IsCompatibleFrame(record_.data(), sampling)) {
    if (slice.decoder->InitFromFrame(record_.data(), sampling, 0, 0) != 0) return DecodeResult::kLost;
    slice.sized = true;
  }
  if (slice.decoder->DecodeFrame(record_.data()) > 0) {
    const int type = zeml5::GetRecordFrameType(record_.data());
    if (type >= 0 && type < 4) ++figures_.sliceFrames[type];
    return arrival.damaged ? DecodeResult::kDamaged : DecodeResult::kWhole;
  }
  // An I frame that failed with its start whole failed in its reconstruction, past the damage.
  const bool partlyWritten = arrival.damaged && arrival.startWhole &&
                             zeml5::GetRecordFrameType(record_.data()) == zeml5::kFrameI;
  return partlyWritten ? DecodeResult::kDamaged : DecodeResult::kLost;
}

DecodeResult ReceiverDecoder::Decode(const ReceivedFrame& frame) {
  if (frame.slices.empty()) return DecodeResult::kLost;
  const SliceTypeLayout layout = LayoutOfSliceType(frame.slices.begin()->first);
  if (layout.slices == 0 || int(frame.slices.size()) != layout.slices) return DecodeResult::kLost;
  while (int(slices_.size()) < layout.slices) {
    auto slice = std::make_unique<SliceDecoder>();
    slice->decoder.reset(CreateZemlDecoder());
    const int bytes = slice->decoder->GetMemSize();
    slice->memory.reset(new uint8_t[size_t(bytes)]);
    if (slice->decoder->Init(slice->memory.get(), bytes) != 0) return DecodeResult::kLost;
    slices_.push_back(std::move(slice));
  }
  bool lost = false;
  bool damaged = false;
  bool anyPicture = false;
  for (const auto& [type, packets] : frame.slices) {
    const int index = type - layout.base;
    if (index < 0 || index >= layout.slices || LayoutOfSliceType(type).base != layout.base) return DecodeResult::kLost;
    const DecodeResult slice = DecodeSlice(index, layout.sampling, packets);
    lost = lost || slice == DecodeResult::kLost;
    damaged = damaged || slice == DecodeResult::kDamaged;
    anyPicture = anyPicture || (slice != DecodeResult::kLost && zeml5::GetRecordFrameType(record_.data()) != zeml5::kFrameS);
  }
  // Link the slices top to bottom, now that each knows its size.
  int firstRow = 0;
  for (int i = 0; i < layout.slices; ++i) {
    ZemlDecompress* prev = i > 0 ? slices_[size_t(i - 1)]->decoder.get() : nullptr;
    ZemlDecompress* next = i + 1 < layout.slices ? slices_[size_t(i + 1)]->decoder.get() : nullptr;
    slices_[size_t(i)]->decoder->SetSliceLinks(i, firstRow, prev, next);
    firstRow += int(slices_[size_t(i)]->decoder->GetSize() >> 32);
  }
  pictureSeen_ = pictureSeen_ || (!lost && anyPicture);
  const bool measured = !lost && pictureSeen_;
  const double psnr = measured ? Measure() : 0.0;
  for (int i = 0; i < layout.slices; ++i) slices_[size_t(i)]->decoder->SwapPictures();
  // Once the pictures are rotated in: every slice must hold pictures sound since an I frame or
  // a whole refresh sweep.
  bool sound = measured;
  for (int i = 0; i < layout.slices && sound; ++i) sound = slices_[size_t(i)]->decoder->TestRefreshState(false) == 0;
  if (!sound) return DecodeResult::kLost;
  (damaged ? damagedFigures_ : figures_).Add(psnr);
  return damaged ? DecodeResult::kDamaged : DecodeResult::kWhole;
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
