// The peak signal-to-noise ratio between two planar frames of one layout (tag "SCFR"), measured
// in eight bands of rows on the SMP pool, each band writing only its own result slots.
#pragma once

struct CVideoFrame;

// The error figures of the rows [first, end) of a against the same rows of b, by a's sample
// width (8-bit kernels up to 8 bits, 16-bit ones above): the mean squared difference and the
// largest absolute difference of the luma plane, and of the chroma planes the mean of the Cb and
// Cr mean squared differences and the larger of their largest differences (chroma rows and row
// numbers halved for 4:2:0). Each figure is computed and written only when its pointer is given.
void PlaneSquaredError(const CVideoFrame* a, const CVideoFrame* b, int first, int end, double* lumaError,
                       double* chromaError, int* lumaPeak, int* chromaPeak);

// The combined PSNR in dB of a against b (peak 255 up to 8 bits, 4095 above; a mean error of 0
// counts as 1e-10), and through each given pointer the luma, chroma, luma-peak and chroma-peak
// PSNRs; only the figures asked for are measured, one not asked for counts as 0 in the combined
// result. 0, with a log line (level 5) and nothing written, when the frames differ in size,
// sampling, colour model or sample width, or lack a plane.
double FramePsnr(const CVideoFrame* a, const CVideoFrame* b, double* lumaPsnr, double* chromaPsnr,
                 double* lumaPeakPsnr, double* chromaPeakPsnr);
