#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "QuorvelClipRun.h"
#include "ReceiverOutput.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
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
// where the codec codes 960), after a lead-in of posts without a picture as the plug-in makes:
// every picture is refused with the size named and the client learns what the encoder codes;
// neither the lead-in nor the pictures announce a format, so no chain is built for one, the
// encoder stays up and its settings keep the format they had.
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
  EXPECT_EQ(log.find("Capture reports Input"), std::string::npos) << log;
  EXPECT_EQ(log.find("Encoder_Open failed"), std::string::npos) << log;
  const std::string writer = ReadWholeFile(encoder.Dir().File("writer.txt"));
  // A loaded machine may leave the writer frames it could not post in time: some are enough.
  EXPECT_TRUE(AppearInOrder(writer, {"ACCEPTED", "POSTED ", "REFUSED 1000x480 CODED 960x480", "DONE"})) << writer;
  const std::string settings = encoder.Settings();
  EXPECT_NE(settings.find("video_type=\"6400480\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("video_rate=\"25000\""), std::string::npos) << settings;
}

// The real plug-in module in the test host, playing a timeline of a size at 25 fps into an encoder
// whose settings hold 640x480p25, with its control socket on the test's network. The host runs in
// a mount namespace of its own (within the encoder's, so it shares its /dev/shm) where a folder of
// the run is /tmp: the plug-in's log file there is the user's opt-in. What the control socket's
// status said while the host played is kept for the checks. Until the host's first frame the
// plug-in posts without a picture (3 s of preroll), so the chain's retries meanwhile meet a writer
// that has announced nothing.
class EncoderQuorvelTimeline : public ::testing::Test {
 protected:
  // Plays the size ("1000x480"); the host holds the frames after the first until the encoder's log
  // holds goAfter, when given. False when there is no private network (the test then skips).
  bool Play(const std::string& size, const std::string& goAfter) {
    const std::string go = goAfter.empty() ? "" : "(" + ShellWaitForLogText(encoder_, goAfter) + "touch go) & ";
    const std::string host =
        HostWithPluginLog(std::string("'") + OfxhostProgram() + "' '" + QuorvelPluginFolder() + "' --size " + size +
                              " --fps 25 --frames 125 --wait-stream 30 --preroll 3000" +
                              (goAfter.empty() ? "" : " --go-file go"),
                          {}, "");
    encoder_.SetCompanion({"/bin/sh", "-c", go + host}, "writer.txt");
    encoder_.ShareTestNetwork();
    if (!encoder_.Start({"-ttl", "600"})) return false;
    // The status as the host plays, until it names a refusal or the host is done.
    encoder_.WaitUntil(
        [&] {
          status_ = ControlResult(port_, "get::encoder_status");
          return status_.find("REFUSED") != std::string::npos || Writer().find("PLAYED ") != std::string::npos;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(200));
    EXPECT_TRUE(EndOnceTheWriterIsDone(encoder_, 600, "writer.txt", "", "PLAYED "))
        << "the host did not finish playing:\n" << Writer();
    EXPECT_TRUE(EndsCleanly(encoder_, 120)) << encoder_.Log();
    return true;
  }
  std::string PluginLog() const { return encoder_.Dir().File("tmp/quorlog.txt"); }
  std::string Writer() const { return ReadWholeFile(encoder_.Dir().File("writer.txt")); }
  // The rest of each log line that holds the text.
  static std::vector<std::string> LinesAfter(const std::string& log, const std::string& text) {
    std::vector<std::string> rests;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      const size_t from = at + text.size();
      rests.push_back(log.substr(from, log.find('\n', from) - from));
    }
    return rests;
  }

  int port_ = FreeTcpPort();
  EncoderProcess encoder_{"CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"4\" video_type=\"6400480\" video_rate=\"25000\" "
                          "PHPENCODER=\"" + std::to_string(port_) + "\""};
  std::string status_;
};

// 1000 columns, a width the codec codes only cut: the plug-in's every picture is refused. The
// encoder builds no chain for any format but the stored one (its device offers none that no
// picture announced) and stores nothing; the plug-in learns of the refusal, logs it with the size
// and tells the host once through its message suite; the control socket's status names it. A
// start after the run, without a writer, opens the stored 640x480p25.
TEST_F(EncoderQuorvelTimeline, AHostsTimelineTheEncoderCannotCodeIsRefusedToThePlugInAndChangesNothingStored) {
  if (!Play("1000x480", "")) GTEST_SKIP() << "no private network namespace: " << encoder_.Refusal();
  const std::string log = encoder_.Log();
  const std::string writer = Writer();
  EXPECT_TRUE(AppearInOrder(log, {"QUOR: New Connection accepted AVID#",
                                  "QUOR: Post dropped (picture the encoder cannot code: 1000x480,"}))
      << log;
  for (const std::string& start : LinesAfter(log, "QUOR: StartCapture ")) {
    EXPECT_EQ(start.rfind("640x480p25 ", 0), 0u) << start << "\n" << log;
  }
  for (const std::string& input : LinesAfter(log, "Capture reports Input")) {
    EXPECT_NE(input.find("Video: 640x480p25 "), std::string::npos) << input << "\n" << log;
  }
  const std::string settings = encoder_.Settings();
  EXPECT_NE(settings.find("video_type=\"6400480\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("video_rate=\"25000\""), std::string::npos) << settings;
  const std::string plugin = ReadWholeFile(PluginLog());
  EXPECT_NE(plugin.find("LNKC: Pictures of 1000x480 @ 25.000 fps REFUSED by the encoder, which codes 960x480"),
            std::string::npos)
      << plugin;
  EXPECT_EQ(Occurrences(writer, "MESSAGE "), 1) << writer;
  EXPECT_NE(writer.find("MESSAGE OfxMessageError QuorvelPicturesRefused: Quorvel: the encoder refuses the pictures "
                        "of 1000x480 at 25.000 fps"),
            std::string::npos)
      << writer;
  EXPECT_NE(status_.find("Quorvel REFUSED: 1000x480 at 25.000 fps"), std::string::npos) << status_;
  int exitStatus = -1;
  std::string again;
  ASSERT_TRUE(RunOnItsSettingsAgain(encoder_, {"-ttl", "1"}, 120, &exitStatus, &again)) << again;
  EXPECT_EQ(exitStatus, 0) << again;
  EXPECT_TRUE(AppearInOrder(again, {"Capture reports no valid detected", "-> Process: 640x480p25",
                                    "ENCR: Encoder_Open done"}))
      << again;
}

