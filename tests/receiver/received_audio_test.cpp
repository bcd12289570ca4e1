/*
 * Checks the sound side of the receiver in two stages. The first feeds transport packets to a
 * stream and looks at which types come out of its audio sink. The others hand payloads straight to
 * the writer, which puts its output beside a prefix in a temporary folder. The files are read back
 * only after the writer's scope has ended, so that everything it held is on disk.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ReceivedAudio.h"
#include "ReceivedStream.h"
#include "TransportPacketBytes.h"
#include "common/ChildProcess.h"
#include "common/TempDir.h"

namespace {

TEST(ReceivedAudio, SoundPacketsReachTheAudioSinkAndVideoStaysApart) {
  std::vector<uint8_t> types;
  ReceivedStream stream([](ReceivedFrame&&) {});
  // The sink records types alone, so the expected list shows both the filtering and the arrival
  // order.
  stream.SetAudioSink([&types](uint8_t type, uint32_t, const uint8_t*, size_t) { types.push_back(type); });
  for (const auto& packet : {TransportPacketBytes(1, 0xB1, 0, {1}), TransportPacketBytes(2, 72, 0, {2}),
                             TransportPacketBytes(3, 253, 0, {3}), TransportPacketBytes(3, 0xB1, 0, {1}),
                             TransportPacketBytes(4, 0xA4, 0, {0})}) {
    stream.OnPacket(packet.data(), packet.size());
  }
  EXPECT_EQ(types, (std::vector<uint8_t>{0xB1, 0xA4}));  // the second copy of 3 is dropped
}

TEST(ReceivedAudio, PcmBecomesAWavFileThatAnIndependentReaderOpens) {
  TempDir folder;
  const std::string prefix = folder.File("sound");
  {
    ReceivedAudio audio;
    audio.Open(prefix);
    // Stereo (channel byte 1) at 48 kHz: two packets of two sample frames each.
    audio.OnPacket(0xB4, 0, std::vector<uint8_t>{1, 1, 0, 2, 0, 3, 0, 4, 0}.data(), 9);
    audio.OnPacket(0xB4, 1, std::vector<uint8_t>{1, 5, 0, 6, 0, 7, 0, 8, 0}.data(), 9);
    audio.Close();
    EXPECT_EQ(audio.Packets(), 2u);
  }
  const std::string wav = ReadWholeFile(prefix + ".wav");
  // Each 9-byte payload loses its leading channel byte, leaving 8 bytes of samples; two packets
  // give 16 after the 44-byte header.
  ASSERT_EQ(wav.size(), 44u + 16);
  EXPECT_EQ(wav.substr(44), std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07\x00\x08\x00", 16));
  const ChildResult probe = RunProgram(folder.Path(), {"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                       "stream=sample_rate,channels", "-of", "csv=p=0", prefix + ".wav"});
  ASSERT_TRUE(probe.exited && probe.status == 0) << probe.output;
  EXPECT_EQ(probe.output, "48000,2\n");
  // Each line holds stamp, type in decimal (0xB4 is 180) and payload size, channel byte included.
  EXPECT_EQ(ReadWholeFile(prefix + ".stamps"), "0 180 9\n1 180 9\n");
}

TEST(ReceivedAudio, PiecesOfOnePacketAreJoinedBeforeTheyAreWritten) {
  TempDir folder;
  const std::string prefix = folder.File("sound");
  {
    ReceivedAudio audio;
    audio.Open(prefix);
    audio.OnPacket(0xA3, 20, std::vector<uint8_t>{2, 10, 11}.data(), 3);  // count 2, then frames
    audio.OnPacket(0xA3, 20, std::vector<uint8_t>{12, 13}.data(), 2);
    audio.OnPacket(0xA3, 60, std::vector<uint8_t>{1, 14, 15}.data(), 3);
    // Same stamp as the packet before but another type, so it is not joined to it: the stamps file
    // lists 60 twice.
    audio.OnPacket(0xB1, 60, std::vector<uint8_t>{0xFF, 0xF1}.data(), 2);
  }
  EXPECT_EQ(ReadWholeFile(prefix + ".spx"), std::string("\x02\x0a\x0b\x0c\x0d\x01\x0e\x0f", 8));
  EXPECT_EQ(ReadWholeFile(prefix + ".aac"), "\xff\xf1");
  EXPECT_EQ(ReadWholeFile(prefix + ".stamps"), "20 163 5\n60 163 3\n60 177 2\n");
}

}  // namespace
