#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

constexpr int kNotesClipFrames = 10;
constexpr int kNotesFps = 25;

// A settings file as a hand edit leaves it: numbers past 32 bits, a decimal comma, a mode the
// encoder does not have. Each is said once in the log with the key, the text as stored and the
// value in use; the stream runs with those values (none wrapped into another number: the port
// past 32 bits once wrapped to a port nobody listens on, the target to 1 kbps).
TEST(EncoderSettingNotes, ValuesNotUsedAsWrittenAreSaidOnceAndTheStreamRunsOnWhatTheySay) {
  EncoderProcess encoder("FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"6400360\" video_rate=\"" +
                         std::to_string(kNotesFps * 1000) +
                         "\" file422=\"1\" video_bits=\"8\" Multiplex=\"2\" TargetBitrate=\"4294967297\" "
                         "udp_port=\"99999999999\" BufferSuze=\"0,8\" FEC=\"4294967297\" "
                         "codecMAXIFrameDistance=\"4294967297\" resolution=\"12\"");
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "640", "360",
                                                             std::to_string(kNotesClipFrames),
                                                             std::to_string(kNotesFps * 100), "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  encoder.SetCompanion({ReceiverProgram(), "--clip", "640", "360", "1", "--frames", encoder.Dir().File("frames.txt")},
                       "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses});
  EndOnceReceived(encoder, encoder.Dir().File("frames.txt"), size_t(2 * kNotesFps), kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received)) << encoder.Log();
  const std::string log = encoder.Log();

  const std::string outside = "is outside 32 bits (-2147483648 to 2147483647): the default ";
  for (const std::string& line : {
           "PROF: TargetBitrate \"4294967297\" " + outside + "3000 used",
           "PROF: udp_port \"99999999999\" " + outside + "1770 used",
           "PROF: FEC \"4294967297\" " + outside + "0 used",
           "PROF: codecMAXIFrameDistance \"4294967297\" " + outside + "300 used",
           std::string("PROF: BufferSuze \"0,8\" has a decimal comma (the decimal mark is a point): the default 3 used"),
           std::string("CAPT: resolution \"12\" is outside 0..7: the default 3 used"),
       }) {
    EXPECT_EQ(Occurrences(log, line + "\r\n"), 1) << line << "\n" << log;
  }
  // The values in use.
  EXPECT_EQ(Occurrences(log, "MAIN: codecBufferSizeSeconds=3.000\r\n"), Occurrences(log, "codecBufferSizeSeconds="));
  EXPECT_GE(Occurrences(log, "MAIN: TargetBitrate set 3000 corrected to 3000\r\n"), 1) << log;
  EXPECT_GE(Occurrences(log, "FEC settings: FEC_P_Enable=0,"), 1) << log;

  // The stream reached the port 1770 at full size, with P frames between the intra frames.
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  EXPECT_GE(int(totals.frames), 2 * kNotesFps) << received << log;
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_GE(totals.psnrMinimum, 30.0) << received;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(received, m, std::regex("FRAMES I=([0-9]+) P=([0-9]+)"))) << received;
  EXPECT_GT(std::stoi(m[2]), std::stoi(m[1])) << received;
  // What the encoder wrote back: what it used, so the next run reads them as written.
  const std::string settings = encoder.Settings();
  EXPECT_NE(settings.find(" udp_port=\"1770\""), std::string::npos) << settings;
  EXPECT_NE(settings.find(" TargetBitrate=\"3000\""), std::string::npos) << settings;
}

}  // namespace
