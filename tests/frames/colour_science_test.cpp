// The colour reference: levels, gains and matrices against values computed apart (python3 with
// exact fractions for the ICtCp and IPT inverses), the landed fixed-point YCbCr-to-RGB table
// against the gains, the transfer curves against their inverses and known points, Matrix2D's
// arithmetic, ownership of wrapped data, and the log printouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "frames/ColourScience.h"
#include "kernels/ColourMatrixKernels.h"

namespace {

struct ColourLevelsCase {
  int bits;
  bool narrow;
  ColorLevels expected;
};

TEST(ColourScience, LevelsFollowTheDepthAndRange) {
  // The narrow 10-bit limits are the 8-bit ones times 4: 16 becomes 64, 235 becomes 940 and 240
  // becomes 960. The outer limits 4 and 1019 leave four codes free at each end. Full-range chroma
  // starts at 1, so its span is 254 codes at 8 bits and not 255.
  const ColourLevelsCase cases[] = {
      {10, true, {64, 940, 64, 960, 64, 940, 4, 1019, 10}},
      {8, false, {0, 255, 1, 255, 0, 255, 0, 255, 8}},
      {8, true, {16, 235, 16, 240, 16, 235, 1, 254, 8}},
      {12, false, {0, 4095, 1, 4095, 0, 4095, 0, 4095, 12}},
  };
  for (const ColourLevelsCase& c : cases) {
    ColorLevels levels{};
    SetColorLevels(&levels, c.bits, c.narrow);
    // The struct is walked as nine int32_t values in a row, starting at lumaMin. A field added,
    // removed or moved in ColorLevels changes what each index compares, so the case table has to
    // follow.
    const int32_t* got = &levels.lumaMin;
    const int32_t* want = &c.expected.lumaMin;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], want[i]) << c.bits << " bits, field " << i;
  }
}

TEST(ColourScience, PrimariesOfKnownAndUnknownIds) {
  // The three probes read different positions: entry 2 is the x of red, entry 0 the x of white and
  // entry 5 the y of green.
  EXPECT_DOUBLE_EQ(ColorPrimaries(1)[2], 0.64);
  EXPECT_DOUBLE_EQ(ColorPrimaries(6)[0], 0.314);
  EXPECT_DOUBLE_EQ(ColorPrimaries(3)[5], 0.797);
  // Ids past the table and negative ids both fall back to id 0, whose eight entries are zero. A
  // caller can therefore recognise unknown primaries by their zeros.
  EXPECT_EQ(ColorPrimaries(10), ColorPrimaries(0));
  EXPECT_EQ(ColorPrimaries(-1), ColorPrimaries(0));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ColorPrimaries(0)[i], 0.0);
}

// The nine expected gains run row by row, R, G and B, with the columns Y, Cb and Cr. Entry 2 is
// thus Cr into R and entry 7 is Cb into B.
struct ColourGainsCase {
  int id, bits;
  bool yccNarrow, rgbNarrow;
  double expected[9];
};

// Computed by python3 from Kb, Kr and the range sizes.
TEST(ColourScience, GainsMatchIndependentValues) {
  // In the first case the luma gain is 255 / 219 = 1.16438, and Cr into R is 1.5748 x 255 / 224 =
  // 1.79274. With both sides narrow the luma gain is 1, but chroma is still scaled by 876 / 896 at
  // 10 bits, which gives 1.53965.
  const ColourGainsCase cases[] = {
      {1, 8, true, false,
       {1.164383561644, 0, 1.792741071429, 1.164383561644, -0.213248614274, -0.532909328559, 1.164383561644,
        2.112401785714, 0}},
      {1, 10, true, true,
       {1, 0, 1.539648214286, 1, -0.183142927553, -0.457675070410, 1, 1.814180357143, 0}},
      {2, 8, true, false,
       {1.164383561644, 0, 1.596026785714, 1.164383561644, -0.391762290095, -0.812967647238, 1.164383561644,
        2.017232142857, 0}},
      {2, 12, false, false,
       {1, 0, 1.402342452369, 1, -0.344220344893, -0.714310721054, 1, 1.772432828530, 0}},
      {3, 10, true, true,
       {1, 0, 1.441684821429, 1, -0.160880065977, -0.558599708834, 1, 1.839404464286, 0}},
      {5, 12, false, false,
       {1, 0, 1.474960185638, 1, -0.164593320573, -0.571492685497, 1, 1.881859550562, 0}},
  };
  for (const ColourGainsCase& c : cases) {
    double gains[9];
    YccToRgbGains(c.id, c.bits, c.yccNarrow, c.rgbNarrow, gains);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(gains[i], c.expected[i], 1e-11) << "id " << c.id << " entry " << i;
  }
  // An id past the table takes id 0's weights: no colour difference reaches G.
  double unknown[9];
  YccToRgbGains(12, 8, false, false, unknown);
  EXPECT_DOUBLE_EQ(unknown[4], 0.0);
  // A weight of zero leaves the factor 2 x (1 - 0), which is scaled from the chroma span of 254
  // codes to the 255 of full-range RGB.
  EXPECT_DOUBLE_EQ(unknown[2], 2 * 255.0 / 254.0);
}

