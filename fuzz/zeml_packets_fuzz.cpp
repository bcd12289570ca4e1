// Packets of coded frames arrive from the network: the depacketizer rebuilds a frame within
// the capacity it is given or refuses; a frame it rebuilds cuts into packets again that rebuild
// to the same bytes, and the decoder (4:2:2, as zemlcode's seed streams) takes it and gives 0 or
// a picture. The damaged rebuild, with some of the packets taken as lost, stays within its
// capacity too and gives a record whose length word matches its result. A 1920x272 slice takes the decoder long under AddressSanitizer, so only one
// rebuilt record in kDecodeEvery, picked by a hash of the input, is decoded; its own fuzz
// program covers the decoder on small slices.
//
// Input: packets one after another, each a little-endian u16 length and that many bytes (a
// length past the input takes what is left); at most 255 packets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace zeml5;

struct Input {
  std::vector<std::unique_ptr<uint8_t[]>> copies;  // each packet in a buffer of its own size
  std::vector<const uint8_t*> packets;
  std::vector<int32_t> lengths;
};

Input SplitPackets(const uint8_t* data, size_t size) {
  Input input;
  size_t at = 0;
  while (at + 2 <= size && input.packets.size() < size_t(kMaxPackets)) {
    size_t length = size_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (length > size - at) length = size - at;
    input.copies.emplace_back(new uint8_t[length ? length : 1]);
    std::memcpy(input.copies.back().get(), data + at, length);
    input.packets.push_back(input.copies.back().get());
    input.lengths.push_back(int32_t(length));
    at += length;
  }
  return input;
}

// Cuts the record into packets of packetSize and checks that they rebuild it.
void CheckRoundTrip(const uint8_t* record, int32_t size, int packetSize) {
  static std::vector<uint8_t> area(size_t(kMaxPackets) * kMaxPacketBytes);
  uint8_t* packets[kMaxPackets];
  int32_t lengths[kMaxPackets];
  for (int i = 0; i < kMaxPackets; ++i) packets[i] = area.data() + size_t(i) * kMaxPacketBytes;
  const int count = PacketizeFrame(packetSize, record, packets, lengths, nullptr, 7);
  if (count < 1) return;
  for (int i = 0; i < count; ++i) Check(lengths[i] >= kPacketHeaderBytes && lengths[i] <= packetSize);
  std::unique_ptr<uint8_t[]> again(new uint8_t[size_t(size)]);
  Check(DepacketizeFrame(again.get(), size, count, packets, lengths) == size);
  Check(std::memcmp(again.get(), record, size_t(size)) == 0);
}

constexpr uint32_t kDecodeEvery = 16;

uint32_t InputHash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

struct Decoder {
  std::unique_ptr<ZemlDecompress> object;
  std::unique_ptr<uint8_t[]> memory;
};

Decoder& TheDecoder() {
  static Decoder decoder = [] {
    Decoder d;
    d.object.reset(CreateZemlDecoder());
    const int bytes = d.object->GetMemSize();
    d.memory.reset(new uint8_t[size_t(bytes)]);
    Check(d.object->Init(d.memory.get(), bytes) == 0);
    return d;
  }();
  return decoder;
}

void DecodeRecord(const uint8_t* record, int32_t size) {
  ZemlDecompress& decoder = *TheDecoder().object;
  if (decoder.IsCompatibleFrame(record, kSampling422) == 0 && decoder.InitFromFrame(record, kSampling422, 0, 0) != 0) {
    return;
  }
  const int used = decoder.DecodeFrame(record);
  Check(used == 0 || used == size);
  if (used != 0) decoder.SwapPictures();
}

}  // namespace

// The damaged rebuild with the packets whose bit in the input's hash is set taken as lost.
void CheckDamagedRebuild(Input& input, uint32_t hash, int32_t capacity) {
  std::vector<const uint8_t*> packets = input.packets;
  std::vector<int32_t> lengths = input.lengths;
  for (size_t i = 1; i < packets.size(); ++i) {
    if (hash >> (i % 32) & 1) {
      packets[i] = nullptr;
      lengths[i] = 0;
    }
  }
  std::unique_ptr<uint8_t[]> record(new uint8_t[size_t(capacity)]);
  const int rebuilt =
      DepacketizeDamagedFrame(record.get(), capacity, int(packets.size()), packets.data(), lengths.data());
  Check(rebuilt >= 0 && rebuilt <= capacity);
  Check(GetFrameRecordLength(record.get()) == uint32_t(rebuilt == 0 ? 0 : rebuilt - 4));
  if (rebuilt != 0 && hash % kDecodeEvery == 1) DecodeRecord(record.get(), rebuilt);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input = SplitPackets(data, size);
  const int count = int(input.packets.size());
  const int needed = FrameSizeFromPackets(count, input.packets.data(), input.lengths.data());
  if (needed == 0) return 0;
  // Room for the record and a few inserted empty sections, exactly: nothing may go beyond.
  const int32_t capacity = needed + 3 * int32_t(size % 8);
  std::unique_ptr<uint8_t[]> record(new uint8_t[size_t(capacity)]);
  CheckDamagedRebuild(input, InputHash(data, size), needed + 3 * int32_t(size % 17));
  const int rebuilt = DepacketizeFrame(record.get(), capacity, count, input.packets.data(), input.lengths.data());
  Check(rebuilt == 0 || rebuilt == needed);
  if (rebuilt == 0) return 0;
  CheckRoundTrip(record.get(), rebuilt, 200 + int(size % 1801));
  if (InputHash(data, size) % kDecodeEvery == 0) DecodeRecord(record.get(), rebuilt);
  return 0;
}
