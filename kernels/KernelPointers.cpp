/*
 * Ties the kernel pointers to their SIMD forms and starts the selection among them. A constant
 * table pairs each pointer with a replacement and the instruction level it needs, and the
 * functions at the end pass that table to the installer, either for the AVX2 level alone or
 * together with a source of CPUID answers. Levels stand in rising order, because a pointer such as
 * WordsTo8Bit, with an SSE2 and an AVX2 row, must have its higher form written last. The selection
 * changes shared global pointers, so it belongs before the threads that call through them.
 */
#include "kernels/KernelPointers.h"

#include "framework/KernelInstall.h"
#include "kernels/ByteResamplers.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/Deinterlacer.h"
#include "kernels/FrameConverters.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/RgbRowKernels.h"
#include "kernels/scale/LineKernels.h"
#include "kernels/scale/VerticalKernels.h"
#include "kernels/simd/ByteResamplersSimd.h"
#include "kernels/simd/ColourMatrixKernelsSimd.h"
#include "kernels/simd/FrameConvertersSimd.h"
#include "kernels/simd/LineKernelsSimd.h"
#include "kernels/simd/PackedLineKernelsSimd.h"
#include "kernels/simd/RgbRowKernelsSimd.h"
#include "kernels/simd/SampleKernelsSimd.h"
#include "kernels/simd/VerticalKernelsSimd.h"

namespace {

// Passed unchanged as the first argument of ProbeCpuAndInstallKernels and used for nothing else
// here.
constexpr const char* kTag = "CSSE";

// Each kernel family adds its rows here, one InstallRow per pointer and level; the order
// within a level does not matter, only the order of the levels.
// CopyBytesSse2 has no row: the shared copy keeps the portable kernel, the platform's memcpy,
// which on every processor this program runs on (all have AVX) moves 32 or 64 bytes per
// instruction where SSE2 moves 16; the pixel benchmark times both.
constexpr KernelInstallRow kInstallTable[] = {
    InstallRow<Planar420ToUyvyPicture, Planar420ToUyvyPictureSse>(SimdLevel::Sse),
    InstallRow<UyvyRowToPlanar8, UyvyRowToPlanar8Sse>(SimdLevel::Sse),
    InstallRow<WordsTo8Bit, WordsTo8BitSse2>(SimdLevel::Sse2),
    InstallRow<SwapBytePairsPrivate, SwapBytePairsSse2>(SimdLevel::Sse2),
    InstallRow<SwapBytePairs, SwapBytePairsSse2>(SimdLevel::Sse2),
    InstallRow<UyvyRowToPlanar8, UyvyRowToPlanar8Sse2>(SimdLevel::Sse2),
    InstallRow<UyvyPairToPlanar420, UyvyPairToPlanar420Sse2>(SimdLevel::Sse2),
    InstallRow<YuyvToPlanar420Picture, YuyvToPlanar420PictureSse2>(SimdLevel::Sse2),
    InstallRow<YuyvToPlanar422Picture, YuyvToPlanar422PictureSse2>(SimdLevel::Sse2),
    InstallRow<Planar420ToYuyvPicture, Planar420ToYuyvPictureSse2>(SimdLevel::Sse2),
    InstallRow<Planar422ToYuyvPicture, Planar422ToYuyvPictureSse2>(SimdLevel::Sse2),
    InstallRow<Planar422ToUyvyPicture, Planar422ToUyvyPictureSse2>(SimdLevel::Sse2),
    InstallRow<UyvyToInterleavedChromaPicture, UyvyToInterleavedChromaPictureSse2>(SimdLevel::Sse2),
    InstallRow<InterleavedChromaToYuyvPicture, InterleavedChromaToYuyvPictureSse2>(SimdLevel::Sse2),
    InstallRow<CopyBytesPrivate, CopyBytesSse2B>(SimdLevel::Sse2),
    InstallRow<Packed422To420Picture, Packed422To420PictureSse2>(SimdLevel::Sse2),
    InstallRow<Packed422ToPlanar8, Packed422ToPlanar8Sse2>(SimdLevel::Sse2),
    InstallRow<Packed422To420Scaled8, Packed422To420Scaled8Sse2>(SimdLevel::Sse2),
    InstallRow<Packed422To422Scaled8, Packed422To422Scaled8Sse2>(SimdLevel::Sse2),
    InstallRow<DeinterlaceClamp8, DeinterlaceClamp8Sse2>(SimdLevel::Sse2),
    InstallRow<DeinterlaceSearch8, DeinterlaceSearch8Sse2>(SimdLevel::Sse2),
    InstallRow<MidRow4Tap16, MidRow4Tap16Sse3>(SimdLevel::Sse3),
    InstallRow<Up2Line16, Up2Line16Ssse3>(SimdLevel::Ssse3),
    InstallRow<MidRow4Tap8, MidRow4Tap8Sse41>(SimdLevel::Sse41),
    InstallRow<Up2Line8, Up2Line8Sse41>(SimdLevel::Sse41),
    InstallRow<WordsTo8Bit, WordsTo8BitAvx2>(SimdLevel::Avx2),
    InstallRow<Pack10ToPlanar8, Pack10ToPlanar8Avx2>(SimdLevel::Avx2),
    InstallRow<Pack10ToPlanar12, Pack10ToPlanar12Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackARGBRow8, UnpackARGBRow8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackARGBRow16, UnpackARGBRow16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackBGRARow8, UnpackBGRARow8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackBGRARow16, UnpackBGRARow16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackRGBARow8, UnpackRGBARow8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackRGBARow16, UnpackRGBARow16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackR10LRow8, UnpackR10LRow8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackR10LRow16, UnpackR10LRow16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackR10BRow8, UnpackR10BRow8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackR10BRow16, UnpackR10BRow16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackR210Row8, UnpackR210Row8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackR210Row16, UnpackR210Row16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackAB30Row8, UnpackAB30Row8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackAB30Row16, UnpackAB30Row16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackL64ARow8, UnpackL64ARow8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackL64ARow16, UnpackL64ARow16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackB64ARow8, UnpackB64ARow8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackB64ARow16, UnpackB64ARow16Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackA46LRow8, UnpackA46LRow8Avx2>(SimdLevel::Avx2),
    InstallRow<UnpackA46LRow16, UnpackA46LRow16Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToYCbCr444Row12, RgbToYCbCr444Row12Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToYCbCr444Row12To8, RgbToYCbCr444Row12To8Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToYCbCr444Row8, RgbToYCbCr444Row8Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToYCbCr444Row8To12, RgbToYCbCr444Row8To12Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToYCbCr422Row12, RgbToYCbCr422Row12Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToYCbCr422Row12To8, RgbToYCbCr422Row12To8Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToYCbCr422Row8, RgbToYCbCr422Row8Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToYCbCr422Row8To12, RgbToYCbCr422Row8To12Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToLumaRow12, RgbToLumaRow12Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToLumaRow12To8, RgbToLumaRow12To8Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToLumaRow8, RgbToLumaRow8Avx2>(SimdLevel::Avx2),
    InstallRow<RgbToLumaRow8To12, RgbToLumaRow8To12Avx2>(SimdLevel::Avx2),
    InstallRow<YCbCrToRgb444Row12, YCbCrToRgb444Row12Avx2>(SimdLevel::Avx2),
    InstallRow<YCbCrToRgb444Row12To8, YCbCrToRgb444Row12To8Avx2>(SimdLevel::Avx2),
    InstallRow<YCbCrToRgb444Row8To12, YCbCrToRgb444Row8To12Avx2>(SimdLevel::Avx2),
    InstallRow<YCbCrToRgb444Row8, YCbCrToRgb444Row8Avx2>(SimdLevel::Avx2),
    InstallRow<YCbCrToRgb422Row12, YCbCrToRgb422Row12Avx2>(SimdLevel::Avx2),
    InstallRow<YCbCrToRgb422Row12To8, YCbCrToRgb422Row12To8Avx2>(SimdLevel::Avx2),
    InstallRow<YCbCrToRgb422Row8To12, YCbCrToRgb422Row8To12Avx2>(SimdLevel::Avx2),
    InstallRow<YCbCrToRgb422Row8, YCbCrToRgb422Row8Avx2>(SimdLevel::Avx2),
    InstallRow<Rgb32To444Frame8, Rgb32To444Frame8Avx2>(SimdLevel::Avx2),
};

}  // namespace

