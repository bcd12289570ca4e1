/*
 * Fills timecodes and converts them to a BCD word or to packed bytes. The flags steer the
 * conversions: without the valid flag there is no output, and the user-bits flag decides between
 * the short and the long packed form.
 */
#include "frames/Timecode.h"

namespace {

// 59 gives 5 * 16 + 9 = 0x59. The mask keeps values from 160 up, whose tens overflow a byte, out
// of the neighbouring field.
uint32_t Bcd(uint8_t value) { return uint32_t(value / 10 * 16 + value % 10) & 0xFF; }

}  // namespace

void TimecodeSet(Timecode* tc, uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames) {
  TimecodeSetFields(tc, hours, minutes, seconds, frames);
  // Assigning the flags, not adding to them, also drops an earlier drop-frame flag.
  tc->userBits = 0;
  tc->flags = kTimecodeValid;
}

void TimecodeSetFields(Timecode* tc, uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames) {
  tc->hours = hours;
  tc->minutes = minutes;
  tc->seconds = seconds;
  tc->frames = frames;
  tc->flags |= kTimecodeValid;
}

void TimecodeSetUserBits(Timecode* tc, uint32_t bits) {
  tc->userBits = bits;
  // This does not make the timecode valid; without the values set, nothing is packed.
  tc->flags |= kTimecodeUserBits;
}

void TimecodeClear(Timecode* tc) { *tc = Timecode{}; }

uint32_t TimecodeToBcd(const Timecode& tc) {
  if (!(tc.flags & kTimecodeValid)) return 0xFFFFFFFF;
  return Bcd(tc.hours) << 24 | Bcd(tc.minutes) << 16 | Bcd(tc.seconds) << 8 | Bcd(tc.frames);
}

int TimecodePack(const Timecode& tc, uint8_t* out) {
  if (!(tc.flags & kTimecodeValid)) return 0;
  const bool userBits = tc.flags & kTimecodeUserBits;
  // Bit 7 of minutes and seconds are flags: a value there would announce bytes that are not sent.
  out[0] = tc.hours;
  out[1] = uint8_t((tc.minutes & 0x7F) | (userBits ? 0x80 : 0));
  out[2] = uint8_t((tc.seconds & 0x7F) | (tc.flags & kTimecodeDropFrame ? 0x80 : 0));
  out[3] = tc.frames;
  if (!userBits) return 4;
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(tc.userBits >> (8 * i));
  return 8;
}

int TimecodeUnpack(Timecode* tc, const uint8_t* in, size_t size) {
  if (size < 4) return 0;
  const bool userBits = in[1] & 0x80;
  const int length = userBits ? 8 : 4;
  // The minutes byte decides the length, so four bytes must be there before the full length can be
  // checked.
  if (size < size_t(length)) return 0;
  Timecode read;
  read.hours = in[0] & 0x3F;
  read.minutes = in[1] & 0x7F;
  read.seconds = in[2] & 0x7F;
  read.frames = in[3] & 0x3F;
  read.flags = kTimecodeValid | (in[2] & 0x80 ? kTimecodeDropFrame : 0) | (userBits ? kTimecodeUserBits : 0);
  if (userBits) read.userBits = uint32_t(in[4]) | uint32_t(in[5]) << 8 | uint32_t(in[6]) << 16 | uint32_t(in[7]) << 24;
  *tc = read;
  return length;
}
