// The bandwidth negotiation reads its preset files from the appliance's configuration folder,
// which an operator or an update may fill with anything: the preset file of the input's format
// (the preset nearest the measured bitrate) and "oneclick.xml" (the levels and passes of a Zarp
// measurement). Whatever they hold, the choice of a preset gives a result and the measurement
// ends once the operator accepts, skips or cancels, never running on by itself, and no value
// read from them overflows.
//
// Input: byte 0 picks the file (bit 0: oneclick.xml with a Zarp measurement, else a preset file
// with the preset choice), byte 1 the mode (measurement) or the delay and motion (choice), bytes 2
// and 3 the target bitrate, byte 4 the input format, byte 5 after how many seconds of measuring
// the operator decides and byte 6 what (accept, skip, cancel, in turns); the rest is the file.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "FuzzScratchFolder.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"
#include "transport/Abn.h"
#include "transport/AbnInternal.h"

namespace {

// Seconds of measuring after which every further decision is a cancel.
constexpr int kSecondsBeforeCancel = 200;
// More passes than a file of the fuzzer's length can ask for with its levels' ranges bounded.
constexpr int kMostPasses = 100000;

class FuzzApplication : public AbnApplication {
 public:
  bool RestartRunningOrPending() override { return false; }
  bool CallScheduled() override { return false; }
  void StopStream() override {}
  void StartStream() override {}
  // Every pass of the measurement pauses encoding first: a run of passes that never ends is a
  // measurement that runs on by itself.
  void PauseEncoding() override { Check(++pauses < kMostPasses); }
  void ResumeEncoding() override {}
  void ClearScheduledMenu() override {}
  void SetTargetBitrate(int kbps) override { target = kbps; }
  void SetBufferSeconds(double seconds) override { buffer = seconds; }
  int SendingEnabled() override { return sending; }
  void SetSendingEnabled(int value) override { sending = value; }
  void PanelLines(const char*, const char*) override {}
  VideoFrameFormat DetectedFormat() override { return detected; }
  void SetDownconversion(bool on) override { downconversion = on; }
  bool Downconversion() override { return downconversion; }
  std::string PresetFolder() override { return folder; }
  int DefaultMaxBitrate() override { return 3000; }
  void WaitTick() override {}
  uint32_t NowMs() override { return clock; }
  // A second of measuring: the operator's decision comes when its time has come.
  void SleepMs(uint32_t ms) override {
    clock += ms;
    ++seconds;
    if (seconds % decideEvery == 0 || seconds >= kSecondsBeforeCancel) {
      const int decision = seconds >= kSecondsBeforeCancel ? kAbnCancelWord : kAbnAcceptWord + decisions++ % 3;
      AbnState().state.store(decision);
    }
  }
  int SendRateKbps() override { return 500 + (seconds * 977) % 9000; }
  int ZarpLatencyMs() override { return (seconds * 313) % 3000; }
  void RestartOnline() override {}
  double BufferSeconds() override { return buffer; }

  std::string folder;
  VideoFrameFormat detected;
  int target = 0;
  double buffer = 0;
  int sending = 1;
  bool downconversion = false;
  uint32_t clock = 5000;
  int seconds = 0;
  int decideEvery = 1;
  int decisions = 0;
  int pauses = 0;
};

const std::string& Folder() { return FuzzScratchFolder("abn_fuzz"); }

void WriteFile(const std::string& path, const uint8_t* bytes, size_t length) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fwrite(bytes, 1, length, file) != length || fclose(file) != 0) std::abort();
}

VideoFrameFormat InputFormat(uint8_t pick) {
  static const struct {
    uint32_t width, height, rate;
  } kFormats[] = {{720, 576, 25000}, {720, 480, 29970}, {1920, 1080, 25000}, {1920, 1080, 29970},
                  {1920, 1080, 24000}, {1280, 720, 50000}, {1280, 720, 59940}, {3840, 2160, 50000}};
  VideoFrameFormat format;
  format.width = kFormats[pick % 8].width;
  format.height = kFormats[pick % 8].height;
  format.rate = kFormats[pick % 8].rate;
  return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryProfile& settings = *new MemoryProfile;
  static const bool quiet = [] {
    g_ProfSect.Attach(&settings, "KV_HD_ENCODER", nullptr);
    return freopen("/dev/null", "w", stdout) != nullptr;
  }();
  if (!quiet || size < 7) return 0;
  FuzzApplication application;
  application.folder = Folder();
  application.detected = InputFormat(data[4]);
  application.decideEvery = 1 + data[5] % 32;
  application.decisions = data[6];
  AbnSetApplication(&application);
  settings.Clear();
  settings.SetString("KV_HD_ENCODER", "ABN_TIME", "3");
  AbnState().state.store(0);
  const int target = int(data[2] | data[3] << 8) * 4;

  if ((data[0] & 1) != 0) {
    WriteFile(application.folder + "/oneclick.xml", data + 7, size - 7);
    const int mode = data[1] % 9 - 1;  // -1 to 7; the levels' file is used from mode 1 on
    settings.SetString("KV_HD_ENCODER", "MaxBitrate", std::to_string(target).c_str());
    const int result = AbnMeasureOverZarp(mode);
    Check(result == 0 || result == 1);
    Check(application.seconds <= kSecondsBeforeCancel + 2);
  } else {
    const std::string name = AbnPresetFileName(false, application.detected, false);
    WriteFile(application.folder + "/" + name + ".xml", data + 7, size - 7);
    const int result = AbnApplyPreset(data[1] & 1, (data[1] >> 1) & 1, target, (data[1] >> 2) * 0.1);
    Check(result == 0 || result == 1);
  }
  AbnSetApplication(nullptr);
  return 0;
}
