#include "kernels/ColourMatrixKernels.h"

#include "kernels/ColourMatrixRows.h"

// Full-to-full rows are the standard matrices (Kr, Kb of 0.2126/0.0722, 0.299/0.114,
// 0.2627/0.0593); the range rows scale them as the header says. The integers are the ones the
// system has always used, not values recomputed from the factors.
const std::array<RgbToYCbCrCoefficients, 13> RgbToYCbCrCoeffTable = {{
    {111464, 374970, 37854, 0, -60069, -202075, 262144, 262144, -238107, -24037},
    {95728, 322034, 32510, 8388608, -52766, -177509, 230276, 230276, -209161, -21115},
    {129786, 436610, 44085, -9767557, -69943, -235293, 305236, 305236, -277248, -27989},
    {111464, 374970, 37854, 0, -61440, -206689, 268129, 268129, -243543, -24586},
    {156762, 307757, 59769, 0, -88474, -173676, 262144, 262144, -219514, -42630},
    {134631, 264309, 51331, 8388608, -77712, -152564, 230276, 230276, -192827, -37448},
    {182531, 358347, 69594, -9767557, -103008, -202227, 305236, 305236, -255597, -49639},
    {156762, 307757, 59769, 0, -90494, -177641, 268129, 268129, -224526, -43603},
    {137730, 355467, 31090, 0, -73206, -188938, 262144, 262144, -241051, -21084},
    {117853, 304165, 26603, 8388608, -64071, -165361, 229432, 229432, -210979, -18453},
    {160961, 415427, 36334, -9767557, -85554, -220805, 306358, 306358, -281718, -24640},
    {137730, 355467, 31090, 0, -74878, -193252, 268129, 268129, -246564, -21565},
    {-82, 524349, 15, 0, 15700, -338875, 297461, 1074816, -841481, -165358},
}};

// Row 12 repeats row 0: the BMP preview selects it for "Native XYZ" frames, and full-range
// BT.709 is what every other colorimetry gets there.
const std::array<YCbCrToRgbCoefficients, 13> YCbCrToRgbCoeffTable = {{
    {131072, 0, 206412, 243217, -24552, -61357},
    {112567, 2097152, 177271, 208880, -21086, -52695},
    {152618, -2441889, 234978, 276876, -27950, -69849},
    {131072, 0, 201805, 237788, -24005, -59988},
    {131072, 0, 183762, 232259, -45106, -93603},
    {112567, 2097152, 157819, 199469, -38738, -80388},
    {152618, -2441889, 209194, 264402, -51349, -106557},
    {131072, 0, 179661, 227075, -44099, -91513},
    {131072, 0, 193278, 246598, -21568, -74888},
    {112155, 2097152, 165384, 211009, -18455, -64080},
    {153179, -2450866, 220836, 281758, -24643, -85565},
    {131072, 0, 188964, 241094, -21086, -73216},
    {131072, 0, 206412, 243217, -24552, -61357},
}};

namespace portable {
#define DEFINE_MATRIX_ROW(Name, In, Out, Procedure)                                                   \
  void Name(const In* a, const In* b, const In* c, int count, Out* x, Out* y, Out* z, unsigned row) { \
    Procedure##Rows(a, b, c, count, x, y, z, row);                                                    \
  }
COLOUR_MATRIX_ROWS(DEFINE_MATRIX_ROW)
#undef DEFINE_MATRIX_ROW
}  // namespace portable

#define DEFINE_MATRIX_ROW_POINTER(Name, In, Out, ...) constinit MatrixRowKernel<In, Out> Name = portable::Name;
COLOUR_MATRIX_ROWS(DEFINE_MATRIX_ROW_POINTER)
#undef DEFINE_MATRIX_ROW_POINTER
