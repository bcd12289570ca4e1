// A recording fake of the chain services: every call that acts is recorded as "<name> [L]" when
// MainLock is held by some thread at that moment, "<name> [-]" when not; queries are answered
// from the fields below without a record. A hook runs at each recorded call, so a test can act
// in the middle of a rebuild.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ChainServices.h"
#include "transport/SendLayer.h"

class ChainFake : public ChainServices {
 public:
  void Sleep(DWORD ms) override { Record("Sleep " + std::to_string(ms)); }
  void ReopenSettings() override { Record("ReopenSettings"); }
  std::string RecordFolder() override { return recordFolder; }
  bool LocalAddress(char* text) override;
  void MatchCurrentPreset() override { Record("MatchCurrentPreset"); }

  int CaptureOpen() override { return Record("CaptureOpen"), captureOpenResult; }
  void CaptureReopenAtNextOpen() override { Record("CaptureReopenAtNextOpen"); }
  void CaptureSelectFormat() override;
  int CaptureStart() override { return Record("CaptureStart"), captureStartResult; }
  void CaptureStop() override { Record("CaptureStop"); }
  void CaptureEnable() override { Record("CaptureEnable"); }
  int EncoderOpen() override { return Record("EncoderOpen"), encoderOpenResult; }
  void EncoderClose() override { Record("EncoderClose"); }
  void EncoderStop() override { Record("EncoderStop"); }
  VideoFrameFormat StreamFormat() override { return stream; }
  AudioFormat StreamAudio() override { return audio; }
  double AudioDelaySeconds(const AudioFormat& format, int targetKbps) override;
  int AudioBitrate(const AudioFormat& format, int targetKbps) override;
  int InputFormat(VideoFrameFormat* format) override;
  int FormatStatusText(char* buffer, size_t size) override;
  int FormatCodecText(char* buffer, size_t size) override;
  int InputRefusalText(char* buffer, size_t size) override;

  int NetLayerOpen(const TransportTarget& target) override;
  void NetLayerClose() override { Record("NetLayerClose"); }
  int UsableInterfaceCount() override { return interfaces; }
  void LoadFecSettings() override { Record("LoadFecSettings"); }
  void LoadEncryptionSettings() override { Record("LoadEncryptionSettings"); }
  FecGroup Fec() override { return fec; }
  int MaxPayload() override { return maxPayload; }
  int PacketOverhead() override { return packetOverhead; }
  int EncryptionTrailerSize() override { return trailerSize; }
  int EncryptionMode() override { return encryptionMode; }
  void SetRecordFile(FILE* file) override;
  void SendMetaPacket() override { Record("SendMetaPacket"); }
  int TransportStatusText(char* buffer, size_t size) override;

  void RequestClockPolicy(int policy) override;
  void RequestWarpSpeed(const char* reason) override { Record(std::string("RequestWarpSpeed ") + reason); }
  void PanelLine1(const char* text) override { Record(std::string("PanelLine1 ") + text); }
  void PanelLine2(const char* text) override { Record(std::string("PanelLine2 ") + text); }
  int LedState(int flag) override { return flag >= 0 && flag < 9 ? leds[flag] : 0; }
  CpuReadout Cpu() override { return cpu; }

  // The recorded calls, in order.
  std::vector<std::string> Calls();
  // The recorded calls that begin with the prefix.
  std::vector<std::string> CallsStarting(const std::string& prefix);
  void ClearCalls();

  // Answers.
  int captureOpenResult = 1;
  int captureStartResult = 1;
  int encoderOpenResult = 0;
  int netOpenResult = 1;
  VideoFrameFormat stream;
  AudioFormat audio;
  double audioDelay = 0.0;   // seconds, whatever the format
  int audioBitrate = 0;      // bits per second, whatever the format
  FecGroup fec;
  int maxPayload = 1392;
  int packetOverhead = 8;
  int trailerSize = 0;
  int encryptionMode = 0;
  int interfaces = 2;
  int inputStatus = 0;
  VideoFrameFormat inputFormat;
  int leds[9] = {};
  CpuReadout cpu;
  std::string localAddress;  // empty: no address
  std::string recordFolder = "/nonexistent/records";
  std::string statusText, codecText, transportText, refusalText;

  // What the calls were given.
  TransportTarget lastTarget{};
  FILE* recordFile = nullptr;  // as the send layer holds it
  std::vector<int> clockPolicies;

  // Runs at every recorded call with its record (no fake lock is held meanwhile).
  std::function<void(const std::string& call)> onCall;

 private:
  void Record(const std::string& name);

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The application-control fixture with the fake installed as the chain services and MainLock
// ready; no recording left running at the end.
class ChainTest : public ControlTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  ChainFake chain_;
};

// True when some thread holds MainLock (tested from a thread of its own, as the lock is recursive).
bool MainLockHeld();
