// The host sound capture as the pacing thread sees it: the capture interface, the callback
// through which captured blocks reach the plug-in, and the entry points that open and close it.
#pragma once

#include "plugin/Quorvel.h"

namespace quorplug {

// Receives what the capture records; called on the thread that pumps the capture (inside
// CSoundCap::Process).
class CSoundCapCallback {
 public:
  virtual ~CSoundCapCallback() = default;
  // A block of bytes / 2 / channels frames of interleaved samples; null data stands for silence.
  virtual void SoundDataArrived(const void* data, int bytes, int channels, int rate, int sampleType) = 0;
  // The capture stream was rebuilt: what was buffered no longer lines up.
  virtual void SoundRestarted() = 0;
  virtual double SoundSystemTime() = 0;
};

class CSoundCap {
 public:
  virtual int NativeRate() = 0;
  virtual int NativeChan() = 0;
  virtual int NativeType() = 0;
  virtual int NativeLatencyMs() = 0;
  // A channel count from 1 up to the host stream's and a rate above 0 replace the stream's (any other
  // value keeps it); true when the sample type can be delivered.
  virtual bool SetupFmt(int channels, int rate, int sampleType) = 0;
  virtual int StreamRate() = 0;
  virtual int StreamChan() = 0;
  virtual int StreamType() = 0;
  virtual bool StartCap(CSoundCapCallback* callback) = 0;
  virtual void StopCap() = 0;
  // The periodic pump: delivers what arrived through the callback.
  virtual bool Process() = 0;
  virtual ~CSoundCap() = default;
};

// Opens the sound library and looks up its functions; without them the plug-in runs video only.
void LoadNativeSound();
// Undoes everything: record stream, loaded modules, moved streams, connection, library.
void UnloadNativeSound();
// The capture of the host's own playback, or null when there is none to record.
CSoundCap* OpenNativeSound(CSoundCapCallback* callback);
// StopCap and a last Process; nothing for null.
void CloseNativeSound(CSoundCap* capture);

}  // namespace quorplug
