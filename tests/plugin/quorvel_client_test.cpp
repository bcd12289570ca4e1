#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "PluginLinkSupport.h"
#include "capture/quorvel/QuorvelWriter.h"
#include "common/TempDir.h"
#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"
#include "plugin/QuorvelState.h"

namespace {

using quorplug::QuorvelFrame;

// Counts the client's attempts to open the command object.
class ClientCountingMapper : public QuorShmMapper {
 public:
  quor::Region Map(const char* name, uint64_t size) override {
    if (std::string(name) == "/quorvel_cmd") ++commandOpens;
    return QuorShmMapper::Map(name, size);
  }
  int commandOpens = 0;
};

// The client on the real names with the test clock, and the encoder's side beside it.
class QuorvelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PluginPrivateShm()) GTEST_SKIP() << "no private /dev/shm";
    PluginTestClockSet(100000);
    quorplug::QuorvelConfigure(&mapper, nullptr, PluginTestClock);
  }
  void TearDown() override {
    quorplug::QuorvelConfigure(nullptr, nullptr, nullptr);
    encoder.Unlink();
  }
  // Creates the link, lets the client ask, accepts it and attaches.
  void ConnectClient(int nv = 4, int na = 1) {
    ASSERT_TRUE(encoder.Create(nv, na));
    PluginTestClockAdvance(1000);
    ASSERT_FALSE(quorplug::QuorvelConnect());
    ASSERT_EQ(quorplug::QuorvelConnState(), 1);
    ASSERT_TRUE(encoder.AcceptWaiting());
    ASSERT_TRUE(quorplug::QuorvelConnect());
  }
  // Takes the waiting video post as the encoder does.
  QuorVideoPost TakePost() {
    QuorVideoPost post;
    EXPECT_TRUE(QuorTakeVideoPost(encoder.Command(), &post));
    return post;
  }
  QuorvelFrame* FilledFrame(int width, int height, uint8_t seed) {
    QuorvelFrame* frame = quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, width, height, 0);
    if (frame) {
      for (int i = 0; i < frame->Size(); ++i) frame->Data()[i] = uint8_t(seed + i);
    }
    return frame;
  }

  ClientCountingMapper mapper;
  PluginEncoderSide encoder;
};

TEST_F(QuorvelClientTest, OfflineTheFirstAttemptIsAtOnceAndRetriesAre500MsApart) {
  EXPECT_FALSE(quorplug::QuorvelConnect());
  EXPECT_EQ(mapper.commandOpens, 1);
  PluginTestClockAdvance(499);
  EXPECT_FALSE(quorplug::QuorvelSendOnHold());
  EXPECT_EQ(mapper.commandOpens, 1);
  PluginTestClockAdvance(1);
  EXPECT_FALSE(quorplug::QuorvelConnect());
  EXPECT_EQ(mapper.commandOpens, 2);
  // A wrong magic leaves the client offline as well.
  ASSERT_TRUE(encoder.Create(2, 1));
  encoder.SetWord(quor::kOffMagic, 0x03765652);
  PluginTestClockAdvance(500);
  EXPECT_FALSE(quorplug::QuorvelConnect());
  EXPECT_EQ(quorplug::QuorvelConnState(), 0);
  EXPECT_EQ(encoder.Word(quor::kOffConnectTag), 0u);
}

TEST_F(QuorvelClientTest, AnAcceptedClientAttachesWithCountsClearedAndReadsTheRequirements) {
  ASSERT_TRUE(encoder.Create(3, 1));
  PluginTestClockAdvance(1000);
  EXPECT_FALSE(quorplug::QuorvelConnect());
  EXPECT_EQ(encoder.Word(184), quor::kTagAvid);
  const uint32_t id = encoder.Word(188);
  EXPECT_EQ(id & 1u, 1u);
  // The encoder's counts as a left-over post would leave them: attaching clears them.
  quor::StoreWord(encoder.Slots()[1], 0, 777);
  quor::StoreWord(encoder.Blocks()[0], 0, 55);
  VideoFrameFormat format{};
  format.width = 1920;
  format.height = 1080;
  format.rate = 29970;
  format.sampling = 1;
  format.bits = 10;
  QuorPublishRequired(encoder.Command(), format);
  QuorPublishState(encoder.Command(), 1, 0, 5);
  ASSERT_TRUE(encoder.AcceptWaiting());
  EXPECT_TRUE(quorplug::QuorvelConnect());
  EXPECT_TRUE(quorplug::QuorvelIsConnected());
  EXPECT_EQ(encoder.SlotCount(1), 0u);
  EXPECT_EQ(encoder.BlockCount(0), 0u);
  EXPECT_EQ(quorplug::QuorvelTotalCountFrames(), 3);
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 3);
  int width = 0, height = 0, scan = -1;
  double rate = 0;
  EXPECT_TRUE(quorplug::QuorvelRequiredResolution(&width, &height, &rate, &scan));
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_DOUBLE_EQ(rate, 30 / 1.001);
  EXPECT_EQ(scan, 0);
  EXPECT_EQ(quorplug::QuorvelRequiredBitwidth(), 10);
  EXPECT_FALSE(quorplug::QuorvelRequiredRgb());
  EXPECT_TRUE(quorplug::QuorvelHoldResolution());
  EXPECT_TRUE(quorplug::QuorvelNeedVideo());
  EXPECT_FALSE(quorplug::QuorvelMutePlayback());
  EXPECT_EQ(quorplug::QuorvelDebugReserved0(), 0u);
}

