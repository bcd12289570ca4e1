// Dolby Vision metadata end to end: the writer tool posts 'R10L' or 'R12L' pictures carrying
// metadata to the encoder over the Quorvel link. The encoder sends it on as extra data, reports its
// values on the control socket and, for tunnelled metadata, probes the grading host it names; once
// the pictures carry none, the control socket answers "None".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "QuorvelClipRun.h"
#include "WireListener.h"
#include "common/ControlClient.h"
#include "common/DolbyPackets.h"
#include "common/Eventually.h"
#include "common/ProgramPaths.h"

namespace {

constexpr int kDolbyProbePort = 5077;
// Ten seconds at 25 frames a second, played once capture runs in the writer's format.
constexpr int kDolbyMetadataFrames = 250;
constexpr uint8_t kDolbyExtraDataType = 35;

struct DolbyEndToEndCase {
  const char* name;
  int mode;
  const char* pack;
  std::vector<std::pair<std::string, std::string>> answers;  // control names and values
  bool probes;
};

uint32_t DolbyProbeWord(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

class EncoderDolby : public ::testing::TestWithParam<DolbyEndToEndCase> {};

TEST_P(EncoderDolby, MetadataInThePicturesReachesTheWireTheControlSocketAndTheGradingHost) {
  const DolbyEndToEndCase& c = GetParam();
  const int control = FreeTcpPort();
  EncoderProcess encoder("CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"4\" video_type=\"6400480\" video_rate=\"25000\" "
                         "KelvarinDolbyID=\"5\" KelvarinDolbyName=\"" + std::string(300, 'k') +
                         "\" CaptureDolbyRaw=\"" + std::to_string(c.mode) + "\" PHPENCODER=\"" +
                         std::to_string(control) + "\" " + kLogDropsSetting);
  encoder.ShareTestNetwork();
  const std::string metadata = encoder.Dir().File("dolby.bin");
  std::vector<uint8_t> bytes;
  if (c.mode == 2) {
    DolbyTunnelSpec spec;
    spec.trimTargets = {1, 48};
    spec.port = kDolbyProbePort;
    spec.crush = 0.01f;
    spec.mid = 0.1f;
    spec.clip = 0.9f;
    bytes = BuildDolbyTunnelPacket(spec);
  } else {
    bytes = DolbyHdmiStream(BuildDolbyPayload(200, 62, 3079, 42, 2));
  }
  ASSERT_TRUE(WriteWholeFile(metadata, std::string(bytes.begin(), bytes.end())));
  encoder.SetCompanion({QuorwriterProgram(), "--pack", c.pack, "--size", "640", "480", "--fps", "25", "--frames", "350",
                        "--wait", "30", c.mode == 2 ? "--dolby-tunnel" : "--dolby-parity", metadata, "--dolby-frames",
                        std::to_string(kDolbyMetadataFrames), "--go-file", "go"},
                       "writer.txt");
  WireListener wire;
  WireListener probes(kDolbyProbePort);
  ASSERT_TRUE(wire.Bound() && probes.Bound());
  // The test ends the encoder itself; the passes only bound a run whose waits below all time out.
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "900"});
  ASSERT_TRUE(encoder.WaitUntil([&] { return WritersCaptureStarted(encoder.Log()); }, std::chrono::seconds(60)))
      << encoder.Log();
  ASSERT_TRUE(WriteWholeFile(encoder.Dir().File("go"), ""));

