/*
 * Keeps nine atomic status flags and turns them into off, on or blinking patterns for five LED
 * slots. LedTick derives the modes of slots 1 to 4 from the flags, while slot 0 keeps the mode its
 * descriptor gave it. LedInit fills the table that LedTick and the exit routine LedApplyAll share;
 * until then every slot holds line -1, which both skip.
 */
#include "appliance/StatusLeds.h"

#include <atomic>

#include "appliance/SysfsFiles.h"
#include "framework/system/SystemProcess.h"

namespace {

constexpr int32_t kBlinkPeriod = 800;
constexpr uint32_t kLowRateAlarmMs = 4999;
// The low-rate time stops growing here, long past the alarm, instead of wrapping to 0.
constexpr uint32_t kLowRateCeilingMs = 0x7FFFFFFF;

constexpr int kExitLeftAlone = 3;
constexpr int kModeBlinking = 2;
constexpr int kModeNotDriven = 3;

std::atomic<int32_t> g_flags[kStatusFlags];

std::atomic<int> g_ledInitDone{0};
StatusLeds g_leds;

bool Flag(int index) { return LedGetState(index) != 0; }

}  // namespace

int LedSetState(int index, int value) {
  if (index < 0 || index >= kStatusFlags) return -1;
  g_flags[index].store(value);
  return 0;
}

int LedGetState(int index) { return index >= 0 && index < kStatusFlags ? g_flags[index].load() : 0; }

StatusLeds::StatusLeds() { Init(nullptr, 0); }

int StatusLeds::Init(const LedDesc* descriptors, int count) {
  for (int i = 0; i < kLedSlots; ++i) slots_[i] = LedDesc{i, -1, 0, 0, kModeNotDriven};
  for (int i = 0; descriptors && i < count; ++i) {
    const int slot = descriptors[i].index;
    // Of two descriptors naming the same slot, the later one wins.
    if (slot >= 0 && slot < kLedSlots) slots_[slot] = descriptors[i];
  }
  int result = 0;
  for (const LedDesc& slot : slots_) {
    result |= GpioExport(slot.gpio);
    result |= GpioSetDirection(slot.gpio, 1);
    result |= GpioSetValue(slot.gpio, slot.value);
  }
  return result;
}

void StatusLeds::Tick(uint32_t elapsedMs) {
  // The phase stays within 0..800 whatever the tick length: a long tick blinks once.
  int64_t phase = int64_t(blinkPhase_) + 2 * int64_t(elapsedMs);
  int blink = 0;
  if (phase > kBlinkPeriod) {
    // From phase 700, a 100 ms tick gives 900, which passes 800 and leaves 100 with blink 1; blink
    // is 1 only in a tick that wraps.
    phase = (phase - kBlinkPeriod) % (kBlinkPeriod + 1);
    blink = 1;
  }
  blinkPhase_ = int32_t(phase);

  bool alarm = false;
  slots_[1].mode = Flag(0) ? 1 : 0;
  if (Flag(1)) {
    slots_[1].mode = kModeBlinking;
    alarm = true;
  }
  slots_[2].mode = Flag(3) ? 1 : 0;
  if (Flag(4) || Flag(7) || Flag(8)) {
    // The comparison subtracts from the ceiling because lowRateMs_ + elapsedMs could overflow 32
    // bits.
    lowRateMs_ = elapsedMs > kLowRateCeilingMs - lowRateMs_ ? kLowRateCeilingMs : lowRateMs_ + elapsedMs;
  } else {
    lowRateMs_ = 0;
  }
  if (lowRateMs_ > kLowRateAlarmMs) {
    slots_[2].mode = kModeBlinking;
    // Flag 7 alone makes slot 2 blink without raising the alarm that makes slot 4 blink.
    if (Flag(8) || Flag(4)) alarm = true;
  }
  slots_[3].mode = Flag(2) ? kModeBlinking : 0;
  slots_[4].mode = Flag(6) || alarm ? kModeBlinking : 0;

  for (LedDesc& slot : slots_) {
    if (slot.gpio < 0 || slot.mode == kModeNotDriven) continue;
    const int target = slot.mode == kModeBlinking ? blink : slot.mode;
    if (target != slot.value && GpioSetValue(slot.gpio, target) == 0) slot.value = target;
  }
}

void StatusLeds::ApplyAll() {
  for (const LedDesc& slot : slots_) {
    if (slot.gpio < 0 || slot.exitMode == kExitLeftAlone) continue;
    if (slot.exitMode == 0 || slot.exitMode == 1) {
      GpioSetValue(slot.gpio, slot.exitMode);
    } else if (slot.exitMode == 2) {
      const int now = GpioGetValue(slot.gpio);
      // A negative reading leaves the line as it is, since there is no level to invert.
      if (now >= 0) GpioSetValue(slot.gpio, !now);
    }
  }
}

int LedInit(const LedDesc* descriptors, int count) {
  int expected = 0;
  // The exchange lets exactly one caller through, even when two threads call at once.
  if (!g_ledInitDone.compare_exchange_strong(expected, 1)) return 0;
  SystemEmergencyCallRegister(LedApplyAll);
  return g_leds.Init(descriptors, count);
}

int LedTick(uint32_t elapsedMs) {
  g_leds.Tick(elapsedMs);
  return 0;
}

void LedApplyAll() { g_leds.ApplyAll(); }