TEST_F(QuorvelClientTest, HeaderCountsAbove32And2AreMappedAs32And2) {
  ASSERT_TRUE(encoder.Create(32, 2));
  encoder.SetWord(quor::kOffSlotCount, 40);
  encoder.SetWord(quor::kOffBlockCount, 3);
  PluginTestClockAdvance(1000);
  quorplug::QuorvelConnect();
  ASSERT_TRUE(encoder.AcceptWaiting());
  ASSERT_TRUE(quorplug::QuorvelConnect());
  EXPECT_EQ(quorplug::QuorvelTotalCountFrames(), 32);
  // Such a header stays the same link at every later check.
  EXPECT_TRUE(quorplug::QuorvelConnect());
  EXPECT_TRUE(quorplug::QuorvelSendSkip(1.0));
}

// Each post kind: what lands in the mailbox, word by word at the format's offsets.
struct ClientPostCase {
  const char* name;
  int kind;  // 0 new, 1 copy, 2 stop with frame, 3 stop, 4 skip, 5 drop, 6 on hold
  uint32_t command;
  bool picture;
  uint64_t timeMs;
};

TEST_F(QuorvelClientTest, EveryPostWritesItsMailboxWordsAndTheEncoderTakesIt) {
  const ClientPostCase cases[] = {
      {"new", 0, 3, true, 2500}, {"copy", 1, 4, true, 2500}, {"stop frame", 2, 2, true, 2500},
      {"stop", 3, 2, false, 2500}, {"skip", 4, 4, false, 2500}, {"drop", 5, 5, false, 2500},
      {"on hold", 6, 1, false, 0},
  };
  ConnectClient(2, 1);
  quorplug::QuorvelSetVideoFormat(8, 4, 25.0, false, true, 8);
  quorplug::QuorvelSetInfoRange(quorplug::kQuorvelRangeFull);
  quorplug::QuorvelSetInfoTrans(2);
  quorplug::QuorvelSetInfoGamut(1);
  for (const ClientPostCase& c : cases) {
    SCOPED_TRACE(c.name);
    QuorvelFrame* frame = nullptr;
    if (c.picture) {
      frame = FilledFrame(8, 4, uint8_t(c.kind));
      ASSERT_NE(frame, nullptr);
      frame->SetLtc(10, 20, 30, 12, 1, true);
    }
    bool posted = false;
    switch (c.kind) {
      case 0: posted = quorplug::QuorvelSendNew(2.5, frame); break;
      case 1: posted = quorplug::QuorvelSendCopy(2.5, frame); break;
      case 2: posted = quorplug::QuorvelSendStop(2.5, frame); break;
      case 3: posted = quorplug::QuorvelSendStop(2.5, nullptr); break;
      case 4: posted = quorplug::QuorvelSendSkip(2.5); break;
      case 5: posted = quorplug::QuorvelSendDrop(2.5); break;
      case 6: posted = quorplug::QuorvelSendOnHold(); break;
    }
    ASSERT_TRUE(posted);
    EXPECT_EQ(encoder.Word(192), 1u);
    EXPECT_EQ(encoder.Word(196), quor::kTagAvid);
    EXPECT_EQ(encoder.Word(200), encoder.Word(188));
    EXPECT_EQ(encoder.Word(204), c.command);
    EXPECT_EQ(encoder.Word(224), 80004u);
    EXPECT_EQ(encoder.Word(228), 25000u);
    EXPECT_EQ(encoder.Word(236), 1u);
    EXPECT_EQ(encoder.Word(240), 2u);
    EXPECT_EQ(encoder.Word(244), 8u);
    EXPECT_EQ(encoder.Word(252), 0u);
    EXPECT_EQ(encoder.Word(256), 2u);
    EXPECT_EQ(encoder.Word(264), 1u);
    EXPECT_EQ(quor::LoadWord64(encoder.Command(), 272), c.timeMs);
    if (c.picture) {
      const uint32_t timecode = 12u | 30u << 5 | 20u << 11 | 10u << 17 | 1u << 22 | 0xC0000000u;
      EXPECT_EQ(encoder.Word(212), timecode);
      EXPECT_EQ(encoder.Word(280), kVideoPackRGBA);
      EXPECT_EQ(encoder.Word(284), 80004u);
      EXPECT_EQ(encoder.Word(288), uint32_t(frame->slot));
      EXPECT_EQ(encoder.Word(292), uint32_t(-4));
      EXPECT_EQ(encoder.Word(296), 32u);
      EXPECT_EQ(encoder.SlotCount(frame->slot), 128u);
      EXPECT_EQ(memcmp(encoder.SlotData(frame->slot), frame->Data(), 128), 0);
    } else {
      EXPECT_EQ(encoder.Word(212), 0u);
      EXPECT_EQ(encoder.Word(280), 0u);
    }
    const QuorVideoPost post = TakePost();
    if (c.picture) {
      QuorPicturePlan plan;
      EXPECT_EQ(QuorPlanPicture(post, encoder.nv, quor::kSlotSize, &plan), kQuorPostOk);
      EXPECT_EQ(plan.rowBytes, 32u);
      QuorFreeSlot(encoder.Slots(), encoder.nv, post.slot());
      quorplug::QuorvelReleaseVideoFrame(frame);
    }
    PluginTestClockAdvance(40);
  }
  // The disconnect post: command 0, tag, id, ready.
  quorplug::QuorvelDisconnect();
  EXPECT_EQ(encoder.Word(192), 1u);
  EXPECT_EQ(encoder.Word(204), 0u);
  EXPECT_EQ(encoder.Word(196), quor::kTagAvid);
  EXPECT_FALSE(quorplug::QuorvelIsConnected());
}

