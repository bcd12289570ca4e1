// The video encoder's per-frame rules as tables: each row an input that differs from a plain
// steady stream (25 fps, one second of buffer, 3000 kbps sent as planned) where a rule turns.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capture/video/VideoEncoderRules.h"

namespace {

FrameRulesInput SteadyStreamInput() {
  FrameRulesInput in;
  in.fps = 25;
  in.bufferSeconds = 1.0;
  in.audioDelay = 1;
  in.poolSets = 300;
  in.queued = 1;
  in.statKbps = 3000;
  in.sendBytes = 0;
  in.sendDelayMs = 40;
  in.targetKbps = 3000;
  in.previousKbps = 3000;
  in.packetSize = 1400;
  in.efficiency = 1.0;
  in.smoothedSentKbps = 3000;
  in.framesSinceReset = 100;
  in.frameNumber = 7;
  return in;
}

int DropLineCount(const FrameRulesResult& r) {
  int count = 0;
  for (const FrameRuleLine& line : r.lines) count += line.text.rfind("DROP", 0) == 0 ? 1 : 0;
  return count;
}

bool HasLineStarting(const FrameRulesResult& r, const std::string& start) {
  for (const FrameRuleLine& line : r.lines) {
    if (line.text.rfind(start, 0) == 0) return true;
  }
  return false;
}

// Runs the rules with drop lines on and off: the decisions and counters must not depend on the
// switch, and without it no drop line is written. Returns the result with the lines.
FrameRulesResult DecideLoggedAndQuiet(FrameRulesInput in) {
  in.logDrops = false;
  const FrameRulesResult quiet = DecideFrame(in);
  in.logDrops = true;
  FrameRulesResult logged = DecideFrame(in);
  EXPECT_EQ(DropLineCount(quiet), 0);
  EXPECT_EQ(quiet.lines.size() + size_t(DropLineCount(logged)), logged.lines.size());
  EXPECT_EQ(quiet.drop, logged.drop);
  EXPECT_EQ(quiet.skip, logged.skip);
  EXPECT_EQ(quiet.effectiveKbps, logged.effectiveKbps);
  EXPECT_EQ(quiet.freeSpace, logged.freeSpace);
  EXPECT_EQ(quiet.netDelayFrames, logged.netDelayFrames);
  EXPECT_EQ(quiet.linkDrop, logged.linkDrop);
  for (int reason = 0; reason < kDropReasons; ++reason) EXPECT_EQ(quiet.drops[reason], logged.drops[reason]);
  return logged;
}

int DropTotal(const FrameRulesResult& r) {
  int total = 0;
  for (int count : r.drops) total += count;
  return total;
}

TEST(FrameRules, TheSteadyStreamCodesEveryFrameAtTheTarget) {
  const FrameRulesResult r = DecideLoggedAndQuiet(SteadyStreamInput());
  EXPECT_FALSE(r.drop);
  EXPECT_FALSE(r.skip);
  EXPECT_EQ(DropTotal(r), 0);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.effectiveKbps, 3000);
  EXPECT_EQ(r.codedKbps, 3000);
  EXPECT_EQ(r.plannedKbps, 3000);
  EXPECT_TRUE(r.bitrateControl);
}

TEST(FrameRules, DelayAndQueueLimitsFollowBufferAudioDelayAndPool) {
  struct Case {
    double fps, bufferSeconds;
    int audioDelay, pool;
    int delayLimit, queueLimit;
  };
  const Case cases[] = {
      {25, 1.0, 0, 300, 25, 25},  // one second of frames
      {25, 0.1, 0, 300, 4, 4},    // 2.5 frames round to 3; at least 4
      {25, 0.1, 3, 300, 5, 6},    // the audio delay and two frames, the queue one more
      {25, 1.0, 1, 10, 25, 10},   // the pool caps the queue
      {50, 0.5, 30, 300, 32, 33},
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.fps = c.fps;
    in.bufferSeconds = c.bufferSeconds;
    in.audioDelay = c.audioDelay;
    in.poolSets = c.pool;
    in.queued = 0;
    const FrameRulesResult r = DecideFrame(in);
    EXPECT_EQ(r.delayLimit, c.delayLimit) << c.fps << " fps " << c.bufferSeconds << " s A=" << c.audioDelay;
    EXPECT_EQ(r.queueLimit, c.queueLimit) << c.fps << " fps " << c.bufferSeconds << " s A=" << c.audioDelay;
  }
}