// The fixed-point rows with narrow-range sources are the 8-bit gains at 2^17. Those with
// full-range sources take a chroma span of 255 codes where the reference takes 254, and the
// BT.2020 full-range-source rows 9 and 10 carry values of their own.
TEST(ColourScience, FixedPointTableFollowsTheGains) {
  const int standards[3] = {1, 2, 3};
  // The row number packs three choices: row / 4 picks the standard, bit 1 the source range and bit
  // 0 the target range. Row 6 is 4 + 2, so it is id 2 with a narrow source and a full target.
  for (unsigned row = 0; row < 12; ++row) {
    const bool sourceNarrow = (row & 2) != 0;
    const bool targetNarrow = (row & 1) != 0;
    double gains[9];
    YccToRgbGains(standards[row / 4], 8, sourceNarrow, targetNarrow, gains);
    // The gains divide by 254 for a full-range source, so this factor cancels that and divides by
    // 255 instead. Luma has no such difference, which is why gains[0] is used as it is.
    const double chromaSpan = sourceNarrow ? 1.0 : 254.0 / 255.0;
    const YCbCrToRgbCoefficients& c = YCbCrToRgbCoeffTable[row];
    // The order has to match the one in got: Y, Cr to R, Cb to B, Cb to G, Cr to G. It is not the
    // order of the gains array.
    const double want[5] = {gains[0], gains[2] * chromaSpan, gains[7] * chromaSpan, gains[4] * chromaSpan,
                            gains[5] * chromaSpan};
    const int32_t got[5] = {c.yGain, c.crToR, c.cbToB, c.cbToG, c.crToG};
    double worst = 0;
    // 131072 is 2^17, so the error is counted in units of the last fixed-point place, and the
    // largest of the five decides the row.
    for (int i = 0; i < 5; ++i) worst = std::max(worst, std::fabs(got[i] - want[i] * 131072));
    if (row == 9 || row == 10) {
      // These two rows must stay different from the gains. Recomputing the table from the formula
      // would fail here instead of changing their output unnoticed.
      EXPECT_GT(worst, 1.0) << "row " << row;
    } else {
      EXPECT_LE(worst, 1.0) << "row " << row;
    }
  }
}

