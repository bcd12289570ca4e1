#include "control/StatusTexts.h"

#include <cstring>

#include "capture/CapturePipeline.h"
#include "control/ChainServices.h"
#include "control/SettingsAccessors.h"
#include "framework/system/SystemStrings.h"
#include "frames/SafePrint.h"
#include "frames/VideoFormat.h"
#include "transport/NetworkLayer.h"

namespace {

// LED status flags.
constexpr int kLedCpuOverheat = 5;
constexpr int kLedHeatLimit = 6;

const char* InputStatusPrefix(int status) {
  if (status == kInputUnsupported) return "UNSUPPORTED ";
  if (status == kInputIncompatible) return "INCOMPATIBLE ";
  return "";
}

// Lets a service write its text after the text already in the buffer.
template <typename Writer>
void AppendWritten(char* buffer, size_t size, Writer write) {
  const size_t used = strlen(buffer);
  if (used + 1 < size) write(buffer + used, size - used);
}

}  // namespace

int BuildStatusText(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  ChainServices& chain = Chain();
  buffer[0] = 0;
  if (chain.LedState(kLedHeatLimit)) strlcat(buffer, "CPU OVERHEAT, ", size);
  // Cleared to zero but for 8 bits per sample, so a device that fills nothing shows 0x0.
  VideoFrameFormat input;
  input.range = 0;
  input.transfer = 0;
  const int status = chain.InputFormat(&input);
  if (status == kInputNotAvailable || status == kInputDetecting) {
    strlcat(buffer, status == kInputNotAvailable ? "N/A" : "DETECTING", size);
    return int(strlen(buffer));
  }
  strlcat(buffer, InputStatusPrefix(status), size);
  char mode[64];
  VideoFormatModeText(mode, sizeof(mode), input);
  strlcat(buffer, mode, size);
  return int(strlen(buffer));
}

void BuildCpuStatusText(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  ChainServices& chain = Chain();
  buffer[0] = 0;
  AppendWritten(buffer, size, [&](char* at, size_t room) { chain.FormatStatusText(at, room); });
  // The source's pictures that the device refuses are not in the stream: the capture line says so.
  char refused[256];
  if (chain.InputRefusalText(refused, sizeof(refused)) > 0) SafeSnprintfAppend(buffer, size, " %s", refused);
  if (chain.LedState(kLedCpuOverheat)) SafeSnprintfAppend(buffer, size, " CPU OVERHEAT");
  const int mode = chain.EncryptionMode();
  if (mode != 0) SafeSnprintfAppend(buffer, size, " %s", EncryptionModeName(uint16_t(mode)));
  SafeSnprintfAppend(buffer, size, "<BR>");
  AppendWritten(buffer, size, [&](char* at, size_t room) { chain.FormatCodecText(at, room); });
  const CpuReadout cpu = chain.Cpu();
  if (cpu.active) {
    SafeSnprintfAppend(buffer, size, " CPU(sp:%d%%, us:%d%%, %i'C)", cpu.speedPercent, int(cpu.averageLoad * 100),
                       cpu.temperature);
  }
  SafeSnprintfAppend(buffer, size, "<BR>");
  // No transport opens while the decoder's address is refused: the refusal stands in its place.
  char refusal[96];
  DecoderRefusalText(refusal, sizeof(refusal));
  if (refusal[0] != 0) {
    SafeSnprintfAppend(buffer, size, "%s", refusal);
  } else {
    AppendWritten(buffer, size, [&](char* at, size_t room) { chain.TransportStatusText(at, room); });
  }
  buffer[size - 1] = 0;
}
