/*
 * Drives the writer's end of the link as a small state machine over shared memory. Poll must be
 * called repeatedly: it maps the command object, writes the connect request, and maps slots and
 * blocks once the encoder has echoed the writer's tag and id. The posting methods work in the
 * connected state and return false instead of waiting. A post fills the payload first, then its
 * byte count, then the mailbox words, and sets the ready word last, since that word hands the
 * mailbox to the encoder. The mapper keeps a guard slot for a mapping, through which Poll notices
 * one that has faulted.
 */
#include "capture/quorvel/QuorvelWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/quorvel/QuorvelGuard.h"

using quor::Region;

// Frees the guard slots of mappings that were not given back; the memory itself is unmapped by
// Unmap alone.
QuorShmMapper::~QuorShmMapper() {
  for (const auto& guard : guards_) QuorGuardRemove(guard.second);
}

int QuorShmMapper::GuardOf(const Region& region) const {
  for (const auto& guard : guards_) {
    if (guard.first == region.base) return guard.second;
  }
  return -1;
}

bool QuorShmMapper::Broken(const Region& region) { return region.base && QuorGuardBroken(GuardOf(region)); }

Region QuorShmMapper::Map(const char* name, uint64_t size) {
  const int fd = shm_open(name, O_RDWR, 0);
  if (fd < 0) return {};
  struct stat status {};
  Region region;
  // An object smaller than asked is refused, since access past its end would fault. A size of 0 is
  // refused because mmap rejects it.
  if (fstat(fd, &status) == 0 && uint64_t(status.st_size) >= size && size != 0) {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address != MAP_FAILED) region = Region{static_cast<uint8_t*>(address), size};
  }
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (region.base) guards_.emplace_back(region.base, QuorGuardAdd(region.base, region.size));
  return region;
}

// Accepts an empty region, so callers can pass regions that were not mapped. The guard entry is
// found by base address and must go before munmap frees that address for reuse.
void QuorShmMapper::Unmap(const Region& region) {
  if (!region.base) return;
  for (size_t i = 0; i < guards_.size(); ++i) {
    if (guards_[i].first == region.base) {
      QuorGuardRemove(guards_[i].second);
      guards_.erase(guards_.begin() + long(i));
      break;
    }
  }
  if (munmap(region.base, region.size) != 0 && unmapFailed_) unmapFailed_(errno);
}

uint32_t QuorWriterId() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // At 12 s and 346 ms the clock gives 12346 and the id is 12347. Ids taken at 12346 and 12347 ms
  // are therefore equal.
  return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000) | 1u;
}

QuorWriter::QuorWriter(QuorMapper* mapper, std::string prefix, uint32_t tag, uint32_t id)
    : mapper_(mapper), prefix_(std::move(prefix)), tag_(tag), id_(id | 1u) {}

// Detaching calls the mapper, so the mapper must outlive the writer.
QuorWriter::~QuorWriter() { Detach(); }

std::string QuorWriter::ObjectName(const char* format, int index) const {
  char name[300];
  // Prefix "/" and index 3 give "/quorvel_pic_3" with the slot format. The command format has no
  // place for the index, which snprintf then ignores. Longer names are cut at 299 characters.
  snprintf(name, sizeof(name), format, prefix_.c_str(), index);
  return name;
}

bool QuorWriter::Attach() {
  if (!command_.base) command_ = mapper_->Map(ObjectName(quor::kCommandName, 0).c_str(), quor::kCommandSize);
  if (!command_.base) return false;
  // Checked again on each Poll, also while connected. A wrong magic drops the mapping, so the next
  // Poll opens the name afresh and can find an object created since.
  if (quor::AcquireWord(command_, quor::kOffMagic) != quor::kMagic) {
    Detach();
    return false;
  }
  return true;
}

void QuorWriter::MapData() {
  const uint32_t na = quor::LoadWord(command_, quor::kOffBlockCount);
  const uint32_t nv = quor::LoadWord(command_, quor::kOffSlotCount);
  // The page id and the two counts are kept so that Poll can compare them with the command object
  // and notice a rebuilt link.
  pageId_ = quor::LoadWord(command_, quor::kOffPageId);
  const uint64_t blockSize = std::max<uint64_t>(quor::LoadWord(command_, quor::kOffBlockSize), quor::kMinMapping);
  const uint64_t slotSize = std::max<uint64_t>(quor::LoadWord(command_, quor::kOffSlotSize), quor::kMinMapping);
  // The counts come from memory another process writes, so they are clamped to the arrays they
  // index.
  blockCount_ = int(std::min<uint32_t>(na, quor::kMaxBlocks));
  slotCount_ = int(std::min<uint32_t>(nv, quor::kMaxSlots));
  for (int i = 0; i < blockCount_; ++i) {
    blocks_[i] = mapper_->Map(ObjectName(quor::kBlockName, i).c_str(), blockSize);
    // A count of 0 marks the block as free, which clears whatever an earlier writer left there.
    // The slots below get the same treatment.
    if (blocks_[i].base) quor::ReleaseWord(blocks_[i], 0, 0);
  }
  for (int i = 0; i < slotCount_; ++i) {
    // A slot that cannot be mapped keeps its place as an empty region, because the index is what a
    // post tells the encoder. FreeSlot passes over it.
    slots_[i] = mapper_->Map(ObjectName(quor::kSlotName, i).c_str(), slotSize);
    if (slots_[i].base) quor::ReleaseWord(slots_[i], 0, 0);
  }
  nextSlot_ = 0;
}

