/*
 * Drives the DeckLink capture device against fake cards, from signal detection through the start
 * of a capture to the delivery of pictures, sound, timecode and ancillary packets. A typical test
 * shapes a card, opens it, which runs the detection, starts a capture into the recording callback,
 * waits for a number of sets, and then checks the records, the stored settings and the log. Tests
 * that open a card for each case close the device and drop the driver at the end of the round, so
 * the next round enumerates its own card.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "DeckLinkTestSupport.h"
#include "capture/CaptureFrameSet.h"
#include "framework/xml/Profile.h"

namespace {

using fakedl::FakeCard;
using fakedl::FakeEvent;
using fakedl::FakeEventKind;

class DeckLinkCaptureTest : public DeckLinkTest {
 protected:
  // A card with format detection carrying a 1080p25 signal (the fastest to find).
  static FakeCard P25Card() { return BmTestCard(bmdModeHD1080p25); }
  static VideoFrameFormat P25Request(uint32_t bits = 10) { return BmRequest(1920, 1080, 25000, bits); }

  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value;
  // a failed start therefore still runs to the end. The list can be shorter than count after a
  // time-out, and longer because sets keep coming until the stop.
  std::vector<BmDeliveredSet> StartAndCollect(CBmDev* device, const VideoFrameFormat& request, size_t count,
                                              int options = 0) {
    EXPECT_EQ(Start(device, request, 8, options), kCapStarted);
    EXPECT_TRUE(callback_->WaitForSets(count));
    Stop(device);
    return callback_->Sets();
  }
  // The default is a value no test expects, so a key that was never stored fails the comparison.
  int64_t StoredInt(const char* key) { return section_->GetInt(key, -12345); }
};

// ---- Detection.

TEST_F(DeckLinkCaptureTest, LockedSignalIsDetectedByTheCardAndRemembered) {
  CBmDev* device = OpenCard(P25Card());
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(log_.Contains("DetectSignalOnInput: Detected mode bmdModeHD1080p25 YUV"));
  // A single wait for frames means that one trial was enough.
  EXPECT_EQ(log_.Starting("3 BMCA: Card#0: FmtDetector: Wait for frames").size(), 1u);
  EXPECT_EQ(StoredInt("BM_0_lastDetectedDisplayMode"), int64_t(int(bmdModeHD1080p25)));
  EXPECT_EQ(StoredInt("BM_0_lastDetectedColorSpace"), 1);
  EXPECT_EQ(StoredInt("BM_0_lastDetectedCaptureInput"), 0);
  int input = -1;
  VideoFrameFormat format;
  CapAudioFormat audio;
  ASSERT_EQ(device->GetFormat(&input, &format, &audio), kCapSignalPresent);
  EXPECT_EQ(format.height, 1080u);
  EXPECT_EQ(format.interlaced, 0);
  EXPECT_EQ(format.colorimetry, 1);
  EXPECT_EQ(audio.rate, 0x40u);
  EXPECT_EQ(audio.channels, 16);
}

TEST_F(DeckLinkCaptureTest, RememberedModeIsFoundWithOneTrial) {
  FakeCard card = BmTestCard(bmdModeHD720p50, false);
  // With neither format detection nor a status lock, the device has to find the mode by trying.
  // The stored mode brings that down to a single trial.
  card.statusLocksSignal = false;
  section_->SetInt("BM_0_lastDetectedDisplayMode", int(bmdModeHD720p50));
  ASSERT_NE(OpenCard(card), nullptr);
  EXPECT_EQ(log_.Starting("3 BMCA: Card#0: Try Mode#").size(), 1u);
  EXPECT_TRUE(log_.Contains("Detected format on SDI - [68703530] (bmdModeHD720p50)"));
}

TEST_F(DeckLinkCaptureTest, SearchWalksTheModeListUntilFramesCome) {
  FakeCard card = BmTestCard(bmdModeHD1080p25, false);
  card.statusLocksSignal = false;
  // The wrong mode stands first, so the search has to fail once before it reaches the mode the
  // card carries.
  card.modes = {bmdModeHD1080i50, bmdModeHD1080p25};
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  const auto tries = log_.Starting("3 BMCA: Card#0: Try Mode#");
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_NE(tries[0].find("bmdModeHD1080i50"), std::string::npos);
  EXPECT_NE(tries[1].find("bmdModeHD1080p25"), std::string::npos);
  // The mode that gave no picture is tried in both colour models, with callbacks: no error.
  EXPECT_EQ(log_.Starting("4 BMCA: Card#0: FmtDetector: Detection timedout").size(), 2u);
  EXPECT_EQ(device->HardwareError(), 0);
  EXPECT_EQ(StoredInt("BM_0_lastDetectedDisplayMode"), int64_t(int(bmdModeHD1080p25)));
}

struct HardwareErrorCase {
  const char* name;
  // How many enables succeed before they start to fail: 0 refuses the first, 1 lets one through,
  // and -1 sets no limit.
  int enableSucceeds;
  bool startFails;
  bool noCallbacks;
  // The value HardwareError must report, which also appears in the log lines.
  int code;
};

// A trial can fail at enabling the input, at starting the stream or by staying without callbacks,
// and each way has its own code. Whichever it was, detection and start are then refused until the
// device is opened again.
TEST_F(DeckLinkCaptureTest, FailedTrialsMarkTheCardUntilItIsOpenedAgain) {
  const HardwareErrorCase cases[] = {
      {"enable", 0, false, false, 1},
      {"start", -1, true, false, 2},
      {"silent", -1, false, true, 3},
  };
  for (const HardwareErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCard card = P25Card();
    card.inputs[0].enableSucceeds = c.enableSucceeds;
    card.inputs[0].startFails = c.startFails;
    card.inputs[0].noCallbacks = c.noCallbacks;
    Enumerate({card});
    CBmDev* device = Device(0);
    ASSERT_NE(device, nullptr);
    // The open itself still reports success; the failed trial shows only in HardwareError and
    // NeedsReopen.
    EXPECT_EQ(device->OpenDevice(0), 1);
    EXPECT_EQ(device->HardwareError(), c.code);
    EXPECT_EQ(device->NeedsReopen(), 1);
    // Cleared so that the lines looked for next can only come from the calls that follow.
    log_.Clear();
    EXPECT_EQ(device->DetectInput(), 0);
    EXPECT_TRUE(log_.Contains("Skip detection after HwError #" + std::to_string(c.code)));
    EXPECT_EQ(Start(device, P25Request()), kCapStartNoSignal);
    EXPECT_TRUE(log_.Contains("Hardware error code=#" + std::to_string(c.code) + " registered"));
    // Opening again clears the mark and searches afresh.
    log_.Clear();
    device->OpenDevice(0);
    // The card still has its fault, so only the new search is checked and not its outcome.
    EXPECT_TRUE(log_.Contains("Search appropriate capture mode"));
    device->CloseDevice();
    driver_.reset();
  }
}

TEST_F(DeckLinkCaptureTest, AutomaticInputWalksToTheInputWithSignal) {
  FakeCard card = P25Card();
  // The SDI input stays without a signal, and the HDMI input added below as input 1 carries one.
  card.inputs[0].signal.mode = 0;
  // A list of one mode keeps the search on the silent first input short.
  card.modes = {bmdModeHD1080p25};
  fakedl::FakeInput hdmi;
  hdmi.connection = bmdVideoConnectionHDMI;
  hdmi.signal.mode = bmdModeHD1080p25;
  card.inputs.push_back(hdmi);
  CBmDev* device = OpenCard(card, kCapInputAuto);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(log_.Contains("DetectSignal: try next input 1"));
  // The device has to report the input it settled on, not the automatic choice it was opened with.
  EXPECT_EQ(device->GetCurrentInput(), 1);
  EXPECT_EQ(StoredInt("BM_0_lastDetectedCaptureInput"), 1);
  EXPECT_EQ(device->GetFormat(nullptr, nullptr, nullptr), kCapSignalPresent);
}

TEST_F(DeckLinkCaptureTest, AcceptanceFollowsTheDetectedSignal) {
  CBmDev* device = OpenCard(P25Card());
  ASSERT_NE(device, nullptr);
  VideoFrameFormat same = P25Request();
  // An accepted format returns a picture layout and a refused one returns 0. The layout named here
  // is UYVY, although a YUV capture delivers V210.
  EXPECT_EQ(VideoPack(device->AcceptFormat(&same)), kVideoPackUYVY);
  // Rates are frames per second times 1000, so 29970 is the 29.97 in the log line, against the
  // detected 25.00.
  VideoFrameFormat other = BmRequest(1920, 1080, 29970);
  EXPECT_EQ(device->AcceptFormat(&other), 0);
  EXPECT_TRUE(log_.Contains("Asked for 1920x1080@29.97 Detected 1920x1080@25.00 -> REJECTED"));
  EXPECT_EQ(device->HasCapability(2), 1);
  EXPECT_EQ(device->HasCapability(8), 0);
}

// ---- Start.

struct LayoutCase {
  bool rgb;
  // The depth asked for, which can differ from deliveredBits.
  uint32_t bits;
  BMDPixelFormat pixelFormat;
  VideoPack pack;
  uint32_t deliveredBits;
};

// For YUV the requested depth makes no difference: 8 and 12 both give 10-bit V210. For RGB it
// picks the layout: 12 gives R12L, 10 gives R10L and 8 gives BGRA.
TEST_F(DeckLinkCaptureTest, PixelFormatFollowsColourModelAndRequestedBits) {
  const LayoutCase cases[] = {
      {false, 8, bmdFormat10BitYUV, kVideoPackV210, 10},
      {false, 12, bmdFormat10BitYUV, kVideoPackV210, 10},
      {true, 12, bmdFormat12BitRGBLE, kVideoPackR12L, 12},
      {true, 10, bmdFormat10BitRGBXLE, kVideoPackR10L, 10},
      {true, 8, bmdFormat8BitBGRA, kVideoPackBGRA, 8},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.rgb ? "RGB " : "YUV ") + std::to_string(c.bits));
    FakeCard card = P25Card();
    card.inputs[0].signal.rgb = c.rgb;
    CBmDev* device = OpenCard(card);
    ASSERT_NE(device, nullptr);
    const auto sets = StartAndCollect(device, P25Request(c.bits), 2);
    EXPECT_EQ(fakedl::FakeDeckLinkEnabledPixelFormat(0), c.pixelFormat);
    ASSERT_GE(sets.size(), 2u);
    // State 2 is a set that holds a picture; state 0, seen in the signal loss test, is one
    // without.
    EXPECT_EQ(sets[1].state, 2);
    EXPECT_EQ(sets[1].pack, c.pack);
    EXPECT_EQ(sets[1].bits, c.deliveredBits);
    // Row 0 means the picture begins at the very start of the card frame, with no rows skipped.
    EXPECT_EQ(sets[1].rowsIntoCardFrame, 0);
    EXPECT_EQ(sets[1].rowBytes, uint64_t(fakedl::FakeRowBytes(c.pixelFormat, 1920)));
    device->CloseDevice();
    driver_.reset();
  }
}

TEST_F(DeckLinkCaptureTest, RequestsTheSignalCannotGiveAreRefused) {
  CBmDev* device = OpenCard(P25Card());
  ASSERT_NE(device, nullptr);
  // Read after the open, because the detection trial starts a stream too and must not be counted.
  const int64_t streams = fakedl::FakeDeckLinkCounters().streamsStarted;
  EXPECT_EQ(Start(device, BmRequest(1920, 1080, 29970)), kCapStartSignalChanged);
  EXPECT_TRUE(log_.Contains("requested parameters incompatible with input signal"));
  // The size and rate fit the signal here; only the 3D mode in the last argument is refused.
  EXPECT_EQ(Start(device, BmRequest(1920, 1080, 25000, 10, 1)), kCapStartSignalChanged);
  EXPECT_TRUE(log_.Contains("requested STEREO stream incompatible with 2D input signal"));
  EXPECT_EQ(fakedl::FakeDeckLinkCounters().streamsStarted, streams) << "no stream was started";
}

TEST_F(DeckLinkCaptureTest, OverrideThatReadsBackWrongIsNotInForce) {
  section_->SetInt("Force3D", 1);
  FakeCard card = BmTestCard(bmdModeHD1080i50);
  // The card takes the 3D override but reports another value when it is read back. Detection still
  // calls the signal 3D because of Force3D, so the mismatch comes to light only at the start,
  // which is refused and switches the flag off.
  card.overrideReadsWrong = true;
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  VideoFrameFormat format;
  ASSERT_EQ(device->GetFormat(nullptr, &format, nullptr), kCapSignalPresent);
  EXPECT_EQ(format.mode3d, 1) << "Force3D reports a 3D-capable mode as 3D";
  EXPECT_EQ(Start(device, BmRequest(1920, 1080, 25000, 10, 1)), kCapStartSignalChanged);
  EXPECT_TRUE(log_.Contains("Cant set bmdDeckLinkConfigSDIInput3DPayloadOverride"));
  EXPECT_TRUE(log_.Contains("Force3D flag OFF"));
}

TEST_F(DeckLinkCaptureTest, NtscPullDownIsAcceptedAndSkipsThreeRows) {
  CBmDev* device = OpenCard(BmTestCard(bmdModeNTSC));
  ASSERT_NE(device, nullptr);
  // An NTSC card frame has 486 rows and the request asks for 480. The 6 rows left over are split
  // evenly, so the picture starts 3 rows down.
  const auto sets = StartAndCollect(device, BmRequest(720, 480, 23976), 2);
  EXPECT_TRUE(log_.Contains("Requested stream will PullDown"));
  EXPECT_EQ(device->SkipRows(), 3);
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(sets[1].state, 2);
  EXPECT_EQ(sets[1].height, 480u);
  // Worked out from the picture's address within the card frame, so it shows that the skip was
  // really applied and not just reported by SkipRows.
  EXPECT_EQ(sets[1].rowsIntoCardFrame, 3);
}

TEST_F(DeckLinkCaptureTest, StartWithoutSignalIsRejected) {
  // The card locks to a signal it cannot name: no trial can help.
  CBmDev* device = OpenCard(BmTestCard(bmdModeUnknown));
  // Opening succeeds even without a usable signal; the refusal comes at the start.
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(log_.Contains("DetectSignalOnInput: Unknown input signal"));
  EXPECT_EQ(device->GetFormat(nullptr, nullptr, nullptr), kCapNoSignal);
  EXPECT_EQ(Start(device, P25Request()), kCapStartNoSignal);
  EXPECT_TRUE(log_.Contains("No input signal detected, Start capture rejected"));
  // A missing signal is not a card fault, so no reopening is needed once a signal appears.
  EXPECT_EQ(device->HardwareError(), 0);
}

TEST_F(DeckLinkCaptureTest, EnableFailureAtStartLeavesTheCardUsable) {
  FakeCard card = P25Card();
  card.inputs[0].enableSucceeds = 1;  // the detection trial only
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  // Unlike an enable that fails in a detection trial, this one leaves no mark on the card.
  EXPECT_EQ(Start(device, P25Request()), kCapStartUnknownSignal);
  EXPECT_TRUE(log_.Contains("cant enable Video/Audio input"));
  EXPECT_EQ(device->NeedsReopen(), 0);
}

TEST_F(DeckLinkCaptureTest, FirstFrameLaterThan300MsFailsTheStart) {
  FakeCard card = P25Card();
  // The delay comes at every stream start, the detection trial's too, which waits 1500 ms: midway
  // between the two, so that neither a late wake-up of the start's 300 ms wait on a loaded machine
  // reaches the frame, nor the trial misses it.
  card.inputs[0].firstFrameDelayMs = 900;
  // Zero puts the driver's own window back in place of the fixture's 10000 ms, within which a
  // frame after 900 ms would still arrive in time.
  BmSetStartWindowForTest(0);
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(Start(device, P25Request()), kCapStartUnknownSignal);
  EXPECT_TRUE(log_.Contains("cant start the stream, err 0"));
  // This failure marks the card with a negative code, apart from the 1 to 3 of the detection
  // trials, and it asks for a reopen as they do.
  EXPECT_EQ(device->HardwareError(), -5);
  EXPECT_EQ(device->NeedsReopen(), 1);
  // No started event may be raised for a start that failed.
  EXPECT_TRUE(callback_->Events().empty());
}

struct ChannelCase {
  int requested;
  int64_t maximum;
  // The channel count the input must be enabled with, and the count each sound call must then
  // carry.
  uint32_t enabled;
};

TEST_F(DeckLinkCaptureTest, ChannelsEnabledAreEightOrSixteenWithinTheCardMaximum) {
  // The request is raised to 8 or 16 and then capped by the card's maximum: 2 of 16 enables 8, 16
  // of 8 enables 8, and 2 of 2 stays at 2.
  const ChannelCase cases[] = {{2, 2, 2}, {2, 8, 8}, {2, 16, 8}, {16, 2, 2}, {16, 8, 8}, {16, 16, 16}};
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " of " + std::to_string(c.maximum));
    FakeCard card = P25Card();
    card.maxChannels = c.maximum;
    CBmDev* device = OpenCard(card);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(Start(device, P25Request(), c.requested), kCapStarted);
    EXPECT_EQ(fakedl::FakeDeckLinkEnabledChannels(0), c.enabled);
    ASSERT_TRUE(callback_->WaitForSets(2));
    // Stopped before the sounds are read, so the list is final.
    Stop(device);
    const auto sounds = callback_->Sounds();
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(uint32_t(sounds[0].channels), c.enabled);
    device->CloseDevice();
    driver_.reset();
  }
}

// ---- Delivery.

TEST_F(DeckLinkCaptureTest, StartAndStopAreReportedAndCardFramesComeBack) {
  CBmDev* device = OpenCard(P25Card());
  ASSERT_NE(device, nullptr);
  const auto sets = StartAndCollect(device, P25Request(), 5);
  const auto events = callback_->Events();
  // Exactly two events: an undisturbed capture reports nothing between its start and its stop.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], kCapEventStarted);
  EXPECT_EQ(events[1], kCapEventStopped);
  // At 25 frames a second the stamps lie 1 / 25 = 0.04 s apart.
  for (size_t i = 1; i < sets.size(); ++i) EXPECT_NEAR(sets[i].time - sets[i - 1].time, 0.04, 1e-6);
  // Checked with the device still open: the stop alone has to bring back the card frames.
  EXPECT_EQ(fakedl::FakeDeckLinkCounters().framesAlive, 0);
  EXPECT_EQ(callback_->CallsAfterClose(), 0);
}

TEST_F(DeckLinkCaptureTest, OversizedFirstSoundPacketShiftsTheSoundBack) {
  FakeCard card = BmTestCard(bmdModeHD1080i50);
  // The first packet then holds 1280 samples more than the usual 1920, which is 3200 in all.
  card.inputs[0].oversizedFirstAudio = true;
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  const auto sets = StartAndCollect(device, BmRequest(1920, 1080, 25000), 3);
  // At 48000 samples a second, 1280 samples are about 26.7 ms.
  EXPECT_TRUE(log_.Contains("BM BUG AudioTS workaround, shift back at 1280smp"));
  // After the shift every packet is stamped with the time of the frame it came with.
  const auto sounds = callback_->Sounds();
  ASSERT_FALSE(sounds.empty());
  size_t shifted = 0;
  // The oversized first packet itself reaches the capture only when the start had already
  // switched capture on as the card's first callback came to its sound (the started event is set
  // just before); shifted back, it then ends where the next packet begins.
  if (sounds[0].frames == 1920 + 1280) {
    ASSERT_GE(sounds.size(), 2u);
    // 3200 samples last about 66.7 ms, and the first stamp plus that time has to meet the second
    // stamp.
    EXPECT_NEAR(sounds[0].time + (1920 + 1280) / 48000.0, sounds[1].time, 1e-4);
    shifted = 1;
  }
  for (size_t i = shifted; i < sounds.size(); ++i) {
    const BmSoundCall& sound = sounds[i];
    // 1080i50 has 25 frames a second, so each packet holds 48000 / 25 = 1920 samples.
    EXPECT_EQ(sound.frames, 1920);
    bool matched = false;
    // Compared by time and not by index, because the lists of sounds and sets need not begin at
    // the same frame.
    for (const BmDeliveredSet& set : sets) matched = matched || std::fabs(set.time - sound.time) < 1e-4;
    EXPECT_TRUE(matched) << sound.time;
  }
}

TEST_F(DeckLinkCaptureTest, LossAndReturnRaiseOneEventEach) {
  CBmDev* device = OpenCard(P25Card());
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device, P25Request()), kCapStarted);
  ASSERT_TRUE(callback_->WaitForSets(3));
  // A default signal carries no mode, which the device must report as nothing connected.
  fakedl::FakeDeckLinkSetSignal(0, 0, fakedl::FakeSignal{});
  // Counts the sets without a picture in a fresh copy of the records. The loop below waits for one
  // more set at a time, because sets already on their way when the signal went can still hold
  // pictures.
  auto emptySets = [&] {
    const auto sets = callback_->Sets();
    return std::count_if(sets.begin(), sets.end(), [](const BmDeliveredSet& set) { return set.state == 0; });
  };
  while (emptySets() < 3) ASSERT_TRUE(callback_->WaitForSets(callback_->Sets().size() + 1));
  EXPECT_EQ(device->GetFormat(nullptr, nullptr, nullptr), kCapNothingConnected);
  fakedl::FakeSignal back;
  back.mode = bmdModeHD1080p25;
  fakedl::FakeDeckLinkSetSignal(0, 0, back);
  // Counted from here, so that the wait is for three further sets and is not met by those already
  // recorded.
  const size_t seen = callback_->Sets().size();
  ASSERT_TRUE(callback_->WaitForSets(seen + 3));
  EXPECT_EQ(device->GetFormat(nullptr, nullptr, nullptr), kCapSignalPresent);
  Stop(device);
  const auto events = callback_->Events();
  // Three or more sets came without a picture, yet the loss is reported once and so is the return.
  EXPECT_EQ(events, (std::vector<int>{kCapEventStarted, kCapEventSignalLost, kCapEventSignalReturn, kCapEventStopped}));
  std::string states;
  // One digit for each set, in order of delivery, for example 222000222.
  for (const BmDeliveredSet& set : callback_->Sets()) states += char('0' + set.state);
  // Pictures, then sets without picture while the signal is away, then pictures again.
  const size_t lossAt = states.find("20");
  ASSERT_NE(lossAt, std::string::npos) << states;
  // The first return after the loss must also be the last, so there is a single gap; in the
  // example both searches give index 5. Without any return both give npos, and npos + 1 wraps to
  // 0, so the next check fails on the zeros.
  EXPECT_EQ(states.find("02", lossAt + 1), states.rfind("02")) << states;
  EXPECT_EQ(states.find_first_not_of('2', states.rfind("02") + 1), std::string::npos) << states;
  EXPECT_TRUE(log_.Contains("Signal Loss on SDI, was [48703235] (bmdModeHD1080p25)"));
}

struct TimecodeCase {
  // The timecode kinds the card offers, as a bit mask; used is the one that has to be delivered.
  uint32_t kinds;
  uint32_t used;
};

TEST_F(DeckLinkCaptureTest, TimecodeKindsAreTakenInOrderRp188First) {
  // Each of the first three cases offers two neighbours in the order, which together settle it:
  // RP188 before VITC, VITC before VITC2, and VITC2 before the serial timecode. The last shows
  // that the serial one is taken when it stands alone.
  const TimecodeCase cases[] = {{fakedl::kFakeRp188 | fakedl::kFakeVitc, fakedl::kFakeRp188},
                                {fakedl::kFakeVitc | fakedl::kFakeVitc2, fakedl::kFakeVitc},
                                {fakedl::kFakeVitc2 | fakedl::kFakeSerial, fakedl::kFakeVitc2},
                                {fakedl::kFakeSerial, fakedl::kFakeSerial}};
  for (const TimecodeCase& c : cases) {
    SCOPED_TRACE(c.kinds);
    FakeCard card = P25Card();
    card.inputs[0].timecodes = c.kinds;
    card.inputs[0].dropFrame = true;
    CBmDev* device = OpenCard(card);
    ASSERT_NE(device, nullptr);
    const auto sets = StartAndCollect(device, P25Request(), 3, kCapOptionTimecode);
    ASSERT_GE(sets.size(), 3u);
    const Timecode& tc = sets[2].timecode;
    // The fake card puts the kind into the top byte of the user bits, which tells which one was
    // read.
    EXPECT_EQ(tc.userBits >> 24, c.used);
    // Neighbouring sets have to carry neighbouring timecodes, so each picture gets the one of its
    // own frame.
    EXPECT_EQ(tc.frames, sets[1].timecode.frames + 1);
    EXPECT_EQ(tc.flags, kTimecodeValid | kTimecodeUserBits | kTimecodeDropFrame);
    device->CloseDevice();
    driver_.reset();
  }
}

TEST_F(DeckLinkCaptureTest, TimecodeIsReadOnlyWhenAsked) {
  FakeCard card = P25Card();
  card.inputs[0].timecodes = fakedl::kFakeRp188;
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  // The card offers RP188, but the options stay at 0, so the timecode must keep its empty flags.
  const auto sets = StartAndCollect(device, P25Request(), 2);
  EXPECT_EQ(sets[1].timecode.flags, 0);
}

struct VancCase {
  BMDDisplayMode mode;
  int32_t rate;
  // The stream bits expected in the packet flags: 3 for the progressive mode, 0 for the interlaced
  // one.
  uint8_t stream;
};

TEST_F(DeckLinkCaptureTest, AncillaryPacketsCarryStreamBitsOfTheScanAndOversizedOnesAreDropped) {
  const VancCase cases[] = {{bmdModeHD1080p25, 25000, 3}, {bmdModeHD1080i50, 25000, 0}};
  for (const VancCase& c : cases) {
    SCOPED_TRACE(BmdModeName(c.mode));
    FakeCard card = BmTestCard(c.mode);
    card.inputs[0].vanc = {{0x61, 0x01, 9, 20}, {0x41, 0x05, 10, 511}, {0x45, 0x02, 300, 510}};
    CBmDev* device = OpenCard(card);
    ASSERT_NE(device, nullptr);
    const auto sets = StartAndCollect(device, BmRequest(1920, 1080, c.rate), 2, kCapOptionVanc);
    ASSERT_GE(sets.size(), 2u);
    ASSERT_EQ(sets[1].anc.size(), 2u);
    EXPECT_EQ(sets[1].anc[0].did, 0x61);
    EXPECT_EQ(sets[1].anc[0].count, 10);
    EXPECT_EQ(sets[1].anc[0].line, 9);
    EXPECT_EQ(sets[1].anc[0].flags & kAncStreamMask, c.stream);
    EXPECT_EQ(sets[1].anc[1].count, 255);
    EXPECT_EQ(sets[1].anc[1].line, 300);
    device->CloseDevice();
    driver_.reset();
  }
}

TEST_F(DeckLinkCaptureTest, StereoSignalDeliversBothEyes) {
  FakeCard card = P25Card();
  card.inputs[0].signal.dual3d = true;
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  const auto sets = StartAndCollect(device, BmRequest(1920, 1080, 25000, 10, 1), 3);
  // Two eyes need the card's dual stream mode, so the flag must be set when the input is enabled.
  EXPECT_NE(fakedl::FakeDeckLinkEnabledFlags(0) & bmdVideoInputDualStream3D, 0u);
  ASSERT_GE(sets.size(), 3u);
  EXPECT_EQ(sets[2].state, 2);
  EXPECT_TRUE(sets[2].right);
  // Having a right picture is not enough: it has to come from a card frame of its own and not
  // repeat the left one.
  EXPECT_TRUE(sets[2].rightDistinct);
}

TEST_F(DeckLinkCaptureTest, StereoFramesWithoutTheirExtensionOrRightEyeGoBackUnfilled) {
  for (bool noExtension : {true, false}) {
    SCOPED_TRACE(noExtension ? "no extension" : "no right eye");
    FakeCard card = P25Card();
    card.inputs[0].signal.dual3d = true;
    card.inputs[0].noExtension = noExtension;
    // Exactly one of the two faults is set in each round, so the log line checked below can be
    // tied to it.
    card.inputs[0].noRightEye = !noExtension;
    CBmDev* device = OpenCard(card);
    ASSERT_NE(device, nullptr);
    const auto sets = StartAndCollect(device, BmRequest(1920, 1080, 25000, 10, 1), 2);
    ASSERT_GE(sets.size(), 2u);
    // The set still comes back to the callback, only without pictures: a left eye is not delivered
    // alone when the right one cannot be had.
    EXPECT_EQ(sets[1].state, kCapSetEmpty);
    EXPECT_FALSE(sets[1].right);
    EXPECT_TRUE(log_.Contains(noExtension ? "No3D EXT" : "Cant get Right"));
    device->CloseDevice();
    driver_.reset();
  }
}

TEST_F(DeckLinkCaptureTest, SmallerFramesAfterAModeChangeAreNotLent) {
  for (bool detection : {false, true}) {
    SCOPED_TRACE(detection ? "with the format-change callback" : "without callback");
    FakeCard card = BmTestCard(bmdModeHD1080i50, detection);
    card.statusLocksSignal = false;
    card.modes = {bmdModeHD1080i50, bmdModeHD720p50};
    CBmDev* device = OpenCard(card);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(Start(device, BmRequest(1920, 1080, 25000)), kCapStarted);
    ASSERT_TRUE(callback_->WaitForSets(2));
    fakedl::FakeSignal smaller;
    // Such a frame has 720 rows where the capture was started for 1080, so lending it would
    // promise rows it does not have.
    smaller.mode = bmdModeHD720p50;
    // Taken before the signal changes, so the time measured covers every refusal.
    const auto changed = std::chrono::steady_clock::now();
    fakedl::FakeDeckLinkSetSignal(0, 0, smaller);
    ASSERT_TRUE(callback_->WaitForSets(callback_->Sets().size() + 4));
    Stop(device);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - changed);
    std::string states;
    for (const BmDeliveredSet& set : callback_->Sets()) states += char('0' + set.state);
    // No 02 may occur: once the pictures have stopped, none follows while the smaller signal
    // lasts.
    EXPECT_EQ(states.find("02"), std::string::npos) << states;
    EXPECT_NE(states.find("20"), std::string::npos) << states;
    // Logged at once, then at most once a second (a loaded machine can take seconds for the four sets).
    const size_t refusals = log_.Starting("4 BMCA: Card#0: Frame bmdFormat10BitYUV 1280x720").size();
    EXPECT_GE(refusals, 1u);
    // Whole seconds are counted, so 2.4 s allow 1 + 2 = 3 lines: one at once, one after the first
    // second and one after the next.
    EXPECT_LE(refusals, size_t(1 + seconds.count()));
    const auto events = callback_->Events();
    // The change is reported only when the card detects formats; without that the size check alone
    // keeps the frames back.
    EXPECT_EQ(std::count(events.begin(), events.end(), kCapEventFormatChanged), detection ? 1 : 0);
    device->CloseDevice();
    driver_.reset();
    // The refusal lines are counted in each round, so those of this one must not carry over.
    log_.Clear();
  }
}

TEST_F(DeckLinkCaptureTest, FormatChangeDuringCaptureIsReportedUnlessItRestoresTheStart) {
  CBmDev* device = OpenCard(P25Card());
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device, P25Request()), kCapStarted);
  // The first change leaves the mode the capture was started with, and the second goes back to it.
  for (BMDDisplayMode mode : {bmdModeHD1080i50, bmdModeHD1080p25}) {
    // Waits for two more sets before each change, so that the capture runs on the current signal
    // before the next one arrives.
    ASSERT_TRUE(callback_->WaitForSets(callback_->Sets().size() + 2));
    fakedl::FakeSignal signal;
    signal.mode = mode;
    fakedl::FakeDeckLinkSetSignal(0, 0, signal);
  }
  ASSERT_TRUE(callback_->WaitForSets(callback_->Sets().size() + 2));
  Stop(device);
  // Two changes but one event: the return to the starting mode is only logged.
  EXPECT_EQ(callback_->Events(), (std::vector<int>{kCapEventStarted, kCapEventFormatChanged, kCapEventStopped}));
  EXPECT_TRUE(log_.Contains("Input signal change on SDI, new [48693530] (bmdModeHD1080i50)"));
  EXPECT_TRUE(log_.Contains("Initial signal restored on SDI - [48703235] (bmdModeHD1080p25)"));
  EXPECT_EQ(fakedl::FakeDeckLinkCounters().framesAlive, 0);
}

TEST_F(DeckLinkCaptureTest, NoFreeSetDropsThePictureOnly) {
  CBmDev* device = OpenCard(P25Card());
  ASSERT_NE(device, nullptr);
  // The last argument leaves the callback without any sets, and the start must succeed all the
  // same.
  ASSERT_EQ(Start(device, P25Request(), 8, 0, 0), kCapStarted);
  while (callback_->Drops() < 3 || callback_->Sounds().size() < 3) std::this_thread::yield();
  Stop(device);
  // Each picture was dropped for want of a set, while the loop above has seen the sound go on.
  EXPECT_TRUE(callback_->Sets().empty());
  EXPECT_EQ(fakedl::FakeDeckLinkCounters().framesAlive, 0);
}

// The card skips 4 frames after every 10 it delivers, so that any 12 sets in a row hold a skip
// however late the collection starts (a loaded machine may start it past the first one): each
// step between stamps is one frame or a frame plus the 4 skipped.
TEST_F(DeckLinkCaptureTest, SkippedFramesMakeTheStampsJumpByTheGap) {
  FakeCard card = P25Card();
  // Ten delivered frames and four skipped ones make a round of 14, so the skips begin at frames
  // 10, 24, 38 and so on.
  for (uint64_t frame = 10; frame < 1000; frame += 14) {
    FakeEvent skip;
    skip.atFrame = frame;
    skip.kind = FakeEventKind::kSkip;
    skip.count = 4;
    card.inputs[0].timeline.push_back(skip);
  }
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  // Twelve sets give at least eleven steps, and a run without a skip has at most nine.
  const auto sets = StartAndCollect(device, P25Request(), 12);
  ASSERT_GE(sets.size(), 12u);
  int gaps = 0;
  for (size_t i = 1; i < sets.size(); ++i) {
    const double step = sets[i].time - sets[i - 1].time;
    // One frame plus the four skipped ones at 0.04 s each make a step of 0.2 s.
    if (std::fabs(step - 0.2) < 1e-6) {
      gaps += 1;
    } else {
      EXPECT_NEAR(step, 0.04, 1e-6) << i;
    }
  }
  EXPECT_GE(gaps, 1);
}

}  // namespace