TEST(FrameRules, TooLongADelaySkipsWithTheLineOfThePartThatIsLong) {
  struct Case {
    int audioDelay, queued, sendBytes;
    bool skip;
    const char* line;  // null: no line
  };
  // 384000 bytes are one second at 3000 kbps; 76800 bytes five frames.
  const Case cases[] = {
      {0, 20, 76800, true, "DROP: (4) frame#7 Total delay NetDelay(0.200s (75KB)) + VBUFF(0.800s) - MIN_VID(0.000s)"},
      {0, 19, 76800, false, nullptr},
      {1, 21, 76800, true, "DROP: (4) frame#7 Total delay"},
      {1, 20, 76800, false, nullptr},
      {1, 0, 460800, true, "DROP: (2) frame#7 Network stall NetDelay(1.200s) >= CodecBUFF(1.000s), StatBitrate(3000K)"},
      {1, 26, 0, true, "DROP: (3) frame#7 Input queue overflow VBUFF(1.040s) >= CodecBUFF(1.000s), CPUspeed 100%"},
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.audioDelay = c.audioDelay;
    in.queued = c.queued;
    in.sendBytes = c.sendBytes;
    in.smoothedSentKbps = 0;  // the queued frames add nothing: only the delay rule acts
    in.bitrateControlOff = true;
    const FrameRulesResult r = DecideLoggedAndQuiet(in);
    EXPECT_EQ(r.skip, c.skip) << c.queued << " queued, " << c.sendBytes << " bytes";
    EXPECT_EQ(r.drops[4], c.skip ? 1 : 0);
    if (c.line) {
      EXPECT_TRUE(HasLineStarting(r, c.line)) << r.lines.at(0).text;
    }
    EXPECT_FALSE(r.drop);
  }
}

TEST(FrameRules, SearchEffortAndSlackFollowTheQueue) {
  struct Case {
    int queued, maxComplexity;
    double cpuLoad;
    int complexity, slack;
    bool searchEnabled, effortAllowed;
  };
  // Queue limit 25, audio delay 1.
  const Case cases[] = {
      {0, 12, 0.0, 12, 50, true, true},  {6, 12, 0.0, 12, 38, true, true}, {7, 12, 0.0, 9, 36, true, true},
      {10, 12, 0.0, 7, 30, true, true},  {9, 12, 0.0, 9, 32, true, true},  {17, 12, 0.0, 7, 16, true, true},
      {18, 12, 0.0, 2, 14, true, true},  {21, 12, 0.0, 2, 8, true, true},  {22, 12, 0.0, 1, 6, true, true},
      {23, 12, 0.0, 1, 4, true, true},   {24, 12, 0.0, 1, 3, true, true},  {25, 12, 0.0, 1, 1, true, true},
      {0, 5, 0.0, 5, 50, true, true},    {18, 5, 0.0, 2, 14, true, true},  {0, 0, 0.0, 1, 50, false, true},
      {0, -1, 0.0, 1, 50, false, true},  {0, 12, 0.8, 12, 50, true, true}, {0, 12, 0.81, 12, 50, true, false},
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.queued = c.queued;
    in.maxSearchComplexity = c.maxComplexity;
    in.cpuLoad = c.cpuLoad;
    in.smoothedSentKbps = 0;
    const FrameRulesResult r = DecideFrame(in);
    EXPECT_EQ(r.searchComplexity, c.complexity) << "queued " << c.queued << " max " << c.maxComplexity;
    EXPECT_EQ(r.queueSlack, c.slack) << "queued " << c.queued;
    EXPECT_EQ(r.searchEnabled, c.searchEnabled) << "max " << c.maxComplexity;
    EXPECT_EQ(r.effortAllowed, c.effortAllowed) << "load " << c.cpuLoad;
  }
}

