/*
 * Keeps one fixed sequence of set-up steps behind two entries, one guarded by a flag, one not.
 */
#include "codec/coding/ZemlInit.h"

#include <cstdint>

#include "codec/coding/filters/NoiseFilter.h"
#include "codec/coding/quant/QuantTables.h"
#include "codec/coding/sections/ZigZagScan.h"
#include "codec/kernels/BitLengthTable.h"
#include "codec/kernels/ClipTable.h"
#include "codec/kernels/ZemlKernelTable.h"

namespace {

int32_t zemlInitialized = 0;

void RunInitSteps() {
  InitCodecKernels();
  InitBitLengthTable();
  InitClipTable();
  zeml5::InitInverseScan();
  zeml5::InitTransformScale();
  zeml5::InitDenoiseTables();
}

}  // namespace

int ZemlInit() {
  // Returns 1 for already initialised, not for failure.
  if (zemlInitialized != 0) return zemlInitialized;
  zemlInitialized = 1;
  RunInitSteps();
  return 0;
}

int ZemlInitAlways() {
  // Leaves the flag at 0 if unset, so a later ZemlInit repeats the steps.
  RunInitSteps();
  return 0;
}
