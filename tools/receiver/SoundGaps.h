// Sound packets lost on the way, found by their stamps. A sound packet states how long it plays
// where its payload says so (AAC: the sample rate and frame count of its ADTS headers; PCM at
// 48000 Hz: its bytes and the channel count of its first byte), so a packet whose stamp comes
// later than the end of the one of its type before it, by more than half a frame, follows lost
// packets: at least as many as the missing time (less that half frame) needs of the longest
// packet seen, one at least. The pieces of one packet (same type and stamp, in a row) are joined
// first: a lost piece shortens a PCM packet, which shows the same way, and cuts an AAC packet's
// frame, which then states no duration. Other sound types, and a stamp of 0 (a packet from
// before the stream's start), carry nothing to measure by: no loss is found next to them.
// A gap in time is a loss only as far as sequence numbers went missing beside it: an encoder that
// skipped sound under load leaves a gap in time and none in the sequence, and lost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SoundGaps {
 public:
  // One sound packet or piece, in sequence order; missingSoFar: the stream's sequence numbers
  // missing before it, of any type.
  void OnPacket(uint8_t type, uint32_t stamp, const uint8_t* payload, size_t size, uint64_t missingSoFar);
  // A new stream begins: its first packet follows nothing.
  void Restart();
  uint64_t Lost() const { return lost_; }

  // How long a whole sound packet plays in ms, or a negative value when its payload does not say.
  // unitMs gets the length of one of its frames (a PCM packet is one).
  static double PacketMs(uint8_t type, const uint8_t* payload, size_t size, double* unitMs);

 private:
  // The packet being joined is whole: it becomes the one the next packet is measured against.
  void Finish();

  bool joining_ = false;
  uint8_t type_ = 0;
  uint32_t stamp_ = 0;
  uint64_t joinedMissing_ = 0;  // sequence numbers missing before the packet's last piece
  std::vector<uint8_t> packet_;
  // The last whole packet that said how long it plays: its stamp, its length and half a frame.
  bool measured_ = false;
  uint8_t lastType_ = 0;
  uint32_t lastStamp_ = 0;
  double lastMs_ = 0;
  double slackMs_ = 0;
  double longestMs_ = 0;  // the longest packet measured
  uint64_t lastMissing_ = 0;  // sequence numbers missing before the end of the last one measured
  uint64_t lost_ = 0;
};