TEST_F(QuorvelClientTest, APostIsRefusedWhileTheLastIsUnreadAndTheMailboxStaysAsItWas) {
  ConnectClient(2, 1);
  QuorvelFrame* first = FilledFrame(4, 2, 1);
  ASSERT_TRUE(quorplug::QuorvelSendNew(1.0, first));
  std::vector<uint32_t> before(28);
  quor::CopyWordsIn(before.data(), encoder.Command(), quor::kOffVideo, 28);
  QuorvelFrame* second = FilledFrame(4, 2, 9);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  PluginTestClockAdvance(20);
  EXPECT_FALSE(quorplug::QuorvelSendNew(2.0, second));
  EXPECT_FALSE(quorplug::QuorvelSendSkip(2.0));
  std::vector<uint32_t> after(28);
  quor::CopyWordsIn(after.data(), encoder.Command(), quor::kOffVideo, 28);
  EXPECT_EQ(before, after);
  EXPECT_EQ(encoder.SlotCount(second->slot), 0u);
  TakePost();
  EXPECT_TRUE(quorplug::QuorvelSendNew(2.0, second));
  // A frame given back twice is only logged.
  quorplug::QuorvelReleaseVideoFrame(first);
  quorplug::QuorvelReleaseVideoFrame(first);
  quorplug::QuorvelReleaseVideoFrame(second);
}

TEST_F(QuorvelClientTest, WithoutAFreeSlotAllocationFailsAndRaisesTheBuffersHint) {
  ConnectClient(2, 1);
  QuorvelFrame* a = FilledFrame(4, 2, 1);
  QuorvelFrame* b = FilledFrame(4, 2, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 0);
  EXPECT_EQ(quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, 4, 2, 0), nullptr);
  EXPECT_EQ(quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, 4, 2, 0), nullptr);
  ASSERT_TRUE(quorplug::QuorvelSendNew(1.0, a));
  quorplug::QuorvelReleaseVideoFrame(a);
  // Slot a still belongs to the encoder (count not 0): no slot yet.
  EXPECT_EQ(quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, 4, 2, 0), nullptr);
  QuorFreeSlot(encoder.Slots(), encoder.nv, TakePost().slot());
  QuorvelFrame* c = FilledFrame(4, 2, 3);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(quorplug::QuorvelSendNew(1.04, c));
  EXPECT_EQ(encoder.Word(208), 2u + 3u);  // the slots plus three allocations that found none
  // A picture larger than a slot is refused.
  quorplug::QuorvelReleaseVideoFrame(c);
  quorplug::QuorvelReleaseVideoFrame(b);
  QuorFreeSlot(encoder.Slots(), encoder.nv, TakePost().slot());
  EXPECT_EQ(quorplug::QuorvelAllocVideoFrame(kVideoPackA46L, 4096, 2161, 0), nullptr);
  EXPECT_EQ(quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, 0, 2, 0), nullptr);
}

