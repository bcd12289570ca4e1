// The transport client's state, shared by its units (connection, frames and posts, sound). Only
// those units include this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "capture/quorvel/QuorvelWire.h"
#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"

namespace quorplug {

enum ConnState {
  kStateOffline = 0,
  kStateRequested = 1,
  kStateAttaching = 2,
  kStateConnected = 3,
  kStateReattach = 4,
  kStateLost = 5,
};

constexpr uint32_t kNoAttempt = 0xFFFFFFFFu;
constexpr uint32_t kStateWords = (quor::kOffStateEnd - quor::kOffEncoderClock) / 4;  // bytes 136..183
constexpr uint32_t kSoundWords = 4;                                                    // bytes 120..135
constexpr int64_t kAudioBufferSamples = 8388608;

struct QuorvelClient {
  MutexObj mutex;  // the transport mutex
  QuorMapper* mapper = nullptr;
  std::string prefix = quor::kNamePrefix;
  uint32_t (*clock)() = nullptr;

  std::atomic<int> state{kStateOffline};
  quor::Region cmd;
  quor::Region mapPic[quor::kMaxSlots];
  quor::Region mapSnd[quor::kMaxBlocks];
  QuorvelFrame frames[quor::kMaxSlots];
  QuorvelFrame cache[2];
  std::atomic<int> numPic{0};  // read without the lock by the count getter
  std::atomic<int> numSnd{0};
  uint32_t pageId = 0;
  uint32_t magic = 0;
  uint32_t connectUin = 1;

  std::atomic<uint32_t> lastSync{0};
  uint32_t lastLog = 0;
  uint32_t lastAttempt = kNoAttempt;
  bool repeatLogged = false;
  bool attachFailLogged = false;
  uint32_t lastAttachFailLog = 0;
  uint32_t lastUnreadLog = 0;
  bool unreadLogged = false;
  int requiredBuffers = 0;
  int underflowCount = 0;

  // The verdict on the picture posts (QuorvelRefusal.cpp): the last one's size and rate words,
  // whether it waits for its verdict, the picture posts read in a row that the encoder answered
  // with another format, and the refusal in force (its count lives as long as the process).
  uint32_t postedSize = 0;
  uint32_t postedRate = 0;
  bool postedUnjudged = false;
  int unheardPosts = 0;
  QuorvelRefusal refusal;

  // Copies of the encoder's words, refreshed under the mutex and read by the getters without it.
  std::atomic<uint32_t> lastState[kStateWords] = {};
  std::atomic<uint32_t> lastVideo[quor::kRequiredWords] = {};
  std::atomic<uint32_t> lastSound[kSoundWords] = {};
  int32_t videoDesc[12] = {};
  int32_t soundDesc[4] = {};

  int16_t* audioBuffer = nullptr;  // kAudioBufferSamples, allocated at first use
  int64_t audioOffset = 0;         // samples in it, all channels counted
  double audioStamp = 0;           // seconds of its first sample frame

  QuorvelClient();
  void ResetValues();
};

extern QuorvelClient g_quor;

// The state machine; under the transport mutex. True only when it ends connected.
bool CheckConnection();
// The verdict on the picture posts (QuorvelRefusal.cpp); under the transport mutex. A picture post
// was written with these descriptor words.
void NotePicturePosted(uint32_t sizeWord, uint32_t rateWord);
// The encoder has read every post (the mailbox is empty) and the copies of its words are fresh:
// the last picture post gets its verdict.
void JudgePicturePosted();
// The link went: no post waits for a verdict and no refusal is in force.
void ForgetVerdict();
uint32_t QuorvelClock();
// The mapper in use (POSIX shared memory unless configured).
QuorMapper& QuorvelMapper();

}  // namespace quorplug
