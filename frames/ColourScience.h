// Double-precision colour reference: code-value levels of a bit depth and range, luma
// coefficients and primaries of each colorimetry id (0 to 9, as in VideoFormat), the matrices that
// turn Y, Cb, Cr (or ICtCp, IPT) into R, G, B, the transfer curves the system names, and
// Matrix2D, a small dense matrix with the arithmetic those matrices need. The per-pixel
// conversions use the fixed-point tables of kernels/ColourMatrixKernels; this is their reference.
//
// Bit depths are taken within 8 to 16 (a depth outside is treated as the nearest of the two).
// Printouts log at level 3 under "CSPC" (colour matrices, rows) and "MTRX" (Matrix2D headers).
#pragma once

#include <cstdint>

struct ColorLevels {
  int32_t lumaMin, lumaMax;
  int32_t chromaMin, chromaMax;
  int32_t rgbMin, rgbMax;
  int32_t codeMin, codeMax;
  int32_t bits;
};

// With s = bits - 8 and max = 2^bits - 1. Narrow: luma and RGB 16 << s .. 235 << s, chroma
// 16 << s .. 240 << s, codes 1 << s .. max - (1 << s). Full: luma and RGB 0..max, chroma 1..max,
// codes 0..max.
void SetColorLevels(ColorLevels* levels, int bits, bool narrow);

// White x, y, red x, y, green x, y, blue x, y of a colorimetry id; an id outside 0..9 gives id 0's
// entry (all zero).
const double* ColorPrimaries(int id);

// The 3 x 3 gains, by rows R, G, B over inputs Y, Cb, Cr, from the range sizes (luma and RGB
// 219 << s narrow or max full, chroma 224 << s narrow or max - 1 full) and the id's Kb, Kr; an id
// outside 0..9 takes id 0's (0, 0).
void YccToRgbGains(int colorimetry, int bits, bool yccNarrow, bool rgbNarrow, double out[9]);

struct ColorMatrix {
  double m[9];  // by rows: outputs R, G, B; inputs Y, Cb, Cr
  int32_t yOffset;
  int32_t rgbOffset;
  int32_t chromaOffset;
};

// Id 4 (Rec.2100) gives the inverse of the ICtCp matrix and id 9 (Dolby IPT) that of the IPT
// matrix, offsets 0; every other id the gains above with the offsets of the levels: luma and RGB
// minimum, chroma mid value.
void ColorToRgbMatrix(ColorMatrix* out, int colorimetry, int bits, bool yccNarrow, bool rgbNarrow);

// "<name> 3x3" and its rows with five decimals.
void PrintColorMatrix(const char* name, const ColorMatrix& matrix);

// One line per row, "[%2i] :" and, per value, a blank and elementFormat (a printf format of one
// double), cut at 1023 characters. Row r starts rowStep values after row r - 1 (cols when 0).
void PrintMatrixRows(const double* data, int cols, int rows, const char* elementFormat, int rowStep);

// Transfer curves on relative values (0..1 nominal). The decode forms take a code of 0..codeMax
// and return scale x the linear value; the encode forms clamp value to 0..valueMax first and
// round codeMax x the curve to the nearest integer (halves away from zero); a valueMax or codeMax
// of 0 or below gives 0.
double PqEncode(double linear);    // SMPTE ST 2084 inverse EOTF, 1 = 10000 cd/m²
double PqDecode(double encoded);   // SMPTE ST 2084 EOTF
double PqDecodeCode(int code, int codeMax, double scale);
int PqEncodeCode(int codeMax, double value, double valueMax);
double Bt709Oetf(double linear);
double Bt709InverseOetf(double encoded);
double Bt709DecodeCode(int code, int codeMax, double scale);
int Bt709EncodeCode(int codeMax, double value, double valueMax);
double SrgbEncode(double linear);
double SrgbDecode(double encoded);
double SrgbDecodeCode(int code, int codeMax, double scale);
int SrgbEncodeCode(int codeMax, double value, double valueMax);
double GammaEncode(double x, double gamma);  // x^(1/gamma)
double PowerOf(double x, double power);
// Codes clamped to 0..codeMax, then (code / codeMax)^2.4 or ^2.2, and the inverse curves.
double Gamma24DecodeCode(int code, int codeMax, double scale);
double Gamma22DecodeCode(int code, int codeMax, double scale);
int Gamma24EncodeCode(int codeMax, double value, double valueMax);
int Gamma22EncodeCode(int codeMax, double value, double valueMax);

