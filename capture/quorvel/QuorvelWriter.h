// The writer's side of the Quorvel link: attaching to the encoder's objects, asking to be
// accepted, posting pictures, sound and commands. The host plug-in's transport client and the
// stand-in writer tool (tools/quorwriter) are built on it.
//
// Like QuorvelWire.h this unit uses nothing of the encoder but the VideoPack table and standard
// and POSIX headers, so the plug-in can compile it. It has no lock: its owner serialises calls.
// How objects are opened is the mapper's business (QuorShmMapper below for POSIX shared memory;
// tests map plain memory).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capture/quorvel/QuorvelWire.h"
#include "frames/VideoPack.h"

// Opens and maps an existing object of the link (never creates one); an empty region when the
// object is missing. Unmap gives back what Map returned.
class QuorMapper {
 public:
  virtual ~QuorMapper() = default;
  virtual quor::Region Map(const char* name, uint64_t size) = 0;
  virtual void Unmap(const quor::Region& region) = 0;
  // True when the mapping faulted (the object was truncated or its memory ran out) since Map.
  virtual bool Broken(const quor::Region&) { return false; }
};

// POSIX shared memory: shm_open without O_CREAT, mmap shared read-write, each mapping under the
// SIGBUS guard (QuorvelGuard.h). The object's own size must hold the asked size. A failed munmap
// is handed to unmapFailed (with its errno) when one is given: this unit has no logger of its own.
class QuorShmMapper : public QuorMapper {
 public:
  explicit QuorShmMapper(void (*unmapFailed)(int error) = nullptr) : unmapFailed_(unmapFailed) {}
  ~QuorShmMapper() override;
  quor::Region Map(const char* name, uint64_t size) override;
  void Unmap(const quor::Region& region) override;
  bool Broken(const quor::Region& region) override;

 private:
  int GuardOf(const quor::Region& region) const;

  void (*unmapFailed_)(int error);
  std::vector<std::pair<uint8_t*, int>> guards_;  // mapping -> guard slot
};

// What the writer describes about its stream (the video descriptor's words).
struct QuorStreamDescriptor {
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t rate = 25000;  // frames per second x 1000
  uint32_t interlaced = 0;
  uint32_t rgb = 0;
  uint32_t bits = 8;
  int32_t range = -1;
  int32_t transfer = -1;
  uint32_t gamut = 0;
};

class QuorWriter {
 public:
  enum State {
    kOffline,    // no command object or wrong magic
    kAsking,     // connect request written, not (yet) accepted
    kConnected,  // accepted, slots and blocks mapped
  };

  // prefix: the name prefix of the objects (quor::kNamePrefix in production).
  QuorWriter(QuorMapper* mapper, std::string prefix, uint32_t tag, uint32_t id);
  ~QuorWriter();
  QuorWriter(const QuorWriter&) = delete;
  QuorWriter& operator=(const QuorWriter&) = delete;

  // One look at the link: attaches when offline, asks again when not accepted, maps the slots
  // and blocks once accepted, re-maps when the encoder rebuilt the link, detaches when it is gone.
  State Poll();
  State state() const { return state_; }

  // Posts a picture of the descriptor's size in the pack (rows of VideoPackBytes, top to
  // bottom). False when not connected, the mailbox is still full, no slot is free or the picture
  // does not fit a slot. A picture may be posted with fewer bytes than it needs (a hostile or
  // half-written post); byteCount is then what the slot's count says.
  bool PostPicture(uint32_t command, const QuorStreamDescriptor& descriptor, VideoPack pack, const uint8_t* picture,
                   uint64_t pictureBytes, uint64_t timeMs, uint32_t timecode = 0);
  // A post without a picture (on hold, stop, repeat, drop).
  bool PostCommand(uint32_t command, const QuorStreamDescriptor& descriptor, uint64_t timeMs);
  // Interleaved 16-bit samples into block 0.
  bool PostSound(const int16_t* samples, uint32_t channels, uint32_t frames, uint32_t rate, uint64_t timeMs);
  // The disconnect post (command 0, tag, id, ready) and detaching.
  void Disconnect();
  // Unmaps everything without telling the encoder.
  void Detach();

  // What the encoder asks for (twelve words from offset 72); zeros when offline.
  void Required(uint32_t* words) const;
  // For tools that post on purpose what the rules forbid: the mapped command object and slots.
  const quor::Region& Command() const { return command_; }
  const quor::Region& Slot(int i) const { return slots_[i]; }
  int SlotCount() const { return slotCount_; }
  int BlockCount() const { return blockCount_; }
  uint32_t PageId() const { return pageId_; }
  int buffersHint = 4;

 private:
  std::string ObjectName(const char* format, int index) const;
  bool Attach();
  void MapData();
  void UnmapData();
  void Ask();
  bool OwnPair() const;
  bool AnyBroken() const;
  int FreeSlot() const;
  void WriteDescriptor(const QuorStreamDescriptor& descriptor);

  QuorMapper* mapper_;
  std::string prefix_;
  uint32_t tag_;
  uint32_t id_;
  State state_ = kOffline;
  quor::Region command_;
  quor::Region slots_[quor::kMaxSlots];
  quor::Region blocks_[quor::kMaxBlocks];
  int slotCount_ = 0;
  int blockCount_ = 0;
  uint32_t pageId_ = 0;
  int nextSlot_ = 0;
};

// A writer id: the 32-bit monotonic millisecond clock with bit 0 set (never 0).
uint32_t QuorWriterId();
