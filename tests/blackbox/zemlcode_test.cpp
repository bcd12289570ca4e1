// zemlcode, the codec's whole-stream tool, run as a user runs it: every kernel level the
// processor offers codes the same stream and decodes the same pictures, at the light and the
// full motion search, with P and with R frames, and a fixed quality codes every frame at its
// index.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"
#include "framework/CpuId.h"

namespace {

// Few frames: the sanitized tool codes a 1080p picture in seconds. Enough for the rate control
// to move and for every slice to code several pictures.
constexpr int kLevelFrames = 3;
constexpr const char* kQualityFrames = "4";

std::vector<SimdLevel> ZemlcodeLevelsOfThisProcessor() {
  const CpuFeatures features = ReadCpuFeatures(HardwareCpuIdSource());
  std::vector<SimdLevel> levels;
  for (SimdLevel level : {SimdLevel::None, SimdLevel::Sse, SimdLevel::Sse2, SimdLevel::Sse3, SimdLevel::Ssse3,
                          SimdLevel::Sse41, SimdLevel::Avx2}) {
    if (features.Supports(level)) levels.push_back(level);
  }
  return levels;
}

ChildResult RunZemlcode(const TempDir& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ZemlcodeProgram());
  return RunProgram(dir.Path(), arguments);
}

// One coding of the synthetic sequence with the options, at each of the levels: every run
// decodes with 0 mismatches, codes the frame types of `total`, and writes the very stream and
// decoded pictures of the first level's run.
struct LevelRuns {
  std::vector<std::string> options;
  int frames = 0;
  const char* total = "";
  std::vector<SimdLevel> levels;
};

void ExpectEveryLevelCodesTheSame(const LevelRuns& runs) {
  TempDir dir(TempDirPlace::kMemory);
  std::string firstStream;
  std::string firstDecoded;
  for (SimdLevel level : runs.levels) {
    SCOPED_TRACE(SimdLevelName(level));
    std::vector<std::string> arguments = {"--frames",       std::to_string(runs.frames), "--kernels",
                                          SimdLevelName(level), "--write-stream", "stream",
                                          "--write-decoded", "decoded",              "--quiet"};
    arguments.insert(arguments.end(), runs.options.begin(), runs.options.end());
    const ChildResult result = RunZemlcode(dir, arguments);
    ASSERT_TRUE(result.exited && result.status == 0) << result.output;
    EXPECT_NE(result.output.find(" mismatches=0 failed=0 "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(runs.total), std::string::npos) << result.output;
    // The level took effect: no variant with the portable kernels, the transforms' from SSSE3 on.
    std::smatch installed;
    ASSERT_TRUE(std::regex_search(result.output, installed, std::regex(R"(kernels=\S+: (\d+) codec kernels)")))
        << result.output;
    const int variants = std::stoi(installed[1].str());
    if (level == SimdLevel::None) {
      EXPECT_EQ(variants, 0);
    }
    if (level >= SimdLevel::Ssse3) {
      EXPECT_GT(variants, 0);
    }
    const std::string stream = ReadWholeFile(dir.File("stream"));
    const std::string decoded = ReadWholeFile(dir.File("decoded"));
    // Raw yuv422p12le: 1920x1080 luma and two 960x1080 chroma planes, 2 bytes a sample.
    ASSERT_EQ(decoded.size(), size_t(runs.frames) * 1920 * 1080 * 2 * 2);
    ASSERT_FALSE(stream.empty());
    if (firstStream.empty()) {
      firstStream = stream;
      firstDecoded = decoded;
    } else {
      EXPECT_TRUE(stream == firstStream) << "the coded records differ from the portable kernels'";
      EXPECT_TRUE(decoded == firstDecoded) << "the decoded pictures differ from the portable kernels'";
    }
    std::filesystem::remove(dir.File("stream"));
    std::filesystem::remove(dir.File("decoded"));
  }
}

// The stream holds P frames with searched motion: the levels' SAD kernels meet too.
TEST(Zemlcode, EveryKernelLevelCodesTheSameStreamAndDecodesTheSamePictures) {
  ExpectEveryLevelCodesTheSame({{}, kLevelFrames, "TOTAL frames=3 I=1 P=2 ", ZemlcodeLevelsOfThisProcessor()});
}

// The other searches and frame types alike: the light search with R frames at every level;
// the light search with P frames and the full search with R frames on the portable kernels and
// the processor's highest level, which between them hold every kind of variant. Two frames
// each keep the sanitized runs short: an I frame, then a P or an R frame.
TEST(Zemlcode, EveryKernelLevelCodesTheSameStreamAtEverySearchWithAndWithoutRefresh) {
  const std::vector<SimdLevel> every = ZemlcodeLevelsOfThisProcessor();
  const std::vector<SimdLevel> ends = {every.front(), every.back()};
  const LevelRuns configurations[] = {
      {{"--search", "2", "--refresh", "2"}, 2, "TOTAL frames=2 I=1 P=0 R=1 S=0 ", every},
      {{"--search", "2"}, 2, "TOTAL frames=2 I=1 P=1 R=0 S=0 ", ends},
      {{"--search", "12", "--refresh", "2"}, 2, "TOTAL frames=2 I=1 P=0 R=1 S=0 ", ends},
  };
  for (const LevelRuns& runs : configurations) {
    SCOPED_TRACE("search " + runs.options[1] + (runs.options.size() > 2 ? " with refresh" : " without refresh"));
    ExpectEveryLevelCodesTheSame(runs);
  }
}

TEST(Zemlcode, AFixedQualityCodesEveryFrameAtItsIndex) {
  TempDir dir;
  const ChildResult result = RunZemlcode(dir, {"--quality", "40", "--frames", kQualityFrames});
  ASSERT_TRUE(result.exited && result.status == 0) << result.output;
  const std::regex frameLine(R"(^frame +\d+ (\S+) search=12 mv= *(\d+) quality=(\S+) )");
  std::istringstream lines(result.output);
  int frames = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, frameLine)) continue;
    EXPECT_EQ(match[1].str(), frames == 0 ? "IIII" : "PPPP") << line;  // an I frame, then P frames
    if (frames == 0) {
      EXPECT_EQ(match[2].str(), "0") << "an I frame has no motion part: " << line;
    }
    ++frames;
    EXPECT_EQ(match[3].str(), "40,40,40,40") << line;
  }
  EXPECT_EQ(frames, std::stoi(kQualityFrames)) << result.output;
  EXPECT_NE(result.output.find("TOTAL frames=4 I=1 P=3 R=0 S=0 quality=40..40 "), std::string::npos) << result.output;
}

