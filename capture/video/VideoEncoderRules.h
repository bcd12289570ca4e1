// Rate and worker rules of the video encoder that depend only on their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Search workers per slice for c processors and s slices: s = 0 gives min(c, 4); c / s > 3
// gives 4; s <= 4 gives c / s + c mod s; else (c / 2) / (s / 2) + (c / 2) mod (s / 2).
int CpusPerSlice(int cpuCount, int sliceCount);
// Frames of one intra-refresh sweep: 299 for the "no intra" distance 100000000, else
// max(distance - 1, 1).
int FramesPerRefresh(int maxIFrameDistance);
// The stream buffer's free room in bytes for the next frame: with a buffer time B (seconds),
// X = trunc(B x target x 128), Y = B x audio x 128, V = trunc((X - predicted - sendBytes) x
// efficiency - Y), less sendBytes / 2 above half a second; without a buffer time
// trunc(planned x 128 / fps x 5) - sendBytes.
int FreeSpaceBytes(double bufferSeconds, int targetKbps, int audioKbps, int plannedKbps, double efficiency,
                   double fps, int predictedBytes, int sendBytes);

// Reason codes of the frames that are not coded: the first number of each drop line and the
// index of its drop counter (codes 2 and 3 count in cell 4).
constexpr int kDropReasons = 9;
constexpr int kDropCaptureFailed = 0;
constexpr int kDropNetworkStall = 2;
constexpr int kDropInputQueue = 3;
constexpr int kDropDelay = 4;
constexpr int kDropPacketShaping = 5;
constexpr int kDropBitrate = 6;
constexpr int kDropQuality = 7;
constexpr int kDropCodec = 8;
// Not a drop code: the link a Zarp stream fills with stuffing carried so little that no rate is
// left for a picture (the frame drops with code 6).
constexpr int kLinkShortOfRate = kDropReasons;

// What the rules of one frame read: the stream's state as the capture front and the send layer
// see it before the frame, the switches and the counters that last from frame to frame.
struct FrameRulesInput {
  double fps = 25.0;            // frames per second
  double bufferSeconds = 1.0;   // the stream buffer time
  int audioDelay = 1;           // A: frame sets kept queued for the sound
  int poolSets = 300;           // N: frame sets of the pool
  int queued = 0;               // Q: frame sets in the capture queue
  int statKbps = 0;             // the send layer's smoothed rate, truncated
  int sendBytes = 0;            // S: bytes in the send buffer
  int sendDelayMs = 0;          // the send buffer's time span
  int targetKbps = 0;
  int previousKbps = 0;         // E: the effective bitrate of the previous frame
  int packetSize = 1400;        // P
  int audioKbps = 0;
  double efficiency = 1.0;      // payload share of the bytes on the wire
  double smoothedSentKbps = 0;  // the encoder's own average of what it sent
  int framesSinceReset = 0;
  int frameNumber = 0;          // printed in the drop lines
  int cpuSpeedPercent = 100;
  double cpuLoad = 0;           // average load, 1.0 all processors busy
  int resendQueue = 0;
  int maxSearchComplexity = 12;
  // Switches.
  bool captureFailed = false;
  bool decimated = false;
  bool offline = false;
  bool audioOnly = false;
  bool zarp = false;
  bool stuffing = false;
  bool bitrateControlOff = false;
  bool bandwidthTest = false;
  bool networkSend = true;
  bool recording = false;
  bool logDrops = false;
  bool previousNotCoded = false;
  // Counters.
  int netDelayFrames = 0;  // frames in a row with a late send buffer
  int imitationDrops = 0;
  int imitationSkips = 0;
};

struct FrameRuleLine {
  int level;
  std::string text;
};

// What the rules decide for the frame before it is coded.
struct FrameRulesResult {
  int delayLimit = 0;      // M, frames
  int queueLimit = 0;      // L, frames
  int effectiveKbps = 0;   // G
  int codedKbps = 0;       // G x efficiency
  int plannedKbps = 0;     // the video's share of G; 0 when the frame is skipped for it
  int freeSpace = 0;       // bytes the frame may fill
  int queueSlack = 3;
  int searchComplexity = 1;
  bool searchEnabled = true;
  bool effortAllowed = true;
  bool bitrateControl = false;
  bool drop = false;  // skip frames are coded and sent
  bool skip = false;  // nothing is sent
  bool clearPreviousNotCoded = false;
  bool enableStuffing = false;  // the Zarp transport wants stuffing and it is off
  bool usedImitationDrop = false;
  bool usedImitationSkip = false;
  int netDelayFrames = 0;
  // The first reason of this frame that says the link does not carry the stream within the buffer
  // time: 2 (the send buffer alone outlasts it), 5 (packet shaping), 6 (the send buffer late twice
  // in a row) or kLinkShortOfRate; -1 when none did, whatever else dropped the frame.
  int linkDrop = -1;
  int drops[kDropReasons] = {};  // counter increments
  std::vector<FrameRuleLine> lines;   // log lines, in order
};

// The decisions of one frame before it is coded: the delay limits, the delay skip, the queue
// slack, the search effort, the bitrate plan against the network, the free space, the late send
// buffer, audio-only mode and the console's imitation drops and skips. Drop lines are written
// only with logDrops; codes 5 and 6 only when no earlier reason marked the frame. Counters count
// every reason.
FrameRulesResult DecideFrame(const FrameRulesInput& in);

// The warning for frames dropped because the link does not carry the stream within the buffer
// time (reason as linkDrop): the reason, the rate and the buffer, and the error-correction group
// (groupPackets taking groupMs on the link) when one group alone outlasts the buffer time.
std::string LinkDropWarning(int reason, int targetKbps, double bufferSeconds, int groupPackets, uint32_t groupMs);

// What decides a coded frame's fate.
struct CodedFrameInput {
  double fps = 25.0;
  double bufferSeconds = 1.0;
  int targetKbps = 0;
  int sendBytes = 0;
  int queued = 0;
  int frameNumber = 0;
  bool codecSkipped = false;  // a slice coded an S frame or has no packets
  int64_t codedBytes = 0;     // all slices
  int averageQuality = 0;     // integer mean over the slices
  bool preferQuality = false;
  int preferQualityP = 300;
  bool logDrops = false;
};

struct CodedFrameResult {
  int reason = -1;  // -1 coded, else 8, 4 or 7: the frame is dropped
  std::vector<FrameRuleLine> lines;
};

// After coding: the codec's own skip (8), a frame that would overflow the stream buffer (4) or
// one coarser than the required quality (7) is replaced by skip frames.
CodedFrameResult DecideCodedFrame(const CodedFrameInput& in);
