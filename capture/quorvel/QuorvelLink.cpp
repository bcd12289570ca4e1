/*
 * Works on the mapped command object, slots and blocks word by word and keeps no state between
 * calls. QuorSetUpCommand comes first, since it makes the header and counts valid for what
 * follows. A video post is copied out and its mailbox released at once; the copy is then planned
 * and checked, and its slot freed separately. A sound post is peeked, checked and finished, so its
 * mailbox stays taken until the block is done with. Indexes from a post are tested against the
 * caller's counts before they pick a region.
 */
#include "capture/quorvel/QuorvelLink.h"

#include <algorithm>

#include "capture/PictureLimits.h"

using namespace quor;

namespace {

constexpr uint32_t kConnectOffsetValue = kOffConnectTag;
constexpr uint32_t kMostChannels = 16;

// Leaves the slot and block counts out, because a header that differs only there is reused with
// its counts replaced. The log size and capacity are left out too, as setup rewrites them in
// either case.
bool HeaderCompatible(const Region& command) {
  return LoadWord(command, kOffMagic) == kMagic && LoadWord(command, kOffConnectOffset) == kConnectOffsetValue &&
         LoadWord(command, kOffVideoOffset) == kOffVideo && LoadWord(command, kOffSoundOffset) == kOffSound &&
         LoadWord(command, kOffLogOffset) == kOffLog && LoadWord(command, kOffSlotSize) == kSlotSize &&
         LoadWord(command, kOffBlockSize) == kBlockSize;
}

void WriteNewHeader(const Region& command, int nv, int na, uint32_t pageId) {
  for (uint32_t offset = 0; offset < kCommandSize; offset += 4) StoreWord(command, offset, 0);
  StoreWord(command, kOffSlotCount, uint32_t(nv));
  StoreWord(command, kOffSlotSize, kSlotSize);
  StoreWord(command, kOffBlockCount, uint32_t(na));
  StoreWord(command, kOffBlockSize, kBlockSize);
  StoreWord(command, kOffConnectOffset, kConnectOffsetValue);
  StoreWord(command, kOffVideoOffset, kOffVideo);
  StoreWord(command, kOffSoundOffset, kOffSound);
  StoreWord(command, kOffLogOffset, kOffLog);
  StoreWord(command, kOffLogSize, kLogSize);
  StoreWord(command, kOffPageId, pageId);
  StoreWord(command, kOffLog + kLogCapacityWord, kLogCapacity);
  StoreWord(command, kOffLog + kLogReadIndex, 0);
  StoreWord(command, kOffLog + kLogWriteIndex, 0);
  // Written last and with release order, so a reader that acquires the magic also sees the
  // finished header. The clearing loop above took the old magic away, which keeps a half-written
  // header from passing as valid.
  ReleaseWord(command, kOffMagic, kMagic);
}

}  // namespace

QuorLinkSetupResult QuorSetUpCommand(const Region& command, int nv, int na, uint32_t pageId) {
  QuorLinkSetupResult result;
  // Read before WriteNewHeader clears it: zero here is what tells an empty object from one with
  // another layout.
  const uint32_t magic = LoadWord(command, kOffMagic);
  if (!HeaderCompatible(command)) {
    result.setup = magic == 0 ? QuorLinkSetup::kNewEmpty : QuorLinkSetup::kNewIncompatible;
    WriteNewHeader(command, nv, na, pageId);
    result.newPageId = pageId;
    return result;
  }
  result.oldPageId = LoadWord(command, kOffPageId);
  result.oldSlots = int(LoadWord(command, kOffSlotCount));
  result.oldBlocks = int(LoadWord(command, kOffBlockCount));
  if (result.oldSlots == nv && result.oldBlocks == na) {
    result.setup = QuorLinkSetup::kReusedPage;
    // The pageId argument is ignored for a compatible header: a stored 7 becomes 8 here, and stays
    // 7 when the counts changed, where clearing the accepted and connect words ends the old
    // connection instead.
    result.newPageId = result.oldPageId + 1;
    StoreWord(command, kOffPageId, result.newPageId);
  } else {
    result.setup = QuorLinkSetup::kReusedCounts;
    result.newPageId = result.oldPageId;
    StoreWord(command, kOffAcceptedTag, 0);
    StoreWord(command, kOffAcceptedId, 0);
    StoreWord(command, kOffConnectTag, 0);
    StoreWord(command, kOffConnectId, 0);
    StoreWord(command, kOffSlotCount, uint32_t(nv));
    StoreWord(command, kOffBlockCount, uint32_t(na));
  }
  // The header's own words are rewritten too, so that a torn header of an earlier run (a
  // capacity or log size that is not ours) is mended.
  StoreWord(command, kOffLogSize, kLogSize);
  StoreWord(command, kOffLog + kLogCapacityWord, kLogCapacity);
  // Together with the next store this empties the log: the read index moves up to the write index,
  // reduced modulo the capacity, and the write index is then set to the same value. A stored index
  // beyond the capacity is thereby brought back into range.
  StoreWord(command, kOffLog + kLogReadIndex, LoadWord(command, kOffLog + kLogWriteIndex) % kLogCapacity);
  StoreWord(command, kOffLog + kLogWriteIndex, LoadWord(command, kOffLog + kLogReadIndex));
  return result;
}

