/*
 * Starts and stops streaming and recording, mostly by setting shared flags and asking for a
 * rebuild of the chain instead of rebuilding it here. Starting a stream or a recording sets
 * EnableNetworkSend and Offline and raises restart code 1; the encoder start only sets
 * Need_Restart_Fast. Stopping acts directly, closing the network layer, the record file or capture
 * through ChainServices. OpenTransport and the load functions turn stored settings into the
 * transport target and the current values. The record file is opened and closed under MainLock.
 */
#include "control/StreamControl.h"

#include "appliance/ClockRequests.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "control/AppState.h"
#include "control/ChainServices.h"
#include "control/RecordFile.h"
#include "control/RestartProtocol.h"
#include "control/SettingsAccessors.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/system/SystemApi.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr DWORD kStopSettleMs = 300;

// The running recording; under MainLock.
FILE* g_recordFile = nullptr;

// What the network layer reads of the application.
class NetworkApplication : public NetApplication {
 public:
  bool SendingEnabled() override { return EnableNetworkSend.load() != 0; }
  bool CaptureEnabled() override { return CaptureIsEnabled() != 0; }
  int TargetBitrateKbps() override { return GetTargetBitrate(); }
  double BufferSeconds() override { return GetBufferSeconds(); }
  void RaiseRestart(const char* reason, int code) override { RaiseRestartEvent(reason, code); }
  NetCaptureFacts CaptureFacts() override {
    // A single copy supplies the formats, so stream, input and audio describe the same moment.
    const CaptureFormats formats = CaptureFormatsNow();
    NetCaptureFacts facts;
    facts.stream = formats.stream;
    facts.input = formats.input;
    facts.videoSource = formats.videoSource;
    facts.colourSpaceMode = formats.nativeColorSpace;
    facts.audio = formats.audio;
    facts.lastRestartTime = LastRestartTime.load();
    return facts;
  }
};

// Takes the stream offline and closes the running recording, whole: the send layer lets go of
// the file before it is closed.
void CloseRunningRecording() {
  CriticalSectionHold hold(&MainLock);
  // With no recording running Offline stays as it is, so a stray stop does not take a live stream
  // offline.
  if (!g_recordFile) return;
  Offline.store(1);
  Chain().SetRecordFile(nullptr);
  fclose(g_recordFile);
  g_recordFile = nullptr;
}

}  // namespace

void ConnectNetworkLayer() {
  // Static, because the network layer is handed its address and may use it after this function
  // returns.
  static NetworkApplication application;
  NET_SetApplication(&application);
}

void StopStream() {
  MainLoopStep.store(41);
  ScheduledStreamStop.store(0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "SSI: Executing STOP STREAM");
  EnableNetworkSend.store(0);
  Offline.store(1);
  const int status = Chain().InputFormat(nullptr);
  MainLoopStep.store(42);
  // An input still being detected raises nothing. A pending restart, a running rebuild or a
  // scheduled start also suppresses the request, since the chain is rebuilt then anyway.
  if ((status == kInputNotAvailable || status == kInputIncompatible) && Need_Restart_Fast.load() == 0 &&
      !Restarting.load() && !ScheduledStreamStart.load()) {
    RaiseRestartEvent("Capture Format changed during streaming", 1);
  }
  MainLoopStep.store(43);
  Chain().NetLayerClose();
  MainLoopStep.store(44);
  LogPrint(LOG_INFO, LogTimer(), kTag, "SSI: Net closed");
  LogPrint(LOG_INFO, LogTimer(), kTag, "SSI: OK");
  MainLoopStep.store(45);
  Chain().RequestClockPolicy(kClockRelax);
}

void StartStream_Internal() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s call", "StartStream_Internal");
  if (Offline.load() == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Not Offline, first need to close");
    StopStream();
    Chain().Sleep(kStopSettleMs);
  }
  // Cleared only after StopStream, which reads it to leave out its own restart request.
  ScheduledStreamStart.store(0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Executing START STREAM");
  // Set before the restart is raised, because an online rebuild is refused while sending is
  // disabled.
  EnableNetworkSend.store(1);
  RaiseRestartEvent("new StartStream", 1);
  Offline.store(0);
}