TEST_F(QuorvelClientTest, AFrameIsReDescribedOnlyWhenThePictureFitsItsSlot) {
  ConnectClient(1, 1);
  QuorvelFrame* frame = FilledFrame(4, 2, 1);
  ASSERT_NE(frame, nullptr);
  frame->SetLtc(1, 2, 3, 4, 0, false);
  quorplug::FullFrame* full = frame;
  EXPECT_TRUE(full->SetFormat(kVideoPackA46L, 3840, 2160, 0));
  EXPECT_EQ(frame->RowBytes(), 3840 * 8);
  EXPECT_EQ(frame->Size(), 3840 * 8 * 2160);
  EXPECT_EQ(frame->timecode, 0u);
  EXPECT_FALSE(full->SetFormat(kVideoPackA46L, 4096, 2161, 0));   // past the slot
  EXPECT_FALSE(full->SetFormat(kVideoPackPLAN, 64, 64, 0));       // no packed row
  EXPECT_EQ(frame->Pack(), kVideoPackA46L);
  EXPECT_TRUE(full->SetFormat(kVideoPackRGBA, 5, 3, 24));
  EXPECT_EQ(frame->Size(), 72);
  quorplug::QuorvelReleaseVideoFrame(frame);
}

TEST_F(QuorvelClientTest, AFrameInUseKeepsItsSlotUntilReleasedWhenThePageIdChanges) {
  ConnectClient(2, 1);
  QuorvelFrame* held = FilledFrame(4, 2, 5);
  ASSERT_NE(held, nullptr);
  const uint32_t page = encoder.Word(quor::kOffPageId);
  ASSERT_TRUE(encoder.Create(2, 1));  // a restart that keeps the objects: page id + 1
  EXPECT_EQ(encoder.Word(quor::kOffPageId), page + 1);
  EXPECT_FALSE(quorplug::QuorvelConnect());
  EXPECT_EQ(quorplug::QuorvelConnState(), 4);
  EXPECT_TRUE(quorplug::QuorvelCollectsFrames());
  EXPECT_FALSE(quorplug::QuorvelConnect());
  EXPECT_NE(held->Data(), nullptr);  // still mapped: the packer may be writing into it
  held->Data()[0] = 1;
  quorplug::QuorvelReleaseVideoFrame(held);
  EXPECT_TRUE(quorplug::QuorvelConnect());
  EXPECT_EQ(quorplug::QuorvelTotalCountFrames(), 2);
  QuorvelFrame* fresh = FilledFrame(4, 2, 6);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(quorplug::QuorvelSendNew(1.0, fresh));
  EXPECT_EQ(TakePost().pack(), kVideoPackRGBA);
  quorplug::QuorvelReleaseVideoFrame(fresh);
}

TEST_F(QuorvelClientTest, ChangedCountsAreMappedAgainAndAClearedAcceptanceIsAskedAgain) {
  ConnectClient(2, 1);
  ASSERT_TRUE(encoder.Create(3, 2));  // other counts: acceptance and connect record cleared
  EXPECT_EQ(encoder.Word(quor::kOffAcceptedTag), 0u);
  EXPECT_FALSE(quorplug::QuorvelConnect());
  EXPECT_EQ(quorplug::QuorvelConnState(), 1);
  EXPECT_EQ(encoder.Word(quor::kOffConnectTag), quor::kTagAvid);
  ASSERT_TRUE(encoder.AcceptWaiting());
  EXPECT_TRUE(quorplug::QuorvelConnect());
  EXPECT_EQ(quorplug::QuorvelTotalCountFrames(), 3);
}

TEST_F(QuorvelClientTest, AForeignAcceptedPairSendsTheClientBackToAsking) {
  ConnectClient(2, 1);
  encoder.SetWord(quor::kOffAcceptedTag, quor::kTagAdobe);
  encoder.SetWord(quor::kOffAcceptedId, 77);
  encoder.SetWord(quor::kOffConnectTag, 0);
  EXPECT_FALSE(quorplug::QuorvelSendSkip(1.0));
  EXPECT_EQ(quorplug::QuorvelConnState(), 1);
  EXPECT_EQ(encoder.Word(quor::kOffConnectTag), quor::kTagAvid);
  EXPECT_EQ(encoder.Word(192), 0u);
  // The other writer is dropped (as after its 2 s silence): the client is accepted again.
  encoder.SetWord(quor::kOffAcceptedTag, 0);
  ASSERT_TRUE(encoder.AcceptWaiting());
  EXPECT_TRUE(quorplug::QuorvelSendSkip(1.0));
}

