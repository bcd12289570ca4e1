#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "QuorvelClipRun.h"
#include "ReceiverOutput.h"
#include "common/PrivatePulseServer.h"
#include "common/ProgramPaths.h"
#include "common/SharedLibraryFile.h"
#include "common/SoundDecoding.h"
#include "common/TempDir.h"

namespace {

// The host's pictures are full-range R'G'B' of the clip: a 4:2:0 stream codes them as R'G'B'
// planes, G first, which the receiver measures against the clip's G' (--rgb --full-range). They
// come through at 53 to 55 dB; measured against the clip's luma they give 27 dB (36 against the
// luma at full range), so the least figure lies well between.
constexpr const char* kPluginPictures = "--rgb --full-range";
constexpr double kPluginPsnrMinimum = 42.0;

// The plug-in's transport client and processor packer (quorplugwriter) post the clip, rendered as
// a host's float RGB images and packed as 'RGBA' in two bands, beside a real encoder in its
// private /dev/shm; the receiver decodes every picture posted, in order and whole, as close to
// the host's pictures as the codec leaves them. A writer that falls behind on a busy machine
// posts its pictures late, and they still arrive.
TEST(EncoderQuorvelPlugin, ThePluginsPackedClipArrivesInOrderAndDecodesWhole) {
  RunQuorvelClipAndCheck({.writer = QuorplugwriterProgram(),
                          .width = 640,
                          .height = 480,
                          .frames = 100,
                          .psnrMinimum = kPluginPsnrMinimum,
                          .receiverArguments = kPluginPictures});
}

// The plug-in's transport client posts a picture size the encoder codes only cut (1000 columns,
// where the codec codes 960): every post is refused with the size named, no chain is built for
// it, the encoder stays up and its settings keep the format they had.
TEST(EncoderQuorvelPlugin, APictureSizeTheEncoderCannotCodeIsRefused) {
  EncoderProcess encoder("CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"4\" video_type=\"6400480\" video_rate=\"25000\"");
  encoder.SetCompanion({QuorplugwriterProgram(), "--size", "1000", "480", "--fps", "25", "--frames", "50", "--wait",
                        "30"},
                       "writer.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "300"});
  EndOnceTheWriterIsDone(encoder, 300, "writer.txt", "QUOR: Plugin Disconnection request");
  ASSERT_TRUE(EndsCleanly(encoder, 120)) << encoder.Log();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"QUOR: New Connection accepted AVID#",
                                  "QUOR: Post dropped (picture the encoder cannot code: 1000x480,",
                                  "QUOR: Plugin Disconnection request"}))
      << log;
  EXPECT_EQ(log.find("QUOR: New Fmt 1000x480"), std::string::npos) << log;
  EXPECT_EQ(log.find("Encoder_Open failed"), std::string::npos) << log;
  const std::string writer = ReadWholeFile(encoder.Dir().File("writer.txt"));
  // A loaded machine may leave the writer frames it could not post in time: some are enough.
  EXPECT_TRUE(AppearInOrder(writer, {"ACCEPTED", "POSTED ", "DONE"})) << writer;
  EXPECT_NE(encoder.Settings().find("video_type=\"6400480\""), std::string::npos) << encoder.Settings();
}

// The frequency of the tone in 0.1 s blocks of one channel that hold it (peak above a quarter of
// the played amplitude), from sign changes; the median of the blocks, and their count.
double PluginToneMedianHz(const std::vector<int16_t>& samples, int channels, int rate, int* blocks) {
  const size_t block = size_t(rate) / 10;
  const size_t frames = samples.size() / size_t(channels);
  std::vector<double> found;
  for (size_t start = 0; start + block <= frames; start += block) {
    int peak = 0, changes = 0;
    for (size_t i = start; i < start + block; ++i) {
      const int v = samples[i * size_t(channels)];
      peak = std::max(peak, std::abs(v));
      if (i > start && (v >= 0) != (samples[(i - 1) * size_t(channels)] >= 0)) ++changes;
    }
    if (peak > kPrivatePulseToneAmplitude / 4) found.push_back(changes / 2.0 * 10);
  }
  *blocks = int(found.size());
  if (found.empty()) return 0;
  std::nth_element(found.begin(), found.begin() + std::ptrdiff_t(found.size() / 2), found.end());
  return found[found.size() / 2];
}