TEST(FrameRules, TheRateBasisIsTheTargetWithoutStuffing) {
  struct Case {
    bool stuffing, zarp;
    int framesSinceReset, sendDelayMs;
    int effective;
    bool clearsNotCoded, enablesStuffing;
  };
  // The link carries 2400 kbps; the previous frame's rate is low (300), so the basis shows.
  const Case cases[] = {
      {false, false, 100, 50, 3000, false, false},  // the target
      {false, false, 0, 50, 3000, true, false},
      {true, false, 0, 50, 3000, true, false},      // start-up: the larger of link and target
      {true, false, 12, 50, 3000, true, false},     // 12 < 12.5 frames: still start-up
      {true, false, 13, 50, 2400, false, false},    // then the link's rate
      {true, false, 100, 8, 3000, true, false},     // an empty send buffer (9 ms) counts as start-up
      {true, false, 100, 9, 2400, false, false},
      {false, true, 100, 50, 2400, false, true},    // Zarp turns stuffing on
      {true, true, 100, 50, 2400, false, false},
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.stuffing = c.stuffing;
    in.zarp = c.zarp;
    in.framesSinceReset = c.framesSinceReset;
    in.sendDelayMs = c.sendDelayMs;
    in.statKbps = 2400;
    in.previousKbps = 300;
    in.previousNotCoded = true;
    const FrameRulesResult r = DecideLoggedAndQuiet(in);
    EXPECT_EQ(r.effectiveKbps, c.effective) << "stuffing " << c.stuffing << " frames " << c.framesSinceReset
                                            << " delay " << c.sendDelayMs;
    EXPECT_EQ(r.clearPreviousNotCoded, c.clearsNotCoded) << "frames " << c.framesSinceReset << " delay "
                                                         << c.sendDelayMs;
    EXPECT_EQ(r.enableStuffing, c.enablesStuffing);
    EXPECT_EQ(HasLineStarting(r, "Stuffing automatically ENABLED for ZARP !"), c.enablesStuffing);
  }
}

TEST(FrameRules, TheNewRateFollowsTheSendBufferInEachDelayBand) {
  struct Case {
    double bufferSeconds;
    int sendBytes, sendDelayMs, previous;
    bool stuffing;
    int effective;
  };
  // Packet size 1400; with stuffing the basis is the link's 3000 kbps and the cap 4000; the target
  // (10000) is out of reach. Bands of the delay H = delay + 1 against 1000 ms: above 750 the basis
  // counts 70 %, above 500 80 %, above 333 90 %.
  const Case cases[] = {
      // An empty send buffer: the basis or 4/3 of the previous rate.
      {1.0, 0, 750, 1500, true, 3000},
      {1.0, 0, 750, 6000, true, 4000},  // 8000 capped by stuffing at 4/3 of the link
      {1.0, 0, 750, 6000, false, 10000},
      // Less than a packet: at least 4/3 of the previous rate (2000).
      {1.0, 1000, 750, 1500, true, 2000},
      {1.0, 1000, 500, 1500, true, 2175},
      {1.0, 1000, 333, 1500, true, 2400},
      {1.0, 1000, 332, 1500, true, 2625},
      // One packet: (previous + 3 x band basis) / 4.
      {1.0, 1400, 750, 1500, true, 1950},
      {1.0, 1400, 500, 1500, true, 2175},
      {1.0, 1400, 333, 1500, true, 2400},
      {1.0, 1400, 332, 1500, true, 2625},
      // More: at least 3/4 of the link (2250).
      {1.0, 2000, 750, 1500, true, 2250},
      {1.0, 2000, 500, 1500, true, 2250},
      {1.0, 2000, 333, 1500, true, 2400},
      {1.0, 2000, 332, 1500, true, 2625},
      // A buffer of 100 ms or less has no bands.
      {0.1, 1400, 95, 1500, true, 2625},
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.bufferSeconds = c.bufferSeconds;
    in.sendBytes = c.sendBytes;
    in.sendDelayMs = c.sendDelayMs;
    in.previousKbps = c.previous;
    in.stuffing = c.stuffing;
    in.targetKbps = 10000;
    in.smoothedSentKbps = 0;
    const FrameRulesResult r = DecideFrame(in);
    EXPECT_EQ(r.effectiveKbps, c.effective) << c.sendBytes << " bytes, " << c.sendDelayMs << " ms, previous "
                                            << c.previous;
    EXPECT_FALSE(r.skip);
  }
}