  const std::string& firstName = c.answers.front().first;
  const std::string& firstValue = c.answers.front().second;
  ASSERT_TRUE(encoder.WaitUntil([&] { return ControlResult(control, "get::" + firstName) == firstValue; },
                                std::chrono::seconds(40)))
      << ControlResult(control, "get::" + firstName) << encoder.Log()
      << ReadWholeFile(encoder.Dir().File("writer.txt"));
  for (const auto& [name, value] : c.answers) EXPECT_EQ(ControlResult(control, "get::" + name), value) << name;
  // The pictures after the metadata frames carry none.
  EXPECT_TRUE(encoder.WaitUntil([&] { return ControlResult(control, "get::DolbyInfo_Present") == "None"; },
                                std::chrono::seconds(30)))
      << encoder.Log() << ReadWholeFile(encoder.Dir().File("writer.txt"));
  EXPECT_EQ(ControlResult(control, "get::DolbyInfo_pq_max"), "None");
  encoder.Signal(SIGTERM);
  ASSERT_TRUE(encoder.WaitForExit());

  int extraData = 0;
  for (const std::vector<uint8_t>& d : wire.Stop()) {
    if (d.size() > 8 && d[3] == kDolbyExtraDataType) {
      EXPECT_EQ(d[8], c.mode) << "raw kind";
      ++extraData;
    }
  }
  // Each picture with metadata that the writer posted brings its metadata as extra data, but for
  // those the encoder left out.
  const std::string log = encoder.Log();
  const std::set<long long> posted = PostedClipFrames(ReadWholeFile(encoder.Dir().File("writer.txt")));
  const int withMetadata =
      int(std::count_if(posted.begin(), posted.end(), [](long long n) { return n < kDolbyMetadataFrames; }));
  EXPECT_GE(extraData, withMetadata - FramesLeftOut(log)) << log;
  const std::vector<std::vector<uint8_t>> sent = probes.Stop();
  if (!c.probes) {
    EXPECT_TRUE(sent.empty());
    return;
  }
  // One every 25 pictures with metadata (a second of them); a picture left out may be one of them.
  EXPECT_GE(int(sent.size()), withMetadata / 25 - FramesLeftOut(log)) << log;
  EXPECT_LE(sent.size(), size_t(kDolbyMetadataFrames / 25 + 1));
  for (const std::vector<uint8_t>& d : sent) {
    ASSERT_EQ(d.size(), 272u);
    EXPECT_EQ(DolbyProbeWord(d, 0), 0xD01B4C01u);
    EXPECT_EQ(DolbyProbeWord(d, 4), 200000u);
    EXPECT_EQ(DolbyProbeWord(d, 8), 5u);
    EXPECT_EQ(DolbyProbeWord(d, 12), 1205u << 16 | 81u);
    EXPECT_EQ(std::string(d.begin() + 16, d.end()), std::string(255, 'k') + std::string(1, '\0'));
  }
}

const std::vector<std::pair<std::string, std::string>> kTunnelAnswers = {
    {"DolbyInfo_pq_max", "3685"}, {"DolbyInfo_Present", "4"},         {"DolbyInfo_size", "188"},
    {"DolbyInfo_trims", "2"},     {"DolbyInfo_pq_min", "40"},         {"DolbyInfo_pq_avg", "409"},
    {"DolbyInfo_SourceIP", "127.0.0.1"}, {"DolbyInfo_SourcePort", "5077"}};

INSTANTIATE_TEST_SUITE_P(
    Modes, EncoderDolby,
    ::testing::Values(DolbyEndToEndCase{"TunnelledIn10Bits", 2, "R10L", kTunnelAnswers, true},
                      DolbyEndToEndCase{"TunnelledIn12Bits", 2, "R12L", kTunnelAnswers, true},
                      DolbyEndToEndCase{"ParityBits", 3, "R10L",
                                        {{"DolbyInfo_pq_max", "3079"},
                                         {"DolbyInfo_Present", "1"},
                                         {"DolbyInfo_size", "200"},
                                         {"DolbyInfo_trims", "2"},
                                         {"DolbyInfo_pq_min", "62"},
                                         {"DolbyInfo_pq_avg", "42"}},
                                        false}),
    [](const ::testing::TestParamInfo<DolbyEndToEndCase>& info) { return std::string(info.param.name); });

}  // namespace
