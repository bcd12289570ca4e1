#include "ReceiverDecoder.h"

#include <algorithm>
#include <cstring>

#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "codec/coding/packets/ZemlPacket.h"
#include "codec/coding/sections/SectionList.h"
#include "framework/SmpTaskPool.h"

struct ReceiverDecoder::SliceDecoder {
  std::unique_ptr<ZemlDecompress> decoder;
  std::unique_ptr<uint8_t[]> memory;
  bool sized = false;
  // The slice's record of the frame being decoded, rebuilt from its packets.
  std::vector<uint8_t> record = std::vector<uint8_t>(size_t(zeml5::kMaxFrameBytes) + zeml5::kPacketSlotBytes);
  Arrival arrival;
  bool rebuilt = false;  // the record holds this frame's slice, and the decoder is sized for it
  DecodeResult result = DecodeResult::kLost;
  int decodedType = -1;  // the frame type of a slice frame the decoder took whole, else -1
};

ReceiverDecoder::ReceiverDecoder() = default;
ReceiverDecoder::~ReceiverDecoder() = default;

namespace {

// The most slices a picture's layout has (LayoutOfSliceType).
constexpr int kMaxSlicesPerFrame = 8;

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

int ReceiverDecoder::Rebuild(const std::vector<std::vector<uint8_t>>& received, std::vector<uint8_t>& record,
                             Arrival* arrival) {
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
    const int size =
        zeml5::DepacketizeFrame(record.data(), int32_t(record.size()), count, packets.data(), lengths.data());
    if (size != 0) return size;
    // Every packet came, but they do not rebuild the slice to its size: what they carry is not
    // all of it, as if packets were lost. Rebuilt around that, it is decoded as damaged.
    arrival->damaged = true;
  }
  return zeml5::DepacketizeDamagedFrame(record.data(), int32_t(record.size()), count, packets.data(), lengths.data());
}

void ReceiverDecoder::PrepareSlice(SliceDecoder& slice, int sampling,
                                   const std::vector<std::vector<uint8_t>>& received) {
  slice.arrival = Arrival();
  slice.result = DecodeResult::kLost;
  slice.decodedType = -1;
  slice.rebuilt = Rebuild(received, slice.record, &slice.arrival) != 0;
  if (!slice.rebuilt) return;
  if (!slice.sized || !slice.decoder->IsCompatibleFrame(slice.record.data(), sampling)) {
    slice.sized = false;
    if (slice.decoder->InitFromFrame(slice.record.data(), sampling, 0, 0) != 0) {
      slice.rebuilt = false;
      return;
    }
    slice.sized = true;
  }
}

void ReceiverDecoder::DecodeSlice(SliceDecoder& slice) {
  if (!slice.rebuilt) return;
  const uint8_t* record = slice.record.data();
  // A record rebuilt around lost packets is decoded as far as it arrived.
  slice.decoder->SetOption(slice.arrival.damaged ? kZemlConcealLosses : 0, 0);
  if (slice.decoder->DecodeFrame(record) > 0) {
    slice.decodedType = zeml5::GetRecordFrameType(record);
    slice.result = slice.arrival.damaged ? DecodeResult::kDamaged : DecodeResult::kWhole;
    return;
  }
  // An I frame that failed with its start whole failed in its reconstruction, past the damage.
  const bool partlyWritten = slice.arrival.damaged && slice.arrival.startWhole &&
                             zeml5::GetRecordFrameType(record) == zeml5::kFrameI;
  slice.result = partlyWritten ? DecodeResult::kDamaged : DecodeResult::kLost;
}

int ReceiverDecoder::DecodeSlicesTask(intptr_t slices, intptr_t first, intptr_t end, intptr_t, intptr_t, intptr_t,
                                      intptr_t, intptr_t) {
  SliceDecoder* const* list = reinterpret_cast<SliceDecoder* const*>(slices);
  for (intptr_t i = first; i < end; ++i) DecodeSlice(*list[i]);
  return 0;
}

