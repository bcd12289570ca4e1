#include "ReceivedStream.h"

#include "ReceivedAudio.h"
#include "codec/coding/packets/ZemlPacket.h"
#include "frames/StreamDescriptors.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

constexpr size_t kTransportHeader = 8;
// Sequence numbers further back than this are forgotten: a copy that late counts as new.
constexpr int64_t kReorderWindow = 16384;
constexpr double kIdenticalPsnr = 99.0;

uint16_t Le16(const uint8_t* in) { return uint16_t(in[0] | (in[1] << 8)); }
uint32_t Le32(const uint8_t* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// Packets a slice still lacks: the count its first packet with a whole header names, less the
// distinct indexes below it that came; -1 when no packet has a whole header.
int MissingPackets(const std::vector<std::vector<uint8_t>>& packets) {
  std::set<int> indexes;
  int count = 0;
  for (const auto& packet : packets) {
    if (packet.size() < size_t(zeml5::kPacketHeaderBytes)) continue;
    if (count == 0) count = zeml5::GetPacketCount(packet.data());
    if (zeml5::GetPacketCount(packet.data()) == count && zeml5::GetPacketIndex(packet.data()) < count) {
      indexes.insert(zeml5::GetPacketIndex(packet.data()));
    }
  }
  return count > 0 ? count - int(indexes.size()) : -1;
}

}  // namespace

uint32_t CountExtraRecords(const uint8_t* payload, size_t size) {
  uint32_t records = 0;
  size_t at = 0;
  while (at < size) {
    TaggedVarint record;
    const int header = UnpackTaggedVarint(&record, payload + at, size - at);
    if (header <= 0 || record.value > size - at - size_t(header)) break;
    at += size_t(header) + size_t(record.value);
    ++records;
  }
  return records;
}

bool IsVideoPacketType(uint8_t type) { return LayoutOfSliceType(type).slices != 0; }

SliceTypeLayout LayoutOfSliceType(uint8_t type) {
  struct Family {
    int first, slices, sampling;
  };
  static constexpr Family kFamilies[] = {{50, 1, 0}, {51, 1, 1}, {52, 1, 2}, {72, 2, 0}, {74, 2, 1}, {76, 2, 2},
                                         {64, 4, 0}, {68, 4, 1}, {96, 4, 2}, {80, 8, 0}, {88, 8, 1}, {100, 8, 2}};
  for (const Family& family : kFamilies) {
    if (type >= family.first && type < family.first + family.slices)
      return {family.first, family.slices, family.sampling};
  }
  return {};
}

ReceivedStream::ReceivedStream(FrameSink sink) : sink_(std::move(sink)) {}

bool ReceivedStream::OfLeftStream(uint8_t id, uint16_t sequence) const {
  if (!leftStream_ || id == streamId_ || id != leftStreamId_) return false;
  const int64_t distance = int16_t(uint16_t(sequence - leftHighest_));
  return distance <= 0 && distance >= -kReorderWindow;
}

bool ReceivedStream::StartsNewStream(uint8_t id, uint16_t sequence) const {
  if (!started_) return false;
  if (id != streamId_) return true;
  // Far behind is a late re-send (a fast stream's re-sends come thousands of numbers late); a new
  // stream there is told by OnNewStream.
  const int64_t distance = int16_t(uint16_t(sequence - uint16_t(highest_)));
  return distance > kReorderWindow;
}

void ReceivedStream::OnNewStream() {
  if (started_) FollowNewStream();
}

void ReceivedStream::FollowNewStream() {
  FlushWhole();
  leftStream_ = true;
  leftStreamId_ = streamId_;
  leftHighest_ = uint16_t(highest_);
  lostBefore_ = LostPackets();
  started_ = false;
  streamPackets_ = 0;
  seen_.clear();
  frameHanded_ = false;
  frameStep_ = 0;
  metadataHanded_ = false;
  soundGaps_.Restart();
}

bool ReceivedStream::NewestMetadata(uint16_t sequence) {
  const int64_t value = Unwrapped(sequence);
  if (metadataHanded_ && value <= handedMetadata_) return false;
  metadataHanded_ = true;
  handedMetadata_ = value;
  return true;
}