// A rows x cols matrix of doubles, row after row (element (i, j) at data[i * cols + j]). It owns
// `capacity` doubles, or with capacity 0 wraps data that belongs to the caller: operations that
// keep the element count (or shrink it) write into the wrapped data, one that needs more takes
// owned storage and leaves the wrapped data as it was. Products sum from 0 with fused
// multiply-add in the order k = 0, 1, ... A size of 0 or below in any dimension is empty (0 x 0).
class Matrix2D {
 public:
  Matrix2D() = default;
  Matrix2D(int rows, int cols);                // owned, contents undefined
  Matrix2D(int rows, int cols, double* data);  // wraps data
  Matrix2D(const Matrix2D& other);             // owned copy
  Matrix2D& operator=(const Matrix2D& other);
  virtual ~Matrix2D();

  double& At(int row, int col) { return data[row * cols + col]; }
  double At(int row, int col) const { return data[row * cols + col]; }

  // Empty, with owned storage released.
  void Clear();
  // Sets the size, keeping the first values that both sizes hold.
  void Resize(int rows, int cols);
  void Assign(int rows, int cols, const double* values);
  void AssignFloat(int rows, int cols, const float* values);
  void SetZero(int rows, int cols);
  void SetIdentity(int n);
  int CopyTo(double* values) const;
  int CopyToFloat(float* values) const;

  // out = a x b; false and out unchanged when a.cols != b.rows. out may be a or b.
  static bool Multiply(Matrix2D& out, const Matrix2D& a, const Matrix2D& b);
  // this = this x b, or 0 x 0 when this.cols != b.rows.
  void MultiplyBy(const Matrix2D& b);
  // a x b, empty when a.cols != b.rows.
  static Matrix2D Product(const Matrix2D& a, const Matrix2D& b);

  // 0 for an empty or non-square matrix; Laplace expansion along the first row.
  double Determinant() const;
  static Matrix2D Minor(const Matrix2D& m, int row, int col);
  // The adjugate over the determinant; the rows x rows zero matrix when the determinant or its
  // reciprocal is not a normal finite number (singular, non-square).
  static Matrix2D Inverse(const Matrix2D& m);
  void Transpose();
  // n x n, n = max(v.rows, v.cols), with v on the diagonal when v is a row or a column; all zero
  // otherwise.
  static Matrix2D Diagonal(const Matrix2D& v);

  void Scale(double x);
  void Divide(double x);
  static Matrix2D Scaled(const Matrix2D& m, double x);
  static Matrix2D Divided(const Matrix2D& m, double x);
  // Over this matrix's rows x cols; elements that b lacks count as 0.
  void Add(const Matrix2D& b);
  void Subtract(const Matrix2D& b);
  static Matrix2D Sum(const Matrix2D& a, const Matrix2D& b);
  static Matrix2D Difference(const Matrix2D& a, const Matrix2D& b);
  // +infinity when the sizes differ, else the largest absolute elementwise difference.
  static double MaxAbsDiff(const Matrix2D& a, const Matrix2D& b);

  // "<name> <rows>x<cols>" under "MTRX", then the rows with five decimals.
  void Print(const char* name) const;

  int32_t rows = 0;
  int32_t cols = 0;
  int32_t capacity = 0;
  double* data = nullptr;

 private:
  void Release();
  int Count() const { return rows * cols; }
  template <typename Op>
  void Combine(const Matrix2D& b, Op op);
};
