// SSE2 forms of the UYVY scaled converters and of the deinterlacer's two routines, each with the
// arguments of its portable kernel (kernels/ByteResamplers.h, kernels/Deinterlacer.h) and its
// bytes. Declarations only: the variants are compiled for their own instruction level.
#pragma once

#include <cstdint>

struct DeintContext;

// The converters: the half-pel path of a 720-sample source as the portable kernels take it;
// otherwise the portable row rules, each row split in 16-pixel blocks and resampled with the row
// routine its width pair chooses (ScaledRowSse2For).
void Packed422To420Scaled8Sse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                               uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);
void Packed422To422Scaled8Sse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                               uint8_t* u, uint8_t* v, int targetWidth, int targetHeight);

// Row routines: (destination, source, output count, input count), each the bytes of
// CubicResampleRow8 with the same per-thread table rule (a table built for a width pair serves
// half of it). ScaledRowCubicSse2 reads its own per-thread table; the fixed-ratio routines
// compute the repeating weights of their ratio instead and hand a width pair of another ratio to
// ScaledRowCubicSse2.
using ScaledRowSse2Routine = void (*)(uint8_t* destination, const uint8_t* source, int outputLength,
                                      int inputLength);
void ScaledRowCubicSse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength);
void ScaledRow4To3Sse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength);
void ScaledRow3To2Sse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength);
void ScaledRow2To1Sse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength);
void ScaledRow8To5Sse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength);
// The routine for source width w and target width o: w = 720 the cubic row; 3w = 4o, 2w = 3o,
// w = 2o and 5w = 8o their fixed-ratio rows; any other pair the cubic row.
ScaledRowSse2Routine ScaledRowSse2For(int width, int targetWidth);

// The deinterlacer's routines, same arguments and results as DeinterlaceField and
// DeinterlaceMotion.
int DeinterlaceClamp8Sse2(uint8_t* dst, int width, int height, int threshold, DeintContext* ctx);
int DeinterlaceSearch8Sse2(uint8_t* dst, int width, int height, int matchThreshold, int acceptThreshold,
                           int combThreshold, DeintContext* ctx, int searchWidth, int searchHeight);
// Their last two steps. Dilate: view = mask, then 255 on the 8 neighbours of every marked sample
// away from the picture's border. Repair: dst = input, then each sample at least 2 from the
// border whose view is set and whose 3 x 3 neighbourhood deviates from its rounded mean by more
// than 90 in sum takes (corners + 2 x edges + 3 x centre - the 4 samples 2 away + 10) / 11.
void DeinterlaceDilateSse2(const uint8_t* mask, uint8_t* view, int width, int height);
void DeinterlaceRepairSse2(const uint8_t* input, const uint8_t* view, uint8_t* dst, int width, int height);
