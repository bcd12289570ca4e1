#include "capture/audio/AudioEncoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "capture/ChainState.h"
#include "capture/audio/AudioFrameCoder.h"
#include "frames/AudioFormat.h"
#include "framework/BufferTemplates.h"
#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "AUDI";
constexpr size_t kThreadStackBytes = 4194304;
constexpr int kThreadPriority = 5;
constexpr int kSpareBlocks = 10;
constexpr int kPacketBufferBytes = 1048575;
constexpr int kSpeexMaxFramesPerPacket = 249;
constexpr double kHorizonLead = 0.1;
constexpr DWORD kWorkWaitMs = 10;
constexpr DWORD kIdleStepMs = 100;
// At exit the thread gets this long to end; a thread stuck in a codec or a send is left alone.
constexpr int kExitWaitSteps = 200;

// Where the thread is, for the observer's report.
enum Stage : uint32_t {
  kStageStarted = 1,
  kStageLooking = 2,
  kStageIdle = 3,
  kStageLocking = 4,
  kStageScanning = 22,
  kStageCoding = 23,
  kStageGsm = 30,
  kStageAac = 31,
  kStageSpeex = 32,
  kStagePcm = 33,
  kStageAppended = 34,
  kStageRecycleLock = 35,
  kStageRecycled = 38,
  kStageQueueDone = 39,
  kStageFlushing = 50,
  kStageLeaving = 8,
  kStageLeft = 9,
};

using BlockList = CTailer<AudioBlock, double, false>;

// The module's critical section, ready before the lists that share its mutex.
struct EncoderLock {
  EncoderLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
};

// The packet being filled, touched by the "AudioCodec" thread only (and by set-up while it is idle).
struct PacketState {
  // One byte of head room in front of the payload for the header byte.
  uint8_t buffer[1 + kPacketBufferBytes];
  int pending = 0;
  int frames = 0;
  double time = 0;
  uint64_t samplesCoded = 0;
  uint32_t lastStamp = 0;
  bool hasStamp = false;  // lastStamp holds a stamp sent
};

struct AudioEncoderState {
  EncoderLock guard;
  CRITICAL_SECTION* lock = &guard.section;
  HANDLE workEvent = CreateEvent(nullptr, 0, 0, nullptr);  // auto reset
  HANDLE idleEvent = CreateEvent(nullptr, 1, 1, nullptr);  // manual reset; set while nothing is due
  HANDLE thread = nullptr;
  std::atomic<DWORD> threadId{0};
  std::atomic<int> started{0};
  std::atomic<int> active{0};
  std::atomic<int> exitRequest{0};
  std::atomic<int> running{0};

  // Under the lock.
  AudioSettings settings;
  AudioCoderSetup setup;
  int packetSize = 0;
  double bufferSeconds = 0;
  std::unique_ptr<int16_t[]> store;
  std::unique_ptr<AudioBlock[]> blocks;
  BlockList freeList{guard.section.mutex};  // its head may be partly filled
  BlockList ready{guard.section.mutex};     // full blocks in time order
  int queuedSamples = 0;
  double horizon = 0;
  bool timingEnabled = false;

  std::atomic<double> timeOffset{0};
  std::atomic<uint32_t> codingMs{0};
  std::atomic<uint32_t> stage{0};
  std::atomic<AudioPacketSink> sink{nullptr};

  AudioFrameCoder coder;
  PacketState packet;
};

// Never destroyed: capture and video threads may call in while the process exits.
AudioEncoderState& State() {
  static AudioEncoderState* state = new AudioEncoderState;
  return *state;
}

double SelfAdvanceHorizon(const AudioEncoderState& s) { return GetExactTimeSeconds() - s.bufferSeconds + kHorizonLead; }

// Under the lock: wakes the thread when timing runs and a block is due.
void WakeWhenDue(AudioEncoderState& s) {
  const AudioBlock* oldest = s.ready.Head();
  if (s.timingEnabled && oldest && oldest->key < s.horizon) {
    ResetEvent(s.idleEvent);
    SetEvent(s.workEvent);
  }
}

