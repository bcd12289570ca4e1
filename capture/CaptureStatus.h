// The capture status as the rest of the program reads it (control socket, front panel, main
// loop, video encoder). Reads take no lock; each value is one word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/VideoFormat.h"

// Frames the encoder keeps queued so that the sound can catch up.
unsigned CapGetAudioDelay();
// The input state: -1 after the device was opened until frames arrive, then 0, plus 1 at every
// signal loss. A non-zero clear sets it to 0 after reading.
int CapGetInputState(int clear);
// Video callbacks since the device was opened.
uint32_t CapGetVideoFrameCount();
// Arm the peak meters for the next 5 s and return the loudest level (0 to 255), or copy up to n
// levels and return how many.
unsigned CapGetAudioLevel();
int CapGetAudioLevels(uint8_t* levels, int n);
// Bounded copies of the current device's texts; each returns the length copied.
int CapGetFwVersion(char* buffer, size_t size);
int CapGetHwVersion(char* buffer, size_t size);
int CapGetSwVersion(char* buffer, size_t size);
int CapGetDeviceName(char* buffer, size_t size);
// The name of the device's current input.
int CapGetCurrentInputName(char* buffer, size_t size);
// The device's GetFormat result, passed through; the null device gives 3 (no signal).
int CapGetInputFormat(VideoFrameFormat* format);
// Why the device refuses its source's pictures now (InputRefusalText); 0 with an empty text when
// it refuses nothing.
int CapGetInputRefusal(char* buffer, size_t size);
// The device's Reset.
void CapResetDevice();
// Timecode of the last frame whose extra data was sent, BCD with the hours in the top byte; -1
// when none is valid. The encoder thread sets it, capture stop clears it (-1).
int CapGetTimecode();
void CapSetTimecode(int bcd);
