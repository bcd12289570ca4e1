// The SMPTE timecode of a captured frame and its packed form in the ancillary extra data.
//
// Packed form, 4 bytes or 8 with user bits: hours; minutes with bit 7 set when user bits
// follow; seconds with bit 7 the drop-frame flag; frames; then the user bits as a
// little-endian 32-bit word. The values are plain numbers, not BCD.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kTimecodeValid = 1;
constexpr uint8_t kTimecodeUserBits = 2;
constexpr uint8_t kTimecodeDropFrame = 4;
constexpr int kTimecodePackedMaxSize = 8;

struct Timecode {
  uint32_t userBits = 0;
  uint8_t hours = 0;
  uint8_t minutes = 0;
  uint8_t seconds = 0;
  uint8_t frames = 0;
  uint8_t flags = 0;  // kTimecodeValid, kTimecodeUserBits, kTimecodeDropFrame
};

// The values, no user bits, valid only.
void TimecodeSet(Timecode* tc, uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames);
// The values and the valid flag; other flags and the user bits stay.
void TimecodeSetFields(Timecode* tc, uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames);
void TimecodeSetUserBits(Timecode* tc, uint32_t bits);
void TimecodeClear(Timecode* tc);

// 0xHHMMSSFF with each value as two BCD digits; 0xFFFFFFFF when not valid.
uint32_t TimecodeToBcd(const Timecode& tc);
// The packed form: 4 or 8 bytes; 0 and nothing written when not valid.
int TimecodePack(const Timecode& tc, uint8_t* out);
// Reads a packed timecode of received bytes (hours and frames masked to 6 bits, minutes and
// seconds to 7); the result is always valid. Returns 4 or 8, or 0 with the timecode untouched
// when the bytes are not whole.
int TimecodeUnpack(Timecode* tc, const uint8_t* in, size_t size);