TEST_F(QuorvelClientTest, ARemovedLinkTakesTheClientOfflineAndACacheFrameIsPostedOnceItIsBack) {
  ConnectClient(2, 1);
  encoder.Unlink();  // magic 0, objects removed
  EXPECT_FALSE(quorplug::QuorvelSendSkip(1.0));
  EXPECT_EQ(quorplug::QuorvelConnState(), 0);
  EXPECT_TRUE(quorplug::QuorvelCollectsFrames());
  QuorvelFrame* cached = quorplug::QuorvelAllocCacheFrame(kVideoPackRGBA, 6, 3, 0);
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(quorplug::QuorvelIsCacheFrame(cached));
  for (int i = 0; i < cached->Size(); ++i) cached->Data()[i] = uint8_t(3 * i);
  EXPECT_FALSE(quorplug::QuorvelSendNew(1.0, cached));
  ConnectClient(2, 1);
  ASSERT_TRUE(quorplug::QuorvelSendNew(1.0, cached));
  const QuorVideoPost post = TakePost();
  EXPECT_EQ(encoder.SlotCount(post.slot()), 72u);
  EXPECT_EQ(memcmp(encoder.SlotData(post.slot()), cached->Data(), 72), 0);
  EXPECT_TRUE(cached->inUse);  // the caller still holds the cache frame
  quorplug::QuorvelReleaseVideoFrame(cached);
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 1);  // the posted slot is the encoder's
}

TEST_F(QuorvelClientTest, ACachedFrameWithoutAFreeSlotIsKeptAndNotPosted) {
  ConnectClient(1, 1);
  QuorvelFrame* slot = FilledFrame(4, 2, 1);
  ASSERT_NE(slot, nullptr);
  QuorvelFrame* cached = quorplug::QuorvelAllocCacheFrame(kVideoPackRGBA, 4, 2, 0);
  ASSERT_NE(cached, nullptr);
  EXPECT_FALSE(quorplug::QuorvelSendNew(1.0, cached));
  EXPECT_TRUE(cached->inUse);
  EXPECT_EQ(encoder.Word(192), 0u);
  quorplug::QuorvelReleaseVideoFrame(cached);
  quorplug::QuorvelReleaseVideoFrame(slot);
}

// The plug-in's unload frees the cache frames' blocks: a frame not in use at once, one a packer
// still holds when it is given back; a later request takes a new block.
TEST_F(QuorvelClientTest, FreeingTheCacheFramesWaitsForTheOneStillHeld) {
  quorplug::QuorvelFreeCacheFrames();  // what earlier cases left
  QuorvelFrame* first = quorplug::QuorvelAllocCacheFrame(kVideoPackRGBA, 4, 2, 0);
  QuorvelFrame* second = quorplug::QuorvelAllocCacheFrame(kVideoPackRGBA, 4, 2, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 2);
  quorplug::QuorvelReleaseVideoFrame(first);
  quorplug::QuorvelFreeCacheFrames();
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 1);
  EXPECT_NE(second->Data(), nullptr);  // still the packer's to write into
  quorplug::QuorvelReleaseVideoFrame(second);
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 0);
  QuorvelFrame* again = quorplug::QuorvelAllocCacheFrame(kVideoPackRGBA, 4, 2, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(quorplug::QuorvelIsCacheFrame(again));
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 1);
  quorplug::QuorvelReleaseVideoFrame(again);
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 1);  // kept for the next request
  quorplug::QuorvelFreeCacheFrames();
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 0);
}

TEST_F(QuorvelClientTest, AHeaderWithAnotherLayoutOrAShortObjectFailsTheAttach) {
  const uint32_t badWords[][2] = {{quor::kOffSlotSize, 65536}, {quor::kOffVideoOffset, 200}, {quor::kOffLogOffset, 0}};
  for (const auto& bad : badWords) {
    SCOPED_TRACE(bad[0]);
    ASSERT_TRUE(encoder.Create(2, 1));
    encoder.SetWord(bad[0], bad[1]);
    PluginTestClockAdvance(1000);
    quorplug::QuorvelConnect();
    ASSERT_TRUE(encoder.AcceptWaiting());
    EXPECT_FALSE(quorplug::QuorvelConnect());
    EXPECT_EQ(quorplug::QuorvelConnState(), 0);
    EXPECT_EQ(encoder.Word(204), 0u);  // the disconnect post
    EXPECT_EQ(encoder.Word(192), 1u);
    encoder.Unlink();
  }
  // A slot shorter than the header says: the mapping is refused instead of faulting later.
  ASSERT_TRUE(encoder.Create(2, 1));
  ASSERT_EQ(truncate("/dev/shm/quorvel_pic_1", 16384), 0);
  PluginTestClockAdvance(1000);
  quorplug::QuorvelConnect();
  ASSERT_TRUE(encoder.AcceptWaiting());
  EXPECT_FALSE(quorplug::QuorvelConnect());
  EXPECT_EQ(quorplug::QuorvelConnState(), 0);
}