// A host's timeline end to end: the test host, as strict as a real one of the current standard,
// finds the built plug-in's bundle in the build's plug-in folder and plays 250 frames
// of the clip (320 x 240) at 25 fps once the effect takes frames, while a player whose client
// name holds the plug-in's pattern plays a 1 kHz tone on the private PulseAudio server. The plug-in's pacing
// thread posts the frames and the recorded sound to a real encoder (in its private network and
// /dev/shm); the receiver decodes at least 90 % of the clip's frames, in clip order, and the sound
// file it writes (PCM, read back by ffmpeg) holds the tone.
TEST(EncoderQuorvelPlugin, AHostsTimelinePlaysIntoTheEncoderWithItsSound) {
  std::string why;
  PrivatePulseServer* server = PrivatePulseServer::Get(&why);
  if (!server) GTEST_SKIP() << "no private PulseAudio server: " << why;
  const pid_t player = server->StartTone("resolve-host", 2);
  QuorvelClipRun run;
  run.width = 320;
  run.height = 240;
  run.frames = 250;
  run.psnrMinimum = kPluginPsnrMinimum;
  run.clipFramesMinimum = 225;
  run.ttl = 180;
  run.videoBlocks = 12;
  run.extraSettings = "AudioCodec=\"3\"";
  // The host starts a second after the link is up and stays on the last frame for a second, so
  // that what it queued is posted. Its first frame tells the encoder the clip's format, which
  // rebuilds the chain; the host holds the next frames until capture has started in that format
  // (on a loaded machine the rebuilds take seconds).
  run.goFileAfter = "QUOR: StartCapture 320x240p25 4:2:0 RGB";
  run.writerCommand = std::string("'") + OfxhostProgram() + "' '" + QuorvelPluginFolder() +
                      "' --size 320x240 --fps 25 --frames 250 --pause 249:1000 --wait-stream 10 --preroll 1000 "
                      "--go-file go";
  run.writerEnd = "PLAYED ";  // the host's last line
  run.receiverArguments = std::string(kPluginPictures) + " --audio sound";
  RunQuorvelClipAndCheck(run, [](EncoderProcess& encoder) {
    const std::string played = ReadWholeFile(encoder.Dir().File("writer.txt"));
    EXPECT_NE(played.find("STREAMING"), std::string::npos) << played;
    const std::string file = encoder.Dir().File("sound.wav");
    const std::string bytes = ReadWholeFile(file);
    ASSERT_GT(bytes.size(), 44u) << encoder.Log();
    const int channels = uint8_t(bytes[22]);
    const int rate = int(uint8_t(bytes[24]) | uint8_t(bytes[25]) << 8 | uint8_t(bytes[26]) << 16);
    ASSERT_GT(channels, 0);
    ASSERT_GT(rate, 0);
    std::vector<int16_t> samples;
    std::string error;
    ASSERT_TRUE(DecodeWithFfmpeg(encoder.Dir().Path(), file, "", &samples, &error)) << error;
    int blocks = 0;
    const double hz = PluginToneMedianHz(samples, channels, rate, &blocks);
    // Most of the 10 s played arrived as the tone (about 10 s of it measured), at its frequency.
    EXPECT_GE(blocks, 60) << samples.size() / size_t(channels) << " sample frames at " << rate << " Hz";
    EXPECT_NEAR(hz, 1000, 20);
  });
  PrivatePulseServer::StopClient(player);
}

// A host of the standard's first versions on a machine without an OpenCL loader: the test host in
// its older-host mode (no property added since, no GPU rendering) plays 100 frames of the clip
// (320 x 240) at 25 fps with no sound server to be found, in a mount namespace of its own (within
// the encoder's, so it shares the encoder's /dev/shm) where an empty file is bound over the
// machine's OpenCL loader. (The encoder itself keeps the loader: its libavcodec needs it.) The
// effect describes itself, packs on the processor and posts the frames to a real encoder; the
// receiver decodes at least 90 % of them, in clip order.
TEST(EncoderQuorvelPlugin, AnOlderHostWithoutOpenCLPlaysIntoTheEncoder) {
  TempDir folder;
  const std::string loader = SharedLibraryFile("libOpenCL.so.1");
  std::string hide;
  if (!loader.empty()) {
    ASSERT_TRUE(WriteWholeFile(folder.File("empty"), ""));
    hide = "mount --bind '" + folder.File("empty") + "' '" + loader + "' && ";
  }
  QuorvelClipRun run;
  run.width = 320;
  run.height = 240;
  run.frames = 100;
  // As the full host's run (the same clip, packer and encoder).
  run.psnrMinimum = 20.0;
  run.clipFramesMinimum = 90;
  run.ttl = 120;
  run.goFileAfter = "QUOR: StartCapture 320x240p25 4:2:0 RGB";
  run.writerCommand = "exec unshare --mount --propagation private sh -c \"" + hide + "exec env PULSE_SERVER=unix:'" +
                      folder.File("none") + "' HOME='" + folder.Path() + "' '" + OfxhostProgram() + "' '" +
                      QuorvelPluginFolder() +
                      "' --older-host --size 320x240 --fps 25 --frames 100 --pause 99:1000 --wait-stream 10 "
                      "--preroll 1000 --go-file go\"";
  run.writerEnd = "PLAYED ";
  RunQuorvelClipAndCheck(run, [](EncoderProcess& encoder) {
    const std::string played = ReadWholeFile(encoder.Dir().File("writer.txt"));
    EXPECT_NE(played.find("STREAMING"), std::string::npos) << played;
    EXPECT_NE(played.find("PLAYED 100 in "), std::string::npos) << played;
  });
}

}  // namespace
