// The Quorvel shared-memory link's format: object names and sizes, the command object's layout,
// the two mailboxes, slots, sound blocks and the log channel, and the word access both sides use.
//
// The link is a set of POSIX shared-memory objects: one command object (header, handshake, the
// encoder's requirements, a video and a sound mailbox, a log channel), NV picture slots and NA
// sound blocks. The encoder creates, sizes, reuses and removes them; a writer only opens and maps
// objects that exist. Every word is 32-bit little-endian unless named 64-bit; a mailbox's ready
// word is written last by the writer (release) and read first by the reader (acquire), and a
// slot or block belongs to the encoder while its leading byte count is not 0.
//
// This header stands alone (standard headers only), so that the writer side can be compiled
// into the host plug-in, which shares no code with the encoder at link time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quor {

// Object names: the prefix followed by these formats.
constexpr const char* kNamePrefix = "/";
constexpr const char* kCommandName = "%squorvel_cmd";
constexpr const char* kSlotName = "%squorvel_pic_%i";
constexpr const char* kBlockName = "%squorvel_pcm_%i";

constexpr uint32_t kMagic = 0x03765651;  // 'Q', 'V', 'v', 3
constexpr uint32_t kCommandSize = 16384;
constexpr uint32_t kSlotSize = 70795264;  // 4096 x 2160 x 8 + 16384
constexpr uint32_t kBlockSize = 770048;   // 48000 x 8 x 2 + 2048
constexpr int kMaxSlots = 32;
constexpr int kMaxBlocks = 2;
constexpr uint32_t kSlotHeader = 4;       // the byte count in front of a slot's or block's content
constexpr uint32_t kMinMapping = 16384;   // a writer maps at least this much of a slot or block

// Command object layout (byte offsets).
constexpr uint32_t kOffMagic = 0;
constexpr uint32_t kOffPageId = 8;
constexpr uint32_t kOffSlotCount = 12;
constexpr uint32_t kOffSlotSize = 16;
constexpr uint32_t kOffBlockCount = 20;
constexpr uint32_t kOffBlockSize = 24;
constexpr uint32_t kOffConnectOffset = 28;
constexpr uint32_t kOffVideoOffset = 32;
constexpr uint32_t kOffSoundOffset = 36;
constexpr uint32_t kOffLogOffset = 40;
constexpr uint32_t kOffLogSize = 44;
constexpr uint32_t kOffAcceptedTag = 64;
constexpr uint32_t kOffAcceptedId = 68;
constexpr uint32_t kOffRequired = 72;  // twelve words
constexpr uint32_t kRequiredWords = 12;
constexpr uint32_t kOffEncoderClock = 136;  // 64-bit
constexpr uint32_t kOffHoldResolution = 144;
constexpr uint32_t kOffRestartOnSyncLoss = 148;
constexpr uint32_t kOffNeedVideo = 152;
constexpr uint32_t kOffNeedSound = 156;
constexpr uint32_t kOffMutePlayback = 160;
constexpr uint32_t kOffStateEnd = 184;  // words 160..183 are written 0 with the state words
constexpr uint32_t kOffConnectTag = 184;
constexpr uint32_t kOffConnectId = 188;
constexpr uint32_t kOffVideo = 192;
constexpr uint32_t kVideoMailboxSize = 112;
constexpr uint32_t kOffSound = 304;
constexpr uint32_t kSoundMailboxSize = 64;
constexpr uint32_t kOffLog = 1024;
constexpr uint32_t kLogSize = 10240;
constexpr uint32_t kLogCapacity = kLogSize - 16;  // 10224
constexpr uint32_t kLogDrainLimit = 9999;

// Video mailbox, offsets from its start.
constexpr uint32_t kVideoReady = 0;
constexpr uint32_t kVideoTag = 4;
constexpr uint32_t kVideoId = 8;
constexpr uint32_t kVideoCommand = 12;
constexpr uint32_t kVideoBuffersHint = 16;
constexpr uint32_t kVideoTimecode = 20;
constexpr uint32_t kVideoDescriptor = 32;  // twelve words
constexpr uint32_t kVideoTime = 80;        // 64-bit milliseconds
constexpr uint32_t kVideoPack = 88;
constexpr uint32_t kVideoPictureSize = 92;
constexpr uint32_t kVideoSlot = 96;
constexpr uint32_t kVideoDataOffset = 100;
constexpr uint32_t kVideoRowBytes = 104;

// Video descriptor words.
constexpr int kDescSize = 0;
constexpr int kDescRate = 1;
constexpr int kDescInterlaced = 2;
constexpr int kDescRgb = 3;
constexpr int kDescColourKind = 4;
constexpr int kDescBits = 5;
constexpr int kDescRange = 7;
constexpr int kDescTransfer = 8;
constexpr int kDescMatrix = 9;
constexpr int kDescGamut = 10;