// Appends frames of input to the block's free part as its channels: the same count copied, two
// or more into one as the mean of the first two, more into fewer as the first ones, fewer into
// more with the rest silent.
void FillBlock(AudioBlock* block, int channels, const int16_t* input, int inputChannels, int frames) {
  int16_t* out = reinterpret_cast<int16_t*>(block->AddressAt(block->Count()));
  if (inputChannels == channels) {
    std::memcpy(out, input, size_t(frames) * channels * sizeof(int16_t));
  } else if (channels == 1) {
    for (int i = 0; i < frames; ++i) out[i] = int16_t((int(input[i * inputChannels]) + input[i * inputChannels + 1]) >> 1);
  } else if (inputChannels > channels) {
    for (int i = 0; i < frames; ++i) std::memcpy(out + i * channels, input + i * inputChannels, size_t(channels) * 2);
  } else {
    std::memset(out, 0, size_t(frames) * channels * sizeof(int16_t));
    for (int i = 0; i < frames; ++i) std::memcpy(out + i * channels, input + i * inputChannels, size_t(inputChannels) * 2);
  }
  block->Commit(uint64_t(frames) * channels * sizeof(int16_t));
}

int BlockFrames(AudioBlock* block, int channels) { return int(block->Count() / (uint64_t(channels) * sizeof(int16_t))); }

void EmptyLists(AudioEncoderState& s) {
  while (s.freeList.RemoveHead()) {
  }
  while (s.ready.RemoveHead()) {
  }
}

// The packet's stamp in ms on the stream's time base, 0 before its start. The stamps run on the
// 32-bit circle of the picture stamps (epoch and time-sync time lie far past 2^32 ms) and each
// lies after the previous stamp sent, measured on that circle: the pieces of one packet share its
// stamp, so a decoder joins pieces by stamp, and two packets on one stamp would be joined into one
// (PCM's channel byte then lands among the samples).
uint32_t PacketStamp(AudioEncoderState& s) {
  const double seconds = s.packet.time - s.setup.latencySeconds - s.setup.frameSeconds + s.timeOffset.load();
  const double ms = std::round(seconds * 1000.0);
  uint32_t stamp = ms > 0 && std::isfinite(ms) ? uint32_t(uint64_t(std::fmod(ms, 4294967296.0))) : 0;
  if (s.packet.hasStamp && int32_t(stamp - s.packet.lastStamp) <= 0) stamp = s.packet.lastStamp + 1;
  s.packet.lastStamp = stamp;
  s.packet.hasStamp = true;
  return stamp;
}

// Sends the pending packet, header byte first where the codec has one, in pieces of at most the
// packet size.
void FlushPacket(AudioEncoderState& s) {
  PacketState& packet = s.packet;
  if (packet.pending == 0) return;
  s.stage.store(kStageFlushing);
  const uint8_t* data = packet.buffer + 1;
  int length = packet.pending;
  if (s.settings.codec == kAudioCodecSpeex || s.settings.codec == kAudioCodecPcm) {
    packet.buffer[0] = uint8_t(s.settings.codec == kAudioCodecSpeex ? packet.frames : (s.setup.channels - 1) & 15);
    --data;
    ++length;
  }
  const uint32_t stamp = PacketStamp(s);
  const AudioPacketSink sink = s.sink.load();
  // Without a payload size (no chain yet) the packet goes whole, for the send layer to judge.
  const int pieceLimit = s.packetSize > 0 ? s.packetSize : length;
  for (int offset = 0; offset < length; offset += pieceLimit) {
    const int piece = std::min(pieceLimit, length - offset);
    if (!sink || !sink(data + offset, piece, s.setup.packetType, stamp)) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Can't send Audio (%iB)", piece);
    }
  }
  packet.pending = 0;
  packet.frames = 0;
}

uint32_t CodingStage(int codec) {
  switch (codec) {
    case kAudioCodecGsm: return kStageGsm;
    case kAudioCodecAac: return kStageAac;
    case kAudioCodecSpeex: return kStageSpeex;
    default: return kStagePcm;
  }
}

// Codes one block behind the pending bytes and flushes by the packet rules.
void CodeBlock(AudioEncoderState& s, AudioBlock& block) {
  PacketState& packet = s.packet;
  s.stage.store(CodingStage(s.settings.codec));
  uint8_t* tail = packet.buffer + 1 + packet.pending;
  const int room = kPacketBufferBytes - packet.pending;
  const int bytes = s.coder.Code(reinterpret_cast<const int16_t*>(block.AddressAt(0)), tail, room);
  packet.samplesCoded += uint64_t(s.setup.frameSamples);
  if (bytes <= 0) return;
  if (packet.pending > 0 && packet.pending + bytes >= s.packetSize) {
    // The flush sends only the bytes before the new frame, which then moves to the start.
    FlushPacket(s);
    std::memmove(packet.buffer + 1, tail, size_t(bytes));
  }
  if (packet.frames == 0) packet.time = block.key;
  packet.pending += bytes;
  ++packet.frames;
  s.stage.store(kStageAppended);
  const double heldSamples = double(packet.frames) * s.setup.frameSamples * 2;
  if (packet.pending > kPacketBufferBytes - s.packetSize || packet.pending > s.packetSize / 2 ||
      heldSamples >= s.settings.rate * s.bufferSeconds ||
      (s.settings.codec == kAudioCodecSpeex && packet.frames > kSpeexMaxFramesPerPacket)) {
    FlushPacket(s);
  }
}