TEST(FrameRules, NoBitrateControlWhenOffInABandwidthTestOrRecordingWithoutSending) {
  struct Case {
    bool off, bandwidthTest, networkSend, recording;
    int effective;
  };
  // Controlled, the send buffer's delay (801 ms) takes the rate to 2325 kbps.
  const Case cases[] = {
      {false, false, true, false, 2325}, {false, false, true, true, 2325},  {false, false, false, false, 2325},
      {true, false, true, false, 3000},  {false, true, true, false, 3000},  {false, false, false, true, 3000},
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.sendBytes = 2000;
    in.sendDelayMs = 800;
    in.statKbps = 0;
    in.bitrateControlOff = c.off;
    in.bandwidthTest = c.bandwidthTest;
    in.networkSend = c.networkSend;
    in.recording = c.recording;
    const FrameRulesResult r = DecideFrame(in);
    EXPECT_EQ(r.effectiveKbps, c.effective) << c.off << c.bandwidthTest << c.networkSend << c.recording;
    EXPECT_EQ(r.bitrateControl, c.effective != 3000);
  }
}

TEST(FrameRules, PlannedRateOf31KbpsSkips32Codes) {
  struct Case {
    int audioKbps;
    double efficiency;
    bool offline;
    bool skip;
    int planned, coded;
  };
  const Case cases[] = {
      {68, 1.0, false, false, 32, 100},
      {69, 1.0, false, true, 0, 100},
      {0, 0.33, false, false, 33, 33},
      {0, 0.3199, false, true, 0, 31},
      {69, 1.0, true, true, 31, 100},  // offline skips anyway, without counting
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.targetKbps = 100;
    in.bitrateControlOff = true;
    in.audioKbps = c.audioKbps;
    in.efficiency = c.efficiency;
    in.offline = c.offline;
    in.smoothedSentKbps = 0;
    const FrameRulesResult r = DecideLoggedAndQuiet(in);
    EXPECT_EQ(r.skip, c.skip) << c.audioKbps << " " << c.efficiency;
    EXPECT_EQ(r.plannedKbps, c.planned);
    EXPECT_EQ(r.codedKbps, c.coded);
    const bool counted = c.skip && !c.offline;
    EXPECT_EQ(r.drops[6], counted ? 1 : 0);
    EXPECT_EQ(DropTotal(r), counted ? 1 : 0);
    EXPECT_EQ(HasLineStarting(r, "DROP: (6) Drop frame#7 forced by BitrateControl due PlanBitrate(31Kbps)<0"), counted);
    EXPECT_EQ(HasLineStarting(r, "DROP:  netBuffSize=0B effBR=100Kbps statBR=3000Kbps"), counted);
  }
}

TEST(FrameRules, FreeSpaceOf127BytesSkips128Codes) {
  struct Case {
    double bufferSeconds;
    int sendBytes, queued;
    double smoothed;
    int freeSpace;
    bool skip;
  };
  // Half a second at 3000 kbps holds 192000 bytes; above half a second half the send buffer
  // counts twice; the frames queued beyond the audio delay add their share of the sent rate.
  const Case cases[] = {
      {0.5, 191873, 1, 0, 127, true},
      {0.5, 191872, 1, 0, 128, false},
      {1.0, 255916, 1, 0, 126, true},     // 384000 - 255916 - 127958
      {1.0, 255915, 1, 0, 128, false},    // 384000 - 255915 - 127957
      {1.0, 0, 3, 46862.65, 127, true},   // 2 frames x 46862.65 / 25 x 128 = 479873 of 480000
      {1.0, 0, 3, 46862.5, 128, false},   // 479872
      {0.0, 7, 1, 0, 76793, false},       // no buffer time: five frames of the plan, no check
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.bufferSeconds = c.bufferSeconds;
    in.sendBytes = c.sendBytes;
    in.queued = c.queued;
    in.smoothedSentKbps = c.smoothed;
    in.sendDelayMs = 0;
    in.bitrateControlOff = true;
    if (c.smoothed > 0) in.targetKbps = 3750;
    in.previousNotCoded = true;
    in.framesSinceReset = 100;
    const FrameRulesResult r = DecideLoggedAndQuiet(in);
    EXPECT_EQ(r.freeSpace, c.freeSpace) << c.bufferSeconds << " s " << c.sendBytes << " bytes";
    EXPECT_EQ(r.skip, c.skip) << c.bufferSeconds << " s " << c.sendBytes << " bytes";
    EXPECT_EQ(r.drops[5], c.skip ? 1 : 0);
    if (c.skip) {
      char line[160];
      snprintf(line, sizeof(line),
               "DROP: (5) frame#7 forced by PacketShaping due pci->FreeSpace(%d)<OneFrame(128)  prevWasDropFrame=0",
               c.freeSpace);
      EXPECT_TRUE(HasLineStarting(r, line));
      EXPECT_TRUE(HasLineStarting(r, "DROP  BR: target="));
      EXPECT_TRUE(HasLineStarting(r, "DROP NET: byTS=0ms"));
      EXPECT_TRUE(HasLineStarting(r, "DROP  cCapDelay_bytes="));
    }
  }
}