TEST(ColourScience, MatricesOfTheGainsAndOfIctcpAndIpt) {
  ColorMatrix m{};
  ColorToRgbMatrix(&m, 1, 10, true, false);
  double gains[9];
  YccToRgbGains(1, 10, true, false, gains);
  // Equality is exact, so the matrix has to hold the very doubles YccToRgbGains returns and not a
  // rounded copy.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i], gains[i]);
  // Offsets follow the depth and each side's own range: narrow luma at 10 bits starts at 64,
  // full-range RGB at 0, and chroma is centred on half of 1024. The 12-bit case below swaps the
  // ranges, so the offset moves to the RGB side as 16 x 16 = 256.
  EXPECT_EQ(m.yOffset, 64);
  EXPECT_EQ(m.rgbOffset, 0);
  EXPECT_EQ(m.chromaOffset, 512);
  ColorToRgbMatrix(&m, 2, 12, false, true);
  EXPECT_EQ(m.yOffset, 0);
  EXPECT_EQ(m.rgbOffset, 256);
  EXPECT_EQ(m.chromaOffset, 2048);

  // Exact inverses, python3 with fractions.
  const double ictcp[9] = {1, 0.008609037038, 0.111029625003, 1, -0.008609037038, -0.111029625003,
                           1, 0.560031335711, -0.320627174987};
  const double ipt[9] = {1, 0.097568930515, 0.205226433165, 1, -0.113876485473, 0.133217158370,
                         1, 0.032615109917, -0.676887183069};
  // The 77 shows whether the next call writes the offset at all. Id 4 must set it to 0 even though
  // both range flags ask for narrow levels.
  m.yOffset = m.rgbOffset = m.chromaOffset = 77;
  ColorToRgbMatrix(&m, 4, 10, true, true);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.m[i], ictcp[i], 1e-8) << i;
  EXPECT_EQ(m.yOffset, 0);
  ColorToRgbMatrix(&m, 9, 10, true, true);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.m[i], ipt[i], 1e-8) << i;
}

TEST(ColourScience, TransferCurvesAtKnownPoints) {
  EXPECT_NEAR(PqEncode(1), 1, 1e-12);
  // PQ does not start at zero: black encodes to a tiny positive value. Decoding 0, which lies
  // below that start, still has to give exactly 0.
  EXPECT_NEAR(PqEncode(0), std::pow(0.8359375, 78.84375), 1e-18);
  EXPECT_NEAR(PqEncode(0), 7.3e-7, 0.05e-7);
  EXPECT_EQ(PqDecode(0), 0);
  EXPECT_NEAR(SrgbEncode(0.0031308), 0.04044994, 1e-8);
  EXPECT_NEAR(Bt709Oetf(1), 1, 1e-12);
  // This input lies on the straight part of the curve near black, where the result is 4.5 x 0.01.
  EXPECT_NEAR(Bt709Oetf(0.01), 0.045, 1e-15);
  // 100 cd/m² is about code 520 of 1023 in PQ.
  EXPECT_EQ(PqEncodeCode(1023, 100, 10000), 520);
  // The arguments are the highest code, the value and the peak that maps to that code. Half of the
  // peak gives 0.7354 x 255 = 187.5, which rounds up to 188, while the 2.2 power gives 186.1 and
  // so 186.
  EXPECT_EQ(SrgbEncodeCode(255, 0.5, 1), 188);
  EXPECT_EQ(Gamma22EncodeCode(255, 0.5, 1), 186);
  EXPECT_NEAR(Gamma24DecodeCode(255, 255, 100), 100, 1e-12);
  // A code above the highest one decodes as the highest, and the negative code below decodes as 0.
  EXPECT_NEAR(Gamma24DecodeCode(400, 255, 100), 100, 1e-12);
  EXPECT_EQ(Gamma24DecodeCode(-3, 255, 100), 0);
}

TEST(ColourScience, EncodeFormsClampTheirInput) {
  using EncodeForm = int (*)(int, double, double);
  const EncodeForm forms[] = {PqEncodeCode, Bt709EncodeCode, SrgbEncodeCode, Gamma24EncodeCode,
                              Gamma22EncodeCode};
  for (EncodeForm form : forms) {
    EXPECT_EQ(form(1023, -5, 1), form(1023, 0, 1));
    EXPECT_EQ(form(1023, 7, 1), 1023);
    // For a NaN the only promise is a code that is not negative. Which code comes out is left
    // open.
    EXPECT_EQ(form(1023, std::numeric_limits<double>::quiet_NaN(), 1) >= 0, true);
    // A peak of zero is a case of its own: the result is code 0, where clamping 0.5 / 0 would have
    // given the highest code.
    EXPECT_EQ(form(1023, 0.5, 0), 0);
  }
}

