// Blending the file overlay into the picture, and pasting one frame into another.
//
// The overlay is an 8-bit planar frame with an alpha plane (laid out like its luma plane) in the
// picture's width, sampling and colour model; picture row r of the whole frame meets overlay row
// r. Rows are blended in pairs with the blend row kernels (kernels/BlendKernels.h), picked by the
// overlay's sampling and by the picture's depth (the byte kernels for 8-bit pictures, the word
// kernels otherwise):
//   4:2:0  first row Blend422, second row BlendLuma (a chroma row is blended once, on the first
//          row of its pair, with overlay chroma row r / 2)
//   4:2:2  Blend422 for both rows
//   4:4:4  Blend444 for both rows
// A band of odd height blends the first row of its last pair only: nothing past the band is
// touched. With half-width chroma and an odd width, the last pixel's luma is blended alone, as
// its chroma row has no sample for it. Log lines use the tag "BLND".
#pragma once

#include <cstdint>

struct CVideoFrame;
struct CVideoFrameView;

// Blends overlay rows r0 ... onto n tight planar picture rows (luma rows of `width` samples,
// chroma rows of the sampling's width; bytes for 8-bit pictures, 12-bit words otherwise) whose
// first rows the pointers give. n is cut at the overlay's height. Nothing happens without an
// overlay, alpha flag or alpha plane, for n <= 0, r0 < 0, a sampling code outside 0..2, or an
// overlay narrower than the picture. Writes only the picture rows; reads only the overlay.
void BlendOverlayRows(void* pictureY, void* pictureU, void* pictureV, int width, int rows, int firstRow,
                      int pictureBits, const CVideoFrame* overlay);
// The same over picture rows that lie lumaStride and chromaStride bytes apart (frames whose rows
// are wider than the picture).
void BlendOverlayStridedRows(void* pictureY, void* pictureU, void* pictureV, uint64_t lumaStride,
                             uint64_t chromaStride, int width, int rows, int firstRow, int pictureBits,
                             const CVideoFrame* overlay);

// Blends the overlay into a view of the picture, overlay rows from the view's origin row and
// overlay columns from its origin column, stepping by the view's own strides. -1 when the
// overlay has no alpha flag or plane, is wider than 8 bits, differs from the view in sampling or
// colour model, or differs in size from the view's parent; "Incorrect Sampling %i" and -1 for a
// sampling code above 2. Otherwise 0 (also when no row is left to blend).
int BlendOverlayFrame(CVideoFrameView* view, const CVideoFrame* overlay);

// Copies the source into the target at (x, y), cut at the target's edges. -1 when sampling or
// colour model differ or one frame has 8 bits or fewer and the other more; a source with an
// alpha flag and an alpha plane is not pasted (0).
int PasteFrame(CVideoFrame* target, const CVideoFrame* source, int x, int y);