TEST(FrameRules, TheSecondLateSendBufferInARowSkipsNotTheFirst) {
  FrameRulesInput in = SteadyStreamInput();
  in.sendDelayMs = 1010;  // 1011 ms > 1000 + 10
  FrameRulesResult r = DecideLoggedAndQuiet(in);
  EXPECT_EQ(r.netDelayFrames, 1);
  EXPECT_FALSE(r.skip);
  EXPECT_GT(r.freeSpace, 0);
  in.netDelayFrames = r.netDelayFrames;
  r = DecideLoggedAndQuiet(in);
  EXPECT_EQ(r.netDelayFrames, 2);
  EXPECT_TRUE(r.skip);
  EXPECT_EQ(r.freeSpace, 0);
  EXPECT_EQ(r.drops[6], 1);
  EXPECT_TRUE(HasLineStarting(r, "DROP: (6) Drop frame#7 forced by BitrateControl due NetDelay(1011ms)>10ms+VBR(1000ms)"));
  EXPECT_TRUE(HasLineStarting(r, "DROP:  netBuffSize="));
  // On time again: the count starts over.
  in.netDelayFrames = r.netDelayFrames;
  in.sendDelayMs = 1009;
  r = DecideFrame(in);
  EXPECT_EQ(r.netDelayFrames, 0);
  EXPECT_FALSE(r.skip);
  // Without bitrate control a late buffer is not counted.
  in.sendDelayMs = 1010;
  in.netDelayFrames = 5;
  in.bitrateControlOff = true;
  r = DecideFrame(in);
  EXPECT_EQ(r.netDelayFrames, 0);
  EXPECT_FALSE(r.skip);
}

TEST(FrameRules, DecimatedFailedAudioOnlyAndImitatedFrames) {
  struct Case {
    bool decimated, captureFailed, audioOnly;
    int imitationDrops, imitationSkips;
    bool drop, skip;
    int captureCount;
    const char* line;
  };
  const Case cases[] = {
      {true, false, false, 0, 0, true, false, 0, nullptr},  // sent as skip frames, silently
      {true, true, false, 0, 0, true, false, 0, nullptr},
      {false, true, false, 0, 0, true, false, 1, "DROP: (0) frame#7 drop caused by CAPTURE fail"},
      {false, false, true, 0, 0, true, false, 0, nullptr},
      {false, false, false, 2, 1, true, false, 0, "Imitation DROP inserted"},
      {false, false, false, 0, 1, false, true, 0, "Imitation SKIP inserted"},
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    in.decimated = c.decimated;
    in.captureFailed = c.captureFailed;
    in.audioOnly = c.audioOnly;
    in.imitationDrops = c.imitationDrops;
    in.imitationSkips = c.imitationSkips;
    const FrameRulesResult r = DecideLoggedAndQuiet(in);
    EXPECT_EQ(r.drop, c.drop);
    EXPECT_EQ(r.skip, c.skip);
    EXPECT_EQ(r.drops[0], c.captureCount);
    EXPECT_EQ(DropTotal(r), c.captureCount);
    EXPECT_EQ(r.lines.size(), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(r.lines[0].text, c.line);
    }
    EXPECT_EQ(r.usedImitationDrop, c.imitationDrops > 0);
    EXPECT_EQ(r.usedImitationSkip, c.imitationDrops == 0 && c.imitationSkips > 0);
    if (c.audioOnly) {
      EXPECT_EQ(r.freeSpace, 0);
    }
  }
}

