#include "QuorvelClipRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

std::string ShellWaitForLogText(const EncoderProcess& encoder, const std::string& text) {
  return "i=0; until grep -qF '" + text + "' '" + encoder.Dir().File("log.txt") +
         "' || [ $i -ge 600 ]; do sleep 0.05; i=$((i+1)); done; ";
}

bool EndOnceTheWriterIsDone(EncoderProcess& encoder, int passLimitTenths, const std::string& writerFile,
                            const std::string& logText, const std::string& writerEnd) {
  const std::string writerOutput = encoder.Dir().File(writerFile);
  return encoder.EndOnce(
      [&] {
        return ReadWholeFile(writerOutput).find(writerEnd) != std::string::npos &&
               (logText.empty() || encoder.Log().find(logText) != std::string::npos);
      },
      std::chrono::seconds(passLimitTenths / 10 + 10), std::chrono::seconds(1));
}

namespace {

// The receiver has decoded the last picture the writer printed as posted (or it posted none).
bool LastPostedDecoded(const std::string& written, const std::string& framesFile) {
  const std::set<long long> posted = PostedClipFrames(written);
  if (posted.empty()) return true;
  for (const ReceivedFrameLine& line : ReadReceivedFrames(framesFile)) {
    if (line.clipFrame == *posted.rbegin()) return true;
  }
  return false;
}

// Gives the writer its go once capture runs in its format and its end once the receiver has
// decoded the last picture it posted (when it holds its clip: until then it posts the clip's first
// and last picture again, so that what the encoder holds goes on), and ends the encoder once the
// writer is done: a busy machine delays each, which then only lengthens the run (up to its pass
// limit).
void PlayAndEnd(EncoderProcess& encoder, const QuorvelClipRun& run, bool holdsClip) {
  const std::string writerFile = encoder.Dir().File("writer.txt");
  const std::string framesFile = encoder.Dir().File("frames.txt");
  bool go = !holdsClip;
  bool end = !holdsClip;
  encoder.EndOnce(
      [&] {
        if (!go && WritersCaptureStarted(encoder.Log())) go = WriteWholeFile(encoder.Dir().File("go"), "");
        const std::string written = ReadWholeFile(writerFile);
        if (!end && written.find("HOLDING\n") != std::string::npos && LastPostedDecoded(written, framesFile)) {
          end = WriteWholeFile(encoder.Dir().File("ended"), "");
        }
        return written.find(run.writerEnd) != std::string::npos;
      },
      std::chrono::seconds(run.ttl / 10 + 10), std::chrono::seconds(1));
}

}  // namespace

bool WritersCaptureStarted(const std::string& log) {
  const size_t start = log.rfind("QUOR: StartCapture ");
  if (start == std::string::npos) return false;
  const std::string line = log.substr(start, log.find('\n', start) - start);
  if (line.find(" FULL ") == std::string::npos && line.find(" NARR ") == std::string::npos) return false;
  const size_t success = log.find(kCaptureStartedLine, start);
  return success != std::string::npos && log.find("Input Format changed", start) > success;
}

std::set<long long> PostedClipFrames(const std::string& written) {
  std::set<long long> posted;
  for (size_t at = written.find("POSTED "); at != std::string::npos; at = written.find("POSTED ", at + 1)) {
    if (at == 0 || written[at - 1] == '\n') posted.insert(std::atoll(written.c_str() + at + 7));
  }
  return posted;
}

std::string HostWithPluginLog(const std::string& hostCommand, const std::vector<std::string>& keptFolders,
                              const std::string& firstMounts) {
  std::string keep = firstMounts;
  std::string made = "mkdir -p tmp";
  // The programs themselves stay reachable when the build tree is under /tmp.
  std::vector<std::string> folders = keptFolders;
  folders.push_back(BuildFolder());
  for (const std::string& folder : folders) {
    if (folder.rfind("/tmp/", 0) != 0) continue;
    const std::string inside = "tmp/" + folder.substr(5);
    made += " '" + inside + "'";
    keep += "mount --bind '" + folder + "' \"$PWD/" + inside + "\" && ";
  }
  return made + " && : > tmp/quorlog.txt && exec unshare --mount --propagation private sh -c \"" + keep +
         "mount --rbind \"$PWD/tmp\" /tmp && exec " + hostCommand + "\"";
}

