// Transport frames and the video posts of the client.
#include <algorithm>
#include <cstring>
#include <new>

#include "plugin/QuorvelState.h"

namespace quorplug {

namespace {

// Hands out picture buffers and posts them, or bare commands, through a single mailbox in a mapped
// region. A buffer is either a slot frame, whose memory is itself mapped, or one of the heap cache
// frames, whose picture is copied into a slot when it is sent. The usual path is allocate, fill,
// send, release; sending does not release the caller's frame. A post goes out only while the
// connection holds and the mailbox's ready word is 0, and setting that word is its last step.
// Frame records, slots and the mailbox are handled under g_quor.mutex, while pixels are copied
// outside it.
constexpr const char* kTag = "LNKC";

// Marks the record as taken, so allocators call it after their last check. It clears time and
// timecode left by the previous user but keeps the memory fields (base, data, length, slot,
// cache).
void FillFrame(QuorvelFrame* frame, VideoPack pack, int width, int height, int32_t rowBytes, int32_t size) {
  frame->size = size;
  frame->pack = pack;
  frame->width = width;
  frame->height = height;
  frame->rowBytes = rowBytes;
  frame->timecode = 0;
  frame->inUse = true;
  frame->reserved0 = 0;
  frame->reserved1 = 0;
  frame->time = 0;
}

// Row bytes (from the pack when 0) and the picture's size, or -1 when it does not fit capacity.
int64_t PictureBytes(VideoPack pack, int width, int height, int* rowBytes, uint64_t capacity) {
  if (width <= 0 || height <= 0 || *rowBytes < 0) return -1;
  if (*rowBytes == 0) *rowBytes = int(VideoPackBytes(pack, uint32_t(width)));
  // Multiplied in 64 bits so that a huge height or row size is refused by the capacity test
  // instead of overflowing int. The picture must leave kSlotHeader bytes of the capacity unused.
  const int64_t size = int64_t(height) * *rowBytes;
  if (size <= 0 || uint64_t(size) > capacity - quor::kSlotHeader) return -1;
  return size;
}

// Both tests are needed: inUse covers a frame held on this side, and word 0 holds the picture size
// from the post on, so a posted slot stays taken after its release until that word is 0 again.
bool SlotFree(int i) {
  const quor::Region& slot = g_quor.mapPic[i];
  return slot.base && quor::AcquireWord(slot, 0) == 0 && !g_quor.frames[i].inUse;
}

// Gives a cache frame's heap block back; the record stays a cache frame without a block.
void FreeCacheBlockLocked(QuorvelFrame* frame) {
  delete[] frame->base;
  *frame = QuorvelFrame{};
  // The reset above also clears this flag, which SendPicture and ReleaseLocked use to choose their
  // path.
  frame->cache = true;
}

void ReleaseLocked(QuorvelFrame* frame) {
  if (!frame->inUse) {
    LogPrint(5, LogTimer(), kTag, "ERROR: Twice release of video frame!");
    return;
  }
  frame->inUse = false;
  if (frame->cache && frame->freeAtRelease) {
    FreeCacheBlockLocked(frame);
    return;
  }
  const int state = g_quor.state.load();
  // In these states a slot's mapping is dropped when its holder lets go, not earlier, because the
  // holder may still be writing pixels. Slot -1 then makes SendVideoLocked refuse the record, and
  // the empty region makes SlotFree skip it.
  if ((state == kStateReattach || state == kStateLost) && !frame->cache && frame->slot >= 0) {
    quor::Region& area = g_quor.mapPic[frame->slot];
    if (area.base) QuorvelMapper().Unmap(area);
    area = {};
    frame->data = frame->base = nullptr;
    frame->length = 0;
    frame->slot = -1;
  }
}

// The previous post is unread: refuse, logging at most once a second after the first second.
bool VideoWasRead(uint32_t now) {
  if (quor::AcquireWord(g_quor.cmd, quor::kOffVideo + quor::kVideoReady) == 0) return true;
  const uint32_t last = g_quor.lastSync.load();
  if (last != 0) {
    // Unsigned subtraction stays right when the millisecond clock wraps: last 0xFFFFFFFB and now 5
    // give 10.
    const uint32_t since = now - last;
    // With the last line logged at 1200 ms, 1900 ms is silent (both are second 1) and 2050 ms logs
    // again.
    if (since < 1000 || !g_quor.unreadLogged || since / 1000 != g_quor.lastUnreadLog / 1000) {
      LogPrint(4, LogTimer(), kTag, "Data not readen!  %ums", since);
      g_quor.unreadLogged = true;
      g_quor.lastUnreadLog = since;
    }
  }
  return false;
}

void WriteDescriptor() {
  quor::CopyWordsOut(g_quor.cmd, quor::kOffVideo + quor::kVideoDescriptor,
                     reinterpret_cast<const uint32_t*>(g_quor.videoDesc), 12);
}

// Second look: another writer filled the mailbox since the first test.
bool RefuseSecondLook(uint32_t now) {
  // True means refuse, the opposite sense of VideoWasRead.
  if (quor::AcquireWord(g_quor.cmd, quor::kOffVideo + quor::kVideoReady) == 0) return false;
  const uint32_t last = g_quor.lastSync.load();
  if (now - last <= 15) LogPrint(4, LogTimer(), kTag, "---- Skip callback -----");
  return true;
}

// The common tail of each post. Callers must have written their other fields first: the release
// store of the ready word publishes them all, so a reader that sees 1 also sees the complete post.
void FinishPost(uint32_t command, uint32_t now) {
  const uint32_t box = quor::kOffVideo;
  quor::StoreWord(g_quor.cmd, box + quor::kVideoCommand, command);
  quor::StoreWord(g_quor.cmd, box + quor::kVideoTag, quor::kTagAvid);
  // A clock reading of 0 is stored as 1, because 0 tells VideoWasRead that nothing was posted yet.
  g_quor.lastSync = now ? now : 1;
  quor::StoreWord(g_quor.cmd, box + quor::kVideoId, g_quor.connectUin);
  quor::StoreWord(g_quor.cmd, box + quor::kVideoBuffersHint, uint32_t(g_quor.requiredBuffers));
  quor::ReleaseWord(g_quor.cmd, box + quor::kVideoReady, 1);
}

// Truncates, so 1.5 gives 1500. Negative times and NaN fail the comparison and give 0, which
// avoids an undefined conversion to unsigned.
uint64_t Milliseconds(double seconds) { return seconds > 0 ? uint64_t(seconds * 1000) : 0; }

// One picture post from a slot frame; under the mutex.
bool SendVideoLocked(double time, QuorvelFrame* frame, uint32_t command) {
  if (!CheckConnection()) return false;
  const uint32_t now = g_quor.clock();
  if (!VideoWasRead(now)) return false;
  JudgePicturePosted();
  // The slot may have been unmapped or mapped elsewhere since the frame was handed out, so its
  // base must still match the region's. The frame must also not have been released yet.
  if (frame->slot < 0 || frame->slot >= g_quor.numPic || !frame->inUse || !g_quor.mapPic[frame->slot].base ||
      frame->base != g_quor.mapPic[frame->slot].base) {
    return false;
  }
  if (RefuseSecondLook(now)) return false;
  const uint32_t box = quor::kOffVideo;
  WriteDescriptor();
  quor::StoreWord(g_quor.cmd, box + quor::kVideoPack, frame->pack);
  quor::StoreWord64(g_quor.cmd, box + quor::kVideoTime, Milliseconds(time));
  quor::StoreWord(g_quor.cmd, box + quor::kVideoPictureSize,
                  quor::SizeWord(uint32_t(frame->width), uint32_t(frame->height)));
  quor::StoreWord(g_quor.cmd, box + quor::kVideoSlot, uint32_t(frame->slot));
  quor::StoreWord(g_quor.cmd, box + quor::kVideoDataOffset, uint32_t(frame->base - frame->data));
  quor::StoreWord(g_quor.cmd, box + quor::kVideoRowBytes, uint32_t(frame->rowBytes));
  // Marks the slot as occupied before the mailbox announces it. The release order makes the pixels
  // visible to whoever reads this size.
  quor::ReleaseWord(g_quor.mapPic[frame->slot], 0, uint32_t(frame->size));
  quor::StoreWord(g_quor.cmd, box + quor::kVideoTimecode, frame->timecode);
  FinishPost(command, now);
  NotePicturePosted(uint32_t(g_quor.videoDesc[quor::kDescSize]), uint32_t(g_quor.videoDesc[quor::kDescRate]));
  return true;
}

// Posts a command without a picture. Pack is 0, and the slot, picture size and row bytes words
// keep whatever the previous post left there.
bool SendCommand(double time, uint32_t command) {
  MutexObjHold hold(g_quor.mutex);
  if (!CheckConnection()) return false;
  const uint32_t now = g_quor.clock();
  if (!VideoWasRead(now) || RefuseSecondLook(now)) return false;
  JudgePicturePosted();
  const uint32_t box = quor::kOffVideo;
  quor::StoreWord(g_quor.cmd, box + quor::kVideoPack, 0);
  WriteDescriptor();
  quor::StoreWord64(g_quor.cmd, box + quor::kVideoTime, command == quor::kCommandOnHold ? 0 : Milliseconds(time));
  quor::StoreWord(g_quor.cmd, box + quor::kVideoTimecode, 0);
  FinishPost(command, now);
  return true;
}

// A cache frame needs a free slot at this moment, and the send fails without one. The connection
// is checked again inside SendVideoLocked, since it can drop while the copy runs unlocked.
bool SendPicture(double time, QuorvelFrame* frame, uint32_t command) {
  if (!frame) return false;
  if (!frame->cache) {
    MutexObjHold hold(g_quor.mutex);
    return SendVideoLocked(time, frame, command);
  }
  {
    MutexObjHold hold(g_quor.mutex);
    if (!CheckConnection()) return false;
  }
  // Row bytes 0 gives the slot the pack's own row size, which can differ from the cache frame's;
  // the copy then goes row by row with the shorter of the two.
  QuorvelFrame* slot = QuorvelAllocVideoFrame(frame->pack, frame->width, frame->height, 0);
  if (!slot) return false;
  LogPrint(3, LogTimer(), kTag, "Send Cached frame");
  if (frame->rowBytes == slot->rowBytes || frame->rowBytes == 0) {
    memcpy(slot->data, frame->data, size_t(std::min(slot->size, frame->size)));
  } else {
    const size_t row = size_t(std::min(slot->rowBytes, frame->rowBytes));
    for (int y = 0; y < slot->height; ++y) {
      memcpy(slot->data + size_t(y) * size_t(slot->rowBytes), frame->data + size_t(y) * size_t(frame->rowBytes), row);
    }
  }
  slot->timecode = frame->timecode;
  slot->time = frame->time;
  bool posted;
  {
    MutexObjHold hold(g_quor.mutex);
    posted = SendVideoLocked(time, slot, command);
  }
  // Correct for both outcomes: after a post, word 0 keeps the slot taken; after a refusal it is
  // still 0, so the slot is free again at once.
  QuorvelReleaseVideoFrame(slot);
  return posted;
}

}  // namespace

// Packs frames into bits 0-4, seconds 5-10, minutes 11-16, hours 17-21, field from 22, and
// drop-frame in 30. Bit 31 is set each time, so 00:00:00:00 differs from the 0 of a frame without
// timecode. 01:02:03:04 with field 0 and no drop gives 0x80021064. Values are not masked: frames
// 32 would read as one second.
void QuorvelFrame::SetLtc(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames, uint32_t field,
                          bool dropFrame) {
  timecode = frames | seconds << 5 | minutes << 11 | hours << 17 | field << 22 | (dropFrame ? 0x40000000u : 0) |
             0x80000000u;
}

void QuorvelFrame::PushVideoData(const void* src, int32_t srcRowBytes) {
  if (!data || !src || size <= 0) return;
  if (srcRowBytes == 0 || srcRowBytes == rowBytes) {
    memcpy(data, src, size_t(size));
    return;
  }
  // A negative source row size means rows stored bottom-up: src must point at the picture's top
  // row, and the loop walks back from there.
  const size_t row = size_t(std::min(std::abs(srcRowBytes), rowBytes));
  const uint8_t* from = static_cast<const uint8_t*>(src);
  for (int y = 0; y < height; ++y) {
    memcpy(data + size_t(y) * size_t(rowBytes), from + ptrdiff_t(y) * srcRowBytes, row);
  }
}

bool QuorvelFrame::SetFormat(VideoPack newPack, int newWidth, int newHeight, int newRowBytes) {
  const int64_t bytes = PictureBytes(newPack, newWidth, newHeight, &newRowBytes, length);
  // The length needs its own test: below kSlotHeader the unsigned subtraction in PictureBytes
  // wraps to a huge capacity. A refusal leaves the frame unchanged; success clears the timecode,
  // so SetLtc belongs after this call.
  if (bytes < 0 || length < quor::kSlotHeader) return false;
  pack = newPack;
  width = newWidth;
  height = newHeight;
  rowBytes = newRowBytes;
  size = int32_t(bytes);
  timecode = 0;
  return true;
}

QuorvelFrame* QuorvelAllocVideoFrame(VideoPack pack, int width, int height, int rowBytes) {
  if (!QuorvelIsConnected()) return nullptr;
  MutexObjHold hold(g_quor.mutex);
  // Tested again because the connection may have gone while this thread waited for the mutex.
  if (!QuorvelIsConnected()) return nullptr;
  int found = -1;
  int freeCount = 0;
  for (int i = 0; i < g_quor.numPic; ++i) {
    if (!SlotFree(i)) continue;
    if (found < 0) found = i;
    ++freeCount;
  }
  if (found < 0) {
    ++g_quor.underflowCount;
    return nullptr;
  }
  // Without earlier failures this is the slots in use plus this one: 4 slots with 1 free give 4.
  // After two failed calls it is 4 + 2 = 6. The maximum below means the request never shrinks
  // here, and FinishPost sends it along.
  const int wanted =
      g_quor.underflowCount > 0 ? g_quor.numPic + g_quor.underflowCount : g_quor.numPic + 1 - freeCount;
  g_quor.requiredBuffers = std::max(g_quor.requiredBuffers, wanted);
  g_quor.underflowCount = 0;
  QuorvelFrame* frame = &g_quor.frames[found];
  const int64_t size = PictureBytes(pack, width, height, &rowBytes, frame->length);
  if (size < 0) return nullptr;
  FillFrame(frame, pack, width, height, rowBytes, int32_t(size));
  return frame;
}

// Works without a connection. The block is allocated at full size on first use and kept across
// releases, so later calls only refill the record. Null means both frames are taken, memory ran
// out or the picture does not fit.
QuorvelFrame* QuorvelAllocCacheFrame(VideoPack pack, int width, int height, int rowBytes) {
  MutexObjHold hold(g_quor.mutex);
  QuorvelFrame* frame = !g_quor.cache[1].inUse ? &g_quor.cache[1] : !g_quor.cache[0].inUse ? &g_quor.cache[0] : nullptr;
  if (!frame) return nullptr;
  if (!frame->base) {
    uint8_t* block = new (std::nothrow) uint8_t[kCacheFrameBytes];
    if (!block) return nullptr;
    frame->base = block;
    frame->length = kCacheFrameBytes;
    frame->cache = true;
  }
  const int64_t size = PictureBytes(pack, width, height, &rowBytes, kCacheFrameBytes);
  if (size < 0) return nullptr;
  frame->data = frame->base;
  FillFrame(frame, pack, width, height, rowBytes, int32_t(size));
  return frame;
}

bool QuorvelIsCacheFrame(const QuorvelFrame* frame) { return frame && frame->cache; }

void QuorvelFreeCacheFrames() {
  MutexObjHold hold(g_quor.mutex);
  int freed = 0, held = 0;
  for (QuorvelFrame& frame : g_quor.cache) {
    if (!frame.base) continue;
    if (frame.inUse) {
      // A GPU packer may still be writing into it: it goes when the packer gives it back.
      frame.freeAtRelease = true;
      ++held;
    } else {
      FreeCacheBlockLocked(&frame);
      ++freed;
    }
  }
  LogPrint(3, LogTimer(), kTag, "QuorvelFreeCacheFrames - %i freed, %i at their release", freed, held);
}

int QuorvelCacheFrameBlocks() {
  MutexObjHold hold(g_quor.mutex);
  int blocks = 0;
  for (const QuorvelFrame& frame : g_quor.cache) blocks += frame.base ? 1 : 0;
  return blocks;
}

void QuorvelReleaseVideoFrame(QuorvelFrame* frame) {
  if (!frame) return;
  MutexObjHold hold(g_quor.mutex);
  ReleaseLocked(frame);
}

// A snapshot: another thread may take a slot right after, so callers still have to handle null
// from QuorvelAllocVideoFrame.
int QuorvelCountOfFreeFrames() {
  MutexObjHold hold(g_quor.mutex);
  if (!QuorvelIsConnected()) return 0;
  int count = 0;
  for (int i = 0; i < g_quor.numPic; ++i) count += SlotFree(i) ? 1 : 0;
  return count;
}

int QuorvelTotalCountFrames() { return QuorvelIsConnected() ? g_quor.numPic.load() : 0; }

void QuorvelUpdateRequiredBuffers(int n) {
  MutexObjHold hold(g_quor.mutex);
  g_quor.requiredBuffers = std::max(g_quor.requiredBuffers, n);
}

bool QuorvelSendNew(double time, QuorvelFrame* frame) { return SendPicture(time, frame, quor::kCommandNewFrame); }
bool QuorvelSendCopy(double time, QuorvelFrame* frame) { return SendPicture(time, frame, quor::kCommandRepeat); }
bool QuorvelSendStop(double time, QuorvelFrame* frame) {
  return frame ? SendPicture(time, frame, quor::kCommandStop) : SendCommand(time, quor::kCommandStop);
}
// The same command as QuorvelSendCopy, but with no picture attached.
bool QuorvelSendSkip(double time) { return SendCommand(time, quor::kCommandRepeat); }
bool QuorvelSendDrop(double time) { return SendCommand(time, quor::kCommandDrop); }
bool QuorvelSendOnHold() { return SendCommand(0, quor::kCommandOnHold); }

}  // namespace quorplug