// Under the lock: the oldest ready block when it is due and the encoder active, marking the
// thread busy so that a stop waits for it.
AudioBlock* TakeDueBlock(AudioEncoderState& s) {
  AudioBlock* oldest = s.ready.Head();
  if (!s.active.load() || !s.timingEnabled || !oldest || oldest->key >= s.horizon) return nullptr;
  ResetEvent(s.idleEvent);
  return oldest;
}

// One pass: raises the horizon itself when video brought no work (it may have stalled), codes
// every due block, then sends what is pending.
void CodeDueBlocks(AudioEncoderState& s, bool advanceSelf) {
  const uint32_t startMs = timeGetTime();
  s.stage.store(kStageLocking);
  EnterCriticalSection(s.lock);
  if (advanceSelf) s.horizon = std::max(s.horizon, SelfAdvanceHorizon(s));
  s.stage.store(kStageScanning);
  while (AudioBlock* block = TakeDueBlock(s)) {
    LeaveCriticalSection(s.lock);
    s.stage.store(kStageCoding);
    CodeBlock(s, *block);
    s.stage.store(kStageRecycleLock);
    EnterCriticalSection(s.lock);
    s.queuedSamples -= s.setup.frameSamples;
    s.ready.RemoveHead();
    block->Reset();
    s.freeList.Append(block);
    s.stage.store(kStageRecycled);
  }
  LeaveCriticalSection(s.lock);
  s.stage.store(kStageQueueDone);
  FlushPacket(s);
  s.codingMs.fetch_add(timeGetTime() - startMs);
}

DWORD AudioEncodeThread(LPVOID) {
  AudioEncoderState& s = State();
  s.threadId.store(GetCurrentThreadId());
  s.stage.store(kStageStarted);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s started TID=%u", "AudioCodec", unsigned(GetCurrentThreadId()));
  while (!s.exitRequest.load()) {
    s.stage.store(kStageLooking);
    bool advanceSelf = false;
    if (WaitForSingleObject(s.workEvent, 0) != WAIT_OBJECT_0) {
      SetEvent(s.idleEvent);
      s.stage.store(kStageIdle);
      advanceSelf = WaitForSingleObject(s.workEvent, kWorkWaitMs) != WAIT_OBJECT_0;
    }
    if (s.exitRequest.load() || !s.active.load()) continue;
    CodeDueBlocks(s, advanceSelf);
  }
  s.stage.store(kStageLeaving);
  SetEvent(s.idleEvent);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Audio encoding thread exit.");
  s.stage.store(kStageLeft);
  s.running.store(0);
  return 0;
}

bool OnAudioThread(const AudioEncoderState& s) { return s.running.load() && GetCurrentThreadId() == s.threadId.load(); }

// Waits for the idle event in steps; false when maxSteps passed first (0: no limit).
bool WaitIdle(AudioEncoderState& s, int maxSteps) {
  for (int step = 0; WaitForSingleObject(s.idleEvent, kIdleStepMs) != WAIT_OBJECT_0; ++step) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Thread Wait");
    if (maxSteps > 0 && step + 1 >= maxSteps) return false;
  }
  return true;
}

void FreeCoderAndStore(AudioEncoderState& s) {
  s.coder.Close();
  CriticalSectionHold hold(s.lock);
  EmptyLists(s);
  s.queuedSamples = 0;
  s.blocks.reset();
  s.store.reset();
}

