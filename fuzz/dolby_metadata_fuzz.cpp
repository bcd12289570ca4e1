// Dolby Vision metadata comes inside the captured pictures: whatever the picture's layout, size
// and bytes, both readers visit only the rows they are given, and the decoders and dumps of what
// they find (or of any bytes) stay inside the packet or payload. The blocks are sized exactly, so
// the sanitizer sees any step outside.
//
// Input: 6 bytes of picture settings, then the bytes. The picture is the bytes repeated; the
// same bytes also go, as they are, through the mode-3 parser (in pieces), the payload decoder and
// both dumps, and through the tunnelled-packet decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzCheck.h"
#include "capture/CaptureFrameSet.h"
#include "capture/metadata/DolbyInfo.h"
#include "capture/metadata/DolbyParity.h"
#include "capture/metadata/DolbyTunnel.h"
#include "frames/CapFrame.h"
#include "frames/VideoPack.h"

namespace {

constexpr VideoPack kDolbyFuzzPacks[] = {kVideoPackR10L, kVideoPackR12L, kVideoPackV210};

FILE* Sink() {
  static FILE* sink = fopen("/dev/null", "w");
  return sink;
}

void Repeat(std::vector<uint8_t>& block, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < block.size(); ++i) block[i] = size ? data[i % size] : 0;
}

// The grading host's address and port in both layouts: the fuzzer sends no probe.
void ClearHost(std::vector<uint8_t>* packet) {
  std::fill(packet->begin() + std::min<size_t>(10, packet->size()), packet->begin() + std::min<size_t>(18, packet->size()), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  DolbySetPrint(false);
  const VideoPack pack = kDolbyFuzzPacks[data[0] % 3];
  VideoFrameFormat format;
  format.width = 1 + (uint32_t(data[1]) << 4 | data[2] >> 4);  // up to 4096
  format.height = 1 + data[3] % 24;
  format.bits = 8 + data[4] % 5;
  format.model = 1;
  const uint32_t natural = VideoPackBytes(pack, format.width);
  // The row a device reports may be shorter or longer than the pack's row of the width.
  const int64_t rowBytes = std::max<int64_t>(1, int64_t(natural) + int64_t(data[5] % 64) - 32);
  data += 6;
  size -= 6;

  std::vector<uint8_t> block(size_t(rowBytes) * format.height);
  Repeat(block, data, size);
  CapFrame frame;
  CVideoFrame::Wrap(&frame, format, pack, block.data(), int32_t(rowBytes), int32_t(rowBytes), nullptr, 0);

  // Mode 2.
  CRawData raw;
  const uint32_t length = DolbyTunnelPeekLength(frame);
  const uint32_t kept = DolbyTunnelExtract(frame, length, &raw);
  Check(kept == raw.Count() && kept <= kRawDataBytes);
  if (kept > 0) {
    Check(kept == length && DolbyTunnelCrcValid(raw.Data(), kept));
    std::vector<uint8_t> packet(raw.Data(), raw.Data() + kept);
    ClearHost(&packet);
    DolbyProcessMetadata(packet.data(), uint32_t(packet.size()));  // no host: nothing is sent
    DolbyTunnelDump(Sink(), packet.data(), uint32_t(packet.size()));
  }

  // Mode 3.
  DolbyPacketParser parser;
  const bool found = DolbyParityExtract(frame, &parser);
  Check(parser.payload.Count() <= uint64_t(kDolbyPayloadBytes));
  if (found) {
    DolbyDecodeMetadata(parser.payload.Data(), size_t(parser.payload.Count()));
    DolbyPayloadDump(Sink(), parser.payload.Data(), size_t(parser.payload.Count()));
  }

  // The bytes themselves: as parser input in pieces, as a payload and as a tunnelled packet whose
  // host fields are cleared.
  DolbyTunnelReset(&parser);
  const size_t piece = 1 + (size ? data[0] % 200 : 0);
  for (size_t at = 0; at < size && DolbyParsePacket(&parser, data + at, std::min(piece, size - at)); at += piece) {
  }
  Check(parser.payload.Count() <= uint64_t(kDolbyPayloadBytes));
  DolbyDecodeMetadata(data, size);
  DolbyPayloadDump(Sink(), data, size);
  std::vector<uint8_t> packet(data, data + size);
  ClearHost(&packet);
  DolbyProcessMetadata(packet.data(), uint32_t(packet.size()));
  DolbyTunnelDump(Sink(), packet.data(), uint32_t(packet.size()));
  return 0;
}
