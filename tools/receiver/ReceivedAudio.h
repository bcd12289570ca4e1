// The sound of a received stream, written as the independent decoders read it: ADTS for AAC,
// raw 33-byte frames for GSM, WAV for PCM, and for Speex each packet's frame count byte followed
// by its frames. Pieces of one packet (same type and stamp, following each other) are joined
// before the packet is written. Each packet's stamp, type and payload size go to a text file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Whether a packet type carries sound: 0xA0..0xA4, and 0xB0..0xB4 at 48000 Hz.
bool IsAudioPacketType(uint8_t type);

class ReceivedAudio {
 public:
  ReceivedAudio() = default;
  ReceivedAudio(const ReceivedAudio&) = delete;
  ReceivedAudio& operator=(const ReceivedAudio&) = delete;
  ~ReceivedAudio() { Close(); }

  // Files are named prefix + ".aac", ".gsm", ".wav", ".spx" and ".stamps", made when their first
  // packet comes.
  void Open(const std::string& prefix) { prefix_ = prefix; }
  void OnPacket(uint8_t type, uint32_t stamp, const uint8_t* payload, size_t size);
  // Writes the packet being joined and completes the WAV header.
  void Close();

  uint64_t Packets() const { return packets_; }

 private:
  void WritePacket();
  FILE* FileFor(uint8_t type);
  FILE* OpenFile(const char* extension);

  std::string prefix_;
  FILE* adts_ = nullptr;
  FILE* gsm_ = nullptr;
  FILE* wav_ = nullptr;
  FILE* speex_ = nullptr;
  FILE* stamps_ = nullptr;
  uint64_t wavDataBytes_ = 0;
  int wavChannels_ = 0;
  int wavRate_ = 0;
  bool joining_ = false;
  uint8_t type_ = 0;
  uint32_t stamp_ = 0;
  std::vector<uint8_t> packet_;
  uint64_t packets_ = 0;
};