bool QuorTakeVideoPost(const Region& command, QuorVideoPost* post) {
  if (AcquireWord(command, kOffVideo + kVideoReady) == 0) return false;
  CopyWordsIn(post->words, command, kOffVideo, kVideoMailboxSize / 4);
  ReleaseWord(command, kOffVideo + kVideoReady, 0);
  return true;
}

bool QuorPeekSoundPost(const Region& command, QuorSoundPost* post) {
  if (AcquireWord(command, kOffSound + kSoundReady) == 0) return false;
  CopyWordsIn(post->words, command, kOffSound, kSoundMailboxSize / 4);
  return true;
}

void QuorFinishSoundPost(const Region& command, const QuorSoundPost& post, const Region* blocks, int blockCount) {
  // A negative count is taken as 0, since converted straight to unsigned it would be huge and let
  // every index through. The block is freed before the ready word, so whoever sees the mailbox
  // free finds the block free too. A bad index skips only the block; the mailbox is still
  // released.
  if (post.block() < uint32_t(std::max(blockCount, 0)) && blocks[post.block()].Holds(0, kSlotHeader)) {
    ReleaseWord(blocks[post.block()], 0, 0);
  }
  ReleaseWord(command, kOffSound + kSoundReady, 0);
}

QuorSoundSpan QuorCheckSoundPost(const QuorSoundPost& post, const Region* blocks, int blockCount) {
  QuorSoundSpan span;
  const uint32_t block = post.block();
  const uint32_t channels = post.channels();
  if (block >= uint32_t(std::max(blockCount, 0)) || channels < 1 || channels > kMostChannels) return span;
  const Region& region = blocks[block];
  if (!region.Holds(0, kSlotHeader)) return span;
  // Read as signed, so 0xFFFFFFFF is -1 and is refused rather than taken as a huge length.
  const int32_t count = int32_t(AcquireWord(region, 0));
  if (count <= 0) return span;
  uint64_t bytes = std::min<uint64_t>(uint64_t(count), kQuorSoundTakeLimit);
  // Holds has shown that the region covers the header, so this subtraction cannot wrap. A count of
  // 200000 is cut to 128000 first, then to what the block really maps.
  bytes = std::min<uint64_t>(bytes, region.size - kSlotHeader);
  span.bytes = uint32_t(bytes);
  span.channels = channels;
  return span;
}

uint32_t QuorCroppedHeight(uint32_t height) { return height == 486 || height == 487 || height == 483 ? 480 : height; }

// A known pack may still have no packed row, so the row bytes of a 48-pixel sample width are asked
// for as well.
bool QuorPackUsable(VideoPack pack) { return VideoPackKnown(pack) != 0 && VideoPackBytes(pack, 48) != 0; }

const char* QuorPostFaultText(int fault) {
  switch (fault) {
    case kQuorPostOk: return "ok";
    case kQuorPostBadSlot: return "slot outside the link";
    case kQuorPostBadSize: return "empty picture size";
    case kQuorPostBadRate: return "frame rate outside 1..240 fps";
    case kQuorPostTooLarge: return "picture larger than a slot";
    case kQuorPostUncodable: return "picture the encoder cannot code";
  }
  return "unknown";
}