// ---- Sound ----

TEST_F(QuorvelClientTest, SoundIsConvertedPerTypeAndFillsMissingChannelsWithSilence) {
  ConnectClient(2, 1);
  quorplug::QuorvelSetAudioFormat(4, 48000);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int16_t s16[] = {1, -2, 32767, -32768};
  const int32_t s32[] = {0x12345678, -65536, 0x7FFFFFFF, int32_t(0x80000000)};
  const float f32[] = {1.5f, -1.5f, 0.5f, nan};
  const double f64[] = {1.0, -1.0, -0.00001, 1e300};
  struct Row {
    const void* data;
    quorplug::QuorvelAudioType type;
    int16_t want[4];
  } rows[] = {
      {s16, quorplug::kQuorvelS16, {1, -2, 0, 0}},
      {s32, quorplug::kQuorvelS32, {0x1234, -1, 0, 0}},
      {f32, quorplug::kQuorvelFloat, {32767, -32768, 0, 0}},
      {f64, quorplug::kQuorvelDouble, {32767, -32767, 0, 0}},
  };
  double time = 10.0;
  for (const Row& row : rows) {
    EXPECT_EQ(quorplug::QuorvelPrebuffAudio(time, row.data, 2, 2, row.type), 2);
    time += 2.0 / 48000;
  }
  ASSERT_TRUE(quorplug::QuorvelSendAudioBuffer());
  EXPECT_EQ(encoder.Word(304), 1u);
  EXPECT_EQ(encoder.Word(320), 48000u);
  EXPECT_EQ(encoder.Word(324), 4u);
  EXPECT_EQ(quor::LoadWord64(encoder.Command(), 336), 10000u);
  EXPECT_EQ(encoder.Word(344), 4u);
  EXPECT_EQ(encoder.Word(348), 8u);
  EXPECT_EQ(encoder.Word(360), 0u);
  EXPECT_EQ(encoder.BlockCount(0), 64u);
  const int16_t* got = reinterpret_cast<const int16_t*>(encoder.BlockData(0));
  const int16_t secondFrames[4][4] = {{32767, -32768, 0, 0}, {0x7FFF, int16_t(0x8000), 0, 0}, {16383, 0, 0, 0},
                                      {0, 32767, 0, 0}};
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(got[r * 8 + j], rows[r].want[j]) << "type " << r << " channel " << j;
      EXPECT_EQ(got[r * 8 + 4 + j], secondFrames[r][j]) << "type " << r << " channel " << j;
    }
  }
  QuorSoundPost post;
  ASSERT_TRUE(QuorPeekSoundPost(encoder.Command(), &post));
  EXPECT_EQ(QuorCheckSoundPost(post, encoder.Blocks(), encoder.na).bytes, 64u);
  QuorFinishSoundPost(encoder.Command(), post, encoder.Blocks(), encoder.na);
  // Nothing buffered: nothing posted, but no failure either.
  EXPECT_TRUE(quorplug::QuorvelSendAudioBuffer());
  EXPECT_EQ(encoder.Word(304), 0u);
}

TEST_F(QuorvelClientTest, SoundWithoutChannelsOrLinkIsNotTakenAndAFullPostIsRefused) {
  const int16_t samples[4] = {1, 2, 3, 4};
  EXPECT_EQ(quorplug::QuorvelPrebuffAudio(1.0, samples, 2, 2, quorplug::kQuorvelS16), 0);  // offline
  ConnectClient(2, 1);
  quorplug::QuorvelSetAudioFormat(0, 48000);
  EXPECT_EQ(quorplug::QuorvelPrebuffAudio(1.0, samples, 2, 2, quorplug::kQuorvelS16), 0);
  quorplug::QuorvelSetAudioFormat(2, 48000);
  EXPECT_EQ(quorplug::QuorvelPrebuffAudio(1.0, samples, 2, 2, quorplug::kQuorvelS16), 2);
  ASSERT_TRUE(quorplug::QuorvelSendAudioBuffer());
  EXPECT_EQ(quorplug::QuorvelPrebuffAudio(1.1, samples, 2, 2, quorplug::kQuorvelS16), 2);
  EXPECT_FALSE(quorplug::QuorvelSendAudioBuffer());  // the last sound post is unread
  EXPECT_EQ(quorplug::QuorvelBufferedAudioFrames(), 2);
}