TEST(FrameRules, EveryReasonCountsButOnlyTheFirstWritesItsLine) {
  FrameRulesInput in = SteadyStreamInput();
  in.captureFailed = true;
  in.targetKbps = 20;  // no rate for a picture
  in.bitrateControlOff = true;
  in.smoothedSentKbps = 0;
  FrameRulesResult r = DecideLoggedAndQuiet(in);
  EXPECT_EQ(r.drops[0], 1);
  EXPECT_EQ(r.drops[6], 1);
  EXPECT_EQ(DropLineCount(r), 1);
  EXPECT_TRUE(r.drop && r.skip);

  // A delay skip and a full buffer: both count, the delay's line alone.
  in = SteadyStreamInput();
  in.queued = 26;
  in.smoothedSentKbps = 3000;  // 25 frames of 15360 bytes fill the buffer
  in.bitrateControlOff = true;
  r = DecideLoggedAndQuiet(in);
  EXPECT_EQ(r.drops[4], 1);
  EXPECT_EQ(r.drops[5], 1);
  EXPECT_EQ(DropLineCount(r), 1);
  EXPECT_TRUE(HasLineStarting(r, "DROP: (3) frame#7 Input queue overflow"));
}

// The link is short of the stream when the send buffer alone outlasts the buffer time, when packet
// shaping finds no room for a frame, when the send buffer is late twice in a row, and when a link
// filled with stuffing carries too little to leave a rate for a picture, whichever rule marked the
// frame first; not when the processors, the plan, the capture or the console drop it.
TEST(FrameRules, TheLinkShortOfTheBufferIsNamedWhicheverRuleFoundIt) {
  struct Case {
    const char* name;
    void (*set)(FrameRulesInput&);
    int linkDrop;
  };
  const Case cases[] = {
      {"steady", [](FrameRulesInput&) {}, -1},
      {"network stall",
       [](FrameRulesInput& in) {
         in.queued = 0;
         in.sendBytes = 460800;  // 1.2 s at 3000 kbps
         in.bitrateControlOff = true;
       },
       kDropNetworkStall},
      {"input queue overflow",
       [](FrameRulesInput& in) {
         in.queued = 26;
         in.smoothedSentKbps = 0;
         in.bitrateControlOff = true;
       },
       -1},
      {"total delay, the queue the longer part",
       [](FrameRulesInput& in) {
         in.audioDelay = 0;
         in.queued = 20;
         in.sendBytes = 76800;
         in.smoothedSentKbps = 0;
         in.bitrateControlOff = true;
       },
       -1},
      {"packet shaping",
       [](FrameRulesInput& in) {
         in.bufferSeconds = 0.5;
         in.sendBytes = 191873;
         in.sendDelayMs = 0;
         in.smoothedSentKbps = 0;
         in.bitrateControlOff = true;
       },
       kDropPacketShaping},
      {"send buffer late the second time",
       [](FrameRulesInput& in) {
         in.sendDelayMs = 1010;
         in.netDelayFrames = 1;
       },
       kDropBitrate},
      {"send buffer late the first time", [](FrameRulesInput& in) { in.sendDelayMs = 1010; }, -1},
      {"no rate for a picture",
       [](FrameRulesInput& in) {
         in.targetKbps = 100;
         in.audioKbps = 69;
         in.bitrateControlOff = true;
         in.smoothedSentKbps = 0;
       },
       -1},
      {"no rate for a picture and the send buffer late",
       [](FrameRulesInput& in) {
         in.targetKbps = 100;
         in.audioKbps = 69;
         in.smoothedSentKbps = 0;
         in.sendDelayMs = 1010;
         in.netDelayFrames = 1;
       },
       kDropBitrate},
      {"no rate for a picture: a stuffed link carries too little",
       [](FrameRulesInput& in) {
         in.stuffing = true;
         in.statKbps = 10;
       },
       kLinkShortOfRate},
      {"no rate for a picture: a stuffed link carries the target, the sound takes it",
       [](FrameRulesInput& in) {
         in.stuffing = true;
         in.targetKbps = 100;
         in.statKbps = 100;
         in.previousKbps = 100;
         in.smoothedSentKbps = 100;
         in.audioKbps = 99;
       },
       -1},
      {"failed capture", [](FrameRulesInput& in) { in.captureFailed = true; }, -1},
      {"imitation skip", [](FrameRulesInput& in) { in.imitationSkips = 1; }, -1},
  };
  for (const Case& c : cases) {
    FrameRulesInput in = SteadyStreamInput();
    c.set(in);
    const FrameRulesResult r = DecideLoggedAndQuiet(in);
    EXPECT_EQ(r.linkDrop, c.linkDrop) << c.name;
    if (c.linkDrop >= 0) {
      EXPECT_TRUE(r.skip) << c.name;
    }
  }
}

