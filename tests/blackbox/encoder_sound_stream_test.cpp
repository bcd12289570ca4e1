// The clip and its sound through the encoder to the receiver, for each sound codec: the sound is
// sent whole, an independent decoder reads it back, and the click the clip makes on each flash
// of its white square lies within one coded sound frame of the stamp of that video frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "TestClipPattern.h"
#include "common/ProgramPaths.h"
#include "common/SoundDecoding.h"

namespace {

constexpr double kInputRate = 48000.0;
constexpr int kClickLevel = 3000;      // the click is 16384 in channel 0, 8192 in the mono mean
constexpr double kQuietSeconds = 0.2;  // before a click: the clip is silent between clicks
constexpr int kWavHeaderBytes = 44;
constexpr size_t kGsmFrameBytes = 33;
constexpr int kAacFrameSamples = 1024;

enum class Coding { kAdts, kGsm, kSpeex, kWav };

struct SoundCase {
  const char* name;
  int codec;            // "AudioCodec"
  Coding coding;        // what the receiver writes
  const char* suffix;   // the receiver's file
  int frameSamples;     // sound samples at 48 kHz per coded frame (PCM: the packet)
  int decimation;       // sound samples per decoded sample
  int decodedChannels;  // channels of the decoded sound
};

// One received packet: its stamp and where its sound lies in the stream, in 48 kHz samples.
struct SoundPacket {
  uint32_t stamp = 0;
  size_t offset = 0;  // in the receiver's file
  size_t bytes = 0;
  uint64_t firstSample = 0;
  uint64_t samples = 0;
};

std::vector<SoundPacket> ReadStamps(const std::string& path) {
  std::vector<SoundPacket> packets;
  std::ifstream in(path);
  unsigned stamp = 0, type = 0;
  size_t bytes = 0;
  while (in >> stamp >> type >> bytes) {
    SoundPacket packet;
    packet.stamp = stamp;
    packet.bytes = bytes;
    packets.push_back(packet);
  }
  return packets;
}

// The sound samples one packet's payload holds.
uint64_t PacketSamples(const SoundCase& c, const uint8_t* payload, size_t bytes, int wavChannels) {
  switch (c.coding) {
    case Coding::kAdts: {
      uint64_t frames = 0;
      for (size_t at = 0; at + 7 <= bytes; ++frames) {
        const size_t length = (size_t(payload[at + 3] & 3) << 11) | (size_t(payload[at + 4]) << 3) | (payload[at + 5] >> 5);
        if (length < 7) return 0;
        at += length;
      }
      return frames * kAacFrameSamples;
    }
    case Coding::kGsm: return bytes / kGsmFrameBytes * uint64_t(c.frameSamples);
    case Coding::kSpeex: return bytes > 0 ? uint64_t(payload[0]) * uint64_t(c.frameSamples) : 0;
    case Coding::kWav: return bytes > 0 ? (bytes - 1) / (2 * uint64_t(wavChannels)) : 0;
  }
  return 0;
}

// Places each packet in the receiver's file and on the sound's sample line.
bool PlacePackets(const SoundCase& c, const std::string& file, std::vector<SoundPacket>* packets, std::string* error) {
  size_t offset = c.coding == Coding::kWav ? kWavHeaderBytes : 0;
  const int wavChannels = file.size() > 22 ? uint8_t(file[22]) : 0;
  uint64_t sample = 0;
  for (SoundPacket& packet : *packets) {
    // A WAV holds the samples without the packet's channel byte.
    const size_t stored = c.coding == Coding::kWav ? packet.bytes - 1 : packet.bytes;
    if (packet.bytes == 0 || offset + stored > file.size()) {
      *error = "the stamps list more sound than the file holds";
      return false;
    }
    packet.offset = offset;
    packet.firstSample = sample;
    packet.samples = PacketSamples(c, reinterpret_cast<const uint8_t*>(file.data()) + offset, packet.bytes,
                                   std::max(wavChannels, 1));
    offset += stored;
    sample += packet.samples;
  }
  return true;
}

bool DecodeSound(const SoundCase& c, const std::string& folder, const std::string& path, const std::string& file,
                 const std::vector<SoundPacket>& packets, std::vector<int16_t>* samples, std::string* error) {
  switch (c.coding) {
    case Coding::kAdts:
    case Coding::kWav: return DecodeWithFfmpeg(folder, path, "", samples, error);
    case Coding::kGsm: return DecodeWithFfmpeg(folder, path, "gsm", samples, error);
    case Coding::kSpeex: {
      SpeexPacketDecoder decoder;
      for (const SoundPacket& packet : packets) {
        if (!decoder.Decode(reinterpret_cast<const uint8_t*>(file.data()) + packet.offset, packet.bytes, samples)) {
          *error = "a Speex packet does not decode";
          return false;
        }
      }
      return true;
    }
  }
  return false;
}

// The 48 kHz sample indexes where a click begins in channel 0: a loud sample after quiet.
std::vector<uint64_t> ClickOnsets(const SoundCase& c, const std::vector<int16_t>& decoded) {
  const size_t quiet = size_t(kQuietSeconds * kInputRate / c.decimation);
  const size_t channels = size_t(c.decodedChannels);
  std::vector<uint64_t> onsets;
  size_t lastLoud = 0;
  bool heardAny = false;
  for (size_t i = 0; i < decoded.size() / channels; ++i) {
    if (std::abs(int(decoded[i * channels])) < kClickLevel) continue;
    if (!heardAny || i - lastLoud > quiet) onsets.push_back(uint64_t(i) * uint64_t(c.decimation));
    heardAny = true;
    lastLoud = i;
  }
  return onsets;
}

// The capture time in ms of a 48 kHz sample, from the stamp of the packet holding it.
bool SampleTime(const std::vector<SoundPacket>& packets, uint64_t sample, double* ms) {
  for (const SoundPacket& packet : packets) {
    if (sample >= packet.firstSample && sample < packet.firstSample + packet.samples) {
      *ms = packet.stamp + double(sample - packet.firstSample) * 1000.0 / kInputRate;
      return true;
    }
  }
  return false;
}

// The stamps of the received frames showing the white square.
std::vector<uint32_t> FlashStamps(const std::string& path) {
  std::vector<uint32_t> stamps;
  for (const ReceivedFrameLine& frame : ReadReceivedFrames(path)) {
    if (frame.clipFrame >= 0 && ClipFrameFlashes(uint32_t(frame.clipFrame))) stamps.push_back(frame.stamp);
  }
  return stamps;
}

void PrintTo(const SoundCase& c, std::ostream* out) { *out << c.name; }

class EncoderSoundStream : public ::testing::TestWithParam<SoundCase> {};

TEST_P(EncoderSoundStream, TheClickArrivesWithinOneSoundFrameOfTheFlash) {
  const SoundCase& c = GetParam();
  EncoderProcess encoder(std::string(kFileSourceSettings) + " Multiplex=\"2\" BufferSuze=\"1.0\" AudioCodec=\"" +
                         std::to_string(c.codec) + "\"");
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  const std::string prefix = encoder.Dir().File("sound");
  encoder.SetCompanion({ReceiverProgram(), "--clip", "320", "240", "1", "--frames", encoder.Dir().File("frames.txt"),
                        "--audio", prefix},
                       "received.txt");
  // Three flashes (three seconds of stream): the run ends once they are decoded, however late a
  // loaded machine brings them.
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses});
  encoder.EndOnce([&] { return FlashStamps(encoder.Dir().File("frames.txt")).size() >= 3; }, kHangGuardWait,
                  std::chrono::seconds(1));
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  std::string received;
  ASSERT_TRUE(WaitForReceivedLine(encoder.Dir().File("received.txt"), &received, &encoder)) << received;
  const std::string log = encoder.Log();
  EXPECT_EQ(log.find("AudioData dropped"), std::string::npos) << log;
  EXPECT_EQ(encoder.Output().find("AudioData dropped"), std::string::npos) << encoder.Output();

  const std::string path = prefix + c.suffix;
  const std::string file = ReadWholeFile(path);
  std::vector<SoundPacket> packets = ReadStamps(prefix + ".stamps");
  ASSERT_FALSE(packets.empty()) << received << log;
  std::string error;
  ASSERT_TRUE(PlacePackets(c, file, &packets, &error)) << error;
  std::vector<int16_t> decoded;
  ASSERT_TRUE(DecodeSound(c, encoder.Dir().Path(), path, file, packets, &decoded, &error)) << error;
  const uint64_t soundSamples = packets.back().firstSample + packets.back().samples;
  EXPECT_EQ(decoded.size() / size_t(c.decodedChannels) * size_t(c.decimation), soundSamples);

  std::vector<double> clicks;
  for (uint64_t onset : ClickOnsets(c, decoded)) {
    double ms = 0;
    if (SampleTime(packets, onset, &ms)) clicks.push_back(ms);
  }
  const int frameSamples = c.frameSamples > 0 ? c.frameSamples : int(packets.front().samples);
  const double toleranceMs = frameSamples * 1000.0 / kInputRate + 1;  // stamps are whole ms
  const double soundStart = packets.front().stamp;
  const double soundEnd = packets.back().stamp + packets.back().samples * 1000.0 / kInputRate;
  int checked = 0;
  for (uint32_t flash : FlashStamps(encoder.Dir().File("frames.txt"))) {
    // Flashes whose click the sound sent must hold.
    if (flash < soundStart + toleranceMs || flash + toleranceMs > soundEnd) continue;
    ++checked;
    double nearest = 1e9;
    for (double click : clicks) nearest = std::abs(click - flash) < std::abs(nearest) ? click - flash : nearest;
    EXPECT_LE(std::abs(nearest), toleranceMs) << "flash at " << flash << " ms";
  }
  EXPECT_GE(checked, 2) << "sound from " << soundStart << " to " << soundEnd << " ms\n" << received;
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncoderSoundStream,
                         ::testing::Values(SoundCase{"Aac", 0, Coding::kAdts, ".aac", 1024, 1, 2},
                                           SoundCase{"Gsm", 1, Coding::kGsm, ".gsm", 160, 1, 1},
                                           SoundCase{"Speex", 2, Coding::kSpeex, ".spx", 640, 4, 1},
                                           SoundCase{"Pcm", 3, Coding::kWav, ".wav", 0, 1, 2}),
                         [](const ::testing::TestParamInfo<SoundCase>& info) { return info.param.name; });

}  // namespace