TEST(ColourScience, EachCurveUndoesItsInverse) {
  struct CurvePair {
    const char* name;
    double (*encode)(double);
    double (*decode)(double);
  };
  // The two gamma lambdas fix the exponent at 2.4, because the table holds functions of one
  // argument. They capture nothing, which is what lets them convert to plain function pointers.
  const CurvePair pairs[] = {
      {"pq", PqEncode, PqDecode},
      {"bt709", Bt709Oetf, Bt709InverseOetf},
      {"srgb", SrgbEncode, SrgbDecode},
      {"gamma", [](double x) { return GammaEncode(x, 2.4); }, [](double x) { return PowerOf(x, 2.4); }},
  };
  for (const CurvePair& p : pairs) {
    for (int i = 0; i <= 1000; ++i) {
      const double x = i / 1000.0;
      ASSERT_NEAR(p.decode(p.encode(x)), x, 1e-8) << p.name << " at " << x;
      // PQ's encoded range starts at PqEncode(0), about 7.3e-7.
      if (x >= p.encode(0)) {
        // For PQ this leaves out just x = 0, since the next step, 0.001, is already far above the
        // start of its range.
        ASSERT_NEAR(p.encode(p.decode(x)), x, 1e-8) << p.name << " at " << x;
      }
    }
  }
  // Code forms: every code of a 10-bit range comes back through its decode and encode.
  using DecodeForm = double (*)(int, int, double);
  using EncodeForm = int (*)(int, double, double);
  const std::pair<DecodeForm, EncodeForm> codeForms[] = {
      {PqDecodeCode, PqEncodeCode},         {Bt709DecodeCode, Bt709EncodeCode},
      {SrgbDecodeCode, SrgbEncodeCode},     {Gamma24DecodeCode, Gamma24EncodeCode},
      {Gamma22DecodeCode, Gamma22EncodeCode},
  };
  for (const auto& [decode, encode] : codeForms) {
    // The comparison is exact and uses the same peak of 1000 both ways, so rounding in the encoder
    // has to absorb whatever error the decoder leaves, down to the darkest codes.
    for (int code = 0; code <= 1023; ++code) ASSERT_EQ(encode(1023, decode(code, 1023, 1000), 1000), code);
  }
}

// Values are given row by row and must number rows x cols, which is not checked here. The vector
// ends with this call, so the matrix has to hold its own copy, unlike one built by the wrapping
// constructor.
Matrix2D ColourTestMatrix(int rows, int cols, std::vector<double> values) {
  Matrix2D m;
  m.Assign(rows, cols, values.data());
  return m;
}

TEST(ColourScienceMatrix, DeterminantAndInverse) {
  const Matrix2D a = ColourTestMatrix(2, 2, {1, 2, 3, 4});
  EXPECT_DOUBLE_EQ(a.Determinant(), -2);
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Inverse(a), ColourTestMatrix(2, 2, {-2, 1, 1.5, -0.5})), 0);
  // The second row is twice the first, so the determinant is 0. The inverse then comes back as a
  // zero matrix of the same size, and a caller has to test for that.
  const Matrix2D singular = ColourTestMatrix(3, 3, {1, 2, 3, 2, 4, 6, 0, 1, 5});
  EXPECT_EQ(singular.Determinant(), 0);
  Matrix2D zero;
  zero.SetZero(3, 3);
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Inverse(singular), zero), 0);
  // A 4 x 4 with a known determinant; its inverse times itself is the identity.
  const Matrix2D b = ColourTestMatrix(4, 4, {2, 0, 1, 3, 1, 1, 0, 2, 0, 4, 1, 1, 3, 0, 2, 1});
  EXPECT_NEAR(b.Determinant(), -20, 1e-12);  // python3, exact
  Matrix2D identity;
  identity.SetIdentity(4);
  EXPECT_LT(Matrix2D::MaxAbsDiff(Matrix2D::Product(b, Matrix2D::Inverse(b)), identity), 1e-12);
  // Matrices that are not square and empty ones also give 0, so a zero determinant does not by
  // itself mean a singular square matrix.
  EXPECT_EQ(ColourTestMatrix(2, 3, {1, 2, 3, 4, 5, 6}).Determinant(), 0);
  EXPECT_EQ(Matrix2D().Determinant(), 0);
  EXPECT_EQ(ColourTestMatrix(1, 1, {5}).Determinant(), 5);
}

