// The host sound capture over PulseAudio. libpulse is opened at run time (the plug-in runs
// without it, only without sound); its header gives the types alone. One private main loop,
// pumped only by the calling thread, so every libpulse callback runs on that thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plugin/NativeSound.h"

namespace quorplug {

// Each query sends one request on the context and pumps the main loop, blocking, until the
// request is done; the result goes into the record the request carries.
class CPulseLoop {
 public:
  struct SinkInputInfo {
    uint32_t client = PA_INVALID_INDEX;
    uint32_t sinkInput = PA_INVALID_INDEX;
    uint32_t sink = PA_INVALID_INDEX;
    uint32_t latencyMs = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    pa_channel_map map{};
  };
  struct SinkParams {
    uint32_t channels = 0;
    uint32_t rate = 0;
    bool found = false;
  };

  uint32_t SeekClientByPattern(const char* pattern, int skip);
  void SeekInputOfClient(uint32_t client, SinkInputInfo& record);
  void UpdateInputInfo(uint32_t sinkInput, SinkInputInfo& record);
  uint32_t SeekMonitorOfSink(uint32_t sink);
  uint32_t SeekSinkByName(const std::string& name);
  void GetSinkParams(uint32_t sink, SinkParams& params);
  std::string DefaultSinkName();
  uint32_t SeekSourceByName(const std::string& name);
  std::string SeekSourceByIndex(uint32_t index);
  uint32_t GetSourceOfOutput(uint32_t sourceOutput);
  void GetIdxListSourceOutputsOf(uint32_t source, std::vector<uint32_t>& list);
  uint32_t InsertModule(const char* name, const char* arguments);
  bool RemoveModule(uint32_t index);
  bool MoveSinkInputTo(uint32_t sinkInput, uint32_t sink);
  bool MoveSourceOutputTo(uint32_t sourceOutput, uint32_t source);
  int WaitSinkInit(uint32_t sink);
  int WaitSourceInit(uint32_t source);

 protected:
  // Pumps until the operation is no longer running; nothing for null.
  void Complete(pa_operation* operation);
  // The index of the listed sink or source with that name, -1 when none.
  template <class Info, class List>
  uint32_t IndexOfNamed(List list, const std::string& name);
  // The state of the sink or source with that index (invalid when there is none), logged.
  template <class Info, class ByIndex>
  int StateOf(ByIndex byIndex, uint32_t index, int invalid);

  pa_mainloop* loop_ = nullptr;
  pa_mainloop_api* loopApi_ = nullptr;
  pa_context* context_ = nullptr;
};

class CPulseMain : public CPulseLoop, public CSoundCap {
 public:
  int NativeRate() override { return int(host_.rate); }
  int NativeChan() override { return int(host_.channels); }
  int NativeType() override { return 0; }
  int NativeLatencyMs() override { return int(host_.latencyMs); }
  bool SetupFmt(int channels, int rate, int sampleType) override;
  int StreamRate() override { return streamRate_; }
  int StreamChan() override { return int(streamChannels_); }
  int StreamType() override { return 0; }
  bool StartCap(CSoundCapCallback* callback) override;
  void StopCap() override;
  bool Process() override;

  // The steps of the free functions below.
  CSoundCap* Open(CSoundCapCallback* callback);
  void Unload();

 private:
  bool Connect();
  bool FindHostStream();
  void AddAgent();
  // Moves the recorders of auto_null's monitor to the new sink's monitor.
  void MoveRecordersTo(uint32_t monitor, const std::vector<uint32_t>& recorders);
  bool CreateStream();
  void DeleteStream();
  void Disconnect();
  double Now() { return callback_ ? callback_->SoundSystemTime() : 0; }

  static void OnContextState(pa_context* context, void* self);
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnStreamRead(pa_stream* stream, size_t bytes, void* self);

  int contextState_ = -1;
  bool pumped_ = false;
  std::string appName_;
  std::string pattern_;
  SinkInputInfo host_;
  uint32_t monitor_ = PA_INVALID_INDEX;
  int streamRate_ = 0;
  uint32_t streamChannels_ = 0;
  int error_ = 0;
  double lastCheck_ = 0;
  double checkInterval_ = 0.5;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;
  uint32_t nullSinkModule_ = PA_INVALID_INDEX;
  uint32_t loopbackModule_ = PA_INVALID_INDEX;
  CSoundCapCallback* callback_ = nullptr;
  // What unload puts back: the sink the host stream played to before the agent moved it, and the
  // recorders moved to the agent's monitor with the source each came from.
  uint32_t hostHomeSink_ = PA_INVALID_INDEX;
  std::vector<std::pair<uint32_t, uint32_t>> movedRecorders_;
  // The last search for a missing host stream.
  double lastSeek_ = -1e300;
};

// Tests only: the two file names tried when the library is loaded (null puts the real ones back).
void SetPulseLibraryNamesForTest(const char* first, const char* second);

}  // namespace quorplug