void QuorWriter::UnmapData() {
  for (auto& block : blocks_) {
    mapper_->Unmap(block);
    block = {};
  }
  for (auto& slot : slots_) {
    mapper_->Unmap(slot);
    slot = {};
  }
  slotCount_ = blockCount_ = 0;
}

// May be called repeatedly: the regions are emptied after unmapping, so a second call finds
// nothing to give back.
void QuorWriter::Detach() {
  UnmapData();
  mapper_->Unmap(command_);
  command_ = {};
  state_ = kOffline;
}

void QuorWriter::Ask() {
  quor::StoreWord(command_, quor::kOffConnectTag, tag_);
  // The id is released after the tag, so a reader that acquires the new id also sees the tag
  // belonging to it.
  quor::ReleaseWord(command_, quor::kOffConnectId, id_);
}

bool QuorWriter::OwnPair() const {
  // Both words must match, since another writer may use the same tag with a different id.
  return quor::AcquireWord(command_, quor::kOffAcceptedTag) == tag_ &&
         quor::LoadWord(command_, quor::kOffAcceptedId) == id_;
}

bool QuorWriter::AnyBroken() const {
  if (mapper_->Broken(command_)) return true;
  for (const Region& slot : slots_) {
    if (mapper_->Broken(slot)) return true;
  }
  for (const Region& block : blocks_) {
    if (mapper_->Broken(block)) return true;
  }
  return false;
}

QuorWriter::State QuorWriter::Poll() {
  // A mapping that faulted belongs to an object that was truncated or removed: map afresh.
  if (AnyBroken()) Detach();
  if (!Attach()) return state_ = kOffline;
  if (state_ == kConnected) {
    const bool rebuilt = quor::LoadWord(command_, quor::kOffSlotCount) != uint32_t(slotCount_) ||
                         quor::LoadWord(command_, quor::kOffBlockCount) != uint32_t(blockCount_) ||
                         quor::LoadWord(command_, quor::kOffPageId) != pageId_;
    // The old mappings go before the acceptance check, because they are stale whether or not this
    // writer is still accepted.
    if (rebuilt) UnmapData();
    if (!OwnPair()) {
      if (!rebuilt) UnmapData();
      state_ = kAsking;
    } else if (rebuilt) {
      MapData();
    }
  }
  // Also reached from the branch above when acceptance was lost, so the new request goes out
  // within the same Poll. The pair is read again here, and a match found now connects at once.
  if (state_ != kConnected) {
    if (OwnPair()) {
      MapData();
      state_ = kConnected;
    } else {
      Ask();
      state_ = kAsking;
    }
  }
  return state_;
}

int QuorWriter::FreeSlot() const {
  for (int k = 0; k < slotCount_; ++k) {
    // The search starts after the slot used last and wraps: with 4 slots and nextSlot_ 2 it tries
    // 2, 3, 0, 1. With no slots the loop does not run, so there is no division by zero.
    const int i = (nextSlot_ + k) % slotCount_;
    if (slots_[i].base && quor::AcquireWord(slots_[i], 0) == 0) return i;
  }
  return -1;
}

void QuorWriter::WriteDescriptor(const QuorStreamDescriptor& d) {
  // 1920 x 1080 gives the size word 19201080. The colour kind is 2 for RGB and 1 otherwise, and a
  // range or transfer of -1 is stored as 0xFFFFFFFF.
  const uint32_t words[12] = {quor::SizeWord(d.width, d.height), d.rate, d.interlaced, d.rgb, d.rgb ? 2u : 1u,
                              d.bits, 0, uint32_t(d.range), uint32_t(d.transfer), 0, d.gamut, 0};
  quor::CopyWordsOut(command_, quor::kOffVideo + quor::kVideoDescriptor, words, 12);
}

