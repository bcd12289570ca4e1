#include "ZarpDecoder.h"

#include "transport/TransportPacket.h"
#include "transport/ZarpWire.h"

namespace {

// A flow's echo is a long-form packet whose queued time is zero (a data packet's is the wall
// clock's): it carries the last metadata packet padded to the echo's size, so its bytes are no
// copy of the transport packet with that number.
bool IsEcho(const uint8_t* data, size_t size) {
  if (data[3] != kZarpLongMarker || size < static_cast<size_t>(kZarpLongHeader)) return false;
  for (int i = kZarpShortHeader; i < kZarpLongHeader; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

}  // namespace

ZarpDecoder::ZarpDecoder() : seen_(65536, false) {}

bool ZarpDecoder::FirstTime(uint16_t sequence) {
  constexpr int kHalf = 32768;
  if (!anySeen_) {
    anySeen_ = true;
    highest_ = sequence;
  }
  const int16_t ahead = static_cast<int16_t>(sequence - highest_);
  // Moving ahead forgets the numbers half the range behind, so a wrapped number counts as new.
  for (int step = 1; step <= ahead; ++step) seen_[static_cast<uint16_t>(highest_ + step + kHalf)] = false;
  if (ahead > 0) highest_ = sequence;
  if (seen_[sequence]) return false;
  seen_[sequence] = true;
  return true;
}

ZarpDecoder::Result ZarpDecoder::OnDatagram(const uint8_t* data, size_t size) {
  Result result;
  if (data == nullptr || size < static_cast<size_t>(kZarpShortHeader) || data[2] != 1) return result;
  const size_t header = data[3] == kZarpLongMarker ? kZarpLongHeader : data[3] == kZarpShortMarker ? kZarpShortHeader : 0;
  if (header == 0 || size < header) return result;
  const uint16_t number = ZarpSequence(data);
  result.ack[0] = data[0];
  result.ack[1] = data[1];
  result.ack[8] = static_cast<uint8_t>(recentCount_);
  for (int i = 0; i < recentCount_; ++i) {
    result.ack[9 + 2 * i] = static_cast<uint8_t>(recent_[i]);
    result.ack[10 + 2 * i] = static_cast<uint8_t>(recent_[i] >> 8);
  }
  result.ackLength = 9 + 2 * static_cast<size_t>(recentCount_);
  for (int i = kRecentAcks - 1; i > 0; --i) recent_[i] = recent_[i - 1];
  recent_[0] = number;
  if (recentCount_ < kRecentAcks) ++recentCount_;

  const uint8_t* packet = data + header;
  const size_t length = size - header;
  // Taken for the packet, an echo's copy would stand in for it: its padding would then rebuild the
  // neighbours of its error-correction group with wrong lengths. The packet itself comes as data.
  if (length < kTransportHeaderSize || IsEcho(data, size)) return result;
  if (!FirstTime(static_cast<uint16_t>(packet[0] | (packet[1] << 8)))) {
    ++duplicates_;
    return result;
  }
  result.packet = packet;
  result.packetLength = length;
  return result;
}