TEST_F(QuorvelClientTest, MoreThanASecondOfSoundDropsTheOldestHalfSecond) {
  ConnectClient(2, 1);
  quorplug::QuorvelSetAudioFormat(2, 1000);
  std::vector<int16_t> samples(2 * 1001);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i / 2);
  ASSERT_EQ(quorplug::QuorvelPrebuffAudio(5.0, samples.data(), 2, 1001, quorplug::kQuorvelS16), 1001);
  EXPECT_DOUBLE_EQ(quorplug::QuorvelBufferedAudioStamp(), 5.0);
  const int16_t more[2] = {-1, -1};
  ASSERT_EQ(quorplug::QuorvelPrebuffAudio(6.001, more, 2, 1, quorplug::kQuorvelS16), 1);
  EXPECT_EQ(quorplug::QuorvelBufferedAudioFrames(), 1001 - 500 + 1);
  EXPECT_DOUBLE_EQ(quorplug::QuorvelBufferedAudioStamp(), 6.001 - 501.0 / 1000);
  ASSERT_TRUE(quorplug::QuorvelSendAudioBuffer());
  const int16_t* got = reinterpret_cast<const int16_t*>(encoder.BlockData(0));
  EXPECT_EQ(got[0], 500);
  EXPECT_EQ(got[2 * 501], -1);
}

TEST_F(QuorvelClientTest, ASoundPostCarriesAtMostOneBlockAndTheRestFollowsWithItsStampMovedOn) {
  ConnectClient(2, 1);
  quorplug::QuorvelSetAudioFormat(8, 48000);
  const int capacity = int((quor::kBlockSize - 4) / 16);  // 48127 frames of 8 channels
  std::vector<int16_t> samples(size_t(8) * 48000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i);
  // One second exactly is kept whole; the next call brings the buffer past one block.
  ASSERT_EQ(quorplug::QuorvelPrebuffAudio(20.0, samples.data(), 8, 48000, quorplug::kQuorvelS16), 48000);
  ASSERT_EQ(quorplug::QuorvelPrebuffAudio(21.0, samples.data(), 8, 200, quorplug::kQuorvelS16), 200);
  ASSERT_TRUE(quorplug::QuorvelSendAudioBuffer());
  EXPECT_EQ(encoder.Word(348), uint32_t(capacity));
  EXPECT_EQ(encoder.BlockCount(0), uint32_t(capacity) * 16);
  EXPECT_EQ(reinterpret_cast<const int16_t*>(encoder.BlockData(0))[8 * 48000], 0);  // the second call's first
  EXPECT_EQ(quorplug::QuorvelBufferedAudioFrames(), 48200 - capacity);
  EXPECT_NEAR(quorplug::QuorvelBufferedAudioStamp(), 20.0 + capacity / 48000.0, 1e-9);
  QuorSoundPost post;
  ASSERT_TRUE(QuorPeekSoundPost(encoder.Command(), &post));
  QuorFinishSoundPost(encoder.Command(), post, encoder.Blocks(), encoder.na);
  ASSERT_TRUE(quorplug::QuorvelSendAudioBuffer());
  EXPECT_EQ(encoder.Word(348), uint32_t(48200 - capacity));
  EXPECT_EQ(quor::LoadWord64(encoder.Command(), 336), uint64_t((20.0 + capacity / 48000.0) * 1000));
}

// The encoder answers each picture post in its required format's size and rate: the picture's own
// when it took it, what it codes when it refused it. Three picture posts in a row answered with
// another format begin a refusal, logged with both formats; the first post answered with its own
// ends it. A refusal of another format is a new one.
class QuorvelClientRefusalTest : public QuorvelClientTest {
 protected:
  void SetUp() override {
    QuorvelClientTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(WriteWholeFile(log_, ""));
    quorplug::LogResetForTest(log_.c_str());
    ConnectClient(2, 1);
  }
  void TearDown() override {
    quorplug::LogResetForTest(nullptr);
    QuorvelClientTest::TearDown();
  }
  void PostAnswered(int width, int height, uint32_t answerSize, uint32_t answerRate) {
    ASSERT_TRUE(encoder.PostAnswered(width, height, answerSize, answerRate));
  }
  std::string Log() const { return ReadWholeFile(log_); }

  TempDir folder_;
  std::string log_ = folder_.File("quorlog.txt");
};

