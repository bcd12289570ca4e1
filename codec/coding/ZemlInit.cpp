#include "codec/coding/ZemlInit.h"

#include <cstdint>

#include "codec/coding/QuantTables.h"
#include "codec/coding/ZigZagScan.h"
#include "codec/kernels/BitLengthTable.h"
#include "codec/kernels/ClipTable.h"
#include "codec/kernels/ZemlKernelTable.h"

namespace {

int32_t zemlInitialized = 0;

}  // namespace

int ZemlInit() {
  if (zemlInitialized != 0) return zemlInitialized;
  zemlInitialized = 1;
  InitCodecKernels();
  InitBitLengthTable();
  InitClipTable();
  zeml5::InitInverseScan();
  zeml5::InitTransformScale();
  return 0;
}
