// The receiver opens sealed packets from the network with its key: any sequence of datagrams is
// opened, counted or refused without a crash. The input's first byte picks the mode that a
// metadata packet names; the rest is cut into datagrams by a length byte before each, and a flag
// byte says whether the datagram is taken as it came or first sealed with the receiver's own key
// (its last byte as the plain type, the flag's low bits choosing 236, 237 or 238), so that opened
// bytes reach the grouping into frames and the sound. A datagram of another key fails; the
// counts stay consistent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "ReceivedStream.h"
#include "SealedPackets.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/Gost15.h"

namespace {

constexpr const char* kFuzzPhrase = "fuzz phrase";

// The mode's cipher keyed as the receiver's, made once per mode for the run.
CBlockCipher* FuzzSealingCipher(int mode) {
  static std::unique_ptr<CBlockCipher> ciphers[5];
  if (mode < 1 || mode > 4) return nullptr;
  if (!ciphers[mode]) {
    ciphers[mode].reset(mode == 4 ? CreateGostCipher(mode) : CreateAesCipher(mode));
    ciphers[mode]->SetPassphrase(kFuzzPhrase);
  }
  return ciphers[mode].get();
}

void AppendFuzzHeader(std::vector<uint8_t>* packet, uint16_t sequence, uint8_t type) {
  const uint8_t header[8] = {uint8_t(sequence), uint8_t(sequence >> 8), 1, type, 0, 0, 0, 0};
  packet->assign(header, header + sizeof(header));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint64_t slicePackets = 0;
  uint64_t sound = 0;
  ReceivedStream stream([&slicePackets](ReceivedFrame&& frame) {
    for (const auto& [type, packets] : frame.slices) {
      Check(IsVideoPacketType(type));
      slicePackets += packets.size();
    }
  });
  stream.SetAudioSink([&sound](uint8_t type, uint32_t, const uint8_t*, size_t) {
    Check(type >= 0xA0 && type <= 0xBF);
    ++sound;
  });
  stream.Opener().SetPassphrase(kFuzzPhrase);
  const int mode = data[0] % 6;  // 0 and 5 name no cipher
  uint16_t sequence = 0;
  std::vector<uint8_t> packet;
  const uint8_t metadata[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x20, 0xB1, 1, uint8_t(mode), 0};
  AppendFuzzHeader(&packet, sequence++, kPacketTypeMeta);
  packet.insert(packet.end(), metadata, metadata + sizeof(metadata));
  stream.OnPacket(packet.data(), packet.size());
  Check(stream.Opener().Mode() == mode);

  uint64_t sealedTypes = 0;
  size_t at = 1;
  while (at + 2 <= size) {
    const uint8_t flag = data[at++];
    const size_t length = data[at++];
    const size_t take = length < size - at ? length : size - at;
    const uint8_t* body = data + at;
    at += take;
    if (flag & 0x80) {
      CBlockCipher* cipher = FuzzSealingCipher(mode);
      if (!cipher || take == 0) continue;
      const uint8_t sealedType = uint8_t(kSealedVideoPacket + flag % 3);
      AppendFuzzHeader(&packet, sequence++, sealedType);
      packet.resize(8 + take + kCipherBlockSize + kSealTrailerSize);
      const uint32_t sealed = cipher->SealTo(packet.data() + 8, body, uint32_t(take));
      Check(sealed == (take + 15) / 16 * 16 + 2);
      packet.resize(8 + sealed);
    } else {
      if (take < 8) continue;
      packet.assign(body, body + take);
      packet[2] = 1;
    }
    if (IsSealedPacketType(packet[3])) ++sealedTypes;
    stream.OnPacket(packet.data(), packet.size());
  }
  stream.FlushAtEnd();
  Check(stream.OpenFailed() <= sealedTypes);
  Check(slicePackets + sound + stream.LatePackets() <= stream.Packets());
  Check(stream.Malformed() == 0);
  return 0;
}