TEST(ColourScienceMatrix, ProductsUseFusedMultiplyAddInOrder) {
  // With e = 1 + 2^-30, (-1) x 1 + e x e summed from 0 by fused multiply-add in the order k = 0, 1
  // keeps e x e exact: 2^-29 + 2^-60. Rounded products, or the other order, give 2^-29.
  const double e = 1 + std::ldexp(1.0, -30);
  const Matrix2D c = ColourTestMatrix(1, 2, {-1, e});
  const Matrix2D d = ColourTestMatrix(2, 1, {1, e});
  // The exact e x e is 1 + 2^-29 + 2^-60 and needs 61 bits, more than the 53 of a double. The sum
  // already holds -1 when the product arrives, so the leading 1 cancels before rounding and the
  // small term survives.
  EXPECT_EQ(Matrix2D::Product(c, d).At(0, 0), std::ldexp(1.0, -29) + std::ldexp(1.0, -60));
  const Matrix2D a = ColourTestMatrix(1, 3, {1e16, 1, -1e16});

  Matrix2D out = ColourTestMatrix(1, 1, {9});
  // A 1x3 times a 1x3 does not fit. Multiply reports this with false and leaves the output as it
  // was.
  EXPECT_FALSE(Matrix2D::Multiply(out, a, a));
  EXPECT_EQ(out.At(0, 0), 9);
  Matrix2D m = ColourTestMatrix(2, 2, {1, 2, 3, 4});
  // The matrix is both operands and the result, so no element may be overwritten while it is still
  // needed. The first one is 1 x 1 + 2 x 3 = 7.
  m.MultiplyBy(m);
  EXPECT_EQ(Matrix2D::MaxAbsDiff(m, ColourTestMatrix(2, 2, {7, 10, 15, 22})), 0);
  // MultiplyBy has no result to report a misfit with, so it empties the matrix. Product likewise
  // returns an empty one.
  m.MultiplyBy(a);
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 0);
  EXPECT_EQ(Matrix2D::Product(a, a).rows, 0);
}

TEST(ColourScienceMatrix, ElementwiseTransposeAndDiagonal) {
  const Matrix2D a = ColourTestMatrix(2, 3, {1, 2, 3, 4, 5, 6});
  Matrix2D t = a;
  t.Transpose();
  EXPECT_EQ(Matrix2D::MaxAbsDiff(t, ColourTestMatrix(3, 2, {1, 4, 2, 5, 3, 6})), 0);
  // A square matrix keeps its shape when transposed, so it is checked apart from the 2x3 one,
  // whose rows and columns change places.
  Matrix2D sq = ColourTestMatrix(2, 2, {1, 2, 3, 4});
  sq.Transpose();
  EXPECT_EQ(Matrix2D::MaxAbsDiff(sq, ColourTestMatrix(2, 2, {1, 3, 2, 4})), 0);

  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Scaled(a, 2), ColourTestMatrix(2, 3, {2, 4, 6, 8, 10, 12})), 0);
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Divided(a, 2), ColourTestMatrix(2, 3, {.5, 1, 1.5, 2, 2.5, 3})), 0);
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Sum(a, a), Matrix2D::Scaled(a, 2)), 0);
  Matrix2D zero;
  zero.SetZero(2, 3);
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Difference(a, a), zero), 0);
  // A smaller second operand adds only where it has elements.
  const Matrix2D small = ColourTestMatrix(1, 1, {10});
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Sum(a, small), ColourTestMatrix(2, 3, {11, 2, 3, 4, 5, 6})), 0);
  // Different sizes count as infinitely far apart. That is why comparing the difference with 0
  // throughout these tests checks the shape as well as the values.
  EXPECT_EQ(Matrix2D::MaxAbsDiff(a, small), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D(), Matrix2D()), 0);

  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Diagonal(ColourTestMatrix(1, 3, {1, 2, 3})),
                                 ColourTestMatrix(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3})),
            0);
  Matrix2D zero2;
  zero2.SetZero(3, 3);
  // Only a vector is spread along a diagonal. A 3x2 input gives zeros, in a square of its larger
  // side.
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Diagonal(ColourTestMatrix(3, 2, {1, 2, 3, 4, 5, 6})), zero2), 0);

  float narrowed[6];
  EXPECT_EQ(a.CopyToFloat(narrowed), 6);
  Matrix2D widened;
  widened.AssignFloat(2, 3, narrowed);
  EXPECT_EQ(Matrix2D::MaxAbsDiff(widened, a), 0);
  // Dropping row 1 and column 1 leaves 1 and 3 of the first row. Row 2 does not exist in a matrix
  // of two rows, so the next call returns an empty one.
  EXPECT_EQ(Matrix2D::MaxAbsDiff(Matrix2D::Minor(a, 1, 1), ColourTestMatrix(1, 2, {1, 3})), 0);
  EXPECT_EQ(Matrix2D::Minor(a, 2, 0).rows, 0);
}