TEST(Zemlcode, IntraAndRefreshRunsCodeTheirFrameTypesAndReportThemByType) {
  struct Run {
    std::vector<std::string> arguments;
    const char* total;
    const char* byType;
  };
  const Run runs[] = {
      {{"--intra"}, "TOTAL frames=4 I=4 P=0 R=0 S=0 ", "TOTAL I frames=4 mean_bytes="},
      {{"--refresh", "3"}, "TOTAL frames=4 I=1 P=0 R=3 S=0 ", "TOTAL R frames=3 mean_bytes="},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.arguments[0]);
    TempDir dir;
    std::vector<std::string> arguments = {"--frames", kQualityFrames, "--quiet"};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    const ChildResult result = RunZemlcode(dir, arguments);
    ASSERT_TRUE(result.exited && result.status == 0) << result.output;
    EXPECT_NE(result.output.find(" mismatches=0 failed=0 "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(run.total), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(run.byType), std::string::npos) << result.output;
    EXPECT_TRUE(std::regex_search(result.output, std::regex(R"(TOTAL fps=\d+\.\d+ )"))) << result.output;
  }
}

// The PSNR figure of the TOTAL line.
double ZemlcodeTotalPsnr(const std::string& output) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(R"(TOTAL .* PSNR Y=\S+ U=\S+ V=\S+ all=(\S+) )"))) return 0;
  return std::stod(match[1].str());
}

TEST(Zemlcode, SearchedMotionFollowsAPanBetterThanNoMotion) {
  TempDir dir;
  double psnr[2] = {};
  const char* searches[] = {"0", "7"};
  for (int i = 0; i < 2; ++i) {
    const ChildResult result =
        RunZemlcode(dir, {"--mbps", "50", "--pan", "6,2", "--search", searches[i], "--frames", kQualityFrames, "--quiet"});
    ASSERT_TRUE(result.exited && result.status == 0) << result.output;
    EXPECT_NE(result.output.find(" mismatches=0 failed=0 "), std::string::npos) << result.output;
    psnr[i] = ZemlcodeTotalPsnr(result.output);
    ASSERT_GT(psnr[i], 20) << result.output;
  }
  EXPECT_GT(psnr[1], psnr[0] + 1) << "search 7 " << psnr[1] << " dB, search 0 " << psnr[0] << " dB";
}

TEST(Zemlcode, RunsItCannotDoAreRefusedBeforeCoding) {
  struct Refused {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Refused cases[] = {
      {{"--kernels", "AVX512"}, "bad or incomplete option --kernels"},
      {{"--kernels"}, "bad or incomplete option --kernels"},
      {{"--pan", "6"}, "bad or incomplete option --pan"},
      {{"--pan", "1.5,2"}, "bad or incomplete option --pan"},
      {{"--search", "13"}, "bad or incomplete option --search"},
      {{"--refresh", "1"}, "bad or incomplete option --refresh"},
      {{"--intra", "--refresh", "5"}, "--intra and --refresh exclude each other"},
      {{"--write-stream", "missing/stream"}, "cannot open missing/stream"},
      {{"--write-decoded", "missing/decoded"}, "cannot open missing/decoded"},
  };
  for (const Refused& c : cases) {
    TempDir dir;
    std::vector<std::string> arguments = {"--frames", "1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ChildResult result = RunZemlcode(dir, arguments);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    // The usage printed with the refusal names the TOTAL line too: only a line of its own counts.
    const bool coded = result.output.starts_with("TOTAL ") || result.output.find("\nTOTAL ") != std::string::npos;
    EXPECT_FALSE(coded) << "nothing is coded: " << result.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

}  // namespace