int64_t ReceivedStream::Unwrapped(uint16_t sequence) const {
  return highest_ + int16_t(uint16_t(sequence - uint16_t(highest_)));
}

bool ReceivedStream::FirstCopy(uint16_t sequence) {
  if (!started_) {
    started_ = true;
    ++streams_;
    lowest_ = highest_ = sequence;
    seen_.insert(sequence);
    return true;
  }
  const int64_t value = Unwrapped(sequence);
  if (!seen_.insert(value).second) return false;
  if (value > highest_) highest_ = value;
  if (value < lowest_) lowest_ = value;
  while (!seen_.empty() && *seen_.begin() < highest_ - kReorderWindow) seen_.erase(seen_.begin());
  return true;
}

void ReceivedStream::OnRepairLost(uint16_t sequence) {
  if (!started_) return;
  const int64_t value = Unwrapped(sequence);
  if (value > lowest_ && value < highest_ + kReorderWindow) seen_.insert(value);
}

uint64_t ReceivedStream::LostPackets() const {
  if (!started_) return lostBefore_;
  const uint64_t span = uint64_t(highest_ - lowest_ + 1);
  return lostBefore_ + (span > streamPackets_ ? span - streamPackets_ : 0);
}

void ReceivedStream::OnPacket(const uint8_t* data, size_t size) {
  if (size < kTransportHeader) {
    ++malformed_;
    return;
  }
  const uint16_t sequence = Le16(data);
  const uint8_t id = data[2];
  if (OfLeftStream(id, sequence)) {
    ++packets_;
    ++late_;
    return;
  }
  if (StartsNewStream(id, sequence)) FollowNewStream();
  streamId_ = id;
  if (!FirstCopy(sequence)) {
    ++duplicates_;
    return;
  }
  ++packets_;
  ++streamPackets_;
  uint8_t type = data[3];
  const uint32_t stamp = Le32(data + 4);
  const uint8_t* payload = data + kTransportHeader;
  size_t payloadSize = size - kTransportHeader;
  if (!opener_.Take(&type, &payload, &payloadSize)) return;
  if (!IsVideoPacketType(type)) {
    if (type == kExtraDataPacket) extraRecords_ += CountExtraRecords(payload, payloadSize);
    if (IsAudioPacketType(type)) soundGaps_.OnPacket(type, stamp, payload, payloadSize, LostPackets());
    if (audioSink_ && IsAudioPacketType(type)) audioSink_(type, stamp, payload, payloadSize);
    if (type == kPacketTypeMeta && NewestMetadata(sequence) && metadataSink_) metadataSink_(payload, payloadSize);
    return;
  }
  if (collecting_ && stamp != current_.stamp) {
    if (int32_t(stamp - current_.stamp) < 0) {
      ++late_;
      return;
    }
    Flush();
  }
  if (!collecting_) {
    collecting_ = true;
    current_ = ReceivedFrame{};
    current_.stamp = stamp;
    frameLowest_ = frameHighest_ = Unwrapped(sequence);
  }
  frameLowest_ = std::min(frameLowest_, Unwrapped(sequence));
  frameHighest_ = std::max(frameHighest_, Unwrapped(sequence));
  current_.slices[type].emplace_back(payload, payload + payloadSize);
}

void ReceivedStream::FlushAtEnd() { FlushWhole(); }

void ReceivedStream::FlushWhole() {
  if (!collecting_) return;
  const SliceTypeLayout layout = LayoutOfSliceType(current_.slices.begin()->first);
  if (int(current_.slices.size()) == layout.slices && !CutBySender()) {
    Flush();
    return;
  }
  collecting_ = false;
  current_ = ReceivedFrame{};
}

bool ReceivedStream::CutBySender() const {
  int missing = 0;
  for (const auto& [type, packets] : current_.slices) {
    const int lacking = MissingPackets(packets);
    if (lacking < 0) return true;
    missing += lacking;
  }
  // Sequence numbers from the frame's lowest packet to the highest that never came: as many
  // packets as were lost on the way. More missing than that were never sent.
  const int64_t span = highest_ - frameLowest_ + 1;
  return missing > span - SeenIn(frameLowest_, highest_ + 1);
}

