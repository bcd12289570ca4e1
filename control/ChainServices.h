// What the chain rebuild, the stream and record commands and the status texts use of the capture
// pipeline, the network layer, the appliance and the settings file, behind one interface, so
// that tests run them against a recording fake (each call, and whether MainLock is held).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/system/SystemTypes.h"
#include "frames/AudioFormat.h"
#include "frames/VideoFormat.h"

struct TransportTarget;

// The error-correction group: data packets and repair packets per group; data 0 while off.
struct FecGroup {
  int dataPackets = 0;
  int repairPackets = 0;
};

// The CPU load sampler's figures.
struct CpuReadout {
  bool active = false;      // the sampler runs; the other figures mean nothing otherwise
  int speedPercent = 0;     // mean clock speed over the last minute
  double averageLoad = 0.0; // mean load of the fast CPUs, a fraction
  int temperature = 0;      // hottest thermal point, degrees Celsius
};

class ChainServices {
 public:
  virtual ~ChainServices() = default;

  virtual void Sleep(DWORD ms) = 0;
  // Stores settings.xml and loads it again.
  virtual void ReopenSettings() = 0;
  // The folder recordings go into, without a trailing '/'.
  virtual std::string RecordFolder() = 0;
  // The first IPv4 address that is not loopback, in a 16-byte text; false when there is none.
  virtual bool LocalAddress(char* text) = 0;
  virtual void MatchCurrentPreset() = 0;

  // Capture pipeline.
  virtual int CaptureOpen() = 0;
  // The next CaptureOpen opens the device again even where it would keep it open.
  virtual void CaptureReopenAtNextOpen() = 0;
  virtual void CaptureSelectFormat() = 0;
  virtual int CaptureStart() = 0;
  virtual void CaptureStop() = 0;
  virtual void CaptureEnable() = 0;
  virtual int EncoderOpen() = 0;
  virtual void EncoderClose() = 0;
  virtual void EncoderStop() = 0;
  // What the last format selection published.
  virtual VideoFrameFormat StreamFormat() = 0;
  virtual AudioFormat StreamAudio() = 0;
  virtual double AudioDelaySeconds(const AudioFormat& audio, int targetKbps) = 0;
  // Bits per second.
  virtual int AudioBitrate(const AudioFormat& audio, int targetKbps) = 0;
  // The device's input status (CapGetInputFormat); the format may be null.
  virtual int InputFormat(VideoFrameFormat* format) = 0;
  virtual int FormatStatusText(char* buffer, size_t size) = 0;
  virtual int FormatCodecText(char* buffer, size_t size) = 0;
  // Why the device refuses its source's pictures now (CapGetInputRefusal); empty when it does not.
  virtual int InputRefusalText(char* buffer, size_t size) = 0;

  // Network layer.
  // Non-zero on success.
  virtual int NetLayerOpen(const TransportTarget& target) = 0;
  virtual void NetLayerClose() = 0;
  virtual int UsableInterfaceCount() = 0;
  virtual void LoadFecSettings() = 0;
  virtual void LoadEncryptionSettings() = 0;
  virtual FecGroup Fec() = 0;
  virtual int MaxPayload() = 0;
  virtual int PacketOverhead() = 0;
  virtual int EncryptionTrailerSize() = 0;
  virtual int EncryptionMode() = 0;
  virtual void SetRecordFile(FILE* file) = 0;
  virtual void SendMetaPacket() = 0;
  virtual int TransportStatusText(char* buffer, size_t size) = 0;

  // Appliance.
  virtual void RequestClockPolicy(int policy) = 0;
  virtual void RequestWarpSpeed(const char* reason) = 0;
  virtual void PanelLine1(const char* text) = 0;
  virtual void PanelLine2(const char* text) = 0;
  virtual int LedState(int flag) = 0;
  virtual CpuReadout Cpu() = 0;
};

// The services of the running program.
ChainServices& SystemChainServices();
// The services the chain functions use: the running program's unless others are installed.
ChainServices& Chain();
// Installs services (tests); null restores the running program's.
void InstallChainServices(ChainServices* services);
