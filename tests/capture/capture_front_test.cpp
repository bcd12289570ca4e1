/*
 * Follows frame sets through the capture front: a callback or a device takes a set from the pool,
 * the set is queued with or without a picture, and a release returns it to the pool and a lent
 * picture to its device. The tests cover devices that lend their pictures and devices whose
 * pictures are converted into the set. The scripted device counts loans and returns, and the
 * census counts free and queued sets, so a lost or doubled one shows up. Tests open the front
 * before their first callback, and those that loop over cases close it after each round.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuTopology.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureStatus.h"
#include "capture/CaptureTakeFrame.h"
#include "capture/FrameSetPool.h"
#include "common/LogCapture.h"
#include "control/AppState.h"
#include "framework/system/SystemSync.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"

namespace {

using CaptureFront_ = CaptureFrontTest;

// Callback numbers (1-based) that a decimation value keeps, out of the first twelve.
struct DecimationCase {
  int c;
  std::vector<int> kept;
};

// Value 0 keeps every callback, 1 keeps one in two and 2 keeps one in three. Value 34 works the
// other way round and drops one in four: 4, 8 and 12. In each row callback 1 is kept.
const DecimationCase kDecimationCases[] = {
    {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {1, {1, 3, 5, 7, 9, 11}},
    {2, {1, 4, 7, 10}},
    {34, {1, 2, 3, 5, 6, 7, 9, 10, 11}},
};

// The lists end at callback 12, so a higher number would count as dropped.
bool Kept(const DecimationCase& test, int n) {
  for (int k : test.kept) {
    if (k == n) return true;
  }
  return false;
}

TEST_F(CaptureFront_, OnVideoFrameQueuesKeptFramesAndDecimatesTheRestWithoutPicture) {
  for (const DecimationCase& test : kDecimationCases) {
    ScriptedDevice device(true);
    // Twenty sets for twelve callbacks: nothing is released inside the loop, so a smaller pool
    // could run out and turn a kept frame into a drop.
    Open(&device, 20);
    CaptureFront().decimation.store(test.c);
    for (int n = 1; n <= 12; ++n) {
      CapFrame frame;
      device.Lend(&frame);
      const int result = input().OnVideoFrame(&frame, nullptr, n * 0.04);
      // New sets join at the tail, so the last one in the chain belongs to this callback. There is
      // always a head to start from, because a decimated callback queues a set too.
      CapPoolSet* queued = CaptureFront().queue.Head();
      while (queued->next) queued = queued->next;
      if (Kept(test, n)) {
        EXPECT_EQ(result, kCapFrameQueued) << "c " << test.c << " callback " << n;
        EXPECT_EQ(queued->state, kCapSetReady);
      } else {
        EXPECT_EQ(result, kCapFrameNoPicture) << "c " << test.c << " callback " << n;
        EXPECT_EQ(queued->state, kCapSetNoPicture);
        // Tells a picture left out on purpose from one that was missing or failed to convert,
        // since the state is the same in both cases.
        EXPECT_EQ(queued->decimated, 1);
      }
      // The time is stored for decimated callbacks as well, so the queue keeps an entry for each
      // moment of capture.
      EXPECT_DOUBLE_EQ(queued->captureTime, n * 0.04);
    }
    CapReleaseAllFrames();
    // Decimated frames were never taken, so only the kept ones come back.
    EXPECT_EQ(device.Releases(), int(test.kept.size())) << "c " << test.c;
    TearDown();
  }
}

TEST_F(CaptureFront_, PutFrameSetMarksDecimatedPicturesAsSkipped) {
  for (const DecimationCase& test : kDecimationCases) {
    ScriptedDevice device(true);
    Open(&device, 20);
    CaptureFront().decimation.store(test.c);
    for (int n = 1; n <= 12; ++n) {
      // Here the device fills the set before the front decides about decimation. The picture is
      // already lent by then, so the front can only mark the set as skipped and has to return the
      // picture later.
      CapFrameSet* set = input().GetFreeFrameSet();
      ASSERT_NE(set, nullptr);
      CapFrameSetReset(set);
      device.Lend(&set->frames[0]);
      set->state = kCapSetReady;
      input().PutFrameSet(set);
      // The set may still be read after the call because it stays in the queue until the release
      // below.
      EXPECT_EQ(set->state, Kept(test, n) ? kCapSetReady : kCapSetDecimated) << "c " << test.c << " callback " << n;
    }
    CapReleaseAllFrames();
    // Decimated sets still hold lent frames: every one comes back.
    EXPECT_EQ(device.Releases(), 12);
    EXPECT_EQ(device.Outstanding(), 0);
    TearDown();
  }
}

TEST_F(CaptureFront_, TheFirstCallbackAfterOpeningIsNeverDecimated) {
  ScriptedDevice device(true);
  Open(&device, 10);
  // Set to a value that does drop frames, so that keeping the first callback is not just the
  // effect of decimation being off.
  CaptureFront().decimation.store(34);
  CapFrame frame;
  device.Lend(&frame);
  // The input state is -1 until the first callback, which moves it to 0.
  EXPECT_EQ(CapGetInputState(0), -1);
  EXPECT_EQ(input().OnVideoFrame(&frame, nullptr, 1.0), kCapFrameQueued);
  EXPECT_EQ(CapGetInputState(0), 0);
  EXPECT_EQ(CapGetVideoFrameCount(), 1u);
}

TEST_F(CaptureFront_, AnExhaustedPoolDropsTheFrameCountsItAndWakesTheEncoder) {
  ScriptedDevice device(true);
  Open(&device, 6);
  // One frame more than the pool has sets.
  CapFrame frames[7];
  for (int i = 0; i < 6; ++i) {
    device.Lend(&frames[i]);
    ASSERT_EQ(input().OnVideoFrame(&frames[i], nullptr, i), kCapFrameQueued);
  }
  // Cleared first, because the six queued frames may have left the event set and the wait below
  // would then prove nothing.
  ResetEvent(CaptureFront().frameEvent);
  LogCapture log;
  device.Lend(&frames[6]);
  EXPECT_EQ(input().OnVideoFrame(&frames[6], nullptr, 6), kCapFrameDropped);
  // The line gives the clock's speed as the processor control reports it.
  const std::string dropLine = "5 CAPT: DROP: Video CALL BACK: AV buffer [6] overflow! CPUspeed " +
                               std::to_string(CpuGetSpeedPercent()) + "% VET-";
  // Compared by its beginning, since the rest of the line varies from run to run.
  EXPECT_EQ(log.Starting(dropLine).size(), 1u);
  EXPECT_EQ(CaptureFront().newDropsReason1.load(), 1u);
  EXPECT_EQ(CaptureFront().dropCount.load(), 1u);
  // A timeout of 0 polls the event without blocking. The encoder has to be woken on a drop too, as
  // it is the one that can free sets.
  EXPECT_EQ(WaitForSingleObject(CaptureFront().frameEvent, 0), WAIT_OBJECT_0);

  // A device that asks for a set itself meets the same drop.
  EXPECT_EQ(input().GetFreeFrameSet(), nullptr);
  EXPECT_EQ(CaptureFront().newDropsReason1.load(), 2u);
  EXPECT_EQ(WaitForSingleObject(CaptureFront().frameEvent, 0), WAIT_OBJECT_0);
  // The dropped picture stays with the device.
  CapReleaseAllFrames();
  // Seven pictures were lent and six were queued, so one is still out after the release.
  EXPECT_EQ(device.Outstanding(), 1);
}

// How lent frames leave the queue.
enum class Leaving { kReleased, kFlushed, kCaptureDisabled };

struct ReleaseCase {
  int mode3d;
  Leaving leaving;
};

TEST_F(CaptureFront_, EveryUsedFrameGoesBackOnceWhenItsSetLeaves) {
  // Both 3D modes go through each way of leaving: a plain release, a flush before the release, and
  // capture being switched off while the device still holds sets.
  const ReleaseCase cases[] = {{0, Leaving::kReleased}, {1, Leaving::kReleased}, {0, Leaving::kFlushed},
                               {1, Leaving::kFlushed},  {0, Leaving::kCaptureDisabled},
                               {1, Leaving::kCaptureDisabled}};
  for (const ReleaseCase& test : cases) {
    const std::string name = "3D " + std::to_string(test.mode3d) + ", case " + std::to_string(int(test.leaving));
    ScriptedDevice device(true);
    Open(&device, 8);
    // In mode 1 a set carries one picture per eye. Four sets then lend 8 pictures, against 4 in
    // mode 0, and the counts below are multiples of this number.
    const int perSet = test.mode3d == 1 ? 2 : 1;
    // Two sets queued through OnVideoFrame...
    for (int i = 0; i < 2; ++i) {
      CapFrame left;
      CapFrame right;
      device.Lend(&left, test.mode3d);
      if (test.mode3d) device.Lend(&right, test.mode3d);
      ASSERT_EQ(input().OnVideoFrame(&left, test.mode3d ? &right : nullptr, i), kCapFrameQueued) << name;
    }
    // ...and two filled by the device through GetFreeFrameSet.
    CapFrameSet* held[2];
    // The loop variable is a reference to the pointer, so the sets taken here land in the array
    // and can be handed over later.
    for (CapFrameSet*& set : held) {
      set = input().GetFreeFrameSet();
      ASSERT_NE(set, nullptr) << name;
      CapFrameSetReset(set);
      for (int eye = 0; eye < perSet; ++eye) device.Lend(&set->frames[eye], test.mode3d);
      set->state = kCapSetReady;
    }
    switch (test.leaving) {
      case Leaving::kReleased:
        for (CapFrameSet* set : held) input().PutFrameSet(set);
        CapReleaseAllFrames();
        EXPECT_EQ(device.Releases(), 4 * perSet) << name;
        break;
      case Leaving::kFlushed:
        for (CapFrameSet* set : held) input().PutFrameSet(set);
        // The flush returns the pictures but leaves the sets in the queue. The release after it
        // must add nothing to the count, or pictures would be going back twice.
        input().FlushQueuedBuffers();
        EXPECT_EQ(device.Releases(), 4 * perSet) << name;
        EXPECT_EQ(input().GetQueueLength(), 4u) << name;  // still queued, now without picture
        CapReleaseAllFrames();
        EXPECT_EQ(device.Releases(), 4 * perSet) << name;
        break;
      case Leaving::kCaptureDisabled:
        // Two sets are queued and two are still with the device. Handing those two over now
        // returns their pictures at once and queues nothing, so 2 * perSet have come back and the
        // queue still holds 2; the release brings the rest.
        CapSetCaptureEnabled(0);
        for (CapFrameSet* set : held) input().PutFrameSet(set);
        EXPECT_EQ(device.Releases(), 2 * perSet) << name;
        EXPECT_EQ(input().GetQueueLength(), 2u) << name;
        CapReleaseAllFrames();
        EXPECT_EQ(device.Releases(), 4 * perSet) << name;
        break;
    }
    EXPECT_EQ(device.Outstanding(), 0) << name;
    EXPECT_EQ(device.DoubleReleases(), 0) << name;
    const FrameSetCensus census = CapFrameSetCensus();
    EXPECT_TRUE(census.consistent) << name;
    EXPECT_EQ(census.freeSets, 8u) << name;
    TearDown();
  }
}

TEST_F(CaptureFront_, ClosingThePoolGivesTheQueuedPicturesBack) {
  ScriptedDevice device(true);
  Open(&device, 6);
  for (int i = 0; i < 3; ++i) {
    CapFrame frame;
    device.Lend(&frame);
    ASSERT_EQ(input().OnVideoFrame(&frame, nullptr, i), kCapFrameQueued);
  }
  // With capture off, callbacks are refused, so no new set can be taken while the pool is being
  // closed.
  CapSetCaptureEnabled(0);
  CapFrameSetsClose();
  EXPECT_EQ(device.Outstanding(), 0);
  EXPECT_EQ(input().GetVideoBufferCount(), 0u);
  const FrameSetCensus census = CapFrameSetCensus();
  EXPECT_EQ(census.freeSets + census.queuedSets, 0u);
}

TEST_F(CaptureFront_, ReleasingFromAnEmptyQueueChangesNothing) {
  ScriptedDevice device(true);
  Open(&device, 6);
  // A release too many must not add to the free sets: the count stays at 6.
  EXPECT_EQ(CapReleaseQueuedFrame(), 0);
  EXPECT_EQ(device.Releases(), 0);
  const FrameSetCensus census = CapFrameSetCensus();
  EXPECT_TRUE(census.consistent);
  EXPECT_EQ(census.freeSets, 6u);
  EXPECT_EQ(census.queuedSets, 0u);
}

// Draining belongs to capture that is off: a set queued once capture is on stays for the encoder.
TEST_F(CaptureFront_, DrainingTakesQueuedSetsOnlyWhileCaptureIsOff) {
  ScriptedDevice device(true);
  Open(&device, 6);
  for (int i = 0; i < 2; ++i) {
    CapFrame frame;
    device.Lend(&frame);
    ASSERT_EQ(input().OnVideoFrame(&frame, nullptr, i), kCapFrameQueued);
  }
  // The result is 0 here and also after a set has been taken below, so the census and the device's
  // count have to show which happened.
  EXPECT_EQ(CapDrainQueuedFrame(), 0);
  EXPECT_EQ(CapFrameSetCensus().queuedSets, 2u);
  EXPECT_EQ(device.Releases(), 0);
  CapSetCaptureEnabled(0);
  EXPECT_EQ(CapDrainQueuedFrame(), 0);
  const FrameSetCensus census = CapFrameSetCensus();
  EXPECT_TRUE(census.consistent);
  // A call takes one set and not the whole queue: of two queued sets one remains, and the free
  // ones rise from 4 to 5.
  EXPECT_EQ(census.queuedSets, 1u);
  EXPECT_EQ(census.freeSets, 5u);
  EXPECT_EQ(device.Releases(), 1);
}

struct ConversionCase {
  int mode3d;
  int decimation;
};

TEST_F(CaptureFront_, ConvertedSetsEqualTheConversionOfTheInput) {
  for (const ConversionCase& test : {ConversionCase{0, 0}, ConversionCase{1, 0}, ConversionCase{0, 1}}) {
    ScriptedDevice device(false);
    const VideoFrameFormat format = TestFormat(12, test.mode3d);
    Open(&device, 6, format);
    CaptureFront().decimation.store(test.decimation);
    for (int n = 1; n <= 3; ++n) {
      CapFrame left;
      CapFrame right;
      FillPlanarPicture(&left, format, n);
      // The right eye is filled from another number than the left, so swapped or repeated eyes
      // would not compare equal.
      FillPlanarPicture(&right, format, 100 + n);
      CapFrameSet expected;
      ASSERT_TRUE(CapFrameSetAlloc(&expected, format));
      // The expected planes come from the same conversion with the front's own settings, run into
      // a set outside the pool. The test thus checks that the callback converts the right input
      // into the right set, not the conversion itself.
      ASSERT_EQ(ConvertBufferSmp(&CaptureFront().convert, &expected, &left, test.mode3d ? &right : nullptr), 1);

      const int result = input().OnVideoFrame(&left, test.mode3d ? &right : nullptr, n);
      // Each round releases its set at the end, so the head is the set this callback queued.
      CapPoolSet* set = CaptureFront().queue.Head();
      ASSERT_NE(set, nullptr);
      // Decimation 1 drops callback 2 of the three and keeps 1 and 3.
      if (test.decimation && n == 2) {
        EXPECT_EQ(result, kCapFrameNoPicture);
        EXPECT_EQ(set->state, kCapSetNoPicture);
        EXPECT_EQ(set->decimated, 1);
      } else {
        EXPECT_EQ(result, kCapFrameQueued);
        EXPECT_EQ(set->state, kCapSetReady);
        EXPECT_EQ(set->decimated, 0);
        EXPECT_TRUE(SamePlanes(set->frames[0], expected.frames[0])) << "frame " << n;
        if (test.mode3d) {
          EXPECT_TRUE(SamePlanes(set->frames[1], expected.frames[1])) << "frame " << n;
        }
      }
      CapReleaseQueuedFrame();
      CapFrameSetRelease(&expected);
      left.FreeBuffer();
      right.FreeBuffer();
    }
    EXPECT_EQ(device.Releases(), 0);  // a converting device lends nothing
    TearDown();
  }
}

TEST_F(CaptureFront_, AFailedConversionStillQueuesTheFrameTimeWithoutPicture) {
  ScriptedDevice converting(false);
  Open(&converting, 6);
  CapFrame packed;
  // This second device is not opened; it only provides a picture buffer to describe wrongly.
  ScriptedDevice source(true);
  source.Lend(&packed);
  packed.pack = kVideoPackNV21;  // a layout the conversion does not take
  EXPECT_EQ(input().OnVideoFrame(&packed, nullptr, 7.5), kCapFrameNoPicture);
  CapPoolSet* set = CaptureFront().queue.Head();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->state, kCapSetNoPicture);
  // A failed conversion does not count as decimation, although the set ends in the same state.
  EXPECT_EQ(set->decimated, 0);
  EXPECT_DOUBLE_EQ(set->captureTime, 7.5);
}

TEST_F(CaptureFront_, TrimRemovesOnlyFreeSetsAndCountsOnlyThoseRemoved) {
  struct TrimCase {
    unsigned queued;
    unsigned n;
    unsigned expectedInUse;
    unsigned expectedFree;
  };
  // Each row gives the queued sets, the wanted total, and the sets in use and free afterwards, out
  // of ten. With 4 queued and a target of 6, four of the six free sets go and 2 stay. With 8
  // queued and the same target, four would have to go but two are free, so 8 remain.
  const TrimCase cases[] = {
      {0, 5, 10, 10},   // at most 5: refused
      {0, 11, 10, 10},  // above the sets in use: refused
      {0, 8, 8, 8},
      {4, 6, 6, 2},
      {8, 6, 8, 0},  // only two free sets could go
  };
  for (const TrimCase& test : cases) {
    ScriptedDevice device(true);
    Open(&device, 10);
    // Callbacks without a picture occupy sets without lending anything, which is enough to keep
    // them from being trimmed.
    for (unsigned i = 0; i < test.queued; ++i) input().OnVideoFrame(nullptr, nullptr, i);
    EXPECT_EQ(input().TrimVideoBuffers(test.n), test.expectedInUse) << test.queued << " queued, trim to " << test.n;
    EXPECT_EQ(input().GetVideoBufferCount(), test.expectedInUse);
    const FrameSetCensus census = CapFrameSetCensus();
    EXPECT_EQ(census.freeSets, test.expectedFree) << test.queued << " queued, trim to " << test.n;
    EXPECT_EQ(census.queuedSets, test.queued);
    TearDown();
  }
}

TEST_F(CaptureFront_, PutFrameSetTakesBackEmptySetsAndIgnoresForeignOnes) {
  ScriptedDevice device(true);
  Open(&device, 6);
  CapFrameSet* set = input().GetFreeFrameSet();
  ASSERT_NE(set, nullptr);
  // An empty set means the device had nothing to deliver, so it goes straight back to the free
  // sets without entering the queue.
  set->state = kCapSetEmpty;
  input().PutFrameSet(set);
  EXPECT_EQ(input().GetQueueLength(), 0u);
  EXPECT_EQ(CapFrameSetCensus().freeSets, 6u);

  LogCapture log;
  CapFrameSet foreign;
  // Marked ready so that its origin is the one thing against it. A local set in the queue would
  // still be linked there after it had gone out of scope.
  foreign.state = kCapSetReady;
  input().PutFrameSet(&foreign);
  input().PutFrameSet(nullptr);
  EXPECT_EQ(input().GetQueueLength(), 0u);
  // The foreign set and the null pointer leave one log line between them.
  EXPECT_EQ(log.Starting("5 CAPT: PutFrameSet: ").size(), 1u);
  EXPECT_TRUE(CapFrameSetCensus().consistent);
}

TEST_F(CaptureFront_, CallbacksRefuseWhileCaptureIsDisabled) {
  ScriptedDevice device(true);
  Open(&device, 6);
  CapSetCaptureEnabled(0);
  CapFrame frame;
  device.Lend(&frame);
  const int16_t samples[4] = {1, 2, 3, 4};
  const uint8_t pair[2] = {0x80, 0x80};
  // Refused is a different answer from dropped, which stands for an exhausted pool while capture
  // is on.
  EXPECT_EQ(input().OnVideoFrame(&frame, nullptr, 0), kCapFrameRefused);
  EXPECT_EQ(input().GetFreeFrameSet(), nullptr);
  EXPECT_EQ(input().OnAudioData(samples, 2, 2, 0), 0);
  EXPECT_EQ(input().OnCaptionData(pair, 0), 0);
  // A refused callback must not take a set and keep it.
  EXPECT_EQ(CapFrameSetCensus().freeSets, 6u);
}

TEST_F(CaptureFront_, ADeviceThatDoesNotLendGetsNoSetsOfItsOwn) {
  ScriptedDevice device(false);
  Open(&device, 6);
  EXPECT_EQ(input().GetFreeFrameSet(), nullptr);
  // The null pointer alone does not mean a drop: an exhausted pool returns null as well, but
  // raises this counter.
  EXPECT_EQ(CaptureFront().newDropsReason1.load(), 0u);
}

TEST_F(CaptureFront_, FramesWithoutPictureCountOnlyWhileOnline) {
  ScriptedDevice device(true);
  Open(&device, 10);
  EXPECT_EQ(input().OnVideoFrame(nullptr, nullptr, 0), kCapFrameNoPicture);
  CapFrame empty;  // pack 0: no picture
  EXPECT_EQ(input().OnVideoFrame(&empty, nullptr, 0), kCapFrameNoPicture);
  CapFrame stereoWithoutRight;
  // Mode 1 needs both eyes. The left picture by itself counts as no picture and is not taken from
  // the device.
  device.Lend(&stereoWithoutRight, 1);
  EXPECT_EQ(input().OnVideoFrame(&stereoWithoutRight, nullptr, 0), kCapFrameNoPicture);
  EXPECT_EQ(CaptureFront().noPictureCount.load(), 3);
  Offline.store(1);
  EXPECT_EQ(input().OnVideoFrame(nullptr, nullptr, 0), kCapFrameNoPicture);
  // The frame is queued as before, but the counter stays at 3 while offline.
  EXPECT_EQ(CaptureFront().noPictureCount.load(), 3);
  EXPECT_EQ(input().IsStreaming(), 0);
  CapReleaseAllFrames();
  EXPECT_EQ(device.Outstanding(), 1);  // the picture-less stereo frame stayed with the device
}

TEST_F(CaptureFront_, AGrowingQueueLongerThanTheSoundNeedsAsksForMoreClock) {
  ScriptedDevice device(true);
  Open(&device, 10);
  ClockRequestState& clock = CpuControl().clock;
  // The clock state is shared beyond this test, so both values are saved here and written back at
  // the end, and the checks compare differences.
  const double savedSpeed = clock.lastSpeed.load();
  clock.lastSpeed.store(0.5);
  const int before = clock.pendingBoost.load();
  CaptureFront().audioDelay.store(2);
  for (int i = 0; i < 5; ++i) input().OnVideoFrame(nullptr, nullptr, i);
  // Callbacks see queue lengths 0, 1, 2, 3, 4: the last two exceed the delay and grew.
  EXPECT_EQ(clock.pendingBoost.load() - before, 2);
  // The release shortens the queue from 5 to 4, so the next callback sees the same length as the
  // one before it. That is above the delay of 2 but has not grown, and a boost needs both.
  CapReleaseQueuedFrame();
  input().OnVideoFrame(nullptr, nullptr, 5);  // 4 again: not grown
  EXPECT_EQ(clock.pendingBoost.load() - before, 2);
  clock.pendingBoost.store(before);
  clock.lastSpeed.store(savedSpeed);
}

TEST_F(CaptureFront_, DolbyModeOneKeepsTheFirstPictureLineAsRawData) {
  ScriptedDevice device(true);
  Open(&device, 6);
  CaptureFront().dolbyMode.store(1);
  CapFrame frame;
  device.Lend(&frame);
  ASSERT_EQ(input().OnVideoFrame(&frame, nullptr, 0), kCapFrameQueued);
  CapPoolSet* set = CaptureFront().queue.Head();
  // The raw data is one line long. It can be compared with the frame's own memory below because
  // the picture is still on loan until the release.
  ASSERT_EQ(set->rawData.Count(), frame.rowBytes);
  EXPECT_EQ(set->rawData.rawKind, kRawKindPictureLine);
  EXPECT_EQ(memcmp(set->rawData.Data(), frame.planeY, frame.rowBytes), 0);
  CapReleaseAllFrames();

  // The same set, reused for a frame without picture, carries no raw data of the old one.
  CaptureFront().dolbyMode.store(0);
  // Six callbacks use up the six sets, so the set that held the raw line is certain to be among
  // those checked.
  for (int i = 0; i < 6; ++i) input().OnVideoFrame(nullptr, nullptr, i);
  for (CapPoolSet* queued = CaptureFront().queue.Head(); queued; queued = queued->next) {
    EXPECT_EQ(queued->rawData.Count(), 0u);
    EXPECT_EQ(queued->rawData.rawKind, kRawKindNone);
  }
}

TEST_F(CaptureFront_, CaptionPairsWrapAroundTheRing) {
  ScriptedDevice device(true);
  Open(&device, 6);
  // One pair more than the ring can hold, so the last one lands at the start again.
  for (int i = 0; i < kCaptionRingBytes / 2 + 1; ++i) {
    const uint8_t pair[2] = {uint8_t(i), uint8_t(i + 1)};
    EXPECT_EQ(input().OnCaptionData(pair, 2.0 + i), 0);
  }
  EXPECT_EQ(CaptureFront().captionPosition, 2);
  // The last pair begins with its own index, kCaptionRingBytes / 2, cut to a byte; finding it at
  // position 0 shows the oldest pair was overwritten.
  EXPECT_EQ(CaptureFront().captionRing[0], uint8_t(kCaptionRingBytes / 2));
  // The first pair came at 2.0 seconds, kept as 2000 milliseconds; the later pairs leave it alone.
  EXPECT_DOUBLE_EQ(CaptureFront().captionFirstMs, 2000.0);
  // Null input gives 0 just as a stored pair does, so the result does not tell them apart.
  EXPECT_EQ(input().OnCaptionData(nullptr, 0), 0);
}

// A head without a picture repeats only a picture converted into the encoder's own set, never a
// queue set: once coded, a set goes back to the pool, where the device refills it with a later
// picture while older sets may still wait in the queue.
TEST_F(CaptureFront_, AHeadWithoutPictureNeverTakesASetGivenBackToThePool) {
  ScriptedDevice device(false);
  const VideoFrameFormat format = TestFormat(12);
  Open(&device, 2, format);
  CapFrame picture;
  FillPlanarPicture(&picture, format, 1);
  // Builds a fresh view for each call and asks for the full height, so no call depends on what an
  // earlier one left in the view.
  auto takeWholePicture = [&] {
    CVideoFrameView view;
    view.format = format;
    view.lines = format.height;
    return CaptureTakeFrame(&view);
  };
  EXPECT_EQ(input().OnVideoFrame(&picture, nullptr, 0.0), kCapFrameQueued);
  // The source can go now: the callback has already converted it into the queued set, and the take
  // below still succeeds.
  picture.FreeBuffer();
  EXPECT_EQ(takeWholePicture(), 0);  // the head's own picture, planar as the view wants it
  CapReleaseQueuedFrame();
  EXPECT_EQ(input().OnVideoFrame(nullptr, nullptr, 0.04), kCapFrameNoPicture);
  // The first picture was taken straight from its queue set and not converted into the encoder's
  // own, so there is nothing to repeat and the call fails.
  EXPECT_EQ(takeWholePicture(), -1);
  EXPECT_FALSE(CaptureHasLastPicture());
  CapReleaseQueuedFrame();
}

}  // namespace