bool QuorWriter::PostPicture(uint32_t command, const QuorStreamDescriptor& descriptor, VideoPack pack,
                             const uint8_t* picture, uint64_t pictureBytes, uint64_t timeMs, uint32_t timecode) {
  if (state_ != kConnected || quor::AcquireWord(command_, quor::kOffVideo + quor::kVideoReady) != 0) return false;
  const int slot = FreeSlot();
  // An empty picture is refused because a byte count of 0 would mark the slot as free. The bound
  // also keeps the byte count within 32 bits, as the slot size comes from a 32-bit word.
  if (slot < 0 || pictureBytes == 0 || !slots_[slot].Holds(quor::kSlotHeader, pictureBytes)) return false;
  memcpy(slots_[slot].base + quor::kSlotHeader, picture, pictureBytes);
  const uint32_t box = quor::kOffVideo;
  WriteDescriptor(descriptor);
  quor::StoreWord(command_, box + quor::kVideoPack, pack);
  quor::StoreWord64(command_, box + quor::kVideoTime, timeMs);
  quor::StoreWord(command_, box + quor::kVideoPictureSize, quor::SizeWord(descriptor.width, descriptor.height));
  quor::StoreWord(command_, box + quor::kVideoSlot, uint32_t(slot));
  quor::StoreWord(command_, box + quor::kVideoDataOffset, uint32_t(-4));
  quor::StoreWord(command_, box + quor::kVideoRowBytes, VideoPackBytes(pack, descriptor.width));
  // Released after the copy, so a reader that acquires a nonzero count sees the picture bytes.
  // From here on FreeSlot skips this slot until the count is 0 again.
  quor::ReleaseWord(slots_[slot], 0, uint32_t(pictureBytes));
  quor::StoreWord(command_, box + quor::kVideoTimecode, timecode);
  quor::StoreWord(command_, box + quor::kVideoCommand, command);
  quor::StoreWord(command_, box + quor::kVideoTag, tag_);
  quor::StoreWord(command_, box + quor::kVideoId, id_);
  quor::StoreWord(command_, box + quor::kVideoBuffersHint, uint32_t(buffersHint));
  // Must stay last: the release makes the mailbox words above visible to a reader that acquires
  // ready as 1.
  quor::ReleaseWord(command_, box + quor::kVideoReady, 1);
  nextSlot_ = (slot + 1) % slotCount_;
  return true;
}

// Takes no slot and leaves nextSlot_ alone. The slot, picture size, data offset and row bytes
// words keep what an earlier picture post wrote.
bool QuorWriter::PostCommand(uint32_t command, const QuorStreamDescriptor& descriptor, uint64_t timeMs) {
  if (state_ != kConnected || quor::AcquireWord(command_, quor::kOffVideo + quor::kVideoReady) != 0) return false;
  const uint32_t box = quor::kOffVideo;
  quor::StoreWord(command_, box + quor::kVideoPack, 0);
  WriteDescriptor(descriptor);
  quor::StoreWord64(command_, box + quor::kVideoTime, command == quor::kCommandOnHold ? 0 : timeMs);
  quor::StoreWord(command_, box + quor::kVideoTimecode, 0);
  quor::StoreWord(command_, box + quor::kVideoCommand, command);
  quor::StoreWord(command_, box + quor::kVideoTag, tag_);
  quor::StoreWord(command_, box + quor::kVideoId, id_);
  quor::StoreWord(command_, box + quor::kVideoBuffersHint, uint32_t(buffersHint));
  quor::ReleaseWord(command_, box + quor::kVideoReady, 1);
  return true;
}

bool QuorWriter::PostSound(const int16_t* samples, uint32_t channels, uint32_t frames, uint32_t rate,
                           uint64_t timeMs) {
  if (state_ != kConnected || blockCount_ == 0 || !blocks_[0].base ||
      quor::AcquireWord(command_, quor::kOffSound + quor::kSoundReady) != 0) {
    return false;
  }
  // Two channels of 1024 frames take 4096 bytes. The 64-bit product keeps large counts from
  // wrapping at 32 bits before the bounds check.
  const uint64_t bytes = uint64_t(channels) * frames * 2;
  if (!blocks_[0].Holds(quor::kSlotHeader, bytes)) return false;
  const uint32_t box = quor::kOffSound;
  quor::StoreWord(command_, box + quor::kSoundRate, rate);
  quor::StoreWord(command_, box + quor::kSoundChannelsDesc, channels);
  quor::StoreWord64(command_, box + 24, 0);
  quor::StoreWord64(command_, box + quor::kSoundTime, timeMs);
  quor::StoreWord(command_, box + quor::kSoundChannels, channels);
  quor::StoreWord64(command_, box + 48, 0);
  quor::StoreWord(command_, box + quor::kSoundBlock, 0);
  memcpy(blocks_[0].base + quor::kSlotHeader, samples, bytes);
  quor::ReleaseWord(blocks_[0], 0, uint32_t(bytes));
  quor::StoreWord(command_, box + quor::kSoundFrames, frames);
  quor::ReleaseWord(command_, box + quor::kSoundReady, 1);
  return true;
}

void QuorWriter::Disconnect() {
  // When not connected, nothing is posted. The post has to precede Detach, which unmaps the
  // command object.
  if (state_ == kConnected) {
    const uint32_t box = quor::kOffVideo;
    quor::StoreWord(command_, box + quor::kVideoCommand, quor::kCommandDisconnect);
    quor::StoreWord(command_, box + quor::kVideoTag, tag_);
    quor::StoreWord(command_, box + quor::kVideoId, id_);
    quor::ReleaseWord(command_, box + quor::kVideoReady, 1);
  }
  Detach();
}

// The caller provides room for twelve words. They are loaded one by one, so a concurrent update by
// the encoder can leave old and new words mixed.
void QuorWriter::Required(uint32_t* words) const {
  for (uint32_t i = 0; i < quor::kRequiredWords; ++i) {
    words[i] = command_.base ? quor::LoadWord(command_, quor::kOffRequired + 4 * i) : 0;
  }
}
