// The status flags and the status LEDs.
//
// Status flags: nine integers (0 running, 1 alarm, 2 streaming, 3 network address present, 4 zero
// send rate, 5 heat limit below 0.75, 6 heat limit below 0.1 with protection on, 7 and 8 send rate
// below half or a quarter of the bit rate), set by the main loop and heat protection and read by
// anyone; single values without a lock.
//
// Status LEDs: up to five LEDs on GPIO lines (SysfsFiles.h) whose patterns (off, on, blinking)
// follow the flags, updated by LedTick from the main loop. An LED without a GPIO line (negative)
// is never written; the program configures none, so it computes the patterns and writes nothing.
#pragma once

#include <cstdint>

// One LED: its slot (0 to 4), GPIO line (negative: none), the value last written, what it shows
// when the program exits (0 off, 1 on, 2 inverted, 3 left alone) and its mode (0 off, 1 on,
// 2 blinking, 3 not driven).
struct LedDesc {
  int32_t index;
  int32_t gpio;
  int32_t value;
  int32_t exitMode;
  int32_t mode;
};

constexpr int kLedSlots = 5;
constexpr int kStatusFlags = 9;

// 0, or -1 for an index outside 0..8 (nothing changes).
int LedSetState(int index, int value);
// The flag; 0 for an index outside 0..8.
int LedGetState(int index);

// The LED driver: the table, the blink phase and the low-rate time.
class StatusLeds {
 public:
  StatusLeds();
  // Every slot to its default (no GPIO line, value 0, exit mode 0, mode 3), then each descriptor
  // with a slot 0 to 4 copied into it; exports each line, makes it an output and writes its
  // value. The OR of those results (0 when all succeeded).
  int Init(const LedDesc* descriptors, int count);
  // Advances the patterns by the milliseconds since the last tick and writes the lines whose
  // value changes; a failed write is tried again on the next tick.
  void Tick(uint32_t elapsedMs);
  // Applies every slot's exit mode.
  void ApplyAll();
  const LedDesc& Slot(int index) const { return slots_[index]; }

 private:
  LedDesc slots_[kLedSlots];
  int32_t blinkPhase_ = 0;
  uint32_t lowRateMs_ = 0;
};

// The program's LEDs. Only the first LedInit acts (later ones return 0 and keep the table); it
// registers LedApplyAll to run when the process exits.
int LedInit(const LedDesc* descriptors, int count);
// 0.
int LedTick(uint32_t elapsedMs);
void LedApplyAll();