SliceTypeLayout ReceiverDecoder::WholeLayout(const ReceivedFrame& frame) {
  if (frame.slices.empty()) return {};
  const SliceTypeLayout layout = LayoutOfSliceType(frame.slices.begin()->first);
  if (layout.slices == 0 || layout.slices > kMaxSlicesPerFrame || int(frame.slices.size()) != layout.slices) return {};
  // Every slice must belong to the layout: each index then has exactly one slice.
  for (const auto& slice : frame.slices) {
    const int index = slice.first - layout.base;
    if (index < 0 || index >= layout.slices || LayoutOfSliceType(slice.first).base != layout.base) return {};
  }
  return layout;
}

void ReceiverDecoder::LoseReferences() {
  // The codec's own refresh state then says "not sound" until an I frame or a whole refresh sweep
  // has rebuilt every slice's pictures.
  for (const auto& slice : slices_) slice->decoder->SetRefreshState(true);
  referencesLost_ = soundSeen_;
}

DecodeResult ReceiverDecoder::Decode(const ReceivedFrame& frame) {
  const DecodeResult result = DecodePicture(frame);
  if (result == DecodeResult::kLost) ++withoutPicture_;
  return result;
}

DecodeResult ReceiverDecoder::DecodePicture(const ReceivedFrame& frame) {
  // A frame lost or damaged on the way leaves the pictures that the next P and R frames predict
  // from unlike the sender's.
  if (frame.afterLostFrame) LoseReferences();
  const SliceTypeLayout layout = WholeLayout(frame);
  if (layout.slices == 0) {
    LoseReferences();
    return DecodeResult::kLost;
  }
  while (int(slices_.size()) < layout.slices) {
    auto slice = std::make_unique<SliceDecoder>();
    slice->decoder.reset(CreateZemlDecoder());
    const int bytes = slice->decoder->GetMemSize();
    slice->memory.reset(new uint8_t[size_t(bytes)]);
    if (slice->decoder->Init(slice->memory.get(), bytes) != 0) return DecodeResult::kLost;
    slices_.push_back(std::move(slice));
  }
  // Each slice's record rebuilt and its decoder sized here, then the slices decoded side by
  // side: in as many groups as the task pool has workers (one group without the pool), this
  // thread taking the first and the pool's workers the others. A slice's decoding reads only the
  // pictures its neighbours hold from the previous frame, never what they write.
  SliceDecoder* list[kMaxSlicesPerFrame];
  for (const auto& [type, packets] : frame.slices) {
    SliceDecoder& slice = *slices_[size_t(type - layout.base)];
    PrepareSlice(slice, layout.sampling, packets);
    list[type - layout.base] = &slice;
  }
  const int groups = std::clamp(int(SmpWorkerCount()), 1, layout.slices);
  SmpTask tasks[kMaxSlicesPerFrame];
  SmpLocalSemaphore done;
  for (int g = 0; g < groups; ++g) {
    tasks[g].callback = DecodeSlicesTask;
    tasks[g].args[0] = reinterpret_cast<intptr_t>(list);
    tasks[g].args[1] = g * layout.slices / groups;
    tasks[g].args[2] = (g + 1) * layout.slices / groups;
    tasks[g].semaphore = done.Get();
  }
  SmpPostNoWait(tasks + 1, uint32_t(groups - 1));
  SmpExecute(tasks[0], false);
  SmpAwaitPosts(done.Get(), uint32_t(groups - 1));
  bool lost = false;
  bool damaged = false;
  bool anyPicture = false;
  for (int i = 0; i < layout.slices; ++i) {
    const SliceDecoder& slice = *slices_[size_t(i)];
    if (slice.decodedType >= 0 && slice.decodedType < 4) ++figures_.sliceFrames[slice.decodedType];
    lost = lost || slice.result == DecodeResult::kLost;
    damaged = damaged || slice.result == DecodeResult::kDamaged;
    anyPicture = anyPicture || (slice.result != DecodeResult::kLost &&
                                zeml5::GetRecordFrameType(slice.record.data()) != zeml5::kFrameS);
  }
  // Link the slices top to bottom, now that each knows its size.
  int firstRow = 0;
  for (int i = 0; i < layout.slices; ++i) {
    ZemlDecompress* prev = i > 0 ? slices_[size_t(i - 1)]->decoder.get() : nullptr;
    ZemlDecompress* next = i + 1 < layout.slices ? slices_[size_t(i + 1)]->decoder.get() : nullptr;
    slices_[size_t(i)]->decoder->SetSliceLinks(i, firstRow, prev, next);
    firstRow += int(slices_[size_t(i)]->decoder->GetSize() >> 32);
  }
  lastWidth_ = uint32_t(slices_[0]->decoder->GetSize());
  lastHeight_ = uint32_t(firstRow);
  pictureSeen_ = pictureSeen_ || (!lost && anyPicture);
  const bool measured = !lost && pictureSeen_;
  const double psnr = measured ? Measure() : 0.0;
  for (int i = 0; i < layout.slices; ++i) slices_[size_t(i)]->decoder->SwapPictures();
  // Once the pictures are rotated in: every slice must hold pictures sound since an I frame or
  // a whole refresh sweep. Until then a picture predicted from references that a lost or damaged
  // frame left behind is shown, but counts as damaged; before the stream's first sound picture
  // there is nothing to show.
  bool sound = measured;
  for (int i = 0; i < layout.slices && sound; ++i) sound = slices_[size_t(i)]->decoder->TestRefreshState(false) == 0;
  if (sound) {
    soundSeen_ = true;
    referencesLost_ = false;
  }
  const bool shown = sound || (measured && referencesLost_);
  if (lost || damaged) LoseReferences();
  if (!shown) return DecodeResult::kLost;
  damaged = damaged || !sound;
  (damaged ? damagedFigures_ : figures_).Add(psnr);
  return damaged ? DecodeResult::kDamaged : DecodeResult::kWhole;
}

