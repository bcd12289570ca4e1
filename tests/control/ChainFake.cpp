/*
 * Stands in for the chain services and logs acting calls together with the state of MainLock, so
 * that tests can check the order of a rebuild and which steps run under the lock. Record is the
 * common path: it probes the lock, appends the entry under mutex_, then runs the hook with mutex_
 * released. ChainTest resets the shared settings before it installs the fake, and stops a
 * recording before it takes the fake out.
 */
#include "ChainFake.h"

#include <thread>

#include "appliance/ClockRequests.h"
#include "control/AppState.h"
#include "control/StreamControl.h"
#include "framework/system/SystemApi.h"
#include "transport/NetworkSettings.h"

bool MainLockHeld() {
  bool held = false;
  std::thread probe([&held] {
    if (TryEnterCriticalSection(&MainLock)) {
      LeaveCriticalSection(&MainLock);
    } else {
      held = true;
    }
  });
  // Joining first makes the probe's write to held visible here; the answer is a snapshot, as
  // another thread may take or leave the lock right after.
  probe.join();
  return held;
}

void ChainFake::Record(const std::string& name) {
  const std::string call = name + (MainLockHeld() ? " [L]" : " [-]");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  // The hook runs on the calling thread before the service gives its answer, so it can still
  // change a result field for this very call, and it may use Calls or ClearCalls without a
  // deadlock.
  if (onCall) onCall(call);
}

bool ChainFake::LocalAddress(char* text) {
  if (localAddress.empty()) return false;
  strlcpy(text, localAddress.c_str(), 16);
  return true;
}

void ChainFake::CaptureSelectFormat() { Record("CaptureSelectFormat"); }

double ChainFake::AudioDelaySeconds(const AudioFormat&, int) { return audioDelay; }

int ChainFake::AudioBitrate(const AudioFormat&, int) { return audioBitrate; }

int ChainFake::InputFormat(VideoFrameFormat* format) {
  if (format) *format = inputFormat;
  return inputStatus;
}

// strlcpy returns the length of the whole text even when it cuts it: ten characters into a size of
// 4 store three and return 10.
int ChainFake::FormatStatusText(char* buffer, size_t size) { return int(strlcpy(buffer, statusText.c_str(), size)); }

int ChainFake::FormatCodecText(char* buffer, size_t size) { return int(strlcpy(buffer, codecText.c_str(), size)); }

int ChainFake::InputRefusalText(char* buffer, size_t size) { return int(strlcpy(buffer, refusalText.c_str(), size)); }

int ChainFake::TransportStatusText(char* buffer, size_t size) {
  return int(strlcpy(buffer, transportText.c_str(), size));
}

int ChainFake::NetLayerOpen(const TransportTarget& target) {
  lastTarget = target;
  Record(std::string("NetLayerOpen ") + target.decoder1 + ":" + std::to_string(target.port1) + " " +
         target.decoder2 + ":" + std::to_string(target.port2));
  return netOpenResult;
}

void ChainFake::SetRecordFile(FILE* file) {
  // Stored before the record, so the hook already sees the new file.
  recordFile = file;
  Record(file ? "SetRecordFile file" : "SetRecordFile none");
}

void ChainFake::RequestClockPolicy(int policy) {
  clockPolicies.push_back(policy);
  Record(std::string("ClockPolicy ") + CpuClockPolicyName(policy));
}

std::vector<std::string> ChainFake::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> ChainFake::CallsStarting(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& call : Calls()) {
    if (call.rfind(prefix, 0) == 0) found.push_back(call);
  }
  return found;
}

void ChainFake::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void ChainTest::SetUp() {
  ControlTest::SetUp();
  // A static local's initializer runs once per process, so later tests do not initialise the same
  // lock again.
  static const bool kMainLockReady = [] {
    InitializeCriticalSection(&MainLock);
    return true;
  }();
  (void)kMainLockReady;
  g_NetworkKind.store(0);
  g_NetworkMode.store(kNetworkModeSingle);
  g_EnableStuffing.store(0);
  g_UseZarp.store(0);
  g_TransmitMetadata.store(1);
  g_TransmitMetadataGps.store(0);
  codecBufferSizeSeconds.store(0.5);
  PacketPayloadSize.store(500);
  chain_.stream.width = 1920;
  chain_.stream.height = 1080;
  chain_.stream.rate = 25000;
  InstallChainServices(&chain_);
}

void ChainTest::TearDown() {
  // The hook goes first, as it may refer to locals of the test body that are gone by now; the fake
  // stays installed until the recording has stopped.
  chain_.onCall = nullptr;
  StopRecordToFile();
  InstallChainServices(nullptr);
  ControlTest::TearDown();
}