int PluginFramesLeftOut(const std::string& pluginLog) {
  int lost = Occurrences(pluginLog, "OFXP: Not sent\n") + Occurrences(pluginLog, "OFXP: Frame SKIP call!\n") +
             Occurrences(pluginLog, ", remove frame ");
  std::istringstream lines(pluginLog);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" STREAM ") != std::string::npos &&
        (line.find(" NO FRAME ") != std::string::npos || line.find(" SKIP IT ") != std::string::npos)) {
      ++lost;
    }
    const std::string dropped = "drop previous ";
    const size_t at = line.find(dropped);
    if (at != std::string::npos) lost += std::atoi(line.c_str() + at + dropped.size());
  }
  return lost;
}

void RunQuorvelClipAndCheck(const QuorvelClipRun& run, const std::function<void(EncoderProcess&)>& more) {
  const std::string size = std::to_string(run.width) + " " + std::to_string(run.height);
  // The encoder logs every frame it drops or skips: the pictures it may leave out.
  EncoderProcess encoder("CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"" + std::to_string(run.videoBlocks) +
                         "\" video_type=\"" + std::to_string(run.width * 10000 + run.height) +
                         "\" video_rate=\"25000\" ColorSpace=\"0\" video_bits=\"8\" Multiplex=\"2\" "
                         "BufferSuze=\"1.0\" " + kLogDropsSetting + " " + run.extraSettings);
  // One companion: a shell that starts the writer in the background and becomes the receiver
  // (which gets the companion's signal when the encoder ends).
  const std::string pack =
      (run.pack.empty() ? "" : " --pack " + run.pack) + (run.range.empty() ? "" : " --range " + run.range);
  const std::string wait = run.writerAfter.empty() ? "" : ShellWaitForLogText(encoder, run.writerAfter);
  // The writer programs hold the clip's first picture until capture runs in its format.
  const bool holdsClip = run.writerCommand.empty() && run.goFileAfter.empty();
  const std::string writerCommand =
      run.writerCommand.empty() ? "exec '" + run.writer + "'" + pack + " --size " + size + " --fps 25 --frames " +
                                      std::to_string(run.frames) + " --wait 30" + (holdsClip ? " --go-file go --end-file ended" : "")
                                : run.writerCommand;
  const std::string go =
      run.goFileAfter.empty() ? "" : "(" + ShellWaitForLogText(encoder, run.goFileAfter) + "touch go) & ";
  const std::string writer = go + "(" + wait + writerCommand + ") > writer.txt 2>&1 & exec '" + ReceiverProgram() +
                             "' --clip " + size + " 1 --frames '" + encoder.Dir().File("frames.txt") + "' " +
                             run.receiverArguments;
  encoder.SetCompanion({"/bin/sh", "-c", writer}, "received.txt");
  for (const auto& [source, path] : run.binds) encoder.AddPrivateBind(source, path);
  std::vector<std::string> words = {"-ttl", std::to_string(run.ttl)};
  if (run.avCheck) words.push_back("-avcheck");
  START_ENCODER_OR_SKIP(encoder, words);
  PlayAndEnd(encoder, run, holdsClip);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(encoder.Dir().File("frames.txt"));
  ASSERT_EQ(lines.size(), size_t(totals.frames)) << received;
  size_t leading = 0;
  while (leading < lines.size() && lines[leading].clipFrame < 0) ++leading;
  const std::string posted = ReadWholeFile(encoder.Dir().File("writer.txt"));
  ASSERT_GT(lines.size(), leading) << received << posted << encoder.Log();
  std::set<long long> clipFrames;
  for (size_t i = leading; i < lines.size(); ++i) clipFrames.insert(lines[i].clipFrame);
  std::string numbers;
  for (size_t i = leading; i < lines.size(); ++i) numbers += ' ' + std::to_string(lines[i].clipFrame);
  const std::set<long long> postedFrames = PostedClipFrames(posted);
  // The pictures the encoder logged as left out: dropped or skipped, no room in the capture queue,
  // a post it refused.
  const std::string log = encoder.Log();
  const int encoderLeftOut = FramesLeftOut(log) + Occurrences(log, "QUOR: Post dropped");
  if (run.pluginLogged) {
    // The host played every clip frame; from the first that arrived each arrives but for those
    // the plug-in could not post (a busy encoder had not taken the last one, no free slot) and
    // those the encoder logged as left out.
    const std::string pluginLog = ReadWholeFile(encoder.Dir().File("tmp/quorlog.txt"));
    ASSERT_NE(pluginLog.find("OFXP: "), std::string::npos) << "the plug-in wrote no log";
    long long missing = 0;
    for (long long n = lines[leading].clipFrame; n < run.frames; ++n) missing += clipFrames.count(n) == 0 ? 1 : 0;
    const int leftOut = PluginFramesLeftOut(pluginLog) + encoderLeftOut;
    EXPECT_LE(missing, leftOut) << "clip frames:" << numbers << "\n" << received << posted << log << pluginLog;
  } else if (postedFrames.empty()) {
    EXPECT_GE(clipFrames.size(), size_t(run.clipFramesMinimum)) << received << posted << "clip frames:" << numbers;
  } else {
    // Every picture the writer posted arrives (from the clip's first on where the writer held it
    // until capture ran, else from the first that arrived), but for those the encoder logged as
    // left out: a picture it dropped or skipped, one the capture queue had no room for, a post it
    // refused.
    const long long first = holdsClip ? 0 : lines[leading].clipFrame;
    std::string missing;
    for (long long n : postedFrames) {
      if (n >= first && clipFrames.count(n) == 0) missing += ' ' + std::to_string(n);
    }
    EXPECT_LE(Occurrences(missing, " "), encoderLeftOut)
        << "posted, not decoded:" << missing << "\nclip frames:" << numbers << "\n" << received << posted << log;
  }
  EXPECT_EQ(totals.decoded, totals.frames - leading) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;
  EXPECT_GE(totals.psnrMinimum, run.psnrMinimum) << received;
  EXPECT_GT(lines.back().clipFrame, lines[leading].clipFrame) << received;
  for (size_t i = leading; i < lines.size(); ++i) {
    EXPECT_GE(lines[i].clipFrame, 0) << "frame " << i;
    EXPECT_LT(lines[i].clipFrame, run.frames) << "frame " << i;
    // The pictures before the clip's first (the writer's first format) may come from a build that
    // the clip's format then rebuilt, which starts the stamps again. From the clip's first picture
    // on the stamps only increase, and an empty frame repeats the picture before it: nothing comes
    // back from earlier.
    if (i > leading) {
      EXPECT_GT(int32_t(lines[i].stamp - lines[i - 1].stamp), 0) << "frame " << i;
      EXPECT_GE(lines[i].clipFrame, lines[i - 1].clipFrame) << "frame " << i;
    }
  }
  if (!run.writerAfter.empty()) {
    EXPECT_TRUE(AppearInOrder(encoder.Log(), {run.writerAfter, "QUOR: New Connection accepted AVID#",
                                              "CAPT: CaptureStart - SUCCESS"}))
        << encoder.Log();
  }
  if (run.avCheck) {
    // The writer's sound clicks where its pictures flash (every 25th clip frame), both stamped with
    // the writer's time. A picture posted late (empty frames stood in for its period) is handed on
    // later than its sound, never earlier: where the writer was never late, every flash lines up
    // within a frame period of 25 fps. The measure folds the difference into half a second either
    // side, so a picture more than half a second late reads as early by a second less its delay;
    // the empty frames bound that delay.
    const std::vector<int> offsets = AvCheckOffsets(log);
    const int emptyFrames = Occurrences(log, "QUOR: No activity, DROP");
    const bool writerLate = emptyFrames > 0 || log.find("QUOR: Late post") != std::string::npos;
    constexpr int kFramePeriodMs = 40;
    const int latestPictureMs = (emptyFrames + 1) * kFramePeriodMs;
    for (int offset : offsets) {
      if (!writerLate) {
        EXPECT_LE(std::abs(offset), kFramePeriodMs) << log;
      } else if (offset > kFramePeriodMs) {
        EXPECT_LE(1000 - offset, latestPictureMs) << "offset " << offset << "\n" << log;
      }
    }
    EXPECT_GE(offsets.size(), 1u) << received << log;
  }
  if (more) more(encoder);
}
