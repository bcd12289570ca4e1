/*
 * Joins the pieces of sound packets and appends each whole packet to the file of its codec. A
 * packet's end shows only when a piece of another type or stamp comes, or at Close, so writing
 * runs one packet behind. The WAV header first goes out with a length of zero, and Close rewrites
 * it once the length is known.
 */
#include "ReceivedAudio.h"

namespace {

constexpr uint8_t kAacType = 0xA1;
constexpr uint8_t kSpeexType = 0xA3;
constexpr uint8_t kPcmType = 0xA4;
constexpr uint8_t k48kHzOffset = 0x10;
constexpr uint32_t kWavHeaderBytes = 44;

uint8_t BaseType(uint8_t type) { return type >= 0xB0 ? uint8_t(type - k48kHzOffset) : type; }

void PutLe(FILE* file, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) fputc(int((value >> (8 * i)) & 0xFF), file);
}

// A 16-bit PCM WAV header for the data bytes.
void WriteWavHeader(FILE* file, int channels, int rate, uint32_t dataBytes) {
  fwrite("RIFF", 1, 4, file);
  // The RIFF size leaves out its own first 8 bytes: 1000 data bytes give 1036.
  PutLe(file, kWavHeaderBytes - 8 + dataBytes, 4);
  fwrite("WAVEfmt ", 1, 8, file);
  PutLe(file, 16, 4);
  PutLe(file, 1, 2);  // integer PCM
  PutLe(file, uint32_t(channels), 2);
  PutLe(file, uint32_t(rate), 4);
  PutLe(file, uint32_t(rate * channels * 2), 4);
  PutLe(file, uint32_t(channels * 2), 2);
  PutLe(file, 16, 2);
  fwrite("data", 1, 4, file);
  PutLe(file, dataBytes, 4);
}

}  // namespace

bool IsAudioPacketType(uint8_t type) { return (type >= 0xA0 && type <= 0xA4) || (type >= 0xB0 && type <= 0xB4); }

FILE* ReceivedAudio::OpenFile(const char* extension) {
  if (prefix_.empty()) return nullptr;
  return fopen((prefix_ + extension).c_str(), "wbe");
}

FILE* ReceivedAudio::FileFor(uint8_t type) {
  switch (BaseType(type)) {
    case kAacType: return adts_ ? adts_ : (adts_ = OpenFile(".aac"));
    case kSpeexType: return speex_ ? speex_ : (speex_ = OpenFile(".spx"));
    case kPcmType: return wav_ ? wav_ : (wav_ = OpenFile(".wav"));
    default: return gsm_ ? gsm_ : (gsm_ = OpenFile(".gsm"));
  }
}

void ReceivedAudio::OnPacket(uint8_t type, uint32_t stamp, const uint8_t* payload, size_t size) {
  if (joining_ && (type != type_ || stamp != stamp_)) WritePacket();
  if (!joining_) {
    joining_ = true;
    type_ = type;
    stamp_ = stamp;
    packet_.clear();
  }
  packet_.insert(packet_.end(), payload, payload + size);
}

void ReceivedAudio::WritePacket() {
  joining_ = false;
  if (packet_.empty()) return;
  ++packets_;
  // Noted before the sound file is looked up, so a packet is listed even if that file cannot be
  // opened.
  if (!stamps_) stamps_ = OpenFile(".stamps");
  if (stamps_) fprintf(stamps_, "%u %u %zu\n", stamp_, unsigned(type_), packet_.size());
  FILE* file = FileFor(type_);
  if (!file) return;
  const uint8_t* data = packet_.data();
  size_t bytes = packet_.size();
  if (BaseType(type_) == kPcmType) {
    if (wavChannels_ == 0) {
      // The low four bits hold the channel count less one (1 means stereo), so the count is never
      // 0 once the header is written. The first PCM packet sets the format for the whole file.
      wavChannels_ = (data[0] & 15) + 1;
      wavRate_ = type_ >= 0xB0 ? 48000 : 44100;
      WriteWavHeader(file, wavChannels_, wavRate_, 0);
    }
    ++data;  // the channel byte
    --bytes;
    wavDataBytes_ += bytes;
  }
  fwrite(data, 1, bytes, file);
}

void ReceivedAudio::Close() {
  // Must come before the header is rewritten: this last packet may open the WAV file or add to its
  // length.
  if (joining_) WritePacket();
  if (wav_) {
    fseek(wav_, 0, SEEK_SET);
    WriteWavHeader(wav_, wavChannels_, wavRate_, uint32_t(wavDataBytes_));
  }
  // Clearing the pointers lets the destructor call Close again without closing a file twice.
  for (FILE** file : {&adts_, &gsm_, &wav_, &speex_, &stamps_}) {
    if (*file) fclose(*file);
    *file = nullptr;
  }
}