TEST(FrameRules, TheLinkWarningNamesTheReasonRateBufferAndAGroupLongerThanTheBuffer) {
  struct Case {
    int reason, targetKbps;
    double bufferSeconds;
    int groupPackets;
    uint32_t groupMs;
    const char* text;
  };
  const Case cases[] = {
      {kDropPacketShaping, 3000, 0.8, 0, 0,
       "Frames dropped for packet shaping: the link does not carry the stream at 3000 kbps within the buffer of "
       "0.800 s"},
      {kDropBitrate, 1000, 0.8, 256, 2784,
       "Frames dropped for network delay: the link does not carry the stream at 1000 kbps within the buffer of 0.800 "
       "s; one error-correction group of 256 packets takes 2784 ms at that rate"},
      {kDropNetworkStall, 1000, 0.8, 256, 800,  // a group as long as the buffer fits it
       "Frames dropped for a network stall: the link does not carry the stream at 1000 kbps within the buffer of "
       "0.800 s"},
      {kLinkShortOfRate, 3000, 0.8, 74, 274,
       "Frames dropped for the link's rate: the link does not carry the stream at 3000 kbps within the buffer of "
       "0.800 s"},
      {kDropPacketShaping, 1000, 0.8, 256, 801,
       "Frames dropped for packet shaping: the link does not carry the stream at 1000 kbps within the buffer of "
       "0.800 s; one error-correction group of 256 packets takes 801 ms at that rate"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkDropWarning(c.reason, c.targetKbps, c.bufferSeconds, c.groupPackets, c.groupMs), c.text);
  }
}

TEST(CodedFrameRules, OverflowQualityAndCodecSkipDropTheCodedFrame) {
  struct Case {
    bool codecSkipped;
    int sendBytes;
    int64_t codedBytes;
    bool preferQuality;
    int averageQuality;
    int reason;
    const char* line;
  };
  // 1000 kbps: 128000 bytes are the one second of buffer.
  const Case cases[] = {
      {true, 0, 0, false, 0, 8, "DROP: (8) Drop frame#9 selected by codec, VBUFFER=5"},
      {false, 100000, 28001, false, 0, 4,
       "DROP: (4) Compressed frame#9 will overflow VBR, Drop selected, VDelay(5fr) 0.200s + NDelay 0.781s + Frame "
       "0.219s > 1.000s"},
      {false, 100000, 28000, false, 0, -1, nullptr},
      {false, 0, 1000, true, 301, 7, "DROP: (7) frame#9 codecPreferQuality: Average quality (301) > required (300)"},
      {false, 0, 1000, true, 300, -1, nullptr},
      {false, 0, 1000, false, 999, -1, nullptr},
      {false, 100000, 28001, true, 999, 4, "DROP: (4) Compressed frame#9"},
  };
  for (const Case& c : cases) {
    CodedFrameInput in;
    in.fps = 25;
    in.bufferSeconds = 1.0;
    in.targetKbps = 1000;
    in.queued = 5;
    in.frameNumber = 9;
    in.codecSkipped = c.codecSkipped;
    in.sendBytes = c.sendBytes;
    in.codedBytes = c.codedBytes;
    in.preferQuality = c.preferQuality;
    in.preferQualityP = 300;
    in.averageQuality = c.averageQuality;
    in.logDrops = true;
    CodedFrameResult r = DecideCodedFrame(in);
    EXPECT_EQ(r.reason, c.reason) << c.codedBytes << " bytes, quality " << c.averageQuality;
    EXPECT_EQ(r.lines.size(), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(r.lines.at(0).text.rfind(c.line, 0), 0u) << r.lines.at(0).text;
    }
    in.logDrops = false;
    r = DecideCodedFrame(in);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_TRUE(r.lines.empty());
  }
}

}  // namespace
