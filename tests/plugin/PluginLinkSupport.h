// The encoder's end of the Quorvel link for the plug-in's tests, built from the encoder's own
// link code (QuorvelShm, QuorvelLink) in a /dev/shm of the test program's own, and a clock for
// the transport client that only moves when told.
#pragma once

#include <cstdint>

#include "capture/quorvel/QuorvelLink.h"
#include "capture/quorvel/QuorvelShm.h"

// True when the test program runs in a private /dev/shm (entered before the first test); tests
// that create shared-memory objects skip otherwise.
bool PluginPrivateShm();

// The client's clock in the tests.
uint32_t PluginTestClock();
void PluginTestClockSet(uint32_t ms);
void PluginTestClockAdvance(uint32_t ms);

// The objects of the link under the real names, as the encoder creates them.
class PluginEncoderSide {
 public:
  ~PluginEncoderSide();
  // Creates (or reuses) nv slots and na blocks and sets up the command object; true when all
  // objects are mapped.
  bool Create(int nv, int na, uint32_t pageId = 1000);
  // Takes a waiting connect request as the encoder's capture step does: copies the connect pair
  // into the accepted pair when nobody is accepted.
  bool AcceptWaiting();
  // The client posts a new picture of the size (an 'RGBA' one, described so); this side takes the
  // post, frees its slot and answers in the required format's size and rate words, as the encoder
  // does; the client's clock moves a frame period on. False when the client posted nothing.
  bool PostAnswered(int width, int height, uint32_t answerSize, uint32_t answerRate);
  // Closing with unlink: the command object cleared (magic 0), every object removed.
  void Unlink();
  uint32_t Word(uint32_t offset) const { return quor::LoadWord(command_.region, offset); }
  void SetWord(uint32_t offset, uint32_t value) { quor::StoreWord(command_.region, offset, value); }
  uint32_t SlotCount(int slot) const { return quor::LoadWord(slots_[slot].region, 0); }
  const uint8_t* SlotData(int slot) const { return slots_[slot].region.base + quor::kSlotHeader; }
  const uint8_t* BlockData(int block) const { return blocks_[block].region.base + quor::kSlotHeader; }
  uint32_t BlockCount(int block) const { return quor::LoadWord(blocks_[block].region, 0); }
  const quor::Region& Command() const { return command_.region; }
  const quor::Region* Slots() const { return slotRegions_; }
  const quor::Region* Blocks() const { return blockRegions_; }
  int nv = 0;
  int na = 0;

 private:
  QuorObject command_;
  QuorObject slots_[quor::kMaxSlots];
  QuorObject blocks_[quor::kMaxBlocks];
  quor::Region slotRegions_[quor::kMaxSlots];
  quor::Region blockRegions_[quor::kMaxBlocks];
};
