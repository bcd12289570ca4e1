// The codec descriptor: its limits through the accessors, its entries through the forwarders,
// the library choice by "ZemlVer" and the one-time initialisation behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/coding/CodecLibrary.h"
#include "codec/coding/ZemlInit.h"
#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/filters/NoiseFilter.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "common/ChildProcess.h"
#include "common/MemoryProfile.h"

namespace {

TEST(CodecLibrary, AccessorsGiveTheDescriptorsLimits) {
  EXPECT_EQ(g_ActiveCodec, &kZemlCodecDesc5);
  EXPECT_EQ(CodecLibVersion(), 5102);
  EXPECT_EQ(CodecLibLevel(), 5);
  EXPECT_EQ(CodecLibMajor(), 51);
  EXPECT_EQ(CodecLibMaxSampling(), 2);
  EXPECT_EQ(CodecLibMaxBitDepth(), 12);
  EXPECT_EQ(CodecLibMaxWidth(), 4096);
  EXPECT_EQ(CodecLibMaxHeight(), 576);
  EXPECT_EQ(CodecLibMaxPixels(), 4096 * 272);
  EXPECT_EQ(CodecLibMaxSlices(), 8);
  EXPECT_EQ(CodecLibMaxFrameBytes(), 510000);
  EXPECT_EQ(CodecLibMaxPackets(), 255);
  EXPECT_EQ(CodecLibMaxPacketBytes(), 2000);
}

TEST(CodecLibrary, ForwardersReachTheCodecsServices) {
  EXPECT_EQ(CodecLibQuery(1000, 0), 960);
  EXPECT_EQ(CodecLibNearestSizeUp(1000, 7), 1024);
  uint8_t packet[16] = {};
  packet[11] = 3;
  packet[12] = 2;
  EXPECT_EQ(CodecLibPacketIndex(packet), 2);
  EXPECT_EQ(CodecLibIsLastPacket(packet), 1);
  EXPECT_EQ(CodecLibIsPacketSizeValid(packet), 1);

  uint8_t record[7];
  zeml5::PutFrameLength(record, 3);
  zeml5::WriteFrameHeader(record + 4, zeml5::kFrameS, 1920, 272, 0);
  int type = -1, width = 0, height = 0, flag = -1;
  EXPECT_EQ(CodecLibParseHeader(record, &type, &width, &height, &flag), 7);
  EXPECT_EQ(type, zeml5::kFrameS);
  EXPECT_EQ(width, 1920);

  uint8_t area[16];
  uint8_t* packets[255] = {area};
  int32_t lengths[255];
  ASSERT_EQ(zeml5::PacketizeFrame(200, record, packets, lengths, nullptr, 1), 1);
  const uint8_t* received[] = {area};
  uint8_t rebuilt[7];
  EXPECT_EQ(CodecLibDepacketize(rebuilt, 7, 1, received, lengths), 7);
}

// Initialising the codec cannot be undone, and any earlier test of this program may already have
// done it: these cases run again, alone, in a new process of the test program, which finds the
// case's argument in its environment.
constexpr const char* kFreshCaseVariable = "CODEC_LIBRARY_FRESH_CASE";

// In that new process, the case's argument; in the test program's own run, null.
const char* FreshCaseArgument() { return getenv(kFreshCaseVariable); }

// Runs the current test in a new process of this program with the argument, and expects it to pass.
void ExpectPassesInAFreshProcess(const std::string& argument) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  ProgramWords program({"/proc/self/exe", filter, "--gtest_brief=1"});
  program.SetEnvironment(kFreshCaseVariable, argument)
      .UnsetEnvironment("GTEST_TOTAL_SHARDS")
      .UnsetEnvironment("GTEST_SHARD_INDEX");
  const ChildResult result = RunInChild([&] { program.Exec(); });
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 0) << "argument \"" << argument << "\"\n" << result.output;
}

void ExpectSelection(const char* stored) {
  MemoryProfile profile;
  if (stored) profile.SetString("KV_HD_ENCODER", "ZemlVer", stored);
  g_ProfSect.Attach(&profile, "KV_HD_ENCODER", nullptr);
  EXPECT_EQ(SelectCodecLibrary(), 0);
  EXPECT_EQ(g_ActiveCodec, &kZemlCodecDesc5);
  EXPECT_EQ(zeml5::DenoiseGain[700], 8192) << "the noise filter's tables are built";
  EXPECT_EQ(zeml5::DenoiseOffsetA[0], 499);
  EXPECT_EQ(ZemlInit(), 1) << "a second initialisation does nothing";
  ZemlDecompress* decoder = CodecLibCreateDecoder();
  EXPECT_NE(decoder, nullptr);
  delete decoder;
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
}

// The empty argument stands for no stored generation.
TEST(CodecLibrary, AnyStoredGenerationSelectsGenerationFiveAndInitialises) {
  const char* stored = FreshCaseArgument();
  if (stored == nullptr) {
    for (const char* generation : {"", "5", "3", "7"}) ExpectPassesInAFreshProcess(generation);
    return;
  }
  ExpectSelection(*stored != '\0' ? stored : nullptr);
}

TEST(CodecLibrary, InitialisationAlwaysRunsItsStepsWhateverTheOnceFlag) {
  if (FreshCaseArgument() == nullptr) {
    ExpectPassesInAFreshProcess("once");
    return;
  }
  EXPECT_EQ(ZemlInit(), 0);
  zeml5::DenoiseGain[700] = 1;
  EXPECT_EQ(ZemlInit(), 1);
  EXPECT_EQ(zeml5::DenoiseGain[700], 1) << "the once-flag holds";
  EXPECT_EQ(ZemlInitAlways(), 0);
  EXPECT_EQ(zeml5::DenoiseGain[700], 8192);
  EXPECT_EQ(ZemlInit(), 1);
}

TEST(CodecLibrary, OnlyAnotherGenerationIsStoredForTheNextStart) {
  MemoryProfile profile;
  g_ProfSect.Attach(&profile, "KV_HD_ENCODER", nullptr);
  EXPECT_EQ(SetCodecLibraryVersion(5), 0);
  EXPECT_EQ(SetCodecLibraryVersion(3), 0);
  EXPECT_EQ(profile.Writes(), 0);
  EXPECT_EQ(SetCodecLibraryVersion(4), 1);
  EXPECT_EQ(profile.Values()["KV_HD_ENCODER\\ZemlVer"], "4");
  EXPECT_EQ(g_ActiveCodec, &kZemlCodecDesc5) << "the choice takes effect at the next start";
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
}

}  // namespace