double ReceiverDecoder::Measure() {
  // A scaled picture is measured over the share of the clip it keeps, as wide as the encoder
  // codes it.
  const ClipScale scale = ResolutionScale(resolution_);
  const bool scaled = resolution_ != kFullSizeResolution;
  const uint32_t width = scaled ? ResolutionWidth(resolution_, clip_) : clip_.width;
  const uint32_t height = clip_.height / uint32_t(scale.heightDenominator);
  luma_.resize(size_t(width) * height);
  uint32_t row = 0;
  for (const auto& slice : slices_) {
    ZemlPictureDesc picture;
    slice->decoder->GetPictureDesc(&picture, false);
    const uint32_t rows = std::min<uint32_t>(uint32_t(picture.format.height), height - std::min(row, height));
    const uint32_t columns = std::min<uint32_t>(uint32_t(picture.format.width), width);
    for (uint32_t y = 0; y < rows; ++y) {
      uint16_t* line = &luma_[size_t(row + y) * width];
      memcpy(line, picture.planeY + uint64_t(y) * picture.stride, size_t(columns) * 2);
      std::fill(line + columns, line + width, uint16_t(0));
    }
    row += uint32_t(picture.format.height);
  }
  // Columns and rows no slice covers measure as black; the rest is overwritten, not cleared first.
  if (row < height) std::fill(luma_.begin() + ptrdiff_t(size_t(row) * width), luma_.end(), 0);
  const uint32_t number =
      ReadClipFrameNumber(reinterpret_cast<const uint8_t*>(luma_.data()), ptrdiff_t(width) * 2, height, 12, scale);
  lastClipFrame_ = number;
  reference_.resize(size_t(width) * height);
  if (scaled) {
    clipPlane_.resize(size_t(clip_.width) * clip_.height);
    DrawClipMeasuredPlane(clip_, number, coding_, fullRange_, clipPlane_.data());
    if (!scaledClip_.Scale(clipPlane_.data(), clip_, resolution_, width, height, reference_.data())) return 0.0;
  } else {
    DrawClipMeasuredPlane(clip_, number, coding_, fullRange_, reference_.data());
  }
  return LumaPsnr8(luma_.data(), width, reference_.data(), width, width, height);
}
