/*
 * Keeps one atomic open flag that CaptureOpen sets, CaptureShutdown clears and CaptureStart
 * reports as 1 or 0.
 */
#include "capture/CapturePipeline.h"

CaptureFormats g_CaptureFormats;
EncoderFigures g_EncoderFigures;

namespace {

std::atomic<bool> g_deviceOpen{false};

// The text is empty and its length 0; a null buffer or a size of 0 is left alone, since not even
// the terminator fits.
int EmptyText(char* buffer, size_t size) {
  if (buffer && size > 0) buffer[0] = 0;
  return 0;
}

}  // namespace

int CaptureOpen() {
  g_deviceOpen.store(true);
  return 1;
}

void CaptureSelectFormat() {}

int CaptureStart() { return g_deviceOpen.load() ? 1 : 0; }

void CaptureStop() { Encoder_Stop(); }

void CaptureEnable() {}

void CaptureShutdown() { g_deviceOpen.store(false); }

int Encoder_Init() { return 0; }
int Encoder_Open() { return 0; }
void Encoder_Close() {}
void Encoder_Stop() {}
void Encoder_Exit() {}

double AudioDelaySeconds(int, int, int, int, int) { return 0.0; }
int AudioBitrate(int, int, int, int, int) { return 0; }

int CapFormatStatusText(char* buffer, size_t size) { return EmptyText(buffer, size); }
int CapFormatCodecText(char* buffer, size_t size) { return EmptyText(buffer, size); }