// Under the lock: the sample store and its blocks, all on the free list; false when the memory
// is not there.
bool AllocateStore(AudioEncoderState& s) {
  const int frameSamples = s.setup.frameSamples;
  const int64_t bufferFrames = std::llround(double(s.settings.rate) * std::max(0.0, s.bufferSeconds));
  const int64_t count = bufferFrames / frameSamples + kSpareBlocks;
  const int64_t samplesPerBlock = int64_t(frameSamples) * s.setup.channels;
  const int64_t totalSamples = count * samplesPerBlock;
  if (count > INT32_MAX || totalSamples > (int64_t(1) << 40)) return false;
  s.store.reset(new (std::nothrow) int16_t[size_t(totalSamples)]);
  s.blocks.reset(new (std::nothrow) AudioBlock[size_t(count)]);
  if (!s.store || !s.blocks) {
    s.store.reset();
    s.blocks.reset();
    return false;
  }
  EmptyLists(s);
  const uint64_t blockBytes = uint64_t(samplesPerBlock) * sizeof(int16_t);
  for (int64_t i = 0; i < count; ++i) {
    AudioBlock& block = s.blocks[size_t(i)];
    block.SetStorage(reinterpret_cast<unsigned char*>(s.store.get() + i * samplesPerBlock), blockBytes, false);
    s.freeList.Append(&block);
  }
  return true;
}

AudioSettings SettingsOf(int codec, int channels, int rate, int lowRate, int targetKbps) {
  AudioSettings settings;
  settings.codec = codec;
  settings.channels = channels;
  settings.rate = rate;
  settings.lowRate = lowRate;
  settings.targetKbps = targetKbps;
  settings.aacCustomKbps = g_ProfSect.GetInt("AAC_custom", 0);
  return settings;
}

// A reading of the shared state under the lock.
template <class Read>
auto UnderLock(Read read) {
  AudioEncoderState& s = State();
  CriticalSectionHold hold(s.lock);
  return read(s);
}

}  // namespace

int StartAudioEncoder() {
  AudioEncoderState& s = State();
  if (s.started.load()) return 0;
  if (!s.idleEvent || !s.workEvent) return 1;
  s.exitRequest.store(0);
  s.running.store(1);
  s.thread = CreateThreadD(nullptr, kThreadStackBytes, AudioEncodeThread, nullptr, 0, nullptr, "AudioCodec");
  if (!s.thread) {
    s.running.store(0);
    return 1;
  }
  SetThreadPriority(s.thread, kThreadPriority);
  static std::once_flag exitOnce;
  std::call_once(exitOnce, [] { SystemEmergencyCallRegister(AudioEncoderExit); });
  s.started.store(1);
  return 0;
}

int SetUpAudioEncoder(int codec, int channels, uint32_t rate, int lowBitrate, int targetKbps, double bufferSeconds) {
  AudioEncoderState& s = State();
  if (StartAudioEncoder() != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "AudioCodec thread not started");
    return -5;
  }
  if (s.active.load()) StopAudioEncoder();
  {
    CriticalSectionHold hold(s.lock);
    s.settings = SettingsOf(codec, channels, int(rate), lowBitrate, targetKbps);
    s.bufferSeconds = bufferSeconds;
    s.packetSize = PacketPayloadSize.load();
    s.queuedSamples = 0;
    s.setup = AudioCoderSetup{};
    s.timingEnabled = false;
    s.horizon = GetExactTimeSeconds();
    SetEvent(s.idleEvent);
    ResetEvent(s.workEvent);
  }
  if (channels <= 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "No audio mode");
    return 0;
  }
  AudioCoderSetup setup;
  const int result = s.coder.Open(s.settings, s.packetSize, &setup);
  if (result != 0) return result;
  CriticalSectionHold hold(s.lock);
  s.setup = setup;
  s.packet.pending = 0;
  s.packet.frames = 0;
  s.packet.samplesCoded = 0;
  s.packet.lastStamp = 0;
  s.packet.hasStamp = false;
  if (!AllocateStore(s)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "No memory for %.1f s of sound", bufferSeconds);
    s.coder.Close();
    return -6;
  }
  SetEvent(s.idleEvent);
  ResetEvent(s.workEvent);
  s.active.store(1);
  LogPrint(LOG_INFO, LogTimer(), kTag, "inputSamp %lu CodecFrameTime %2.3fs CodecLatency %2.3fs",
           (unsigned long)setup.frameSamples, setup.frameSeconds, setup.latencySeconds);
  return 0;
}

void StopAudioEncoder() {
  AudioEncoderState& s = State();
  {
    CriticalSectionHold hold(s.lock);
    s.active.store(0);
  }
  if (s.started.load()) AudioEncoderStop();
}

void AudioEncoderStop() {
  AudioEncoderState& s = State();
  if (!OnAudioThread(s)) WaitIdle(s, 0);
  FreeCoderAndStore(s);
}