TEST(ColourScienceMatrix, WrappedDataIsWrittenInPlaceUntilItMustGrow) {
  double outside[4] = {1, 2, 3, 4};
  Matrix2D wrap(2, 2, outside);
  // A capacity of 0 marks storage the matrix does not own, even though it holds four usable
  // values.
  EXPECT_EQ(wrap.capacity, 0);
  wrap.Scale(10);
  EXPECT_EQ(outside[3], 40);
  wrap.SetIdentity(2);
  // Four values still fit the wrapped array, so the identity is written into the caller's data.
  EXPECT_EQ(wrap.data, outside);
  EXPECT_EQ(outside[1], 0);
  EXPECT_EQ(outside[3], 1);
  // Growing takes owned storage with the old values kept and leaves the caller's data alone.
  wrap.Resize(3, 3);
  EXPECT_NE(wrap.data, outside);
  EXPECT_EQ(wrap.capacity, 9);
  EXPECT_EQ(wrap.data[0], 1);
  // Old values are kept by their position in storage and not by row and column. The identity's
  // last 1 was at row 1, column 1 of two columns; index 3 is now row 1, column 0 of three.
  EXPECT_EQ(wrap.data[3], 1);
  wrap.SetZero(3, 3);
  // Clearing the grown matrix must no longer reach the array it once wrapped.
  EXPECT_EQ(outside[0], 1);
  // A copy of a wrapper owns its values.
  Matrix2D wrap2(2, 2, outside);
  Matrix2D copy(wrap2);
  EXPECT_NE(copy.data, outside);
  EXPECT_EQ(copy.capacity, 4);
  copy.Clear();
  EXPECT_EQ(copy.data, nullptr);
  EXPECT_EQ(copy.rows, 0);
}

TEST(ColourScience, PrintoutsGoToTheLog) {
  LogCapture log;
  ColorMatrix m{};
  ColorToRgbMatrix(&m, 1, 8, true, false);
  PrintColorMatrix("bt709", m);
  const Matrix2D a = ColourTestMatrix(2, 2, {1, -2.5, 3, 4});
  a.Print("a");
  const double wide[6] = {1, 2, 3, 4, 5, 6};
  // The last argument is the distance between row starts. With 3 the two rows begin at values 1
  // and 4, and the third value of each is skipped.
  PrintMatrixRows(wide, 2, 2, "%.1f", 3);
  std::vector<double> many(300, 123456.5);
  // One row of 300 values at ten characters each is far longer than a log line can be, so it tests
  // the cut.
  PrintMatrixRows(many.data(), 300, 1, "%.3f", 0);
  const std::vector<std::string> lines = log.Lines();
  const std::vector<std::string> want = {
      "3 CSPC: bt709 3x3",
      "3 CSPC: [ 0] : 1.16438 0.00000 1.79274",
      "3 CSPC: [ 1] : 1.16438 -0.21325 -0.53291",
      "3 CSPC: [ 2] : 1.16438 2.11240 0.00000",
      "3 MTRX: a 2x2",
      "3 CSPC: [ 0] : 1.00000 -2.50000",
      "3 CSPC: [ 1] : 3.00000 4.00000",
      "3 CSPC: [ 0] : 1.0 2.0",
      "3 CSPC: [ 1] : 4.0 5.0",
  };
  // The extra line is the long row, which is checked by length only: 1023 characters after the
  // tag.
  ASSERT_EQ(lines.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
  EXPECT_EQ(lines.back().size(), std::string("3 CSPC: ").size() + 1023);
}

}  // namespace