// 1024 columns the codec codes: the plug-in's pictures switch the chain from the stored format
// straight to theirs, which is stored; nothing is refused.
TEST_F(EncoderQuorvelTimeline, AHostsTimelineTheEncoderCodesSwitchesTheChainAndIsStored) {
  if (!Play("1024x480", "QUOR: StartCapture 1024x480p25")) {
    GTEST_SKIP() << "no private network namespace: " << encoder_.Refusal();
  }
  const std::string log = encoder_.Log();
  for (const std::string& start : LinesAfter(log, "QUOR: StartCapture ")) {
    EXPECT_TRUE(start.rfind("640x480p25 ", 0) == 0 || start.rfind("1024x480p25 ", 0) == 0) << start << "\n" << log;
  }
  for (const std::string& input : LinesAfter(log, "Capture reports Input")) {
    EXPECT_NE(input.find("Video: 1024x480p25 "), std::string::npos) << input << "\n" << log;
  }
  EXPECT_TRUE(AppearInOrder(log, {"QUOR: New Connection accepted AVID#", "Capture reports Input#0 Video: 1024x480p25",
                                  "QUOR: StartCapture 1024x480p25"}))
      << log;
  const std::string settings = encoder_.Settings();
  EXPECT_NE(settings.find("video_type=\"10240480\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("video_rate=\"25000\""), std::string::npos) << settings;
  EXPECT_EQ(ReadWholeFile(PluginLog()).find("REFUSED"), std::string::npos) << ReadWholeFile(PluginLog());
  EXPECT_EQ(Writer().find("MESSAGE "), std::string::npos) << Writer();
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
// /dev/shm); the receiver decodes, in clip order, every clip frame from the first that arrived but
// for those the plug-in (its log on) or the encoder logged as left out, and the sound file it
// writes (PCM, read back by ffmpeg) holds the tone.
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
  run.pluginLogged = true;
  run.ttl = 1200;  // the longest run; it ends once the host has played
  run.videoBlocks = 12;
  run.extraSettings = "AudioCodec=\"3\"";
  // The host starts a second after the link is up and stays on the last frame for a second, so
  // that what it queued is posted. Its first frame tells the encoder the clip's format, which
  // rebuilds the chain; the host holds the next frames until capture has started in that format
  // (on a loaded machine the rebuilds take seconds).
  run.goFileAfter = "QUOR: StartCapture 320x240p25 4:2:0 RGB";
  run.writerCommand = HostWithPluginLog(std::string("'") + OfxhostProgram() + "' '" + QuorvelPluginFolder() +
                                            "' --size 320x240 --fps 25 --frames 250 --pause 249:1000 --wait-stream 10 "
                                            "--preroll 1000 --go-file go",
                                        {server->Folder()});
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
// receiver decodes them in clip order, each but for those the plug-in or the encoder logged as
// left out.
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
  run.pluginLogged = true;
  run.ttl = 1200;  // the longest run; it ends once the host has played
  run.goFileAfter = "QUOR: StartCapture 320x240p25 4:2:0 RGB";
  run.writerCommand = HostWithPluginLog("env PULSE_SERVER=unix:'" + folder.File("none") + "' HOME='" + folder.Path() +
                                            "' '" + OfxhostProgram() + "' '" + QuorvelPluginFolder() +
                                            "' --older-host --size 320x240 --fps 25 --frames 100 --pause 99:1000 "
                                            "--wait-stream 10 --preroll 1000 --go-file go",
                                        {folder.Path()}, hide);
  run.writerEnd = "PLAYED ";
  RunQuorvelClipAndCheck(run, [](EncoderProcess& encoder) {
    const std::string played = ReadWholeFile(encoder.Dir().File("writer.txt"));
    EXPECT_NE(played.find("STREAMING"), std::string::npos) << played;
    EXPECT_NE(played.find("PLAYED 100 in "), std::string::npos) << played;
  });
}

}  // namespace
