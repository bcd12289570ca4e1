/*
 * Plays the encoder's side of the shared-memory link for the tests. Create maps the slots, blocks
 * and command object, AcceptWaiting completes the client's handshake, PostAnswered takes one
 * picture through post, take and answer, and Unlink removes the objects. The region arrays repeat
 * the objects' mappings so that the link functions can take them as plain arrays, and must be
 * refreshed whenever an object is opened or closed.
 */
#include "PluginLinkSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/PrivateShm.h"
#include "plugin/Quorvel.h"

namespace {

std::atomic<bool> g_pluginPrivateShm{false};
std::atomic<uint32_t> g_pluginTestClock{100000};

// Enters the private /dev/shm before the first test, while the program has one thread.
class PluginShmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string reason;
    g_pluginPrivateShm = EnterPrivateShm(&reason, 1024);
    if (!g_pluginPrivateShm) fprintf(stderr, "No private /dev/shm, shared-memory tests skip: %s\n", reason.c_str());
  }
};

::testing::Environment* const g_pluginShmEnvironment = ::testing::AddGlobalTestEnvironment(new PluginShmEnvironment);

std::string PluginObjectName(const char* format, int index) {
  char name[64];
  snprintf(name, sizeof(name), format, quor::kNamePrefix, index);
  return name;
}

}  // namespace

bool PluginPrivateShm() { return g_pluginPrivateShm.load(); }
uint32_t PluginTestClock() { return g_pluginTestClock.load(); }
void PluginTestClockSet(uint32_t ms) { g_pluginTestClock = ms; }
void PluginTestClockAdvance(uint32_t ms) { g_pluginTestClock += ms; }

PluginEncoderSide::~PluginEncoderSide() { Unlink(); }

bool PluginEncoderSide::Create(int slots, int blocks, uint32_t pageId) {
  // Objects past the new counts are removed by name, so a smaller link leaves none of a larger one
  // behind: with 2 slots, indexes 2 up to kMaxSlots - 1 go.
  for (int i = slots; i < quor::kMaxSlots; ++i) QuorObjectRemove(PluginObjectName(quor::kSlotName, i).c_str());
  for (int i = blocks; i < quor::kMaxBlocks; ++i) QuorObjectRemove(PluginObjectName(quor::kBlockName, i).c_str());
  // The old mappings are closed without unlinking, which leaves the names below the new counts in
  // place for reuse.
  for (int i = 0; i < quor::kMaxSlots; ++i) {
    QuorObjectClose(&slots_[i], false);
    slotRegions_[i] = {};
  }
  for (int i = 0; i < quor::kMaxBlocks; ++i) {
    QuorObjectClose(&blocks_[i], false);
    blockRegions_[i] = {};
  }
  for (int i = 0; i < slots; ++i) {
    if (QuorObjectSetUp(&slots_[i], PluginObjectName(quor::kSlotName, i).c_str(), quor::kSlotSize) != 0) return false;
    slotRegions_[i] = slots_[i].region;
  }
  for (int i = 0; i < blocks; ++i) {
    if (QuorObjectSetUp(&blocks_[i], PluginObjectName(quor::kBlockName, i).c_str(), quor::kBlockSize) != 0) {
      return false;
    }
    blockRegions_[i] = blocks_[i].region;
  }
  // The command object is mapped once and kept over later calls; its contents are set up anew once
  // the slots and blocks it describes are mapped.
  if (!command_.region.base &&
      QuorObjectSetUp(&command_, PluginObjectName(quor::kCommandName, 0).c_str(), quor::kCommandSize) != 0) {
    return false;
  }
  QuorSetUpCommand(command_.region, slots, blocks, pageId);
  QuorClearCounts(slotRegions_, slots);
  QuorClearCounts(blockRegions_, blocks);
  nv = slots;
  na = blocks;
  return true;
}

bool PluginEncoderSide::AcceptWaiting() {
  const quor::Region& c = command_.region;
  // A nonzero accepted tag means that a client already holds the link, so a further request is
  // left waiting.
  if (!c.base || quor::LoadWord(c, quor::kOffAcceptedTag) != 0) return false;
  const uint32_t tag = quor::AcquireWord(c, quor::kOffConnectTag);
  if (tag == 0) return false;
  quor::StoreWord(c, quor::kOffAcceptedTag, tag);
  quor::StoreWord(c, quor::kOffAcceptedId, quor::LoadWord(c, quor::kOffConnectId));
  return true;
}

bool PluginEncoderSide::PostAnswered(int width, int height, uint32_t answerSize, uint32_t answerRate) {
  quorplug::QuorvelSetVideoFormat(width, height, 25.0, false, true, 8);
  quorplug::QuorvelFrame* frame = quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, width, height, 0);
  if (!frame) return false;
  memset(frame->Data(), 0x40, size_t(frame->Size()));
  const bool posted = quorplug::QuorvelSendNew(1.0, frame);
  // Released before the result is checked, so the early return below cannot leak the frame.
  quorplug::QuorvelReleaseVideoFrame(frame);
  QuorVideoPost post;
  if (!posted || !QuorTakeVideoPost(command_.region, &post)) return false;
  QuorFreeSlot(slotRegions_, nv, post.slot());
  SetWord(quor::kOffRequired, answerSize);
  SetWord(quor::kOffRequired + 4, answerRate);
  // 40 ms is one frame at the 25.0 rate described above.
  PluginTestClockAdvance(40);
  return true;
}

// Can run twice, from a fixture's TearDown and then the destructor, so the clearing depends on the
// command object still being mapped.
void PluginEncoderSide::Unlink() {
  // Cleared before closing, because a client that still has the object mapped would not notice the
  // removal of its name.
  if (command_.region.base) memset(command_.region.base, 0, quor::kCommandSize);
  QuorObjectClose(&command_, true);
  for (int i = 0; i < quor::kMaxSlots; ++i) {
    QuorObjectClose(&slots_[i], true);
    slotRegions_[i] = {};
  }
  for (int i = 0; i < quor::kMaxBlocks; ++i) {
    QuorObjectClose(&blocks_[i], true);
    blockRegions_[i] = {};
  }
  nv = na = 0;
}