bool ReceivedStream::AfterLostFrame() const {
  if (!frameHanded_ || frameStep_ == 0) return false;
  const uint32_t step = current_.stamp - handedStamp_;
  if (uint64_t(step) * 2 < uint64_t(frameStep_) * 3) return false;
  // A frame has a packet for each of its slices at least: fewer missing were sound, metadata or
  // repair packets.
  const int64_t slices = LayoutOfSliceType(current_.slices.begin()->first).slices;
  const int64_t between = frameLowest_ - handedHighest_ - 1;
  if (between < slices) return false;
  return between - SeenIn(handedHighest_ + 1, frameLowest_) >= slices;
}

uint64_t ReceivedStream::LackingVideoPackets() const {
  const SliceTypeLayout layout = LayoutOfSliceType(current_.slices.begin()->first);
  uint64_t lacking = 0;
  int slicesOfLayout = 0;
  for (const auto& [type, packets] : current_.slices) {
    if (LayoutOfSliceType(type).base == layout.base) ++slicesOfLayout;
    lacking += uint64_t(std::max(MissingPackets(packets), 0));
  }
  lacking += uint64_t(std::max(layout.slices - slicesOfLayout, 0));
  if (current_.afterLostFrame) lacking += uint64_t(layout.slices);
  return lacking;
}

int64_t ReceivedStream::SeenIn(int64_t first, int64_t end) const {
  return std::distance(seen_.lower_bound(first), seen_.lower_bound(end));
}

void ReceivedStream::RememberHandedFrame() {
  const uint32_t step = current_.stamp - handedStamp_;
  if (frameHanded_ && step > 0 && (frameStep_ == 0 || step < frameStep_)) frameStep_ = step;
  frameHanded_ = true;
  handedHighest_ = frameHighest_;
  handedStamp_ = current_.stamp;
}

void ReceivedStream::Flush() {
  if (!collecting_) return;
  collecting_ = false;
  ++frames_;
  current_.afterLostFrame = AfterLostFrame();
  lostVideo_ += LackingVideoPackets();
  RememberHandedFrame();
  sink_(std::move(current_));
  current_ = ReceivedFrame{};
}

namespace {

// Columns whose squared differences at 8 bits (each at most 255^2) a 32-bit sum holds.
constexpr uint32_t kSquaresRun = 65536;

// The squared differences of count <= kSquaresRun samples of a 12-bit row brought to 8 bits.
// Written in 16-bit lanes throughout, which the baseline instruction set has every step of (the
// rounding as a shift and the shifted-out bit, the clamp as a signed minimum of values below
// 4097), so that the compiler multiplies and adds the differences pairwise.
uint32_t RunSquares8(const uint16_t* row, const uint8_t* reference, uint32_t count) {
  uint32_t squares = 0;
  for (uint32_t x = 0; x < count; ++x) {
    const int16_t sample = int16_t((row[x] >> 4) + ((row[x] >> 3) & 1));  // (row + 8) >> 4
    const int16_t diff = int16_t(std::min<int16_t>(sample, 255) - reference[x]);
    squares += uint32_t(int32_t(diff) * diff);
  }
  return squares;
}

}  // namespace

double LumaPsnr8(const uint16_t* decoded, size_t decodedStride, const uint8_t* reference, size_t referenceStride,
                 uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return 0.0;
  // Whole squares summed in integers: exact, as the running double was (a 1080p picture sums
  // below 2^38), and free to vectorise.
  uint64_t squares = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint16_t* row = decoded + y * decodedStride;
    const uint8_t* ref = reference + y * referenceStride;
    for (size_t x = 0; x < width; x += kSquaresRun) {
      squares += RunSquares8(row + x, ref + x, std::min(kSquaresRun, uint32_t(width - x)));
    }
  }
  if (squares == 0) return kIdenticalPsnr;
  const double mse = double(squares) / (double(width) * height);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}