void AudioEncoderExit() {
  AudioEncoderState& s = State();
  if (!s.started.load()) return;
  {
    CriticalSectionHold hold(s.lock);
    s.active.store(0);
  }
  if (OnAudioThread(s)) return;  // exit called from a send: the thread cannot wait for itself
  bool ended = false;
  for (int step = 0; step < kExitWaitSteps && !ended; ++step) {
    s.exitRequest.store(1);
    SetEvent(s.workEvent);
    ended = s.running.load() == 0;
    if (!ended) Sleep(kWorkWaitMs);
  }
  if (!ended) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "AudioCodec thread did not end; left running");
    return;
  }
  WaitForSingleObject(s.thread, INFINITE);
  CloseHandle(s.thread);
  s.thread = nullptr;
  FreeCoderAndStore(s);
  s.started.store(0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "AudioEncoder Exit done.");
}

int PushAudioSamples(const int16_t* samples, int channels, int bytesPerSample, int frames, double time) {
  AudioEncoderState& s = State();
  if (!s.active.load() || !samples || channels <= 0 || frames <= 0 || bytesPerSample != 2) return 0;
  CriticalSectionHold hold(s.lock);
  if (!s.active.load()) return 0;
  int taken = 0;
  const int blockChannels = s.setup.channels;
  while (taken < frames) {
    AudioBlock* block = s.freeList.Head();
    if (!block) break;
    const int filled = BlockFrames(block, blockChannels);
    if (filled == 0) block->key = time + double(taken) / s.settings.rate;
    const int count = std::min(frames - taken, s.setup.frameSamples - filled);
    FillBlock(block, blockChannels, samples + size_t(taken) * channels, channels, count);
    taken += count;
    if (filled + count < s.setup.frameSamples) break;
    s.ready.Append(s.freeList.RemoveHead());
  }
  s.queuedSamples += taken;
  s.horizon = std::max(s.horizon, SelfAdvanceHorizon(s));
  WakeWhenDue(s);
  return taken;
}

void AudioEncodeUpTo(double time) {
  AudioEncoderState& s = State();
  if (!s.active.load()) return;
  CriticalSectionHold hold(s.lock);
  if (!s.active.load() || time <= s.horizon) return;
  s.horizon = std::max(time, SelfAdvanceHorizon(s));
  WakeWhenDue(s);
}

void AudioWaitCaughtUp() {
  AudioEncoderState& s = State();
  while (s.active.load() && s.running.load() && !OnAudioThread(s)) {
    if (WaitForSingleObject(s.idleEvent, kWorkWaitMs) == WAIT_OBJECT_0) return;
  }
}

void AudioSetTimeBase(double offsetSeconds) {
  AudioEncoderState& s = State();
  s.timeOffset.store(offsetSeconds);
  CriticalSectionHold hold(s.lock);
  s.timingEnabled = true;
}

double AudioDelaySeconds(int codec, int channels, int rate, int, int) {
  return codec == kAudioCodecAac && channels > 0 && rate > 0 ? 4096.0 / rate : 0.0;
}

int AudioBitrate(int codec, int channels, int rate, int lowRateFlag, int targetKbps) {
  return AudioBitrateFor(SettingsOf(codec, channels, rate, lowRateFlag, targetKbps));
}

double AudioQueueTime() {
  return UnderLock([](AudioEncoderState& s) {
    const AudioBlock* oldest = s.ready.Head();
    return oldest ? oldest->key : 0.0;
  });
}

double AudioHorizonTime() { return UnderLock([](AudioEncoderState& s) { return s.horizon; }); }
int AudioQueuedSamples() { return UnderLock([](AudioEncoderState& s) { return s.queuedSamples; }); }
int GetAudioChannels() { return UnderLock([](AudioEncoderState& s) { return s.setup.channels; }); }
int GetAudioSampleRate() { return UnderLock([](AudioEncoderState& s) { return s.settings.rate; }); }
int GetAudioCodecBitrate() { return UnderLock([](AudioEncoderState& s) { return s.setup.bitrate; }); }

const char* CurrentAudioCodecName() {
  return UnderLock([](AudioEncoderState& s) { return AudioCodecName(s.settings.codec); });
}

uint32_t AudioCodingMilliseconds() { return State().codingMs.load(); }
uint32_t AudioEncoderStage() { return State().stage.load(); }

void SetAudioPacketSink(AudioPacketSink sink) { State().sink.store(sink); }
