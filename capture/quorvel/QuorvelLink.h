// The encoder's side of the Quorvel link over mapped memory given as address and length: setting
// up or reusing the command object, publishing the requirements, taking posts out of the
// mailboxes, checking them, and draining the log channel. The device (QuorvelDevice.h) maps the
// objects and calls these; tests and the fuzz program run them on plain memory.
//
// Nothing read from the shared memory is trusted: every post is copied out whole before it is
// looked at, indexes are checked against the encoder's own counts and sizes (never the header's),
// and sizes are computed in 64 bits.
#pragma once

#include <cstdint>

#include "capture/quorvel/QuorvelWire.h"
#include "frames/VideoFormat.h"
#include "frames/VideoPack.h"

// How the command object was found when the link was set up.
enum class QuorLinkSetup {
  kNewEmpty,         // magic 0: a new header was written
  kNewIncompatible,  // another magic or layout: cleared, a new header written
  kReusedPage,       // compatible, same counts: page id + 1
  kReusedCounts,     // compatible, other counts: acceptance cleared, counts written
};

struct QuorLinkSetupResult {
  QuorLinkSetup setup = QuorLinkSetup::kNewEmpty;
  uint32_t oldPageId = 0;
  uint32_t newPageId = 0;
  int oldSlots = 0;
  int oldBlocks = 0;
};

// Checks or writes the header for nv slots and na blocks; pageId is used for a new header. The
// region holds at least the command object's size.
QuorLinkSetupResult QuorSetUpCommand(const quor::Region& command, int nv, int na, uint32_t pageId);

// A video post copied out of its mailbox.
struct QuorVideoPost {
  uint32_t words[quor::kVideoMailboxSize / 4] = {};
  uint32_t Word(uint32_t offset) const { return words[offset / 4]; }
  uint32_t tag() const { return Word(quor::kVideoTag); }
  uint32_t id() const { return Word(quor::kVideoId); }
  uint32_t command() const { return Word(quor::kVideoCommand); }
  uint32_t buffersHint() const { return Word(quor::kVideoBuffersHint); }
  uint32_t Descriptor(int word) const { return words[quor::kVideoDescriptor / 4 + word]; }
  uint64_t timeMs() const { return uint64_t(Word(quor::kVideoTime)) | uint64_t(Word(quor::kVideoTime + 4)) << 32; }
  uint32_t pack() const { return Word(quor::kVideoPack); }
  uint32_t slot() const { return Word(quor::kVideoSlot); }
};

// Takes the waiting video post: acquire load of the ready word, copy of the whole mailbox, then
// ready cleared with a release store (so a quick second post cannot tear the first). False when
// no post waits.
bool QuorTakeVideoPost(const quor::Region& command, QuorVideoPost* post);

struct QuorSoundPost {
  uint32_t words[quor::kSoundMailboxSize / 4] = {};
  uint32_t Word(uint32_t offset) const { return words[offset / 4]; }
  uint64_t timeMs() const { return uint64_t(Word(quor::kSoundTime)) | uint64_t(Word(quor::kSoundTime + 4)) << 32; }
  uint32_t channels() const { return Word(quor::kSoundChannels); }
  uint32_t frames() const { return Word(quor::kSoundFrames); }
  uint32_t block() const { return Word(quor::kSoundBlock); }
};

// Copies the waiting sound post (acquire load of ready first); the ready word stays set until
// QuorFinishSoundPost. False when none waits.
bool QuorPeekSoundPost(const quor::Region& command, QuorSoundPost* post);
// Frees the block (byte count 0) when it is one of the encoder's, then clears the ready word.
void QuorFinishSoundPost(const quor::Region& command, const QuorSoundPost& post, const quor::Region* blocks,
                         int blockCount);

// The most bytes of one sound post that the encoder takes.
constexpr uint32_t kQuorSoundTakeLimit = 128000;
// Where a sound post's samples lie in its block: bytes 0 when it cannot be taken (block outside
// the encoder's, channels outside 1..16, a negative or zero count). The count is cut to the
// take limit and to the block's mapping.
struct QuorSoundSpan {
  uint32_t bytes = 0;
  uint32_t channels = 0;
};
QuorSoundSpan QuorCheckSoundPost(const QuorSoundPost& post, const quor::Region* blocks, int blockCount);

// The picture a post describes, after the checks: the pack to convert from ('UYVY' when the
// posted one has no packed row), the size after the 486-line crop, the row bytes, the crop flag
// and the rate word.
struct QuorPicturePlan {
  VideoPack pack = 0;
  bool packKnown = false;  // the posted pack itself is usable
  uint32_t width = 0;
  uint32_t height = 0;
  int crop = 0;
  uint32_t rowBytes = 0;
  int32_t rate = 0;
  int pictureFault = 0;  // why the encoder cannot code the picture (PictureLimits.h), 0 when it can
};

// Why a post with a picture is refused (0 none).
enum QuorPostFault {
  kQuorPostOk = 0,
  kQuorPostBadSlot,
  kQuorPostBadSize,
  kQuorPostBadRate,
  kQuorPostTooLarge,
  kQuorPostUncodable,
};
const char* QuorPostFaultText(int fault);

// Checks a post that carries a picture against the encoder's slot count and slot size, and its
// rate against the rates the encoder codes.
int QuorPlanPicture(const QuorVideoPost& post, int slotCount, uint64_t slotSize, QuorPicturePlan* plan);
// Checks the picture of a plan against the formats the encoder codes (PictureLimits.h), after the
// 486-line crop: kQuorPostUncodable with the reason in the plan's pictureFault, or kQuorPostOk.
int QuorCheckCodable(QuorPicturePlan* plan);

// The rows the encoder takes of a posted picture height: 486, 487 and 483 lines (NTSC rasters) are
// taken as 480, from the second stored row.
uint32_t QuorCroppedHeight(uint32_t height);

// True when the pack has a packed row that the encoder can convert from.
bool QuorPackUsable(VideoPack pack);

// Frees the slot (byte count 0) when its index is one of the encoder's.
void QuorFreeSlot(const quor::Region* slots, int slotCount, uint32_t slot);

// The required video format words (size, rate, scan, RGB, sampling, bits, 0, range, -1, 0...).
void QuorPublishRequired(const quor::Region& command, const VideoFrameFormat& format);
// The state words: hold resolution, restart on sync loss, need video and sound 1, the clock, and
// 0 in the words from 160 to 183.
void QuorPublishState(const quor::Region& command, int holdResolution, int restartOnSyncLoss, uint64_t clockMs);

// Advances the log channel's read index over what the writer put there (at most 9999 bytes; the
// text is discarded). The encoder's capacity is used and the indexes are taken modulo it.
// Returns the bytes passed over.
uint32_t QuorDrainLog(const quor::Region& command);

// Clears the byte count of each region.
void QuorClearCounts(const quor::Region* regions, int count);
