// The quality test "-psnr": the encoder measures each coded frame against its captured picture
// and reports the running average and the minimum; a tighter bitrate gives a lower figure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "EncoderProcess.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"

namespace {

struct PsnrReport {
  bool found = false;
  double average = 0;
  double minimum = 0;
};

// The last "PSNR AVG" line of the log.
PsnrReport LastPsnrReport(const std::string& log) {
  PsnrReport report;
  const size_t at = log.rfind("PSNR AVG ");
  if (at == std::string::npos) return report;
  report.found = sscanf(log.c_str() + at, "PSNR AVG %lf MIN %lf", &report.average, &report.minimum) == 2;
  return report;
}

// The two targets: the clip codes near its best at the wide one; at the tight one even its first
// I frame, which weighs most in the running average, must give up quality. The sound is GSM: an
// AAC stream takes so much of a tight target that the encoder raises the target (to about
// 1150 kbit/s), and the run would no longer be tight.
constexpr int kWideKbps = 4000;
constexpr int kTightKbps = 150;

// Streams the clip with "-psnr" at the target bitrate until the report of the first 300 frames is
// written, then ends the encoder as its time to live would (15 s, counted in tenths of a second,
// is the bound).
PsnrReport StreamClipWithPsnr(int targetKbps, bool* skipped) {
  EncoderProcess encoder(
      "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"12800720\" video_rate=\"25000\" file422=\"1\" "
      "video_bits=\"8\" Multiplex=\"2\" AudioCodec=\"1\" BufferSuze=\"1.000\" TargetBitrate=\"" +
      std::to_string(targetKbps) + "\"");
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "1280", "720", "25", "2500", "1"});
  EXPECT_TRUE(clip.exited && clip.status == 0) << clip.output;
  *skipped = !encoder.Start({"-ttl", "150", "-psnr"});
  if (*skipped) return {};
  encoder.EndOnce([&] { return encoder.Log().find("PSNR AVG ") != std::string::npos; }, std::chrono::seconds(30),
                  std::chrono::milliseconds(0));
  EXPECT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_NE(log.find("Alloc PSNR frames"), std::string::npos) << log;
  EXPECT_EQ(log.find("incomaptible w FullCombine"), std::string::npos) << log;
  // The target is coded as given, not raised for the sound.
  EXPECT_EQ(log.find("Insufficient bitrate for streaming"), std::string::npos) << log;
  const PsnrReport report = LastPsnrReport(log);
  EXPECT_TRUE(report.found) << log;
  return report;
}

TEST(EncoderPsnrStream, ClipMeasuresWellAndATighterBitrateMeasuresLower) {
  bool skipped = false;
  const PsnrReport wide = StreamClipWithPsnr(kWideKbps, &skipped);
  if (skipped) GTEST_SKIP() << "no private network";
  ASSERT_TRUE(wide.found);
  const PsnrReport tight = StreamClipWithPsnr(kTightKbps, &skipped);
  ASSERT_TRUE(tight.found);
  EXPECT_GE(wide.average, 30.0);
  EXPECT_GE(tight.average, 20.0);
  // About 3.7 dB apart here; a rate control that ignored the target would give the same figure.
  EXPECT_LT(tight.average, wide.average - 1.0)
      << kWideKbps << " kbps: " << wide.average << " dB, " << kTightKbps << " kbps: " << tight.average << " dB";
  printf("PSNR average %.2f dB at %d kbps, %.2f dB at %d kbps\n", wide.average, kWideKbps, tight.average, kTightKbps);
  EXPECT_GT(wide.minimum, 0.0);
}

}  // namespace