// Sound mailbox, offsets from its start.
constexpr uint32_t kSoundReady = 0;
constexpr uint32_t kSoundRate = 16;
constexpr uint32_t kSoundChannelsDesc = 20;
constexpr uint32_t kSoundTime = 32;  // 64-bit milliseconds
constexpr uint32_t kSoundChannels = 40;
constexpr uint32_t kSoundFrames = 44;
constexpr uint32_t kSoundBlock = 56;

// Log channel record, offsets from its start.
constexpr uint32_t kLogCapacityWord = 0;
constexpr uint32_t kLogReadIndex = 8;
constexpr uint32_t kLogWriteIndex = 12;
constexpr uint32_t kLogText = 16;

// Commands of a video post.
constexpr uint32_t kCommandDisconnect = 0;
constexpr uint32_t kCommandOnHold = 1;
constexpr uint32_t kCommandStop = 2;
constexpr uint32_t kCommandNewFrame = 3;
constexpr uint32_t kCommandRepeat = 4;
constexpr uint32_t kCommandDrop = 5;

constexpr uint32_t MakeTag(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kTagAvid = MakeTag('A', 'V', 'I', 'D');
constexpr uint32_t kTagAdobe = MakeTag('A', 'D', 'O', 'B');

// A size word: width x 10000 + height.
constexpr uint32_t SizeWord(uint32_t width, uint32_t height) { return width * 10000 + height; }

// Rounds n up to a multiple of max(blockSize, 16384) (a power of two; 16384 otherwise).
inline uint64_t RoundedObjectSize(uint64_t n, uint64_t blockSize) {
  uint64_t a = blockSize > kMinMapping ? blockSize : kMinMapping;
  if ((a & (a - 1)) != 0) a = kMinMapping;
  return (n + a - 1) & ~(a - 1);
}

// A piece of mapped memory: the command object, a slot or a block.
struct Region {
  uint8_t* base = nullptr;
  uint64_t size = 0;
  bool Holds(uint64_t offset, uint64_t bytes) const {
    return base != nullptr && offset <= size && bytes <= size - offset;
  }
};

// Word access. The other process writes the same memory at any time, so every word goes through
// an atomic access of its own; ready words and byte counts carry the ordering (acquire when read
// first, release when written last), all others are relaxed. The caller keeps the offsets inside
// the region (every offset of this header is inside the command object).
inline uint32_t LoadWord(const Region& r, uint64_t offset) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(r.base + offset), __ATOMIC_RELAXED);
}
inline uint32_t AcquireWord(const Region& r, uint64_t offset) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(r.base + offset), __ATOMIC_ACQUIRE);
}
inline void StoreWord(const Region& r, uint64_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(r.base + offset), value, __ATOMIC_RELAXED);
}
inline void ReleaseWord(const Region& r, uint64_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(r.base + offset), value, __ATOMIC_RELEASE);
}
inline uint64_t LoadWord64(const Region& r, uint64_t offset) {
  return uint64_t(LoadWord(r, offset)) | uint64_t(LoadWord(r, offset + 4)) << 32;
}
inline void StoreWord64(const Region& r, uint64_t offset, uint64_t value) {
  StoreWord(r, offset, uint32_t(value));
  StoreWord(r, offset + 4, uint32_t(value >> 32));
}

// Copies between the shared memory and private memory word by word (each an atomic access), so
// that a writer changing the bytes meanwhile gives torn values, never a data race.
inline void CopyWordsIn(uint32_t* to, const Region& r, uint64_t offset, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) to[i] = LoadWord(r, offset + 4ull * i);
}
inline void CopyWordsOut(const Region& r, uint64_t offset, const uint32_t* from, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) StoreWord(r, offset + 4ull * i, from[i]);
}

// The four tag letters followed by "#%08X" of the id ("AVID#0012AB35").
inline void WriterText(char* out, size_t size, uint32_t tag, uint32_t id) {
  if (size == 0) return;
  char letters[5];
  for (int i = 0; i < 4; ++i) {
    const char c = char((tag >> (8 * i)) & 0xFF);
    letters[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  letters[4] = 0;
  static const char kHex[] = "0123456789ABCDEF";
  char text[14];
  memcpy(text, letters, 4);
  text[4] = '#';
  for (int i = 0; i < 8; ++i) text[5 + i] = kHex[(id >> (28 - 4 * i)) & 0xF];
  text[13] = 0;
  size_t n = size - 1 < 13 ? size - 1 : 13;
  memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace quor