// The caller's plan is written only when every check passes; on a fault it keeps what it held
// before.
int QuorPlanPicture(const QuorVideoPost& post, int slotCount, uint64_t slotSize, QuorPicturePlan* plan) {
  QuorPicturePlan p;
  p.packKnown = QuorPackUsable(post.pack());
  p.pack = p.packKnown ? post.pack() : kVideoPackUYVY;
  if (post.slot() >= uint32_t(std::max(slotCount, 0))) return kQuorPostBadSlot;
  const uint32_t size = post.Descriptor(kDescSize);
  // The size word is width times 10000 plus height: 7200486 gives 720 by 486, which the crop below
  // turns into 480 rows with crop 1.
  p.width = size / 10000;
  p.height = size % 10000;
  if (p.width == 0 || p.height == 0) return kQuorPostBadSize;
  if (QuorCroppedHeight(p.height) != p.height) {
    p.height = QuorCroppedHeight(p.height);
    p.crop = 1;
  }
  p.rate = int32_t(post.Descriptor(kDescRate));
  const PictureBounds bounds = EncoderPictureBounds();
  if (p.rate < bounds.minRate || p.rate > bounds.maxRate) return kQuorPostBadRate;
  p.rowBytes = VideoPackBytes(p.pack, p.width);
  // The skipped first row counts as well, so a cropped 486-line picture needs room for 481 rows.
  // The slot size is tested against the header first, or the subtraction would wrap to a huge
  // limit.
  if (p.rowBytes == 0 || slotSize < kSlotHeader ||
      (uint64_t(p.height) + uint64_t(p.crop)) * p.rowBytes > slotSize - kSlotHeader) {
    return kQuorPostTooLarge;
  }
  *plan = p;
  return kQuorPostOk;
}

// Needs a plan that QuorPlanPicture filled, as it judges the cropped height: a posted 486 is
// tested as 480. The plan stays filled on refusal, so the caller can still report its size and
// rate.
int QuorCheckCodable(QuorPicturePlan* plan) {
  plan->pictureFault = InputFormatFault(plan->width, plan->height, 0, plan->rate);
  return plan->pictureFault == kPictureCoded ? kQuorPostOk : kQuorPostUncodable;
}

void QuorFreeSlot(const Region* slots, int slotCount, uint32_t slot) {
  if (slot < uint32_t(std::max(slotCount, 0)) && slots[slot].Holds(0, kSlotHeader)) ReleaseWord(slots[slot], 0, 0);
}

void QuorPublishRequired(const Region& command, const VideoFrameFormat& format) {
  const uint32_t words[kRequiredWords] = {SizeWord(format.width, format.height),
                                          uint32_t(format.rate),
                                          format.interlaced ? 1u : 0u,
                                          format.model == 1 ? 1u : 0u,
                                          uint32_t(format.sampling),
                                          format.bits,
                                          0,
                                          uint32_t(format.range),
                                          0xFFFFFFFFu,
                                          0,
                                          0,
                                          0};
  CopyWordsOut(command, kOffRequired, words, kRequiredWords);
}

void QuorPublishState(const Region& command, int holdResolution, int restartOnSyncLoss, uint64_t clockMs) {
  StoreWord(command, kOffHoldResolution, uint32_t(holdResolution));
  StoreWord(command, kOffRestartOnSyncLoss, uint32_t(restartOnSyncLoss));
  StoreWord(command, kOffNeedVideo, 1);
  StoreWord(command, kOffNeedSound, 1);
  // Only the low 32 bits of the clock are kept, so the published value starts again from 0 after
  // about 49.7 days.
  StoreWord64(command, kOffEncoderClock, clockMs & 0xFFFFFFFFu);
  for (uint32_t offset = kOffMutePlayback; offset < kOffStateEnd; offset += 4) StoreWord(command, offset, 0);
}

uint32_t QuorDrainLog(const Region& command) {
  const uint32_t read = LoadWord(command, kOffLog + kLogReadIndex) % kLogCapacity;
  const uint32_t write = LoadWord(command, kOffLog + kLogWriteIndex) % kLogCapacity;
  // Adding the capacity before subtracting keeps the unsigned difference from wrapping when the
  // writer has gone round: read at capacity - 10 and write at 5 give 15 bytes. Equal indexes mean
  // an empty log.
  const uint32_t waiting = (write + kLogCapacity - read) % kLogCapacity;
  // What exceeds the limit stays in the log for the next call.
  const uint32_t taken = std::min(waiting, kLogDrainLimit);
  StoreWord(command, kOffLog + kLogReadIndex, (read + taken) % kLogCapacity);
  return taken;
}

void QuorClearCounts(const Region* regions, int count) {
  for (int i = 0; i < count; ++i) {
    // A region too small for the header, such as one that is not mapped, is passed over.
    if (regions[i].Holds(0, kSlotHeader)) ReleaseWord(regions[i], 0, 0);
  }
}