TEST_F(QuorvelClientRefusalTest, PicturesAnsweredWithAnotherFormatBeginARefusalThatEndsWhenOneIsTaken) {
  const uint32_t before = quorplug::QuorvelPictureRefusal().count;
  for (int i = 0; i < 3; ++i) PostAnswered(1000, 480, 9600480, 25000);
  EXPECT_FALSE(quorplug::QuorvelPictureRefusal().refused);  // the third answer is read at the next post
  ASSERT_TRUE(quorplug::QuorvelSendSkip(1.2));
  TakePost();
  quorplug::QuorvelRefusal refusal = quorplug::QuorvelPictureRefusal();
  ASSERT_TRUE(refusal.refused);
  EXPECT_EQ(refusal.count, before + 1);
  EXPECT_EQ(refusal.width, 1000);
  EXPECT_EQ(refusal.height, 480);
  EXPECT_DOUBLE_EQ(refusal.rate, 25.0);
  EXPECT_EQ(refusal.codedWidth, 960);
  EXPECT_EQ(refusal.codedHeight, 480);
  EXPECT_DOUBLE_EQ(refusal.codedRate, 25.0);
  const std::string line =
      "LNKC: Pictures of 1000x480 @ 25.000 fps REFUSED by the encoder, which codes 960x480 @ 25.000 fps";
  EXPECT_NE(Log().find(line), std::string::npos) << Log();
  // More of the same: the same refusal, told once.
  for (int i = 0; i < 4; ++i) PostAnswered(1000, 480, 9600480, 25000);
  EXPECT_EQ(quorplug::QuorvelPictureRefusal().count, before + 1);
  EXPECT_EQ(Log().find(line), Log().rfind(line)) << Log();
  // Taken: the refusal ends at the post after.
  PostAnswered(1024, 480, 10240480, 25000);
  PostAnswered(1024, 480, 10240480, 25000);
  EXPECT_FALSE(quorplug::QuorvelPictureRefusal().refused);
  EXPECT_NE(Log().find("LNKC: Pictures of 1024x480 @ 25.000 fps taken by the encoder again"), std::string::npos)
      << Log();
  // Another format refused is a new refusal.
  for (int i = 0; i < 4; ++i) PostAnswered(1002, 480, 9600480, 25000);
  refusal = quorplug::QuorvelPictureRefusal();
  EXPECT_TRUE(refusal.refused);
  EXPECT_EQ(refusal.count, before + 2);
  EXPECT_EQ(refusal.width, 1002);
}

// What is no refusal: answers with no size (an encoder that asks for none), a run of other formats
// broken by the picture's own, and posts the encoder has not read yet.
TEST_F(QuorvelClientRefusalTest, NoSizeABrokenRunAndUnreadPostsBeginNoRefusal) {
  for (int i = 0; i < 5; ++i) PostAnswered(1000, 480, 0, 0);
  EXPECT_FALSE(quorplug::QuorvelPictureRefusal().refused);
  for (uint32_t answer : {9600480u, 9600480u, 10000480u, 9600480u, 9600480u}) PostAnswered(1000, 480, answer, 25000);
  EXPECT_FALSE(quorplug::QuorvelPictureRefusal().refused);
  // Unread posts are refused by the client itself and judge nothing.
  quorplug::QuorvelSetVideoFormat(1000, 480, 25.0, false, true, 8);
  QuorvelFrame* frame = FilledFrame(1000, 480, 5);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(quorplug::QuorvelSendNew(1.0, frame));
  for (int i = 0; i < 4; ++i) {
    PluginTestClockAdvance(40);
    EXPECT_FALSE(quorplug::QuorvelSendSkip(1.0));
  }
  quorplug::QuorvelReleaseVideoFrame(frame);
  EXPECT_FALSE(quorplug::QuorvelPictureRefusal().refused);
  EXPECT_EQ(Log().find("REFUSED"), std::string::npos) << Log();
}

// A mapping the system refuses to unmap (here one whose address is not page-aligned, so munmap
// answers EINVAL) is reported by the shared-memory mapper with its errno, and the client's mapper
// logs it as "munmap ERR %i - %s".
TEST(QuorvelClientUnmap, AFailedUnmapIsLoggedWithItsErrno) {
  static int reported = 0;
  QuorShmMapper reporting([](int error) { reported = error; });
  alignas(4096) static uint8_t page[8192];
  reporting.Unmap(quor::Region{page + 1, 4096});
  EXPECT_EQ(reported, EINVAL);
  QuorShmMapper silent;
  silent.Unmap(quor::Region{page + 1, 4096});  // nobody to tell: nothing happens

  TempDir folder;
  const std::string log = folder.File("quorlog.txt");
  ASSERT_TRUE(WriteWholeFile(log, ""));
  quorplug::LogResetForTest(log.c_str());
  quorplug::QuorvelConfigure(nullptr, nullptr, nullptr);  // the client's own POSIX mapper
  quorplug::QuorvelMapper().Unmap(quor::Region{page + 1, 4096});
  quorplug::LogResetForTest(nullptr);
  const std::string text = ReadWholeFile(log);
  EXPECT_NE(text.find(": LNKC: munmap ERR " + std::to_string(EINVAL) + " - " + strerror(EINVAL)), std::string::npos)
      << text;
}

}  // namespace
