// The receiver reads datagrams from the network: any sequence of them (the input cut into
// datagrams by a length byte before each) is counted and grouped without a crash, and the counts
// stay consistent (the records of extra-data packets too, and the bandwidth records of metadata
// packets read as bytes or words or not at all). The frames go on through the
// receiver's decode path (rebuilt, around lost packets where a slice has them, decoded and
// measured): every frame gives a picture, a damaged picture or none, and the figures count
// exactly the pictures and the frames without one. Decoding a 1920x272 slice takes long under AddressSanitizer, so only
// inputs whose hash picks them are decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MetadataRecords.h"
#include "ReceivedStream.h"
#include "ReceiverDecoder.h"

namespace {

constexpr uint32_t kReceivedDecodeEvery = 8;

uint32_t ReceivedInputHash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

// One receiver decoder for the run: its slice decoders are large.
ReceiverDecoder& TheReceiverDecoder() {
  static ReceiverDecoder decoder;
  static const bool clipSet = [] {
    ClipShape clip;
    clip.width = 64;
    clip.height = 48;
    decoder.SetClip(clip);
    return true;
  }();
  (void)clipSet;
  return decoder;
}

void DecodeReceivedFrames(const std::vector<ReceivedFrame>& frames) {
  ReceiverDecoder& decoder = TheReceiverDecoder();
  for (const ReceivedFrame& frame : frames) {
    const uint32_t whole = decoder.Figures().decoded;
    const uint32_t damaged = decoder.DamagedFigures().decoded;
    const uint32_t without = decoder.FramesWithoutPicture();
    const DecodeResult result = decoder.Decode(frame);
    if (decoder.Figures().decoded != whole + (result == DecodeResult::kWhole ? 1 : 0)) std::abort();
    if (decoder.DamagedFigures().decoded != damaged + (result == DecodeResult::kDamaged ? 1 : 0)) std::abort();
    if (decoder.FramesWithoutPicture() != without + (result == DecodeResult::kLost ? 1 : 0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t slicePackets = 0;
  std::vector<ReceivedFrame> frames;
  ReceivedStream stream([&slicePackets, &frames](ReceivedFrame&& frame) {
    for (const auto& [type, packets] : frame.slices) {
      if (!IsVideoPacketType(type)) std::abort();
      slicePackets += packets.size();
    }
    if (frames.size() < 4) frames.push_back(std::move(frame));
  });
  stream.SetMetadataSink([](const uint8_t* body, size_t bodySize) {
    MetadataBandwidthRecords records;
    if (!ReadMetadataBandwidthRecords(body, bodySize, &records)) return;
    if (records.running < -1 || records.running > 255) std::abort();
    for (const int word : {records.maxDelayMs, records.minBitrateKbps, records.secondsLeft}) {
      if (word < -1 || word > 65535) std::abort();
    }
  });
  size_t at = 0;
  uint64_t datagrams = 0;
  while (at < size) {
    const size_t length = data[at++];
    const size_t take = length < size - at ? length : size - at;
    stream.OnPacket(data + at, take);
    at += take;
    ++datagrams;
  }
  stream.Flush();
  if (stream.Packets() + stream.Duplicates() + stream.Malformed() != datagrams) std::abort();
  if (slicePackets + stream.LatePackets() > stream.Packets()) std::abort();
  // An extra-data record takes at least its code and a length byte.
  if (uint64_t(stream.ExtraRecords()) * 2 > size) std::abort();
  if (uint64_t(CountExtraRecords(data, size)) * 2 > size) std::abort();
  if (ReceivedInputHash(data, size) % kReceivedDecodeEvery == 0) DecodeReceivedFrames(frames);
  return 0;
}