int StartRecordToFile(const char* name, int send) {
  // Checked first, so a bad name leaves a running recording untouched.
  if (!IsRecordFileName(name)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "RECORD refused: \"%.*s\" is not a file name", int(kLongestRecordName),
             name ? name : "");
    return 0;
  }
  CloseRunningRecording();
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Requested RECORD (%s) to FILE: \"%s\"", send ? "and SEND" : "w/o send",
           name);
  {
    CriticalSectionHold hold(&MainLock);
    const VideoFrameFormat stream = Chain().StreamFormat();
    g_recordFile = CreateRecordFile(Chain().RecordFolder(), name, stream.width, stream.height);
    // The previous recording is already closed here, so a failure leaves none running and requests
    // no restart.
    if (!g_recordFile) return 0;
  }
  EnableNetworkSend.store(send != 0 ? 1 : 0);
  Offline.store(0);
  RaiseRestartEvent("Executing Start Encoder for recording!", 1);
  return 1;
}

void StopRecordToFile() { CloseRunningRecording(); }

// The pointer is good only until the recording is closed; hold MainLock while using it.
FILE* CurrentRecordFile() { return g_recordFile; }

void StopEncoder() {
  EnableNetworkSend.store(0);
  CloseRunningRecording();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s StopCap", "StopEncoder");
  Chain().CaptureStop();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s SetUp", "StopEncoder");
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s Exit", "StopEncoder");
}

// Sending stays as it was, so after StopEncoder this alone does not turn it back on.
void StartEncoder() {
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Executing Start Encoder");
  Need_Restart_Fast.store(1);
}

// Returns 1 once the layer is open, else 0 after showing the error and closing the layer. The
// second address stays empty unless the mode is not single and more than one interface is usable.
// GetDecoderIP must run before DecoderAddressRefused, as filling the slot sets the refusal: a
// 16-character host name ends here with 0.
int OpenTransport() {
  TransportTarget target{};
  strlcpy(target.decoder1, GetDecoderIP(0), sizeof(target.decoder1));
  LogPrint(LOG_INFO, LogTimer(), kTag, "Transport Target IP=%s", target.decoder1);
  const int mode = g_NetworkMode.load();
  if (mode != kNetworkModeSingle) {
    // The second decoder only makes sense with a second interface to reach it by.
    const int interfaces = Chain().UsableInterfaceCount();
    if (interfaces > 1) {
      strlcpy(target.decoder2, GetDecoderIP(1), sizeof(target.decoder2));
      LogPrint(LOG_INFO, LogTimer(), kTag, "Second IP=%s", target.decoder2);
      LogPrint(LOG_INFO, LogTimer(), kTag, "Multiplex mode=%s (ifNum=%i)", NetworkModeName(mode), interfaces);
    }
  }
  target.port1 = GetUdpPort(0);
  target.port2 = GetUdpPort(1);
  // A refused decoder address (GetDecoderIP logged why) opens nothing: the stream goes nowhere
  // rather than to another host.
  if (!DecoderAddressRefused() && Chain().NetLayerOpen(target)) return 1;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "001, Cannot initialize TCP/IP socket");
  Chain().PanelLine2("SYS ERROR");
  Chain().PanelLine1("001, Cannot initialize TCP/IP socket");
  Chain().NetLayerClose();
  return 0;
}

void LoadNetworkSettings() {
  g_NetworkKind.store(g_ProfSect.GetInt("Network", 0));
  g_NetworkMode.store(g_ProfSect.GetInt("Multiplex", kNetworkModeSingle));
  g_EnableStuffing.store(g_ProfSect.GetInt("EnableStuffing", 0));
  g_UseZarp.store(g_ProfSect.GetInt("UseMPUDP", 1));
  Chain().LoadFecSettings();
  Chain().LoadEncryptionSettings();
  // The current target stands in for a missing or negative one and is written back to the
  // settings. A stored 8 stays 8 there, while 16 becomes current.
  SetTargetBitrate(ReadTargetRequest(TargetBitrateKbps.load()));
}

void LoadMetadataSwitches() {
  g_TransmitMetadata.store(g_ProfSect.GetInt("TransmitMetadata", 1));
  g_TransmitMetadataGps.store(g_ProfSect.GetInt("TransmitMetadataGPS", 0));
}
