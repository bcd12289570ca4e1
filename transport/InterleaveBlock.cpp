/*
 * Turns a link rate into time per byte and uses it to size an interleaving block.
 * PlanInterleaveBlock fits whole groups into a share of the buffer time, then reports the
 * resulting block time through PacketsOnLinkMs and BytesOnLinkMs.
 */
#include "transport/InterleaveBlock.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr double kBytesPerKbit = 128.0;  // 1 kbit = 1024 bits
constexpr double kBufferShare = 0.75;

}  // namespace

uint32_t BytesOnLinkMs(int64_t bytes, int targetKbps) {
  if (bytes <= 0 || targetKbps <= 0) return 0;
  const double bytesPerMs = targetKbps * kBytesPerKbit / 1000.0;
  // Capped while still a double, because converting a larger value to uint32_t is undefined.
  return uint32_t(std::min(double(bytes) / bytesPerMs, double(UINT32_MAX)));
}

uint32_t PacketsOnLinkMs(int64_t packets, int wirePacketBytes, int targetKbps) {
  if (packets <= 0 || wirePacketBytes <= 0) return 0;
  return BytesOnLinkMs(packets * wirePacketBytes, targetKbps);
}

InterleaveBlock PlanInterleaveBlock(int depth, int groupSize, int wirePacketBytes, int targetKbps,
                                    double bufferSeconds, int maxPackets) {
  InterleaveBlock block;
  block.depth = std::max(depth, 0);
  block.groupSize = std::max(groupSize, 0);
  block.groupMs = PacketsOnLinkMs(block.groupSize, wirePacketBytes, targetKbps);
  // Written as !(x > 0) so that a NaN buffer time also ends in queue order.
  if (block.depth < 2 || block.groupSize == 0 || wirePacketBytes <= 0 || targetKbps <= 0 || !(bufferSeconds > 0)) {
    block.groups = block.depth > 0 && block.groupSize > 0 ? 1 : 0;
    return block;
  }
  const double bytesPerMs = targetKbps * kBytesPerKbit / 1000.0;
  const double limitMs = std::min(bufferSeconds * 1000.0 * kBufferShare, 3.6e6);
  // At 8000 kbps the link carries 1024 bytes per ms. A 1 s buffer gives 750 ms, so 600 packets of
  // 1280 bytes, or 60 groups of 10. With maxPackets 500 that becomes 50 groups and a blockMs of
  // 625.
  const double packetsInLimit = limitMs * bytesPerMs / wirePacketBytes;
  const int fitting = int(std::min(packetsInLimit / block.groupSize, double(block.depth)));
  block.groups = std::clamp(fitting, 1, std::max(1, maxPackets / block.groupSize));
  block.groups = std::min(block.groups, block.depth);
  block.fillLimitMs = uint32_t(limitMs);
  block.blockMs = PacketsOnLinkMs(block.Packets(), wirePacketBytes, targetKbps);
  return block;
}