// The span refers to the table itself, which has static storage, so it stays valid for the whole
// run and nobody has to free it. Its length comes from the array, so a new row needs no count to
// be updated. A pointer without a row, such as PackedToPlanar420Frame, is not written through this
// table, yet it still gains from it: its portable function calls through Pack10ToPlanar8, which
// does have an AVX2 row.
std::span<const KernelInstallRow> PixelKernelInstallTable() { return kInstallTable; }

// Names the level outright and consults no CPUID source in this function, so the caller has to
// know that the processor can run AVX2. The whole table is passed, with the level argument telling
// the installer which rows are meant.
void SelectAvx2Kernels() { InstallKernelLevel(SimdLevel::Avx2, kInstallTable); }

// Resolves to the overload below, which takes the source by const reference. Should
// HardwareCpuIdSource return a temporary, it lives until that call has returned.
int DetectCpuAndSelectKernels() { return DetectCpuAndSelectKernels(HardwareCpuIdSource()); }

// Taking the source as a parameter lets the selection run on CPUID answers other than those of the
// processor at hand. Whatever the source reports decides which kernels may be chosen, so answers
// that claim more than the real processor offers could leave pointers to instructions it cannot
// execute. The pointers are plain objects, as the definitions in FrameConverters.cpp show, so
// writing one while another thread calls through it is a data race.
int DetectCpuAndSelectKernels(const CpuIdSource& source) {
  // The AVX2 level comes last in the walk, as SelectAvx2Kernels would write it.
  ProbeCpuAndInstallKernels(kTag, source, kInstallTable);
  // The result is 0 whatever the probe finds, so it tells the caller neither the level reached nor
  // whether any pointer changed.
  return 0;
}
